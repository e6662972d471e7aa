// The frame pull on the selected output's thread: the concrete engine's frame
// with its captions conformed (or replaced by live subtitles), its audio in
// the output's format, and a copy to every auxiliary output.

#include <cstring>

#include "captions/CVNCCUtilities.h"
#include "engine/CVNEngineBase.h"
#include "engine/OutputAudioConversion.h"
#include "foundation/log/CVNLogController.h"
#include "platform/Diagnostics.h"
#include "pluginframework/CVNTimeValue.h"

namespace engine {
namespace {

// Outputs wider than standard definition carry CEA-708 captions.
constexpr std::int32_t kFirstHDWidth = 721;
// Fits a signed 32-bit integer, whose largest value is 2147483647. It is both the time scale of
// the audio time stamps and the factor that turns seconds into the pull's nanosecond times.
constexpr std::int32_t kNanosecondsPerSecond = 1000000000;
// A block over no memory: the platform's bad-parameter status.
constexpr std::int32_t kBlockBufferBadParameterErr = -12701;

}  // namespace

// Reached only when a concrete engine does not override it. It leaves the out arguments untouched,
// so the pull above it goes on with a null picture, null audio and false as its result.
bool CVNEngineBase::copyNextPixelBuffer(std::shared_ptr<platform::media::PixelBuffer>*, const std::uint8_t**,
                                        std::uint32_t, platform::media::SampleBufferRef*,
                                        platform::media::SampleBufferRef*, bool, std::int64_t) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Error, "Must be overriden !");
  return false;
}

bool CVNEngineBase::copyNextPixelBufferV2(std::shared_ptr<platform::media::PixelBuffer>* pixelBuffer,
                                          const std::uint8_t** audioSamples, std::uint32_t numberOfSamples,
                                          platform::media::SampleBufferRef* closedCaptionBuffer, bool preroll) {
  return copyNextPixelBufferV2(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, nullptr, nullptr,
                               preroll, 0);
}

// Each pull runs in a fixed order: take the VANC packets, get the engine's frame, conform its
// captions, convert the audio for the selected output, let live subtitles replace the captions,
// serve the auxiliaries, then hand the buffers to the caller. The out arguments are written even
// when the frame source answered false, so a caller must look at the result and not only at the
// buffers.
bool CVNEngineBase::copyNextPixelBufferV2(std::shared_ptr<platform::media::PixelBuffer>* pixelBuffer,
                                          const std::uint8_t** audioSamples, std::uint32_t numberOfSamples,
                                          platform::media::SampleBufferRef* closedCaptionBuffer,
                                          platform::media::SampleBufferRef* timecodeSampleBuffer,
                                          pluginframework::VANCPackets* additionalVANCPackets, bool preroll,
                                          std::int64_t outputPTS) {
  // Taking the packets empties the pending list, so each packet travels with one frame. One added
  // while the frame below is being made waits for the next pull.
  auto vancPackets = VANCPacketsToInsertInOutputStream();
  const auto output = selectedOutput();
  const auto mode = output ? output->selectedDisplayMode() : nullptr;
  // Without an output or a display mode the width is 0 and the duration zero, which also switches
  // off the caption conforming below.
  const std::int32_t displayWidth = mode ? mode->displayWidth() : 0;
  const auto frameDuration = mode ? mode->frameDurationAsCMTime() : platform::media::MediaTime::zero();

  std::shared_ptr<platform::media::PixelBuffer> picture;
  const std::uint8_t* audio = nullptr;
  platform::media::SampleBufferRef captions;
  platform::media::SampleBufferRef timecode;
  // The frame goes into locals first, because the frame source needs non-null pointers while this
  // method's own arguments may be null, and because the auxiliaries need the buffers whatever the
  // caller asked for.
  const bool pulled = copyNextPixelBuffer(&picture, &audio, numberOfSamples, &captions, &timecode, preroll, outputPTS);

  // A 720 wide mode keeps its captions as pulled, a 1280 wide one has them conformed. With live
  // subtitling enabled the work is skipped, since the pulled captions are replaced further down.
  // When conforming yields nothing, the pulled captions stay in use.
  if (captions && displayWidth >= kFirstHDWidth && !ziraSubtitlingEnabled()) {
    if (auto conformed = captions::CVNCCUtilities::conformSampleBufferToCEA708(captions, frameDuration))
      captions = std::move(conformed);
  }

  // Kept apart from the engine's own audio: only the caller gets the converted samples, while the
  // auxiliaries are given the unconverted pointer together with the engine's format.
  const std::uint8_t* outputAudio = audio;
  if (videoOutputConversion_) outputAudio = videoOutputConversion_->convert(audio, numberOfSamples);

  captions = subtitleSampleForFrame(std::move(captions), frameDuration);

  // Must come before the moves below, which leave the picture, captions, timecode and packets
  // empty.
  forwardToAuxiliaryOutputsPixelBuffer(picture, audio, numberOfSamples, captions, timecode, vancPackets, outputPTS);

  // A buffer whose out argument is null stays in its local and is released when this method
  // returns.
  if (pixelBuffer) *pixelBuffer = std::move(picture);
  if (audioSamples) *audioSamples = outputAudio;
  if (closedCaptionBuffer) *closedCaptionBuffer = std::move(captions);
  if (timecodeSampleBuffer) *timecodeSampleBuffer = std::move(timecode);
  if (additionalVANCPackets) *additionalVANCPackets = std::move(vancPackets);
  return pulled;
}

