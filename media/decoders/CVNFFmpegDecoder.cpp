/*
 * Decodes compressed samples with libavcodec and returns each picture as a sample buffer through
 * the completion handler of the call that sent its packet. Because the codec may return frames
 * late and in another order, calls without a picture wait in pendingFrames_ and are matched to
 * frames by presentation time. A frame is wrapped without copying when its format and size allow,
 * otherwise converted into a buffer from the decoder's own pool. Output size, pixel format and the
 * other settings must be in place before setup(), which derives the conversion format, opens the
 * codec and makes the pool. A drained codec takes no packets until flush().
 */
#include "media/decoders/CVNFFmpegDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "captions/CVNCCUtilities.h"
#include "media/decoders/DecoderDiagnostics.h"
#include "media/decoders/DecoderLimits.h"
#include "media/decoders/SamplePacket.h"
#include "platform/Diagnostics.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace media {
namespace {

namespace pm = platform::media;
using pm::MediaTime;
using pm::SampleBufferRef;

constexpr const char* kEndOfFileText = "FFmpegDecoder error: End of file";
constexpr const char* kNotOpenedText = "FFmpegDecoder error: codec not opened or requires flush";
// A call that gave way to newer ones fails, so the session fills the gap.
constexpr const char* kNeverCameOutText = "FFmpegDecoder error: the frame of this packet never came out of the codec";

// Depth of the first component, for example 10 for YUV422P10LE. Gives 0 for a format libavutil
// does not know, including AV_PIX_FMT_NONE, which sends setup() to the configured bit depth.
int bitsOf(int format) {
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return description ? description->comp[0].depth : 0;
}

// Three-plane formats with 16-bit little-endian samples, which
// planarPixelBufferFromLastDecodedFrame can wrap as they are.
bool isPlanarHighBitFormat(int format) {
  return format == AV_PIX_FMT_YUV422P10LE || format == AV_PIX_FMT_YUV444P10LE || format == AV_PIX_FMT_YUV422P12LE ||
         format == AV_PIX_FMT_YUV444P12LE;
}

}  // namespace

// Takes a further reference to the packet's data, so the entry keeps its times readable after
// decodeSampleBuffer frees its own packet.
CVNFFmpegFrameToDecode::CVNFFmpegFrameToDecode(const AVPacket* packet, DecodeCompletionHandler completionBlock)
    : packet_(av_packet_alloc()), completionBlock_(std::move(completionBlock)) {
  if (packet_ && packet) av_packet_ref(packet_, packet);
}

CVNFFmpegFrameToDecode::~CVNFFmpegFrameToDecode() {
  if (shouldUnrefAndFreePacket_) av_packet_free(&packet_);
}

// Without a seam from the caller, one is built over the codec context. The output size starts as
// the codec's size, so setup() can make a pool even if setOutputDimensions is not called.
CVNFFmpegDecoder::CVNFFmpegDecoder(AVCodecContext* codecContext, TimeBase videoStreamTimeBase, bool reverseField,
                                   std::optional<std::string> sourceDescription, std::unique_ptr<CodecSeam> seam)
    : codecContext_(codecContext),
      seam_(seam ? std::move(seam) : makeLibavcodecSeam(codecContext)),
      lastDecodedFrame_(av_frame_alloc()),
      videoStreamTimeBase_(videoStreamTimeBase),
      reverseField_(reverseField),
      sourceDescription_(sourceDescription.value_or("")) {
  if (codecContext_) {
    outputWidth_ = codecContext_->width;
    outputHeight_ = codecContext_->height;
  }
  setPixelFormat(pm::kPixelFormat422YpCbCr8);
}

CVNFFmpegDecoder::~CVNFFmpegDecoder() {
  pendingFrames_.clear();
  seam_.reset();  // closes the codec under the shared lock
  av_frame_free(&lastDecodedFrame_);
}

std::optional<std::string> CVNFFmpegDecoder::stringFromPictureType(std::int32_t pictureType) {
  static const char* const kNames[] = {"NONE", "I", "P", "B", "S", "SI", "SP", "BI"};
  if (pictureType < 0 || pictureType > 7) return std::nullopt;
  return kNames[pictureType];
}

void CVNFFmpegDecoder::setOutputDimensions(std::int32_t width, std::int32_t height) {
  outputWidth_ = width;
  outputHeight_ = height;
}

// The conversion format belongs to the old pixel format, so it is cleared here and setup() must
// run before the next conversion.
void CVNFFmpegDecoder::setPixelFormat(pm::FourCharCode pixelFormat) {
  pixelFormat_ = pixelFormat;
  destinationFormat_ = -1;
}

