/*
 * Decodes compressed video samples in software through libavcodec and hands back each picture as a
 * sample buffer holding a pooled pixel buffer. setup fixes the output format, opens the codec
 * through the seam and creates the pool; decodeSampleBuffer then turns a sample into a packet,
 * sends it and collects whatever pictures are ready. Pictures can come out late and reordered, so
 * unanswered calls wait in pending_ and are matched by timestamp. finish drains the codec, flush
 * discards what is inside it, and both answer the calls still waiting. Decoding needs a successful
 * codec opening first, since without a seam every sample fails.
 */
#include "media/decoders/CVNVideoToolboxDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "captions/CVNCCUtilities.h"
#include "media/decoders/CodecCodes.h"
#include "media/decoders/DecoderDiagnostics.h"
#include "media/decoders/DecoderLimits.h"
#include "media/decoders/SamplePacket.h"
#include "platform/application/UserDefaults.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace media {
namespace {

namespace pm = platform::media;
using pm::MediaTime;
using pm::SampleBufferRef;

constexpr const char* kBadDataReason = "Unable to decode frame (Bad Data err), frame is corrupted.";
constexpr const char* kInvalidatedReason = "Unable to decode frame (Session invalidated)";
constexpr const char* kMalfunctionReason = "Decoder Malfunction error. File is probably damaged";
// Calls the codec never answered: failed, so the session fills the gap.
constexpr const char* kNeverCameOutReason = "Unable to decode frame (no picture came out of the decoder)";

// Statuses that are reported at once; any other is retried once.
bool isListedStatus(int status) {
  return status == AVERROR_INVALIDDATA || status == AVERROR_EOF || status == AVERROR(EINVAL) || status == AVERROR_BUG ||
         status == AVERROR_BUG2;
}

}  // namespace

CVNVideoToolboxDecoder::CVNVideoToolboxDecoder(pm::FormatDescriptionRef videoFormatDescription,
                                               std::optional<std::string> sourceDescription)
    : videoFormatDescription_(std::move(videoFormatDescription)),
      frame_(av_frame_alloc()),
      pixelFormat_(pm::kPixelFormat422YpCbCr8),
      sourceDescription_(sourceDescription.value_or("")),
      logCaptions_(platform::UserDefaults::standard().boolForKey("LogVANCPackets")) {
  // Without a description the codec and all sizes stay 0. With one, the output starts as the
  // source less its padding: a 512-line picture with 32 padding lines gives 480.
  if (videoFormatDescription_) {
    codec_ = videoFormatDescription_->mediaSubType();
    sourceWidth_ = videoFormatDescription_->dimensions().width;
    sourceHeight_ = videoFormatDescription_->dimensions().height;
    topPaddingPixels_ = videotoolbox::imxPaddingLines(*videoFormatDescription_);
    outputWidth_ = sourceWidth_;
    outputHeight_ = sourceHeight_ - static_cast<std::int32_t>(topPaddingPixels_);
  }
}

// The frame is allocated once in the constructor and freed only here, so invalidate leaves it in
// place.
CVNVideoToolboxDecoder::~CVNVideoToolboxDecoder() {
  invalidate();
  av_frame_free(&frame_);
}

std::int64_t CVNVideoToolboxDecoder::framesNeededForPlayback() const {
  return videotoolbox::framesNeededForPlayback(codec_);
}

// Replaces the size the constructor derived. Call it before setup: the pool is sized there, while
// the row bands of every picture are computed from outputHeight_, so the two have to agree.
void CVNVideoToolboxDecoder::setOutputDimensions(std::int32_t width, std::int32_t height) {
  outputWidth_ = width;
  outputHeight_ = height;
}

const std::vector<pm::FourCharCode>& CVNVideoToolboxDecoder::supportedPixelFormats() {
  static const std::vector<pm::FourCharCode> formats = {
      pm::kPixelFormat4444AYpCbCr16, pm::kPixelFormat422YpCbCr16, pm::kPixelFormat422YpCbCr10,
      pm::kPixelFormat422YpCbCr8,    pm::kPixelFormat32BGRA,      pm::kPixelFormat32ARGB};
  return formats;
}