// Chooses the captions of one frame. While subtitling is off the pulled sample passes through;
// otherwise the packetizer's sample takes its place, even if the engine delivered captions of its
// own. The lock covers both the status and the packetizer, so a switch from another thread falls
// between two frames.
platform::media::SampleBufferRef CVNEngineBase::subtitleSampleForFrame(platform::media::SampleBufferRef pulled,
                                                                      platform::media::MediaTime frameDuration) {
  const std::lock_guard lock(subtitlingLock_);
  if (ziraSubtitlingStatus_ == kZiraSubtitlingOff) return pulled;
  auto subtitles = ziraSubtitlesPacketizer_.copyNextSubtitleSampleBufferAtPTS(platform::media::MediaTime::zero(),
                                                                              frameDuration);
  // With the counter starting at 0, the tenth stopping frame raises it to 10 and sets the status
  // to off, yet still returns the packetizer's sample. The eleventh frame is the first to carry
  // the pulled captions again.
  if (ziraSubtitlingStatus_ == kZiraSubtitlingStopping &&
      ++ziraSubtitlingStoppingCounter_ >= kZiraSubtitlingStoppingFrames)
    ziraSubtitlingStatus_ = kZiraSubtitlingOff;
  return subtitles;
}

// Serves two kinds of receivers in one walk: device outputs take the raw audio pointer with its
// format, the others take the audio wrapped in a sample buffer. The walk holds the list's lock,
// which is not recursive, so a receiver must not add or remove auxiliaries from inside its call.
void CVNEngineBase::forwardToAuxiliaryOutputsPixelBuffer(const std::shared_ptr<platform::media::PixelBuffer>& pixelBuffer,
                                                         const std::uint8_t* audioBuffer, std::uint32_t audioSampleCount,
                                                         const platform::media::SampleBufferRef& ccSampleBuffer,
                                                         const platform::media::SampleBufferRef& timecodeSampleBuffer,
                                                         const pluginframework::VANCPackets& additionalVANCPackets,
                                                         std::int64_t outputPTS) {
  // Read once before the walk, so that every device output is told the same format for this frame.
  const auto asbd = engineASBD();
  platform::media::SampleBufferRef audioSampleBuffer;
  std::string audioError;
  enumerateAuxiliaryOutputUsingBlock([&](const AuxiliaryOutput& auxiliary, std::size_t, bool*) {
    if (const auto* video = std::get_if<std::shared_ptr<pluginframework::CVNVideoOutput>>(&auxiliary)) {
      (*video)->sendFrame(pixelBuffer, audioBuffer, audioSampleCount, ccSampleBuffer, timecodeSampleBuffer,
                          additionalVANCPackets, asbd);
      return;
    }
    // One audio sample buffer serves every such output; tried again while none could be made.
    if (!audioSampleBuffer)
      audioSampleBuffer = createAudioSampleBufferFromAudioPtr(audioBuffer, audioSampleCount,
                                                              engineAudioFormatDescription(), outputPTS, &audioError);
    // The audio sample buffer is null here when it could not be made; the receiver still gets the
    // picture, captions, timecode and packets.
    std::get<std::shared_ptr<CVNAuxiliaryOutput>>(auxiliary)->engineWillSendPixelBuffer(
        *this, pixelBuffer, audioSampleBuffer, ccSampleBuffer, timecodeSampleBuffer, additionalVANCPackets);
  });
  // Logged after the walk, so several failed attempts in one frame give a single message, holding
  // the last error.
  if (!audioError.empty()) foundation::CVNLogController::sharedLogController()->logMessage(audioError, 1, true);
}