// A codec with several threads holds back more frames, so more calls may wait before the oldest is
// given up. A negative thread count counts as zero.
std::size_t CVNFFmpegDecoder::pendingLimit() const {
  return detail::kPendingBase + static_cast<std::size_t>(std::max(0, seam_->threadCount()));
}

std::string CVNFFmpegDecoder::errorText(const std::string& text) const {
  return sourceDescription_.empty() ? text : sourceDescription_ + ": FFmpegDecoder: Error: " + text;
}

bool CVNFFmpegDecoder::setup() {
  const char* source = sourceDescription_.c_str();
  const int codecFormat = codecContext_ ? codecContext_->pix_fmt : AV_PIX_FMT_NONE;
  // The source's depth comes from its pixel format when libavcodec knows it.
  const int sourceBits = bitsOf(codecFormat) > 0 ? bitsOf(codecFormat) : bitDepth_;
  switch (pixelFormat_) {
    case pm::kPixelFormat32ARGB: destinationFormat_ = AV_PIX_FMT_ARGB; break;
    case pm::kPixelFormat422YpCbCr8: destinationFormat_ = AV_PIX_FMT_UYVY422; break;
    case pm::kPixelFormat32BGRA: destinationFormat_ = AV_PIX_FMT_BGRA; break;
    case pm::kPixelFormat422YpCbCr10:
      if (!metalAPIEnabled_) {
        detail::logController()->logMessageWithLevel(
            0, true, "\"%s\": FFmpegDecoder Error: Zuvod Adoded required for Playing 10bits files.", source);
        return false;
      }
      // An 8-bit source gains nothing from 10-bit output, so it drops to packed 8-bit 4:2:2.
      // pixelFormat_ changes along with the conversion format because the pool below is made from
      // it.
      if (sourceBits <= 8) {
        destinationFormat_ = AV_PIX_FMT_UYVY422;
        pixelFormat_ = pm::kPixelFormat422YpCbCr8;
      } else if (codecFormat == AV_PIX_FMT_YUV444P10LE || codecFormat == AV_PIX_FMT_YUV444P12LE) {
        // 4:4:4 sources keep their full chroma and their own format, which lets frames of the
        // output size be wrapped instead of converted.
        destinationFormat_ = codecFormat;
        pixelFormat_ = pm::kPixelFormat444YpCbCr10BiPlanarFullRange;
      } else {
        // Other deep sources, such as 10-bit 4:2:0 or 12-bit 4:2:2, go through 10-bit 4:2:2. The
        // switch has no case for the bi-planar codes written here and above, so call
        // setPixelFormat again before another setup().
        destinationFormat_ = AV_PIX_FMT_YUV422P10LE;
        pixelFormat_ = pm::kPixelFormat422YpCbCr10BiPlanarVideoRange;
      }
      break;
    default:
      destinationFormat_ = -1;
      detail::logController()->logMessageWithLevel(1, false, "\"%s\": FFmpegDecoder: Error: Missing AV_PIX_FMT for %i",
                                                   source, static_cast<int>(pixelFormat_));
      break;
  }
  // Checked before the codec is opened. The coded size is tested as well because it can exceed the
  // visible size through block padding.
  if (codecContext_ && (codecContext_->width > detail::kMaxCodedWidth || codecContext_->height > detail::kMaxCodedHeight ||
                        codecContext_->coded_width > detail::kMaxCodedWidth || codecContext_->coded_height > detail::kMaxCodedHeight)) {
    detail::logController()->logMessageWithLevel(0, true,
                                                 "\"%s\": FFmpegDecoder: Error: coded size %ix%i is above 8192x4320",
                                                 source, codecContext_->width, codecContext_->height);
    return false;
  }
  // Lets setup() run again for a new size or pixel format without opening the codec twice.
  if (!opened_) {
    if (seam_->open() < 0) return false;
    opened_ = true;
  }
  if (fieldBasedAVPacket_) {
    detail::logController()->logMessageWithLevel(
        2, false, "\"%s\": Warning: Interlaced file is using separated fields store method", source);
  }
  // The sizes are cast to unsigned below, where a negative value would turn into a huge one.
  if (outputWidth_ <= 0 || outputHeight_ <= 0) return false;
  pm::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = pixelFormat_;
  attributes.width = static_cast<std::size_t>(outputWidth_);
  attributes.height = static_cast<std::size_t>(outputHeight_);
  attributes.minimumBufferCount = static_cast<std::size_t>(pixelBufferPoolSize_);
  attributes.shareable = shouldProduceGlobalIOSurface_;
  // This pool belongs to the decoder alone; it does not come from the shared cache in CVNDecoder.
  return pm::PixelBufferPool::create(attributes, &pixelBufferPool_) == pm::kCVReturnSuccess;
}

