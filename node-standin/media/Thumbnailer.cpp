/*
 * Turns a media file and a position into a TIFF scaled to fit a box. `makeThumbnail` sends files
 * recognised as pictures to `stillThumbnail`, which ignores the position and works under a time
 * limit. Other files are opened with FFmpeg, sought back to before the target, decoded forward by
 * `decodeFrameAt` and scaled by `scaleToTIFF`; a packet count and the stop token bound that path,
 * not the time limit. Failures come back as errors in the thumbnail domain, and only a still can
 * be reported `Unshowable`.
 */
#include "node-standin/media/Thumbnailer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "node-standin/media/FFmpegHandles.h"
#include "node-standin/media/TiffEncoder.h"
#include "platform/media/ImageSource.h"
#include "platform/media/ScaledImageDecoding.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace standin {
namespace {

using namespace detail;

// Packets read past the seek point before settling for the last picture seen.
constexpr int kMaxPacketsAfterSeek = 600;

platform::Error thumbnailError(ThumbnailErrorCode code, std::string description) {
  return platform::Error(kThumbnailErrorDomain, code, std::move(description));
}

struct ScaleContextFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Feeds packets of the stream to the decoder and keeps the last picture whose
// time is not past `target`; the first picture after it ends the search.
FrameHandle decodeFrameAt(AVFormatContext& format, int streamIndex, AVCodecContext& decoder, std::int64_t target,
                          const std::stop_token& stop) {
  FrameHandle best;
  FrameHandle frame(av_frame_alloc());
  PacketHandle packet(av_packet_alloc());
  if (!frame || !packet) return nullptr;
  bool reachedTarget = false;
  auto drainDecoder = [&] {
    while (avcodec_receive_frame(&decoder, frame.get()) == 0) {
      const std::int64_t time = frame->best_effort_timestamp;
      // With pictures at 0, 40 and 80 and a target of 50, 0 and 40 are kept in turn, and 80 ends
      // the search without replacing 40. The first picture is taken whatever its time, so a stream
      // that starts past the target still gives one.
      if (!best || time == AV_NOPTS_VALUE || time <= target) {
        // The clone holds its own reference to the picture's buffers, so it outlives the unref
        // below and the reuse of `frame`.
        best.reset(av_frame_clone(frame.get()));
      }
      if (time != AV_NOPTS_VALUE && time >= target) reachedTarget = true;
      av_frame_unref(frame.get());
      if (reachedTarget) return;
    }
  };
  for (int packets = 0; packets < kMaxPacketsAfterSeek && !reachedTarget && !stop.stop_requested();) {
    const int read = av_read_frame(&format, packet.get());
    if (read < 0) break;
    if (packet->stream_index == streamIndex) {
      // Only packets of the chosen stream count, so interleaved sound does not use up the limit.
      ++packets;
      // The result is not checked: a packet the decoder refuses is passed over and the search goes
      // on with the next. Draining after each send makes room for the following packet.
      avcodec_send_packet(&decoder, packet.get());
      drainDecoder();
    }
    av_packet_unref(packet.get());
  }
  // Reached at the end of the file, on a read error, at the packet limit or on a stop. A decoder
  // that reorders pictures may still hold the wanted one, and a very short clip may give its only
  // picture here. After a stop, the best picture so far is still returned.
  if (!reachedTarget) {
    avcodec_send_packet(&decoder, nullptr);  // flush what the decoder holds back
    drainDecoder();
  }
  return best;
}

platform::Data scaleToTIFF(const AVFrame& picture, const AVRational sampleAspect, ThumbnailBox box) {
  // Pixels need not be square: 720x576 at 16:15 is shown 768 wide. In a 160x90 box the scale is
  // min(160/768, 90/576) = 0.15625, which gives 120x90. An undefined ratio counts as square, and a
  // picture smaller than the box is enlarged.
  const double aspect = sampleAspect.num > 0 && sampleAspect.den > 0 ? av_q2d(sampleAspect) : 1.0;
  const double displayWidth = picture.width * aspect;
  const double scale = std::min(box.maxWidth / displayWidth, static_cast<double>(box.maxHeight) / picture.height);
  // A very flat picture can round to nothing: 4000x10 in a 160x90 box scales by 0.04 to a height
  // of 0.4, so each side is held to at least 1.
  const int width = std::max(1, static_cast<int>(std::lround(displayWidth * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(picture.height * scale)));

  std::unique_ptr<SwsContext, ScaleContextFreer> scaler(
      sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), width, height,
                     AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) return {};
  // Rows are packed without padding, since `encodeTIFF` is given only the width and height and no
  // stride.
  const int stride = width * 3;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(stride) * height);
  std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  // `sws_scale` returns the number of rows written; any other count than `height` gives empty
  // data, which `makeThumbnail` reports as a failed decode.
  if (sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, planes, strides) != height) {
    return {};
  }
  return encodeTIFF(width, height, rgb);
}

