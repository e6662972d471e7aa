/*
 * Recognises an image by its leading bytes, decodes it whole on first need and keeps the RGBA
 * picture with its properties. createWithURL reads the file and passes it to createWithData, which
 * makes a source only for a known signature. properties and createImage both go through decode,
 * which remembers either the picture or a failure; a passed deadline is not remembered, so a later
 * call may try again. WebP has a decoder of its own, and the other kinds go through libavcodec,
 * which calls back into guardedGetBuffer for its memory. decode takes no lock around this kept
 * state.
 */
#include "platform/media/ImageSource.h"

#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/media/DeclaredImageSize.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/JpegScanCount.h"
#include "platform/media/RgbPictureInPlace.h"
#include "platform/media/WebpScaledDecoding.h"

namespace platform::media {
namespace {

// Bytes that must stand at `offset` in the data; the data may be shorter than that, which counts
// as no match.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
};

struct ImageKind {
  std::string_view type;
  AVCodecID codec;
  Signature first;
  Signature second;  // empty: none
};

using namespace std::string_view_literals;

// The first matching row wins, and TIFF has one for each byte order. The sv suffix keeps zero
// bytes: as a plain C string "MM\0*" would end after two characters. RIFF also heads other
// formats, such as WAV, hence the second signature for WebP.
const ImageKind kImageKinds[] = {
    {"public.png", AV_CODEC_ID_PNG, {0, "\x89PNG\r\n\x1a\n"sv}, {}},
    {"public.jpeg", AV_CODEC_ID_MJPEG, {0, "\xff\xd8\xff"sv}, {}},
    {"public.tiff", AV_CODEC_ID_TIFF, {0, "II*\0"sv}, {}},
    {"public.tiff", AV_CODEC_ID_TIFF, {0, "MM\0*"sv}, {}},
    {"public.bmp", AV_CODEC_ID_BMP, {0, "BM"sv}, {}},
    {"public.gif", AV_CODEC_ID_GIF, {0, "GIF8"sv}, {}},
    {"public.webp", AV_CODEC_ID_WEBP, {0, "RIFF"sv}, {8, "WEBP"sv}},
};

bool matches(std::span<const std::uint8_t> data, const Signature& signature) {
  if (signature.bytes.empty()) return true;
  // The length is tested before memcmp reads: WebP's second signature needs 8 + 4 = 12 bytes, so a
  // shorter RIFF file is of no known kind.
  return data.size() >= signature.offset + signature.bytes.size() &&
         std::memcmp(data.data() + signature.offset, signature.bytes.data(), signature.bytes.size()) == 0;
}

// The pointer leads into the static table, so it stays valid however long the data lives; null
// means no kind matched.
const ImageKind* kindOf(std::span<const std::uint8_t> data) {
  for (const auto& kind : kImageKinds) {
    if (matches(data, kind.first) && matches(data, kind.second)) return &kind;
  }
  return nullptr;
}

Error imageError(ImageSourceError code, std::string text) { return Error(kImageSourceErrorDomain, code, std::move(text)); }

// The decoder's own bound, tighter than ours near the side limit: it wants
// room for 8 bytes a pixel over its aligned width and 128 rows more, below
// 2 GiB (so it takes 16384 x 16255 but not 16384 x 16384).
bool decoderTakesSize(std::uint64_t width, std::uint64_t height) {
  constexpr std::uint64_t kWidestRowAlignment = 64;
  // Rounds up to a multiple of 64: a width of 1000 becomes 1063 / 64 = 16 steps, or 1024.
  const std::uint64_t aligned = (width + kWidestRowAlignment - 1) / kWidestRowAlignment * kWidestRowAlignment;
  return av_image_check_size2(static_cast<unsigned>(aligned), static_cast<unsigned>(height),
                              static_cast<std::int64_t>(kMaxPixelBufferPixels), AV_PIX_FMT_NONE, 0, nullptr) >= 0;
}

// What the decoder's buffer requests see of the decode.
struct WholeDecode {
  RgbPictureInPlace inPlace;
  const DecodeDeadline* deadline = nullptr;
};

// Refuses a picture above the limits before the decoder allocates it, and one past its deadline.
int guardedGetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  // Negative sides are raised to 0 first, as the cast would turn them into huge unsigned numbers.
  // decode recognises ERANGE and reports a size refusal rather than damage.
  if (!isAcceptablePixelBufferSize(static_cast<std::size_t>(std::max(frame->width, 0)),
                                   static_cast<std::size_t>(std::max(frame->height, 0)))) {
    return AVERROR(ERANGE);
  }
  // `opaque` points at a local of ImageSource::decode, so buffers may be requested only while that
  // call runs.
  auto* decode = static_cast<WholeDecode*>(context->opaque);
  // The status only stops the decoder; decode asks the deadline itself before it reads any status.
  if (decode->deadline && decode->deadline->passed()) return AVERROR_EXIT;
  // PNG decoding writes whole rows and nothing past them, so it may write into the picture kept.
  if (context->codec_id == AV_CODEC_ID_PNG) {
    // Zero means the frame got its buffer and a negative number is an error, both passed straight
    // to the decoder. A positive answer falls through to libavcodec's own allocation.
    const int given = decode->inPlace.giveBuffer(frame);
    if (given <= 0) return given;
  }
  return avcodec_default_get_buffer2(context, frame, flags);
}