void CVNFFmpegDecoder::decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool /*shouldOutput*/,
                                          DecodeCompletionHandler completionHandler) {
  // A null sample, or one without data, stands for the end of the stream: a packet without data
  // tells libavcodec to drain. finish() relies on this.
  const bool hasBytes = sampleBuffer && sampleBuffer->dataBuffer();
  AVPacket* packet = hasBytes ? createPacketForSample(*sampleBuffer) : av_packet_alloc();
  if (!packet) {
    completionHandler(false, std::string("FFmpegDecoder error: out of memory"), nullptr);
    return;
  }
  // The end of the stream matches no frame: its packet has no time.
  std::int64_t sentPts = AV_NOPTS_VALUE;
  if (hasBytes) {
    const MediaTime pts = sampleBuffer->presentationTimeStamp();
    // Remembered for the output side, which builds its times from the frame's ticks and this
    // scale. A sample without a valid time leaves the previous scale in place.
    if (pts.isValid() && pts.timeScale > 0) timescale_ = pts.timeScale;
    sentPts = packet->pts;
  } else {
    packet->pts = packet->dts = packet->duration = 0;
  }

  const int sent = seam_->sendPacket(packet);
  // The codec has already been drained and refuses input until its buffers are flushed. No more
  // frames will come, so the waiting calls fail together with this one.
  if (sent == AVERROR_EOF) {
    completionHandler(false, std::string(kEndOfFileText), nullptr);
    failPendingFrames(lastFrameError_);
    av_packet_free(&packet);
    return;
  }
  bool taken = sent >= 0;
  if (sent < 0) {
    // With frame threads the error is an older packet's: that call fails,
    // and this packet, taken all the same, waits for its frame.
    std::unique_ptr<CVNFFmpegFrameToDecode> erroneous;
    // With A and B waiting and an error returned while C is sent, A fails and C goes on as taken.
    // If nothing is waiting, the error falls on the current call.
    if (seam_->errorsComeLate() && !pendingFrames_.empty()) {
      erroneous = std::move(pendingFrames_.front());
      pendingFrames_.pop_front();
      taken = true;
    }
    const DecodeCompletionHandler& failing = erroneous ? erroneous->completionBlock() : completionHandler;
    if (sent == AVERROR(EINVAL)) {
      failing(false, std::string(kNotOpenedText), nullptr);
    } else {
      failing(false, detail::formatted("Failed to send new frames %i", sent), nullptr);
      // The test is for equality, so the waiting calls are failed once in a run of errors, at the
      // fifth. A successful send restarts the count; the not-opened error above neither adds to it
      // nor clears it.
      if (++sendFrameFailures_ == 5) failPendingFrames(lastFrameError_);
    }
  } else {
    sendFrameFailures_ = 0;
  }
  if (taken) {
    bool completed = false;
    // The frames that come out now may belong to earlier calls, so this call can still be
    // incomplete afterwards and then joins the queue.
    completeFromFrame(sentPts, &completed, completionHandler);
    if (!completed) {
      // Bounds the queue by failing its oldest call. The entry leaves the queue before its handler
      // runs, so no later frame can complete it a second time.
      if (pendingFrames_.size() >= pendingLimit()) {
        platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "need to fix this");
        const auto oldest = std::move(pendingFrames_.front());
        pendingFrames_.pop_front();
        oldest->completionBlock()(false, std::string(kNeverCameOutText), nullptr);
      }
      pendingFrames_.push_back(std::make_unique<CVNFFmpegFrameToDecode>(packet, completionHandler));
    }
  }
  // Releases this function's packet; a queued entry holds its own reference.
  av_packet_free(&packet);
}