// The answer depends on the output height and field order at the moment of the call. setup stores
// it in placement_, and pictures are placed by that stored copy, so a later change of field order
// does not move them.
std::optional<videotoolbox::LinePlacement> CVNVideoToolboxDecoder::pixelTransferProperties() const {
  return videotoolbox::linePlacement(outputHeight_, sourceHeight_, reverseField_, topPaddingPixels_ > 0);
}

void CVNVideoToolboxDecoder::setCodecSeamForTesting(std::unique_ptr<CodecSeam> seam) { seam_ = std::move(seam); }

// An empty source description leaves the reason bare; otherwise the text reads like "clip:
// VTDecoder: Error: reason".
std::string CVNVideoToolboxDecoder::errorText(const std::string& reason) const {
  return sourceDescription_.empty() ? reason : sourceDescription_ + ": VTDecoder: Error: " + reason;
}

std::string CVNVideoToolboxDecoder::reasonForStatus(int status) const {
  if (status == AVERROR_INVALIDDATA) {
    detail::logController()->logMessageWithLevel(
        2, false,
        "\"%s\": VTDecoder: Error: Unable to decode frame (Bad Data err), frame is corrupted. Sample Description: %s",
        sourceDescription_.c_str(), pm::fourCCString(codec_).c_str());
    return kBadDataReason;
  }
  // libavcodec answers AVERROR_EOF to packets sent after draining and AVERROR(EINVAL) when the
  // codec is not open, so both read as a session that is gone.
  if (status == AVERROR_EOF || status == AVERROR(EINVAL)) return kInvalidatedReason;
  if (status == AVERROR_BUG || status == AVERROR_BUG2) return kMalfunctionReason;
  // snprintf cuts a long source description to fit and still ends the text with a null.
  char text[200];
  std::snprintf(text, sizeof text, "\"%s\": Error: Unable to decode frame (err %i)", sourceDescription_.c_str(), status);
  return text;
}