// A still's own fault is for good; running out of time or being abandoned is this decode's.
ThumbnailErrorCode stillFailure(const platform::Error& error) {
  using platform::media::ImageSourceError;
  for (const ImageSourceError code : {ImageSourceError::Damaged, ImageSourceError::TooLarge}) {
    if (error.is(platform::media::kImageSourceErrorDomain, code)) return ThumbnailErrorCode::Unshowable;
  }
  return ThumbnailErrorCode::DecodeFailed;
}

// A still picture decoded to the box, its premultiplied pixels shown over black.
platform::Result<platform::Data> stillThumbnail(const std::filesystem::path& path, ThumbnailBox box,
                                                std::chrono::steady_clock::duration timeLimit, std::stop_token stop,
                                                std::string* cutShort) {
  platform::media::ScaledImageLimits limits;
  // Raised to 1 before the cast, as a negative side would become a huge unsigned one.
  limits.box = {static_cast<std::size_t>(std::max(box.maxWidth, 1)), static_cast<std::size_t>(std::max(box.maxHeight, 1))};
  limits.enlarging = platform::media::Enlarging::ToFill;  // as a clip's picture fills the box
  limits.timeLimit = timeLimit;
  limits.stop = std::move(stop);
  const auto picture = platform::media::decodeScaledImage(path, limits);
  if (!picture) return thumbnailError(stillFailure(picture.error()), picture.error().localizedDescription);
  if (cutShort) *cutShort = picture->cutShort;
  const platform::media::PixelBuffer& rgba = *picture->picture;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(rgba.width() * rgba.height() * 3);
  for (std::size_t y = 0; y < rgba.height(); ++y) {
    // Each row is found through `bytesPerRow`, because a row may be longer than its pixels.
    const std::uint8_t* pixel = rgba.baseAddress() + y * rgba.bytesPerRow();
    // Dropping the alpha byte is all that showing over black takes, as the colours are already
    // multiplied by it: half-transparent white, stored as 128, 128, 128, 128, comes out as grey
    // 128.
    for (std::size_t x = 0; x < rgba.width(); ++x, pixel += 4) rgb.insert(rgb.end(), pixel, pixel + 3);
  }
  return encodeTIFF(static_cast<int>(rgba.width()), static_cast<int>(rgba.height()), rgb);
}

}  // namespace

platform::Result<platform::Data> makeThumbnail(const std::filesystem::path& path, double positionInSeconds,
                                               ThumbnailBox box, std::chrono::steady_clock::duration stillTimeLimit,
                                               std::stop_token stop, std::string* cutShort) {
  // Cleared before anything can fail, so a string reused between calls does not keep an earlier
  // file's text; it stays empty for clips and for failed stills.
  if (cutShort) cutShort->clear();
  if (platform::media::imageTypeOfFile(path)) {
    return stillThumbnail(path, box, stillTimeLimit, std::move(stop), cutShort);
  }
  std::string problem;
  FormatContextHandle format = openMediaFile(path, problem);
  if (!format) return thumbnailError(ThumbnailErrorCode::Unreadable, problem);
  const AVCodec* codec = nullptr;
  const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (streamIndex < 0 || codec == nullptr) return thumbnailError(ThumbnailErrorCode::NoVideo, "no decodable video");
  const AVStream& stream = *format->streams[streamIndex];

  CodecContextHandle decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) {
    return thumbnailError(ThumbnailErrorCode::DecodeFailed, "cannot set up the decoder");
  }
  // Has to be set before `avcodec_open2`, which sets up the threads. Decoding on several frames at
  // once would also delay the pictures by more packets.
  decoder->thread_count = 1;
  if (const int opened = avcodec_open2(decoder.get(), codec, nullptr); opened < 0) {
    return thumbnailError(ThumbnailErrorCode::DecodeFailed, ffmpegErrorText(opened));
  }

  // NaN and infinity become 0, since converting them to an integer below would be undefined;
  // negative positions become 0 too.
  const double seconds = std::isfinite(positionInSeconds) ? std::max(0.0, positionInSeconds) : 0.0;
  const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  // The target is in the stream's own time units, like the picture times it is compared with, and
  // counts from the stream's start. For 2.5 s at a time base of 1/90000 and a start of 900, it is
  // 225000 + 900 = 225900.
  const std::int64_t target = start + av_rescale_q(static_cast<std::int64_t>(seconds * AV_TIME_BASE),
                                                   AVRational{1, AV_TIME_BASE}, stream.time_base);
  // Seeking backward matters: decoding has to begin at a key frame not later than the target to
  // reach the picture shown at that time.
  av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD);  // from the start when it fails

  const FrameHandle picture = decodeFrameAt(*format, streamIndex, *decoder, target, stop);
  // `scaleToTIFF` divides by both sides, so a picture without a size must stop here.
  if (!picture || picture->width <= 0 || picture->height <= 0) {
    return thumbnailError(ThumbnailErrorCode::DecodeFailed, "no picture decoded");
  }
  platform::Data tiff = scaleToTIFF(*picture, av_guess_sample_aspect_ratio(format.get(),
                                                                          format->streams[streamIndex], picture.get()),
                                    box);
  if (tiff.empty()) return thumbnailError(ThumbnailErrorCode::DecodeFailed, "cannot scale the picture");
  return tiff;
}

}  // namespace standin
