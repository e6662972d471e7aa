// The output format and the frame's audio: every sound-playing item's audio
// mixed with the main player's through the audio engine, each to an input of
// its own, silence for the inputs left over.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "graphics/projects/render/RenderLog.h"
#include "media/audio/CVNAudioEngine.h"
#include "media/buffers/CVNCircularBuffer.h"
#include "media/preview/CVNAudioPreview.h"
#include "platform/media/PixelFormat.h"

namespace graphics::projects::render {

namespace {

constexpr double kLowestFrameRate = 24000.0 / 1001.0;
constexpr std::uint32_t kRingFrames = 5;

bool sameAudio(const platform::media::AudioStreamBasicDescription& a,
               const platform::media::AudioStreamBasicDescription& b) {
  return a.sampleRate == b.sampleRate && a.formatID == b.formatID && a.formatFlags == b.formatFlags &&
         a.bytesPerPacket == b.bytesPerPacket && a.framesPerPacket == b.framesPerPacket &&
         a.bytesPerFrame == b.bytesPerFrame && a.channelsPerFrame == b.channelsPerFrame &&
         a.bitsPerChannel == b.bitsPerChannel;
}

bool isV210(std::uint32_t format) { return format == platform::media::kPixelFormat422YpCbCr10; }

}  // namespace

// The samples of the longest frame: of the output's rate, or of the lowest
// rate played (23.976) before there is one. A fixed count would overrun at
// higher sample rates.
std::uint32_t CVNCGCompositionRenderer::silenceFrameCount() const {
  double rate = outputDisplayMode_ ? outputDisplayMode_->frameRate() : 0;
  if (!(rate > 0) || rate > kLowestFrameRate) rate = std::min(rate > 0 ? rate : kLowestFrameRate, kLowestFrameRate);
  return static_cast<std::uint32_t>(std::ceil(audioFormat_.sampleRate / rate));
}

void CVNCGCompositionRenderer::allocateAudioBuffers() {
  const std::size_t frameBytes = std::size_t{silenceFrameCount()} * audioFormat_.bytesPerFrame;
  silenceAudioBuffer_.assign(frameBytes, 0);
  circularAudioBuffer_ = std::make_unique<media::CVNCircularBuffer>("CompositionRenderer", frameBytes * kRingFrames);
}

void CVNCGCompositionRenderer::installAudioOutputCallback() {
  if (!audioEngine_) return;
  media::CVNCircularBuffer* ring = circularAudioBuffer_.get();
  audioEngine_->setOutputCallback([ring](const std::uint8_t* bytes, std::size_t count) {
    const std::size_t room = std::min<std::uint64_t>(count, ring->availableBytesForWriting());
    std::memcpy(ring->getWritePointer(), bytes, room);
    ring->advanceWritePointer(room);
  });
}

void CVNCGCompositionRenderer::startAudioEngine() {
  audioEngine_ = std::make_unique<media::CVNAudioEngine>();
  for (std::int32_t i = 0; i < maxAudioInput_; ++i)
    audioEngine_->addInputWithAudioStreamBasicDescription(audioFormat_, 1.0, 0);
  if (audioEngine_->inputs().size() != static_cast<std::size_t>(std::max(maxAudioInput_, 0)))
    logLine(0, "GRV: Error: Failed to create AudioFormatDescription.");
  installAudioOutputCallback();
  audioEngine_->setOutputFormat(audioFormat_);
  audioEngine_->setOutputVolume(volume_);
  audioEngine_->start();
}

void CVNCGCompositionRenderer::setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode,
                                                    std::uint32_t pixelFormat,
                                                    const platform::media::AudioStreamBasicDescription& audioFormat) {
  if (!mode) return;
  const double width = mode->displayWidth(), height = mode->height();
  const bool frameRateChanged =
      !outputDisplayMode_ || std::fabs(outputDisplayMode_->frameRate() - mode->frameRate()) > 0.0001;
  const bool audioEqual = sameAudio(audioFormat, audioFormat_);
  const bool crossesV210 = isV210(outputPixelFormat_) != isV210(pixelFormat);

  outputPixelFormat_ = pixelFormat;
  for (const ItemRef& item : {clearItem_, ItemRef(queuePlayerItem_), ItemRef(overlayLogoItem_)}) {
    if (item) item->renderer().setOutputPixelFormat(pixelFormat);
  }
  for (const auto& item : backgroundItems_) item->renderer().setOutputPixelFormat(pixelFormat);
  for (const auto& item : foregroundItems_) item->renderer().setOutputPixelFormat(pixelFormat);

  bool changed = crossesV210 || frameRateChanged || !audioEqual;
  if (mode != outputDisplayMode_) {
    outputDisplayMode_ = std::move(mode);
    changed = true;
  }
  const foundation::Rect frame{{0, 0}, {width, height}};
  for (const ItemRef& item : {ItemRef(queuePlayerItem_), ItemRef(overlayLogoItem_)}) {
    if (item && item->frame() != frame) item->setFrame(frame);
  }

  // A preview's buffers hold a frame of the old rate.
  if (frameRateChanged && audioPreview_) {
    audioPreview_->stop();
    audioPreview_->destroyAudioPreviewQueue();
  }
  if (audioEqual && (!shouldMixAudio() || audioEngine_) && !silenceAudioBuffer_.empty()) {
    if (circularAudioBuffer_) circularAudioBuffer_->reset();
    installAudioOutputCallback();
    if (!changed) return;
    // A new rate may need a longer frame of silence.
    if (frameRateChanged) allocateAudioBuffers();
    installAudioOutputCallback();
  } else {
    audioFormat_ = audioFormat;
    allocateAudioBuffers();
    if (shouldMixAudio()) startAudioEngine();
  }
  if (shouldUseAudioPreview() && !audioPreview_) audioPreview_ = std::make_unique<media::CVNAudioPreview>();
  // A frame of samples a buffer; a mode without a rate leaves the preview unconfigured.
  if (const double rate = outputDisplayMode_->frameRate(); audioPreview_ && rate > 0) {
    audioPreview_->setPreferedAudioSamplesPerAudioBuffer(static_cast<std::int32_t>(std::ceil(48000.0 / rate)));
    audioPreview_->configureAudioPreviewWithAudioStreamBasicDescription(audioFormat_);
  }
  if (dataSource_) dataSource_->resetProjectsForNewOutputSettings();
}