// Format choice comes first, then the codec, then placement and the pool, because the pool needs
// the final pixel format and output height.
bool CVNVideoToolboxDecoder::setup() {
  const char* source = sourceDescription_.c_str();
  isIMX_ = topPaddingPixels_ > 0;
  // An explicit bit depth wins; otherwise the six ProRes codes count as 10 bits and everything
  // else as 8.
  const std::int32_t bits = bitDepth_ > 0 ? bitDepth_ : (isOneOf(codec_, {"apch", "apcn", "apco", "apcs", "ap4h", "ap4x"}) ? 10 : 8);
  const videotoolbox::OutputFormatChoice choice = videotoolbox::chooseOutputFormat(pixelFormat_, metalAPIEnabled_, bits, codec_);
  bool result = true;
  // A refusal only turns the final answer to false. Setup carries on with the replacement format,
  // so false does not by itself mean that the decoder is unusable.
  if (choice.refused) {
    detail::logController()->logMessageWithLevel(0, true,
                                                 "Only Apple ProRes can be used in yuv-10bit without ZUVOD Adoded");
    result = false;
  }
  pixelFormat_ = choice.pixelFormat;
  const auto& supported = supportedPixelFormats();
  if (std::find(supported.begin(), supported.end(), pixelFormat_) == supported.end()) {
    // A format outside the supported list falls back by depth: 10 bits gives the 16-bit 4:4:4:4
    // format, 8 bits the 8-bit 4:2:2 one.
    if (bits >= 9) {
      pixelFormat_ = pm::kPixelFormat4444AYpCbCr16;
    } else {
      pixelFormat_ = pm::kPixelFormat422YpCbCr8;
    }
  }

  const int codecId = videotoolbox::codecIdForSubtype(codec_);
  // Logs and returns false, so each failing step can leave setup in one statement. The status is a
  // libavcodec error or, from the pool, a CVReturn.
  auto creationFailed = [&](int status) {
    detail::logController()->logMessageWithLevel(0, true, "\"%s\": VTDecoder: Error creating decoder: %i (%s %dx%d)",
                                                 source, status, pm::fourCCString(codec_).c_str(), sourceWidth_,
                                                 sourceHeight_);
    return false;
  };
  if (sourceWidth_ > detail::kMaxCodedWidth || sourceHeight_ > detail::kMaxCodedHeight) return creationFailed(AVERROR(EINVAL));
  // A seam installed beforehand skips the whole libavcodec context, including the choice of a
  // reduced resolution.
  if (!seam_) {
    const AVCodec* codec = codecId != AV_CODEC_ID_NONE ? avcodec_find_decoder(static_cast<AVCodecID>(codecId)) : nullptr;
    if (!codec) return creationFailed(AVERROR_DECODER_NOT_FOUND);
    codecContext_ = avcodec_alloc_context3(codec);
    if (!codecContext_) return creationFailed(AVERROR(ENOMEM));
    codecContext_->width = sourceWidth_;
    codecContext_->height = sourceHeight_;
    // The subtype keeps its first letter in the top byte, while libavcodec tags keep it in the
    // lowest, so the bytes are reversed: 'avc1' goes from 0x61766331 to 0x31637661.
    codecContext_->codec_tag = static_cast<unsigned>(codec_ >> 24 | (codec_ >> 8 & 0xff00) | (codec_ << 8 & 0xff0000) | codec_ << 24);
    const std::vector<std::uint8_t> extradata = videotoolbox::extradataFromDescription(*videoFormatDescription_);
    if (!extradata.empty()) {
      // libavcodec may read past the end of the configuration, so it needs zeroed padding behind
      // it. The context owns this block and frees it, which requires an allocation from the
      // av_malloc family.
      codecContext_->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!codecContext_->extradata) return creationFailed(AVERROR(ENOMEM));
      std::memcpy(codecContext_->extradata, extradata.data(), extradata.size());
      codecContext_->extradata_size = static_cast<int>(extradata.size());
    }
    // Has to run before the seam opens the codec, as the decoding size is fixed at opening.
    chooseReducedResolution();
    seam_ = makeLibavcodecSeam(codecContext_);
  }
  if (const int status = seam_->open(); status < 0) {
    invalidate();
    return creationFailed(status);
  }
  drained_ = false;

  // Placement may change the output height, so it is settled before the pool takes its dimensions.
  placement_ = pixelTransferProperties();
  if (placement_) outputHeight_ = placement_->outputHeight;
  // Checked while the values are still signed: cast to size_t, a negative size would become an
  // enormous one.
  if (outputWidth_ <= 0 || outputHeight_ <= 0) return creationFailed(AVERROR(EINVAL));
  pm::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = pixelFormat_;
  attributes.width = static_cast<std::size_t>(outputWidth_);
  attributes.height = static_cast<std::size_t>(outputHeight_);
  attributes.minimumBufferCount = static_cast<std::size_t>(pixelBufferPoolSize_);
  attributes.shareable = shouldProduceGlobalIOSurface_;
  if (const pm::CVReturn status = pm::PixelBufferPool::create(attributes, &pixelBufferPool_); status != pm::kCVReturnSuccess) {
    return creationFailed(status);
  }
  if (pixelBufferPoolSize_ != 0) {
    detail::logController()->logMessageWithLevel(3, false, "\"%s\": VTDecoder: pixelBufferPoolSize %zu", source,
                                                 static_cast<std::size_t>(pixelBufferPoolSize_));
  }
  if (requestsHardwareAcceleration()) {
    detail::logController()->logMessageWithLevel(
        3, false, "\"%s\": VTDecoder: Codec doesn't support hardware acceleration", source);
  }
  return result;
}

// Reads the compressed bytes, so it works before the picture exists. The result travels in the
// call's Pending entry until the picture with the same timestamp comes out; codecs other than
// 'avc1' and 'mp2v' leave it empty.
void CVNVideoToolboxDecoder::extractCaptions(const pm::SampleBuffer& sample, std::optional<std::vector<std::uint8_t>>* captions) {
  if (!extractCCFromVideoFrames_ || !sample.dataBuffer()) return;
  const MediaTime pts = sample.presentationTimeStamp();
  if (codec_ == pm::fourCC("avc1")) {
    *captions = captions::CVNCCUtilities::extractCCDataFromH264Packet(sample.dataBuffer()->bytes(), pts);
  } else if (codec_ == pm::fourCC("mp2v")) {
    *captions = captions::CVNCCUtilities::extractCCDataFromMPEG2Packet(sample.dataBuffer()->bytes(), pts);
  }
  if (!*captions) return;
  if (logCaptions_) {
    detail::logController()->logMessageWithLevel(
        3, false, "\"%s\": VTDecoder: A53 Captions at: %03f s.: %s", sourceDescription_.c_str(), pts.seconds(),
        captions::CVNCCUtilities::descriptionForCEA708Triplets(**captions).c_str());
  }
  if (delegate_) delegate_->didFindAnEmbeddedCCPacket();
}