// Any other layout made RGBA, premultiplied: textures and compositing take premultiplied alpha.
Status convertToRGBA(const AVFrame& frame, const std::string& type, std::shared_ptr<PixelBuffer>* out) {
  // Built apart and moved to `out` only at the end, so a failure leaves the caller's pointer as it
  // was.
  std::shared_ptr<PixelBuffer> image;
  if (PixelBuffer::create(frame.width, frame.height, kPixelFormat32RGBA, {}, &image) != kCVReturnSuccess) {
    return imageError(ImageSourceError::TooLarge, "cannot allocate the image");
  }
  // The size stays the same on both sides, so only the layout and colour change. Full horizontal
  // chroma interpolation matters for sources that store colour at a lower resolution than
  // brightness, as many JPEGs do.
  SwsContext* scaler = sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                      frame.width, frame.height, AV_PIX_FMT_RGBA,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!scaler) return imageError(ImageSourceError::Damaged, "unsupported pixel layout in " + type);
  std::uint8_t* destination[4] = {image->baseAddress(), nullptr, nullptr, nullptr};
  int destinationLines[4] = {static_cast<int>(image->bytesPerRow()), 0, 0, 0};
  sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, destination, destinationLines);
  sws_freeContext(scaler);
  // Runs after the conversion, which leaves colour unmultiplied. With rounding, 255 at alpha 51
  // gives 13132 / 255 = 51. Layouts without alpha come out opaque and pass through untouched.
  for (std::size_t y = 0; y < image->height(); ++y) {
    std::uint8_t* pixel = image->baseAddress() + y * image->bytesPerRow();
    for (std::size_t x = 0; x < image->width(); ++x, pixel += 4) {
      const unsigned alpha = pixel[3];
      if (alpha == 255) continue;
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>((pixel[c] * alpha + 127) / 255);
    }
  }
  *out = std::move(image);
  return Status::success();
}

platform::Dictionary pictureProperties(const PixelBuffer& image, platform::Dictionary exif) {
  platform::Dictionary properties;
  properties[kImagePropertyPixelWidth] = static_cast<std::int64_t>(image.width());
  properties[kImagePropertyPixelHeight] = static_cast<std::int64_t>(image.height());
  // The key is left out when there is no metadata, so its presence means at least one entry.
  if (!exif.empty()) properties[kImagePropertyExifDictionary] = std::move(exif);
  return properties;
}

// The libav free functions take the address of a pointer in order to null it; here and in the two
// deleters below that is the parameter's own copy.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

// The view refers to a string literal in the table, not to `firstBytes`, so it may outlive them.
std::optional<std::string_view> imageTypeOf(std::span<const std::uint8_t> firstBytes) {
  const ImageKind* kind = kindOf(firstBytes);
  if (!kind) return std::nullopt;
  return kind->type;
}