// Takes out every frame the codec has ready, since one packet may release several or none.
// ownCompleted tells the caller whether the current call's handler has run, so that it is neither
// run twice nor queued after completion.
void CVNFFmpegDecoder::completeFromFrame(std::int64_t sentPts, bool* ownCompleted, const DecodeCompletionHandler& own) {
  for (;;) {
    const int received = seam_->receiveFrame(lastDecodedFrame_);
    if (received == AVERROR_EOF) {
      if (!*ownCompleted) own(false, std::string(kEndOfFileText), nullptr);
      *ownCompleted = true;
      failPendingFrames(lastFrameError_);
      return;
    }
    // Usually the codec asking for more input. Calls without a frame keep waiting.
    if (received < 0) return;
    std::optional<std::string> error;
    // Must come before the unref below, which drops the frame's data and resets its fields; the
    // time is read first for the same reason. A wrapped picture survives because it holds its own
    // clone.
    const SampleBufferRef output = createSampleBufferFromDecodedFrame(&error);
    // Overwritten for each frame, so a good frame clears an earlier error. Calls failed in bulk
    // later report this text, or none.
    lastFrameError_ = error;
    const std::int64_t framePts = lastDecodedFrame_->pts;
    av_frame_unref(lastDecodedFrame_);
    // The current call is not in the queue yet, so it is compared separately. The end-of-stream
    // call has no time and cannot match.
    if (!*ownCompleted && framePts != AV_NOPTS_VALUE && framePts == sentPts) {
      *ownCompleted = true;
      own(!error, error, output);
      failPassedFrames(framePts);
      continue;
    }
    // A frame without a time matches nobody, even an entry that also lacks one.
    auto match = std::find_if(pendingFrames_.begin(), pendingFrames_.end(), [&](const auto& entry) {
      return framePts != AV_NOPTS_VALUE && entry->packet()->pts == framePts;
    });
    if (match == pendingFrames_.end()) continue;  // a frame nobody waits for
    std::unique_ptr<CVNFFmpegFrameToDecode> entry = std::move(*match);
    // Erased before the handler runs. The iterator now points at the packet sent next, which the
    // field case below takes as the other field.
    match = pendingFrames_.erase(match);
    entry->completionBlock()(!error, error, output);
    if (fieldBasedAVPacket_) {
      // The other field's packet made no picture of its own.
      if (match != pendingFrames_.end()) {
        std::unique_ptr<CVNFFmpegFrameToDecode> other = std::move(*match);
        pendingFrames_.erase(match);
        // Reported with the frame's own result but without a picture, since both fields are in the
        // picture already delivered. If nothing is queued behind the match, the current call is
        // the second field.
        other->completionBlock()(!error, error, nullptr);
      } else if (!*ownCompleted) {
        *ownCompleted = true;
        own(!error, error, nullptr);
      }
    }
    failPassedFrames(framePts);
  }
}

// With calls waiting for 100, 200 and 400, a frame at 300 fails the first two and leaves the
// third. Entries without a time stay queued. Handlers run after the scan, so none of them is
// called while the queue is being walked.
void CVNFFmpegDecoder::failPassedFrames(std::int64_t framePts) {
  // Frames come out in presentation order: a call waiting for an earlier
  // time gets nothing more (its packet made no picture).
  std::vector<std::unique_ptr<CVNFFmpegFrameToDecode>> passed;
  for (auto entry = pendingFrames_.begin(); entry != pendingFrames_.end();) {
    const std::int64_t pts = (*entry)->packet()->pts;
    if (pts != AV_NOPTS_VALUE && pts < framePts) {
      passed.push_back(std::move(*entry));
      entry = pendingFrames_.erase(entry);
    } else {
      ++entry;
    }
  }
  for (const auto& entry : passed) entry->completionBlock()(false, std::string(kNeverCameOutText), nullptr);
}

// The queue is emptied before any handler runs, so calls queued by a handler are not failed in
// this loop. The explicit clear is needed because a moved-from deque has no guaranteed content.
void CVNFFmpegDecoder::failPendingFrames(const std::optional<std::string>& error) {
  std::deque<std::unique_ptr<CVNFFmpegFrameToDecode>> pending = std::move(pendingFrames_);
  pendingFrames_.clear();
  for (const auto& entry : pending) entry->completionBlock()(false, error, nullptr);
}

// Drains the codec: frames still inside complete their waiting calls, and calls left at the end of
// the stream fail. The empty handler is for the drain request itself, which has no picture to
// deliver.
void CVNFFmpegDecoder::finish() {
  decodeSampleBuffer(nullptr, false, [](bool, const std::optional<std::string>&, const SampleBufferRef&) {});
}

// Draining first lets waiting calls finish before the codec's state is dropped. Clearing the
// buffers is also what makes a drained codec accept packets again.
void CVNFFmpegDecoder::flush() {
  finish();
  seam_->flushBuffers();
}

void CVNFFmpegDecoder::invalidate() { pendingFrames_.clear(); }