// Sends once more only for an unlisted error such as AVERROR(ENOMEM). AVERROR(EAGAIN) is left out
// because no picture is taken out between the two sends, so the codec would still be full.
int CVNVideoToolboxDecoder::sendWithRetry(const AVPacket* packet) {
  int status = seam_->sendPacket(packet);
  // An error that comes late is an older packet's: this one was taken, and
  // sending it again would decode it twice.
  if (status < 0 && status != AVERROR(EAGAIN) && !isListedStatus(status) && !seam_->errorsComeLate()) {
    status = seam_->sendPacket(packet);
  }
  return status;
}

// The handler may run before this returns, or during a later decode, flush or finish when the
// codec holds the picture back.
void CVNVideoToolboxDecoder::decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool /*shouldOutput*/,
                                                DecodeCompletionHandler completionHandler) {
  if (!seam_) {
    completionHandler(false, errorText(kInvalidatedReason), nullptr);
    return;
  }
  if (!sampleBuffer || !sampleBuffer->dataBuffer()) {
    completionHandler(false, errorText(kBadDataReason), nullptr);
    return;
  }
  Pending own;
  // From here the handler lives in own, and completionHandler must not be called again.
  own.handler = std::move(completionHandler);
  extractCaptions(*sampleBuffer, &own.captions);

  AVPacket* packet = createPacketForSample(*sampleBuffer);
  if (!packet) {
    own.handler(false, errorText(kMalfunctionReason), nullptr);
    return;
  }
  const MediaTime pts = sampleBuffer->presentationTimeStamp();
  // Packet and frame times are bare tick counts; this keeps the scale that turns them back into
  // media times.
  if (pts.isValid()) timescale_ = pts.timeScale;
  // Taken from the packet rather than the sample, because this is the value the codec copies to
  // the picture and receiveFrames compares.
  own.pts = packet->pts;
  // A drained codec refuses new packets with AVERROR_EOF until its buffers are flushed.
  if (drained_) {
    seam_->flushBuffers();
    drained_ = false;
  }

  const int status = sendWithRetry(packet);
  // The codec keeps its own reference to the data, so the packet can go whatever the status was.
  av_packet_free(&packet);
  bool completed = false;
  if (status < 0) {
    detail::logController()->logMessageWithLevel(0, true, "\"%s\": VTDecoder: Decoding failed with error %i",
                                                 sourceDescription_.c_str(), status);
    // When the error is charged to an older call, this packet was still accepted, so its call goes
    // on to collect pictures and may wait its turn.
    if (!failOlderPacket(status)) {
      own.handler(false, errorText(reasonForStatus(status)), nullptr);
      return;
    }
  }
  receiveFrames(own.pts, &own, &completed, false);
  if (completed) return;
  // Bounds the queue: a codec with 8 threads may keep kPendingBase + 8 calls waiting before the
  // oldest is failed to make room. The max keeps a negative count from wrapping in the cast.
  if (pending_.size() >= detail::kPendingBase + static_cast<std::size_t>(std::max(0, seam_->threadCount()))) {
    Pending oldest = std::move(pending_.front());
    pending_.pop_front();
    oldest.handler(false, errorText(kNeverCameOutReason), nullptr);
  }
  // Appended in sending order, which is what makes the front entry the oldest packet.
  pending_.push_back(std::move(own));
}