const std::uint8_t* CVNCGCompositionRenderer::nextAudioSamples(std::uint32_t sampleCount,
                                                               std::uint32_t* outSizeInBytes,
                                                               const engine::CVNGraphicContext& context) {
  *outSizeInBytes = 0;
  if (isRenderingOnOutput_ != !context.isScreenPreview()) return nullptr;
  if (!shouldMixAudio()) {
    const auto player = mainQueuePlayer();
    return player ? player->nextAudioSamples(sampleCount, outSizeInBytes, 0) : nullptr;
  }
  return mixedAudio(sampleCount, outSizeInBytes, mainQueuePlayer().get());
}

// The mixer takes the main player's sound itself (it fades its transitions):
// only the items' sound is mixed here.
const std::uint8_t* CVNCGCompositionRenderer::nextAudioSamples(std::uint32_t sampleCount,
                                                               std::uint32_t* outSizeInBytes) {
  const std::lock_guard lock(renderingLock_);
  *outSizeInBytes = 0;
  if (!shouldMixAudio()) return nullptr;
  return mixedAudio(sampleCount, outSizeInBytes, nullptr);
}

const std::uint8_t* CVNCGCompositionRenderer::mixedAudio(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes,
                                                         items::ItemQueuePlayer* mainSource) {
  if (!audioEngine_ || !circularAudioBuffer_) return nullptr;
  // The silence buffer holds the longest frame; a longer request would read past it.
  const std::uint32_t frameBytes = audioFormat_.bytesPerFrame;
  if (sampleCount > silenceFrameCount()) {
    logLine(1, "GRV: AudioBuffer: Error: " + std::to_string(sampleCount) + " samples asked, more than a frame");
    sampleCount = silenceFrameCount();
  }
  const std::uint32_t expected = frameBytes * sampleCount;

  // Every source is asked, so one that finds no input does not pile up its audio.
  std::int32_t input = 0;
  const auto mix = [&](items::ItemQueuePlayer& player) {
    for (int index = -1; index <= 1; ++index) {
      std::uint32_t size = 0;
      const std::uint8_t* bytes = player.nextAudioSamples(sampleCount, &size, index);
      if (!bytes || size == 0) continue;
      if (size != expected) logLine(1, "GRV: AudioBuffer: Error: Some samples are missing");
      if (input >= maxAudioInput_) {
        logLine(1,
                "GRV: AudioBuffer: Error: Number of audio inputs for CompositionRender is too small to process all "
                "audio inputs");
        continue;
      }
      // A short buffer is taken as far as it goes, never read past its end.
      const std::uint32_t frames = std::min(sampleCount, size / frameBytes);
      audioEngine_->processAudioBuffer(bytes, frames, static_cast<std::size_t>(input));
      ++input;
    }
  };
  if (mainSource) mix(*mainSource);
  if (dataSource_) {
    for (const auto& item : dataSource_->itemsToDraw()) {
      if (const auto player = item->queuePlayer()) mix(*player);
    }
  }
  for (; input < maxAudioInput_; ++input)
    audioEngine_->processAudioBuffer(silenceAudioBuffer_.data(), sampleCount, static_cast<std::size_t>(input));
  *outSizeInBytes = expected;
  // The mix falls short: the frame gets silence rather than stale bytes.
  const std::uint8_t* result = silenceAudioBuffer_.data();
  if (circularAudioBuffer_->availableBytesForReading() >= expected) {
    result = circularAudioBuffer_->getReadPointer();
    circularAudioBuffer_->advanceReadPointer(expected);
  }
  if (audioPreview_) audioPreview_->addPointer(result, expected);
  return result;
}

void CVNCGCompositionRenderer::stop() {
  // Not while a frame takes its sound from the engine.
  const std::lock_guard lock(renderingLock_);
  if (audioEngine_) audioEngine_->setOutputCallback(nullptr);
  audioEngine_.reset();
}

}  // namespace graphics::projects::render