// Wraps the frame's three planes in a pixel buffer without copying. On null the caller falls back
// to the pool and a conversion, so a failure here costs a copy and not the picture.
std::shared_ptr<pm::PixelBuffer> CVNFFmpegDecoder::planarPixelBufferFromLastDecodedFrame() {
  const AVFrame* frame = lastDecodedFrame_;
  auto failure = [&](const std::string& text) -> std::shared_ptr<pm::PixelBuffer> {
    detail::logController()->logMessageWithLevel(0, true, "\"%s\": FFmpegDecoder: Error: %s",
                                                 sourceDescription_.c_str(), text.c_str());
    return nullptr;
  };
  if (!isPlanarHighBitFormat(frame->format)) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    char text[96];
    std::snprintf(text, sizeof text, "Format not handled. %s", name ? name : "none");
    return failure(text);
  }
  int planes = 0;
  while (planes < AV_NUM_DATA_POINTERS && frame->data[planes]) ++planes;
  if (planes != 3) return failure("Plane count mismatch");
  // A clone adds a reference to the same data, which keeps the planes valid after
  // lastDecodedFrame_ is reused for the next frame.
  AVFrame* reference = av_frame_clone(frame);
  if (!reference) return failure("Failed to create pixel buffer with err -1");
  const bool halfWidth = frame->format == AV_PIX_FMT_YUV422P10LE || frame->format == AV_PIX_FMT_YUV422P12LE;
  const auto width = static_cast<std::size_t>(frame->width);
  const auto height = static_cast<std::size_t>(frame->height);
  std::vector<pm::PixelBufferPlane> planeList;
  for (int i = 0; i < 3; ++i) {
    // Halved chroma rounds up, so a width of 1921 gives 961 samples. The height is the same for
    // all three planes because neither 4:2:2 nor 4:4:4 reduces chroma vertically.
    const std::size_t planeWidth = i > 0 && halfWidth ? (width + 1) / 2 : width;
    planeList.push_back({reference->data[i], static_cast<std::size_t>(reference->linesize[i]), planeWidth, height});
  }
  std::shared_ptr<pm::PixelBuffer> buffer;
  // Once created, the buffer owns the clone and frees it through this callback. On failure the
  // clone is freed below instead, which relies on a failed create not running the callback.
  const pm::CVReturn status = pm::PixelBuffer::createWithPlanarBytes(
      width, height, pixelFormat_, planeList, [reference]() mutable { av_frame_free(&reference); }, &buffer);
  if (status != pm::kCVReturnSuccess) {
    av_frame_free(&reference);
    return failure(detail::formatted("Failed to create pixel buffer with err %i", status));
  }
  const bool twelveBits = frame->format == AV_PIX_FMT_YUV422P12LE || frame->format == AV_PIX_FMT_YUV444P12LE;
  // The samples sit in the low bits of 16-bit words, and the factor scales them to nearly the full
  // range: 1023 x 64 = 65472 for 10 bits, 4095 x 16 = 65520 for 12 bits.
  buffer->setAttachment("ColorMultiplier", platform::Value(static_cast<std::int64_t>(twelveBits ? 16 : 64)));
  return buffer;
}