// Takes pictures until the codec has none ready, answering the matching call for each. own is the
// call being decoded, not yet in pending_; ownCompleted tells the caller that it was answered and
// must not be queued.
void CVNVideoToolboxDecoder::receiveFrames(std::int64_t sentPts, Pending* own, bool* ownCompleted, bool draining) {
  for (;;) {
    const int status = seam_->receiveFrame(frame_);
    // EAGAIN means that more input is needed, EOF that draining is complete.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
    if (status < 0) {
      // A decoding error belongs to the packet just sent, or with frame
      // threads to the oldest one inside.
      if (failOlderPacket(status)) {
        // While draining, an error is followed by further pictures, so the loop runs on to EOF;
        // otherwise the next sample resumes the collecting.
        if (!draining) return;
        continue;
      }
      if (own && !*ownCompleted) {
        *ownCompleted = true;
        own->handler(false, errorText(reasonForStatus(status)), nullptr);
      }
      if (!draining) return;
      continue;
    }
    const std::int64_t framePts = frame_->pts;
    Pending entry;
    bool found = false;
    // A codec without delay returns the picture of the packet just sent, which never enters the
    // queue. With reordering, sending time 3 may bring out time 1, found in pending_ below.
    if (own && !*ownCompleted && framePts != AV_NOPTS_VALUE && framePts == sentPts) {
      entry = std::move(*own);
      *ownCompleted = true;
      found = true;
    } else {
      auto match = std::find_if(pending_.begin(), pending_.end(),
                                [&](const Pending& p) { return framePts != AV_NOPTS_VALUE && p.pts == framePts; });
      if (match != pending_.end()) {
        entry = std::move(*match);
        pending_.erase(match);
        found = true;
      }
    }
    // The call for this picture was already answered, for instance when the queue was full, or the
    // picture has no timestamp to match.
    if (!found) {
      av_frame_unref(frame_);
      continue;
    }
    // Runs before this picture's own handler, so the calls for earlier times are answered first.
    failPassedPackets(framePts);
    // libavcodec can return a picture with damaged parts concealed; it is reported as bad data
    // instead of being shown.
    if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
      av_frame_unref(frame_);
      entry.handler(false, errorText(reasonForStatus(AVERROR_INVALIDDATA)), nullptr);
      continue;
    }
    std::string error;
    const SampleBufferRef output = createSampleBufferFromFrame(*frame_, entry.captions, &error);
    av_frame_unref(frame_);
    if (output) {
      entry.handler(true, std::nullopt, output);
    } else {
      entry.handler(false, errorText(error), nullptr);
    }
  }
}

// Decoding restarts elsewhere: pictures still inside the codec's threads
// would come out after the new packets' and, being later, fail them.
void CVNVideoToolboxDecoder::flush() {
  if (seam_) seam_->flushBuffers();
  // The flush already made the codec accept packets again, so the next decode need not repeat it.
  drained_ = false;
  failAll(errorText(kNeverCameOutReason));
}

// Sends the null packet that starts draining. A second call does nothing until another sample is
// decoded, since drained_ stays set.
void CVNVideoToolboxDecoder::finish() {
  if (!seam_ || drained_) return;
  seam_->sendPacket(nullptr);
  bool completed = true;
  receiveFrames(AV_NOPTS_VALUE, nullptr, &completed, true);
  drained_ = true;
  // Whatever still waits after EOF has no picture left to come.
  failAll(errorText(kNeverCameOutReason));
}

bool CVNVideoToolboxDecoder::failOlderPacket(int status) {
  if (!seam_->errorsComeLate() || pending_.empty()) return false;
  // Moved out and popped before its handler runs, so the handler finds the queue already
  // consistent.
  Pending oldest = std::move(pending_.front());
  pending_.pop_front();
  oldest.handler(false, errorText(reasonForStatus(status)), nullptr);
  return true;
}

void CVNVideoToolboxDecoder::failPassedPackets(std::int64_t framePts) {
  // Pictures come out in presentation order: a call waiting for an earlier
  // time gets nothing more (its packet made no picture).
  std::vector<Pending> passed;
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    // With calls waiting for 1001 and 2002, a picture at 3003 fails both. AV_NOPTS_VALUE is the
    // lowest 64-bit integer and would count as earlier than everything, so it is excluded by name.
    if (entry->pts != AV_NOPTS_VALUE && entry->pts < framePts) {
      passed.push_back(std::move(*entry));
      entry = pending_.erase(entry);
    } else {
      ++entry;
    }
  }
  // Handlers run only after the loop, where they cannot disturb its iterators.
  for (Pending& entry : passed) entry.handler(false, errorText(kNeverCameOutReason), nullptr);
}

void CVNVideoToolboxDecoder::failAll(const std::string& text) {
  // The queue is emptied before any handler runs, so an entry added by a handler is not failed
  // along with the old ones.
  std::deque<Pending> pending = std::move(pending_);
  pending_.clear();
  for (Pending& entry : pending) entry.handler(false, text, nullptr);
}