std::optional<std::string_view> imageTypeOfFile(const std::filesystem::path& path) {
  std::uint8_t head[kImageTypeSignatureLength] = {};
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head), sizeof head);
  // A short read still reports what it got, so a file smaller than the buffer is matched on those
  // bytes alone. A file that cannot be opened yields zero bytes and so no type, the same answer as
  // for an unknown kind.
  return imageTypeOf({head, static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0))});
}

ImageSource::ImageSource(std::vector<std::uint8_t> data, std::string type) : data_(std::move(data)), type_(std::move(type)) {}
ImageSource::~ImageSource() = default;

Result<std::unique_ptr<ImageSource>> ImageSource::createWithURL(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return imageError(ImageSourceError::Unreadable, "cannot read " + path.string() + ": " + error.message());
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > kImageSourceMaxFileSize) return imageError(ImageSourceError::TooLarge, "image file too large: " + path.string());
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  // A file that shrank since its size was taken fails here. An empty one reads without error and
  // is refused by createWithData as an unknown type.
  if (!file || !file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    return imageError(ImageSourceError::Unreadable, "cannot read " + path.string());
  }
  return createWithData(std::move(data));
}

// Looks only at length and signature. A damaged picture with the right first bytes still gets a
// source, and its error comes from the first decode.
Result<std::unique_ptr<ImageSource>> ImageSource::createWithData(std::vector<std::uint8_t> data) {
  if (data.size() > kImageSourceMaxFileSize) return imageError(ImageSourceError::TooLarge, "image data too large");
  const ImageKind* kind = kindOf(data);
  if (!kind) return imageError(ImageSourceError::UnknownType, "not an image of a known type");
  return std::unique_ptr<ImageSource>(new ImageSource(std::move(data), std::string(kind->type)));
}