// Builds the output sample from lastDecodedFrame_: the picture by wrapping or conversion, then its
// colour description, times and captions. Returns null with error set on failure; the caller takes
// an unset error as success.
SampleBufferRef CVNFFmpegDecoder::createSampleBufferFromDecodedFrame(std::optional<std::string>* error) {
  const AVFrame* frame = lastDecodedFrame_;
  auto failure = [&](const std::string& text) -> SampleBufferRef {
    *error = errorText(text);
    return nullptr;
  };
  const bool biPlanar = pixelFormat_ == pm::kPixelFormat422YpCbCr10BiPlanarVideoRange ||
                        pixelFormat_ == pm::kPixelFormat444YpCbCr10BiPlanarFullRange ||
                        pixelFormat_ == pm::kPixelFormat422YpCbCr10BiPlanarFullRange;
  std::shared_ptr<pm::PixelBuffer> pixelBuffer;
  // A wrap cannot scale: only frames already at the output size qualify.
  const bool sameSize = frame->width == outputWidth_ && frame->height == outputHeight_;
  if (sameSize && ((frame->format == AV_PIX_FMT_YUV422P10LE && pixelFormat_ == pm::kPixelFormat422YpCbCr10BiPlanarVideoRange) ||
                   ((frame->format == AV_PIX_FMT_YUV444P12LE || frame->format == AV_PIX_FMT_YUV444P10LE) &&
                    pixelFormat_ == pm::kPixelFormat444YpCbCr10BiPlanarFullRange))) {
    pixelBuffer = planarPixelBufferFromLastDecodedFrame();
  }
  // Reached when the frame does not qualify for wrapping and also when wrapping failed.
  if (!pixelBuffer) {
    if (!pixelBufferPool_) return failure("Failed to create pixelBuffer from pixelBufferPool err: -6661");
    const pm::CVReturn status = pixelBufferPool_->createPixelBuffer(&pixelBuffer);
    if (status != pm::kCVReturnSuccess) return failure(detail::formatted("Failed to create pixelBuffer from pixelBufferPool err: %i", status));
    if (pixelBuffer->lockBaseAddress(pm::PixelBufferLockFlags::None) != pm::kCVReturnSuccess) {
      return failure("Failed to lock pixelBuffer");
    }
    std::string conversionError;
    bool converted = false;
    if (biPlanar) {
      const auto start = std::chrono::steady_clock::now();
      converted = converter_.copyToBiPlanar(*frame, destinationFormat_, *pixelBuffer, &conversionError);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Both planes are converted in one call, so the two plane figures are each half of the
      // measured total.
      detail::logController()->logMessageWithLevel(3, false, "\"%s\": FFmpegDecoder: Y %0.6f CbCR %0.6f total %0.6f",
                                                   sourceDescription_.c_str(), seconds / 2, seconds / 2, seconds);
    } else if (reverseField_ && frame->height > 1 && outputHeight_ > 1) {
      // Moves the picture down by one line, which puts each line in the opposite field. For 1080
      // lines the ranges are {0, 1079} and {1, 1079}; the height tests above keep both from
      // becoming empty.
      converted = converter_.convert(*frame, {0, static_cast<std::size_t>(frame->height - 1)}, *pixelBuffer,
                                     {1, static_cast<std::size_t>(outputHeight_ - 1)}, &conversionError);
    } else {
      converted = converter_.convert(*frame, {0, static_cast<std::size_t>(frame->height)}, *pixelBuffer,
                                     {0, static_cast<std::size_t>(outputHeight_)}, &conversionError);
    }
    // Comes before the result is checked, so a failed conversion does not leave the buffer locked.
    pixelBuffer->unlockBaseAddress(pm::PixelBufferLockFlags::None);
    if (!converted) return failure(conversionError);
  }
  pm::attachYCbCrDescription(*pixelBuffer, FrameConverter::streamMatrix(*frame),
                              FrameConverter::keepsFullRangeCodes(*frame));
  // Made from the first picture and reused for the later ones.
  if (!outVideoFormatDescription_) outVideoFormatDescription_ = pm::FormatDescription::createForPixelBuffer(*pixelBuffer);

  std::int64_t duration = frame->pkt_duration;
  // With separately stored fields a packet lasts one field, while the picture covers two: 512
  // ticks become 1024.
  if (fieldBasedAVPacket_) duration *= 2;
  // The output time is libavcodec's best estimate, which can exist where the frame's own pts is
  // missing; matching calls to frames uses the pts alone. Without an estimate the time is 0.
  const std::int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp;
  pm::SampleTimingInfo timing;
  timing.duration = MediaTime::make(duration, timescale_);
  timing.presentationTimeStamp = MediaTime::make(pts, timescale_);
  // The decode time of the packet that gave the frame: the session's catch-up
  // needs it to stand in for frames the file lacks.
  timing.decodeTimeStamp = frame->pkt_dts == AV_NOPTS_VALUE ? MediaTime::invalid() : MediaTime::make(frame->pkt_dts, timescale_);
  // Captions go to the delegate from here, so they arrive before the completion handler gets the
  // picture. Without a delegate no caption sample is built.
  if (const AVFrameSideData* captions = av_frame_get_side_data(frame, AV_FRAME_DATA_A53_CC); captions && delegate_) {
    const SampleBufferRef captionSample = captions::CVNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(
        timing, timing.duration, 0, {captions->data, captions->size});
    if (captionSample) delegate_->didReceiveCCSampleBuffer(captionSample);
  }
  SampleBufferRef sample;
  const pm::OSStatus status = pm::SampleBuffer::createForImageBuffer(pixelBuffer, outVideoFormatDescription_, timing, &sample);
  if (status != pm::kSampleBufferNoError) return failure(detail::formatted("Failed to create sampleBuffer err: %i", status));
  return sample;
}

}  // namespace media