// Waiting calls are dropped without an answer; finish or flush answers them beforehand. The seam
// goes before the context because its destructor still closes the codec through that context.
void CVNVideoToolboxDecoder::invalidate() {
  pending_.clear();
  seam_.reset();  // closes the codec under the shared lock
  avcodec_free_context(&codecContext_);
  pixelBufferPool_.reset();
}

// Converts one decoded frame into a pool buffer and wraps it with format, timing and captions.
// Every null return has set *error first.
SampleBufferRef CVNVideoToolboxDecoder::createSampleBufferFromFrame(const AVFrame& frame,
                                                                    const std::optional<std::vector<std::uint8_t>>& captions,
                                                                    std::string* error) {
  std::shared_ptr<pm::PixelBuffer> buffer;
  if (!pixelBufferPool_ || pixelBufferPool_->createPixelBuffer(&buffer) != pm::kCVReturnSuccess) {
    *error = isIMX_ ? "Failed to create IMX PixelBuffer (pool error)" : "failed to create pixel buffer";
    return nullptr;
  }
  buffer->lockBaseAddress(pm::PixelBufferLockFlags::None);
  const auto frameHeight = static_cast<std::size_t>(frame.height);
  const auto height = static_cast<std::size_t>(outputHeight_);
  // By default the whole picture is converted to the whole output; the cases below narrow the
  // bands.
  RowBand source{0, frameHeight};
  RowBand destination{0, height};
  if (isIMX_) {
    // The picture starts below the padding, a line earlier for the other field first.
    const std::size_t first = topPaddingPixels_ - (reverseField_ && topPaddingPixels_ > 0 ? 1 : 0);
    source = {first, frameHeight > first ? std::min(frameHeight - first, height) : 0};
  } else if (placement_) {
    // A negative first line drops the picture's top lines instead.
    const std::size_t skipped = placement_->firstLine < 0 ? static_cast<std::size_t>(-placement_->firstLine) : 0;
    const std::size_t firstLine = placement_->firstLine > 0 ? static_cast<std::size_t>(placement_->firstLine) : 0;
    const std::size_t available = frameHeight > skipped ? frameHeight - skipped : 0;
    const std::size_t rows = firstLine < height ? std::min(available, height - firstLine) : 0;
    source = {skipped, rows};
    destination = {firstLine, rows};
  }
  std::string conversionError;
  const bool converted = converter_.convert(frame, source, *buffer, destination, &conversionError);
  // Unlocked before the result is examined, so the failing path leaves no lock behind.
  buffer->unlockBaseAddress(pm::PixelBufferLockFlags::None);
  if (!converted) {
    *error = isIMX_ ? "Failed to create IMX PixelBuffer" : conversionError;
    return nullptr;
  }
  const pm::FormatDescriptionRef description = pm::FormatDescription::createForPixelBuffer(*buffer);
  if (!description) {
    *error = "failed to create VideoFormatDescription";
    return nullptr;
  }
  pm::SampleTimingInfo timing;
  // Tick counts pair with the latest valid sample's scale: 1001 at 30000 is about 33 ms.
  timing.duration = MediaTime::make(frame.pkt_duration, timescale_);
  timing.presentationTimeStamp =
      MediaTime::make(frame.best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame.best_effort_timestamp, timescale_);
  // See the FFmpeg decoder: the catch-up of missing frames runs on it.
  timing.decodeTimeStamp = frame.pkt_dts == AV_NOPTS_VALUE ? MediaTime::invalid() : MediaTime::make(frame.pkt_dts, timescale_);
  SampleBufferRef sample;
  if (pm::SampleBuffer::createForImageBuffer(buffer, description, timing, &sample) != pm::kSampleBufferNoError) {
    *error = "failed to create SampleBuffer from pixelBuffer";
    return nullptr;
  }
  if (captions) {
    sample->createSampleAttachmentsIfNeeded();
    sample->setSampleAttachment(0, "a53CCData", platform::Value(platform::Data(*captions)));
    // Stores the bare tick value without its timescale, so a reader needs the sample's
    // presentation time to turn it into seconds.
    sample->setSampleAttachment(0, "a53CCPTS", platform::Value(static_cast<std::int64_t>(timing.presentationTimeStamp.value)));
  }
  return sample;
}

}  // namespace media