// Returns at once when an earlier call left a picture or a failure, whatever the deadline. A null
// deadline means no time limit.
Status ImageSource::decode(const DecodeDeadline* deadline) {
  if (image_) return Status::success();
  if (failure_) return *failure_;
  const auto passed = [&] { return deadline && deadline->passed(); };
  if (passed()) return deadline->error(type_);
  // Not null: createWithData makes a source only after kindOf has found a kind for the same data.
  const ImageKind* kind = kindOf(data_);
  // By libwebp, which decodes no further than a frame's data goes: libavcodec
  // decodes the whole picture a damaged header declares from data that ended
  // (seconds for a file of a kilobyte).
  if (kind->codec == AV_CODEC_ID_WEBP) {
    auto image = decodeWebpWhole(data_, deadline);
    if (!image) {
      // Kept only when the deadline has not passed, so that a decode cut off for time can be tried
      // again with a later one.
      if (!passed()) failure_ = image.error();
      return image.error();
    }
    properties_ = pictureProperties(**image, {});
    image_ = std::move(*image);
    return Status::success();
  }
  // Each scan of a progressive JPEG is another pass over the picture, so a small file with very
  // many could take long. Such a file is refused before a decoder is opened.
  if (kind->codec == AV_CODEC_ID_MJPEG && jpegScanCount(data_, kMostJpegScans) > kMostJpegScans) {
    return *(failure_ = tooManyJpegScansError());
  }
  const AVCodec* codec = avcodec_find_decoder(kind->codec);
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(codec ? avcodec_alloc_context3(codec) : nullptr);
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  // One test covers all: without a codec the context was left null above.
  if (!context || !packet || !frame) return *(failure_ = imageError(ImageSourceError::Damaged, "no decoder for " + type_));
  context->max_pixels = kMaxPixelBufferPixels;
  WholeDecode whole;
  whole.deadline = deadline;
  context->opaque = &whole;
  context->get_buffer2 = guardedGetBuffer;
  // With a single thread the buffer requests come on the calling thread, so guardedGetBuffer can
  // use `whole` without a lock.
  context->thread_count = 1;
  context->thread_type = 0;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    return *(failure_ = imageError(ImageSourceError::Damaged, "cannot open the decoder for " + type_));
  }
  // The whole file is one packet; decoders read from it with bounds of their own
  // and need zeroed padding after the data.
  if (av_new_packet(packet.get(), static_cast<int>(data_.size())) < 0) {
    return *(failure_ = imageError(ImageSourceError::TooLarge, "image data too large"));
  }
  std::memcpy(packet->data, data_.data(), data_.size());
  int status = avcodec_send_packet(context.get(), packet.get());
  if (status >= 0) {
    // The null packet tells the decoder that no more data follows, so it gives out a frame it
    // might otherwise hold back. One frame is received, so of an animation only a single picture
    // is kept.
    avcodec_send_packet(context.get(), nullptr);
    status = avcodec_receive_frame(context.get(), frame.get());
  }
  // Must come before `status` is read: the exit code from guardedGetBuffer would otherwise be
  // taken for damage and remembered. A picture finished too late is dropped as well.
  if (passed()) return deadline->error(type_);
  // The decoder refuses a picture over the limit as it refuses a broken one;
  // the header tells them apart.
  const auto declared = declaredImageSize(data_, type_);
  const bool declaredTooLarge = declared && !isAcceptablePixelBufferSize(declared->first, declared->second);
  // The size is within our limits but past the decoder's, as with the 16384 x 16384 above. Without
  // this case the file would be called damaged further down.
  if (status < 0 && declared && !declaredTooLarge && !decoderTakesSize(declared->first, declared->second)) {
    return *(failure_ = imageError(ImageSourceError::TooLarge,
                                   type_ + " image too large for the decoder: " + std::to_string(declared->first) +
                                       " × " + std::to_string(declared->second) + " pixels"));
  }
  // Three ways to be refused for size: guardedGetBuffer said so, the decoder failed on a header
  // that declares too much, or a frame arrived outside the limits.
  if (status == AVERROR(ERANGE) || (status < 0 && declaredTooLarge) ||
      (status >= 0 && !isAcceptablePixelBufferSize(static_cast<std::size_t>(frame->width),
                                                   static_cast<std::size_t>(frame->height)))) {
    // A decoded frame's own size is named in preference to the header's; when neither is known,
    // the message gives only the limits.
    if (status >= 0) {
      return *(failure_ = unacceptableSizeError(type_, {static_cast<std::size_t>(frame->width),
                                                         static_cast<std::size_t>(frame->height)}));
    }
    if (declared) {
      return *(failure_ = unacceptableSizeError(type_, {static_cast<std::size_t>(declared->first),
                                                         static_cast<std::size_t>(declared->second)}));
    }
    return *(failure_ = imageError(ImageSourceError::TooLarge, type_ + " image too large (at most " +
                                                                   std::to_string(kMaxPixelBufferSide) +
                                                                   " a side and " +
                                                                   std::to_string(kMaxPixelBufferPixels) + " in all)"));
  }
  // Size refusals have returned by now, so any other decoder error is reported as damage, with
  // libavutil's text as the reason.
  if (status < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, reason, sizeof reason);
    return *(failure_ = imageError(ImageSourceError::Damaged, "damaged " + type_ + " image (" + reason + ")"));
  }

  // Only PNG decoding was offered the buffer in `inPlace`. When take gives no picture, the frame
  // is converted into a new one.
  std::shared_ptr<PixelBuffer> image = whole.inPlace.take(*frame);
  if (!image) {
    if (Status converted = convertToRGBA(*frame, type_, &image); !converted) return *(failure_ = converted.error());
  }
  platform::Dictionary exif;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous one
  // moves the search on. All of the frame's metadata lands in `exif`, a repeated key keeping its
  // last value.
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(frame->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) exif[entry->key] = entry->value;
  properties_ = pictureProperties(*image, std::move(exif));
  // A set image_ is what marks the decode as done, so properties_ is filled before it.
  image_ = std::move(image);
  return Status::success();
}

// Even the pixel size costs a full decode the first time; createImage then reuses the result.
Result<platform::Dictionary> ImageSource::properties(const DecodeDeadline* deadline) {
  if (Status status = decode(deadline); !status) return status.error();
  return properties_;
}

Result<std::shared_ptr<PixelBuffer>> ImageSource::createImage(const DecodeDeadline* deadline) {
  if (Status status = decode(deadline); !status) return status.error();
  // Callers share this one picture with the source, so a change to its pixels shows in what later
  // calls return.
  return image_;
}

}  // namespace platform::media