// The sample refers to borrowed memory, so the caller's audio has to stay valid for as long as
// anyone reads the sample.
platform::media::SampleBufferRef CVNEngineBase::createAudioSampleBufferFromAudioPtr(
    const std::uint8_t* audio, std::uint32_t samplesCount, const platform::media::FormatDescriptionRef& format,
    std::int64_t outputPTS, std::string* outError) {
  const auto* asbd = format ? format->audioStreamBasicDescription() : nullptr;
  // Widened before multiplying, so the product is not cut to 32 bits. With 4 bytes per frame, 1600
  // samples give 6400 bytes. A missing format gives 0, which ends in the error return below before
  // asbd is dereferenced again.
  const std::size_t byteCount = asbd ? std::size_t{asbd->bytesPerFrame} * samplesCount : 0;
  // The block refers to the caller's audio; it neither copies nor frees it.
  auto block = audio && byteCount > 0
                   ? platform::media::BlockBuffer::createWithMemory(const_cast<std::uint8_t*>(audio), byteCount, [] {})
                   : nullptr;
  if (!block) {
    if (outError) *outError = "Failed to create blockBuffer (Error: " + std::to_string(kBlockBufferBadParameterErr) + ")";
    return nullptr;
  }
  platform::media::SampleTimingInfo timing;
  // The value counts nanoseconds, so an outputPTS of 500000000 is presented at half a second.
  timing.presentationTimeStamp = platform::media::MediaTime::make(outputPTS, kNanosecondsPerSecond);
  platform::media::SampleBufferRef sample;
  // One timing entry and one size entry are passed for the whole run of samples, since each has
  // the same size of bytesPerFrame.
  const auto status = platform::media::SampleBuffer::createReady(std::move(block), format, samplesCount, {timing},
                                                                 {std::size_t{asbd->bytesPerFrame}}, &sample);
  if (status != platform::media::kSampleBufferNoError) {
    if (outError) *outError = "Failed to create sampleBuffer (Error: " + std::to_string(status) + ")";
    return nullptr;
  }
  return sample;
}

// Adapts the pull to a device output that asks by frame number. Captions and VANC packets are not
// requested, so this caller does not receive them, though the auxiliaries served inside the pull
// do.
bool CVNEngineBase::outputWantsFrame(std::int64_t frameIndex, std::uint32_t audioFrames,
                                     std::shared_ptr<platform::media::PixelBuffer>* picture, std::int16_t* audio,
                                     std::string* timecode) {
  const auto output = selectedOutput();
  const auto mode = output ? output->selectedDisplayMode() : nullptr;
  // Frame 30 at a duration of 1001 and a time scale of 30000 gives 30 * 1001 * 1000000000 / 30000
  // = 1001000000 nanoseconds. The product is computed as a double because at that rate it would
  // pass the 64-bit integer range after some 9.2 million frames. A time scale of 0 would divide by
  // zero, so it yields 0 instead.
  const std::int64_t pts = mode && mode->timeScale() > 0
                              ? static_cast<std::int64_t>(static_cast<double>(frameIndex) * mode->frameDuration() *
                                                          kNanosecondsPerSecond / mode->timeScale())
                              : 0;
  const std::uint8_t* samples = nullptr;
  platform::media::SampleBufferRef timecodeSample;
  const bool pulled =
      copyNextPixelBufferV2(picture, &samples, audioFrames, nullptr, timecode ? &timecodeSample : nullptr, nullptr, false, pts);
  // The text is overwritten on every call; a frame without a readable timecode sets it to empty
  // and does not leave the previous frame's value.
  if (timecode) {
    const auto value = timecodeSample ? pluginframework::CVNTimeValue::timeValueWithTimecodeSampleBuffer(*timecodeSample)
                                      : std::nullopt;
    *timecode = value ? value->string() : std::string();
  }
  if (audio && output) {
    // Sized by the output's format, not the engine's, so the caller's buffer must hold
    // bytesPerFrame * audioFrames bytes. The samples are only borrowed until the next pull, hence
    // the copy. Without a selected output there is no format to size by and the buffer is left as
    // it was.
    const std::size_t bytes = std::size_t{output->audioStreamBasicDescription().bytesPerFrame} * audioFrames;
    // Audio the output cannot read (no conversion to its format) goes out as silence.
    if (samples && (videoOutputConversion_ || outputAudioMatchesEngine_))
      std::memcpy(audio, samples, bytes);
    else
      std::memset(audio, 0, bytes);
  }
  return pulled;
}

}  // namespace engine
