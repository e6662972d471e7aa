/*
 * Converts each block of engine audio into the output's format and keeps the result in one
 * preallocated ring. Creation builds the converter, its channel map and the ring; each conversion
 * then picks a place in the ring, lets the converter pull the input through a callback, and fills
 * what is missing with zeros. The write position is carried from call to call, so blocks lie one
 * after another until one would not fit.
 */
#include "engine/OutputAudioConversion.h"

#include <algorithm>
#include <cstring>

#include "foundation/log/CVNLogController.h"

namespace engine {

std::unique_ptr<OutputAudioConversion> OutputAudioConversion::create(
    const platform::media::AudioStreamBasicDescription& engineFormat,
    const platform::media::AudioStreamBasicDescription& outputFormat) {
  if (engineFormat.bytesPerFrame == 0 || outputFormat.bytesPerFrame == 0) return nullptr;
  media::AudioStatus status = media::kAudioNoError;
  auto converter = media::AudioConverter::create(engineFormat, outputFormat, &status);
  if (!converter) return nullptr;
  // Channel i goes to channel i over the wider of the two layouts; only
  // channels the engine lacks are silent (-1).
  std::vector<int> map(std::max(outputFormat.channelsPerFrame, engineFormat.channelsPerFrame));
  // With 2 engine channels and 8 output channels the map is 0, 1, then six times -1.
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = i < engineFormat.channelsPerFrame ? static_cast<int>(i) : -1;
  status = converter->setChannelMap(std::move(map));
  if (status != media::kAudioNoError)
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        0, true, "Failed to set channel map for output ASBD (err %i)", status);
  converter->prepare();
  return std::unique_ptr<OutputAudioConversion>(
      new OutputAudioConversion(std::move(converter), engineFormat.bytesPerFrame, outputFormat.bytesPerFrame));
}

OutputAudioConversion::OutputAudioConversion(std::unique_ptr<media::AudioConverter> converter,
                                             std::uint32_t engineBytesPerFrame, std::uint32_t outputBytesPerFrame)
    : converter_(std::move(converter)),
      engineBytesPerFrame_(engineBytesPerFrame),
      outputBytesPerFrame_(outputBytesPerFrame),
      ring_(std::size_t{outputBytesPerFrame} * kConvertedAudioRingFrames, 0) {}

const std::uint8_t* OutputAudioConversion::convert(const std::uint8_t* engineAudio, std::uint32_t frames) {
  frames = std::min(frames, kConvertedAudioRingFrames);
  // A block is never split across the end, so the caller gets one contiguous run. Blocks of 1920
  // frames fill the ring exactly after 25 calls, and the 26th starts at 0 again.
  if (sampleOffset_ + frames > kConvertedAudioRingFrames) sampleOffset_ = 0;
  std::uint8_t* destination = ring_.data() + std::size_t{sampleOffset_} * outputBytesPerFrame_;
  const std::size_t outputBytes = std::size_t{frames} * outputBytesPerFrame_;

  bool handedOver = false;
  const auto input = [&](media::AudioConverterInput* in) {
    // The converter may ask more than once in a call. The block is given only the first time, so
    // its audio is not fed twice; null audio runs dry at once.
    if (handedOver || !engineAudio) return media::kAudioConverterInputRanDry;
    handedOver = true;
    in->data = engineAudio;
    in->byteSize = std::size_t{frames} * engineBytesPerFrame_;
    in->packets = frames;
    return media::kAudioNoError;
  };
  platform::media::AudioBufferList output;
  output.buffers.push_back({converter_->outputFormat().channelsPerFrame, static_cast<std::uint32_t>(outputBytes), destination});
  std::uint32_t written = frames;
  const auto status = converter_->fillComplexBuffer(input, output, &written);
  // Running dry is the normal end of a block, so what was written is kept; after another error the
  // whole block becomes silence.
  if (status != media::kAudioNoError && status != media::kAudioConverterInputRanDry) written = 0;
  written = std::min(written, frames);
  // The ring still holds audio from its previous lap, which would be heard again if the unwritten
  // tail were not cleared.
  std::memset(destination + std::size_t{written} * outputBytesPerFrame_, 0, outputBytes - std::size_t{written} * outputBytesPerFrame_);
  // Advances by the frames asked for, not those written, because the silence takes up room too.
  sampleOffset_ += frames;
  return destination;
}

}  // namespace engine
