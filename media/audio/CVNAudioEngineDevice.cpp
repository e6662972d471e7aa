// The audio engine's device mode: the default output of the sound server
// pulls the mix on its own clock. The owner's thread fills each input's ring
// in the input's own format; the device's thread converts it to the device's
// rate as it pulls, mixes, meters, stretches and applies the output gain.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/audio/AudioEngineSupport.h"
#include "media/audio/CVNAudioEngine.h"
#include "media/audio/CVNAudioUtilities.h"

namespace media {

namespace pm = platform::media;

namespace {

// Limits one mixing step on the device's thread and sizes every buffer used there; longer requests
// are split in renderDevice.
constexpr std::uint32_t kDeviceSliceFrames = 4096;
constexpr std::uint32_t kSilenceBufferFrames = 2002;
// At 48000 Hz this is 12.5 ms, counted in the first input's frames.
constexpr std::uint64_t kResumeSilenceFrames = 600;
constexpr std::uint64_t kBacklogFrames = 600;
constexpr double kInputRingSeconds = 5.0;
// The render flag of a slice that carries only silence.
constexpr std::uint32_t kRenderActionOutputIsSilence = 1u << 4;
// How many mixer slices one stretched slice may take at the fastest rate.
constexpr int kStretchPullLimit = 64;

}  // namespace

// Opens the device, builds the graph around the format it reports and starts it last, because its
// thread may call renderDevice at once and needs the mixer, rings and buffers in place. Input
// formats are checked before the device is opened.
bool CVNAudioEngine::startDevice() {
  const std::string engineName = name();
  // A ring holds whole frames: planes of several channels cannot be cut into slices of it.
  for (const auto& input : inputs_) {
    const pm::AudioStreamBasicDescription& format = input->format();
    // A single channel may carry the non-interleaved flag, since one plane has the same layout as
    // interleaved mono.
    const bool planes = (format.formatFlags & pm::kAudioFormatFlagIsNonInterleaved) != 0 && format.channelsPerFrame > 1;
    if (format.formatID != pm::kAudioFormatLinearPCM || planes) {
      audioEngineLog(0, true, "%s: the audio device takes interleaved linear PCM inputs only: %s", engineName.c_str(),
                     CVNAudioUtilities::stringFromAudioStreamBasicDescription(format).c_str());
      return false;
    }
  }
  std::string error;
  // Both callbacks hold a bare pointer to this engine, so the device must be gone before the
  // engine's other members are.
  device_ = PulseAudioDeviceOutput::open(
      engineName, [this](float* interleaved, std::uint32_t frames) { renderDevice(interleaved, frames); },
      [this] { deviceLost(); }, &error);
  if (!device_) {
    audioEngineLog(0, true, "%s: the audio device could not be opened: %s", engineName.c_str(), error.c_str());
    return false;
  }
  const pm::AudioStreamBasicDescription output = device_->format();
  setOutputFormat(output);  // the device decides
  const std::uint32_t channels = output.channelsPerFrame;
  // The mixer runs at the device's rate, so after mixing only gain and interleaving remain.
  const pm::AudioStreamBasicDescription mixer = planarFloatFormat(output.sampleRate, channels);
  // Must have an entry per input before the loop, as setUpInputForDevice writes to them by index.
  deviceInputScratch_.assign(inputs_.size(), {});
  deviceBusPlanes_.assign(inputs_.size(), {});
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (!setUpInputForDevice(*inputs_[i], i, mixer)) {
      audioEngineLog(0, false, "%s %s", engineName.c_str(), graphString().c_str());
      device_.reset();
      return false;
    }
  }
  std::vector<std::uint32_t> busChannels;
  for (const auto& input : inputs_) busChannels.push_back(input->format().channelsPerFrame);
  mixer_ = std::make_unique<MatrixMixer>(std::move(busChannels), channels, kDeviceSliceFrames);
  mixer_->setMeteringEnabled(true);
  buildLevelMatrix();
  allocateRenderMemory(channels);
  if (enableVarispeed_) timePitch_ = std::make_unique<TimePitchStage>(output.sampleRate, channels, kDeviceSliceFrames);
  const pm::AudioStreamBasicDescription first = inputs_.empty() ? output : inputs_.front()->format();
  // Sized in frames of the first input: 16-bit stereo gives 2002 x 4 = 8008 bytes. Without inputs
  // the device's frame size stands in.
  silenceBuffer_.assign(std::size_t{kSilenceBufferFrames} * first.bytesPerPacket, 0);
  // setOutputVolume leaves the gain alone while there is no device, so a volume set earlier takes
  // effect here.
  outputGain_ = outputGainForVolume(outputVolume_);
  // Set before the device starts, otherwise its first callbacks would find the engine paused and
  // play silence.
  isRunning_ = true;
  deviceRunning_ = device_->start();
  return deviceRunning_;
}

// Unlike the offline graph, the ring keeps the input's own format and the converter runs later,
// when the device pulls. The engine therefore needs one ring per input here, not one per channel.
bool CVNAudioEngine::setUpInputForDevice(CVNAudioInputContext& input, std::size_t index,
                                         const pm::AudioStreamBasicDescription& mixer) {
  const pm::AudioStreamBasicDescription format = markPackedIfLinearPCM(input.format());
  input.setFormat(format);
  input.setOutputFormat(format);
  pm::AudioStreamBasicDescription bus = mixer;
  // The converter changes rate and sample type but keeps the channel count; folding to the output
  // channels is left to the level matrix.
  bus.channelsPerFrame = format.channelsPerFrame;
  AudioStatus status = kAudioNoError;
  auto converter = AudioConverter::create(format, bus, &status);
  if (converter) status = converter->prepare();
  if (!converter || status != kAudioNoError) {
    audioEngineLog(0, true, "Failed to create AudioConverter. Error: %i '%s'", status,
                   CVNAudioUtilities::stringFromFourCharCode(static_cast<std::uint32_t>(status)).c_str());
    return false;
  }
  input.setAudioConverter(std::move(converter));
  char ringName[512];
  std::snprintf(ringName, sizeof ringName, "%s Input %lu", name().c_str(), static_cast<unsigned long>(index));
  // For 16-bit stereo at 44100 Hz this is 4 x 44100 x 5 = 882000 bytes.
  const auto capacity = static_cast<std::uint64_t>(format.bytesPerPacket * format.sampleRate * kInputRingSeconds);
  std::vector<std::unique_ptr<CVNCircularBuffer>> rings;
  rings.push_back(std::make_unique<CVNCircularBuffer>(ringName, capacity));
  input.setCircularBuffers(std::move(rings));
  // One device slice of input, at the input's rate, with room for the resampler's rounding.
  const double ratio = format.sampleRate / mixer.sampleRate;
  // From 44100 to 48000 Hz a full slice needs 4096 x 0.91875 = 3763.2 input frames, so 3764 + 64 =
  // 3828. That covers the 3765 which pullDeviceBus asks for.
  const auto inputFrames = static_cast<std::size_t>(std::ceil(kDeviceSliceFrames * ratio)) + 64;
  deviceInputScratch_[index].assign(inputFrames * format.bytesPerPacket, 0);
  deviceBusPlanes_[index].assign(std::size_t{kDeviceSliceFrames} * format.channelsPerFrame, 0.0f);
  return true;
}

// Runs on the owner's thread and copies the buffer unconverted into the input's ring, from which
// feedDeviceBus takes it on the device's thread.
void CVNAudioEngine::feedDevice(CVNAudioInputContext& input, const pm::SampleBuffer& buffer) {
  const auto& block = buffer.dataBuffer();
  if (!block) return;
  CVNCircularBuffer& ring = *input.circularBuffers().front();
  const std::uint64_t frameBytes = input.outputFormat().bytesPerPacket;
  // Cuts a trailing partial frame, which would shift the channels of everything after it: 1027
  // bytes of 4-byte frames become 1024.
  std::uint64_t length = block->dataLength() / frameBytes * frameBytes;
  if (length > ring.byteCapacity()) {
    audioEngineLog(1, true, "%s: %llu bytes of input audio did not fit its ring", name().c_str(),
                   static_cast<unsigned long long>(length - ring.byteCapacity()));
    // A buffer larger than the whole ring keeps its beginning and loses its end.
    length = ring.byteCapacity() / frameBytes * frameBytes;
  }
  // A backlog the device has not played keeps the latency up: keep its newest 600 frames.
  if (ring.availableBytesForWriting() < length && ring.availableBytesForReading() > kBacklogFrames * frameBytes) {
    device_->runExclusive([&] {
      // Read again inside the exclusive section, because the device may have played on since the
      // test above; the old count could skip too much. With 5000 frames unread the pointer moves
      // by 4400.
      const std::uint64_t unread = ring.availableBytesForReading();
      if (unread > kBacklogFrames * frameBytes) ring.advanceReadPointer(unread - kBacklogFrames * frameBytes);
    });
  }
  std::memcpy(ring.getWritePointer(), block->data(), length);
  // Comes after the copy, since advancing is what makes the bytes readable for the device.
  ring.advanceWritePointer(length);
}

void CVNAudioEngine::resume() {
  if (engineMode_ != kEngineModeDevice || !deviceRunning_ || isRunning_ || inputs_.empty()) return;
  CVNAudioInputContext& input = *inputs_.front();
  CVNCircularBuffer& ring = *input.circularBuffers().front();
  // Moving the read pointer is otherwise the device thread's work, so it happens while that thread
  // is kept out. Only the first input is emptied; the others keep what they hold.
  device_->runExclusive([&] { ring.advanceReadPointer(ring.availableBytesForReading()); });
  const std::uint64_t silence = kResumeSilenceFrames * input.outputFormat().bytesPerPacket;
  std::memset(ring.getWritePointer(), 0, silence);
  ring.advanceWritePointer(silence);
  // Set last, so that the device resumes only once the old audio is gone and the silence is in the
  // ring.
  isRunning_ = true;
}

bool CVNAudioEngine::stop() {
  // The exchange lets just one of stop and deviceLost act on a playing device. After a loss, or on
  // a second call, stop answers false.
  if (engineMode_ != kEngineModeDevice || !device_ || !deviceRunning_.exchange(false)) return false;
  isRunning_ = false;
  device_->stop();
  return true;
}

void CVNAudioEngine::deviceLost() {
  // On the device's thread: the device cannot be closed from here; stop() and the destructor do it.
  if (!deviceRunning_.exchange(false)) return;
  audioEngineLog(0, true, "%s: the audio device was lost; the audio engine stopped", name().c_str());
  isRunning_ = false;
}

// Fills the request slice by slice, turning planes into interleaved samples with the gain applied.
// The whole request is always written, with zeros wherever no audio was available.
void CVNAudioEngine::renderDevice(float* interleaved, std::uint32_t frames) {
  const std::uint32_t channels = mixer_->outputChannelCount();
  std::uint32_t done = 0;
  // isRunning_ is read again for each slice, so a pause takes effect at the next slice boundary
  // and the rest of the request becomes silence.
  while (isRunning_ && done < frames) {
    // A request for 10000 frames is rendered as 4096, 4096 and 1808.
    const std::uint32_t slice = std::min(frames - done, kDeviceSliceFrames);
    const float* planes = mixerPlanes_.data();
    std::uint32_t got = slice;
    if (timePitch_) {
      got = stretchSliceForDevice(slice);
      planes = stretchedPlanes_.data();
    } else {
      mixSlice(slice);
    }
    // Read once per slice, so a volume change cannot give channels of the same slice different
    // gains.
    const float gain = outputGain_;
    float* out = interleaved + std::size_t{done} * channels;
    for (std::uint32_t i = 0; i < got; ++i) {
      // Planes lie slice frames apart even when got is smaller. In a stereo slice of 1000, frame i
      // of the second channel is read at 1000 + i and written at 2i + 1.
      for (std::uint32_t c = 0; c < channels; ++c) out[std::size_t{i} * channels + c] = planes[std::size_t{c} * slice + i] * gain;
    }
    std::fill(out + std::size_t{got} * channels, out + std::size_t{slice} * channels, 0.0f);
    done += slice;
  }
  // Paused or stopped: silence.
  std::fill(interleaved + std::size_t{done} * channels, interleaved + std::size_t{frames} * channels, 0.0f);
  // Counts silent frames as well, so the time moves on while paused.
  sampleTime_ += frames;
}

std::uint32_t CVNAudioEngine::stretchSliceForDevice(std::uint32_t frames) {
  applyVarispeed();
  const std::uint32_t channels = mixer_->outputChannelCount();
  // About the input that one slice consumes: 1024 frames at rate 2 take 2048. At rate 32 the 32768
  // frames needed are capped at 4096, and the loop below pulls several times.
  const auto chunk = static_cast<std::uint32_t>(
      std::clamp(std::ceil(frames * timePitch_->rate()), 1.0, static_cast<double>(kDeviceSliceFrames)));
  // The limit ends the loop even if the stretch does not yield enough frames, since the device is
  // waiting for this call.
  for (int pulls = 0; timePitch_->framesReady() < frames && pulls < kStretchPullLimit; ++pulls) {
    mixSlice(chunk);
    timePitch_->put(mixerPlanePointers_.data(), chunk);
  }
  // Spaced by the requested frames, the same distance renderDevice uses when it reads these
  // planes.
  for (std::uint32_t c = 0; c < channels; ++c) stretchedPlanePointers_[c] = stretchedPlanes_.data() + std::size_t{c} * frames;
  return timePitch_->receive(stretchedPlanePointers_.data(), frames);
}

// Converts one bus to the mixer's rate on demand: the converter calls supply for input, which
// draws on the ring through feedAudioBufferList. A shortage shows only in the byte sizes of the
// list, not in the return value.
std::int32_t CVNAudioEngine::pullDeviceBus(std::uint32_t bus, std::uint32_t frames, pm::AudioBufferList& list) {
  CVNAudioInputContext& input = *inputs_[bus];
  const std::uint32_t channels = input.format().channelsPerFrame;
  std::vector<float>& planes = deviceBusPlanes_[bus];
  // Each channel's plane buffer has room for one full slice only.
  frames = std::min(frames, kDeviceSliceFrames);
  for (std::uint32_t k = 0; k < channels && k < list.buffers.size(); ++k) {
    list.buffers[k] = {1, frames * static_cast<std::uint32_t>(sizeof(float)), planes.data() + std::size_t{k} * frames};
  }
  const std::size_t scratchFrames = deviceInputScratch_[bus].size() / input.format().bytesPerPacket;
  // For 1024 output frames from 44100 to 48000 Hz this is 941 + 1 = 942 input frames, limited to
  // what the scratch buffer holds.
  const auto wanted = static_cast<std::uint32_t>(
      std::min<double>(std::ceil(frames * input.format().sampleRate / outputFormat().sampleRate) + 1, scratchFrames));
  pm::AudioBufferList pulled;
  pulled.buffers.push_back({channels, 0, nullptr});
  const AudioConverter::InputCallback supply = [&](AudioConverterInput* data) {
    std::uint32_t flags = 0;
    feedAudioBufferList(pulled, wanted, &flags, bus);
    const auto& buffer = pulled.buffers.front();
    // An empty ring is reported as running dry rather than as end or failure, so the converter can
    // go on with the next slice.
    if (buffer.dataByteSize == 0) return kAudioConverterInputRanDry;
    data->data = static_cast<const std::uint8_t*>(buffer.data);
    data->byteSize = buffer.dataByteSize;
    data->packets = buffer.dataByteSize / input.format().bytesPerPacket;
    return kAudioNoError;
  };
  // Goes in as the number of frames wanted and comes back as the number delivered.
  std::uint32_t produced = frames;
  const AudioStatus status = input.audioConverter()->fillComplexBuffer(supply, list, &produced);
  // Running dry keeps the frames converted so far; any other error drops them all.
  if (status != kAudioNoError && status != kAudioConverterInputRanDry) produced = 0;
  for (std::uint32_t k = 0; k < channels && k < list.buffers.size(); ++k) {
    list.buffers[k].dataByteSize = produced * static_cast<std::uint32_t>(sizeof(float));
  }
  return 0;
}

std::int32_t CVNAudioEngine::feedDeviceBus(std::uint32_t bus, pm::AudioBufferList& list, std::uint32_t numSamples,
                                           std::uint32_t* flags) {
  if (list.buffers.empty()) return 0;
  CVNAudioInputContext& input = *inputs_[bus];
  const std::uint64_t frameBytes = input.outputFormat().bytesPerPacket;
  if (!isRunning_) {
    if (flags) *flags |= kRenderActionOutputIsSilence;
    // The silence buffer is sized for the first input, so another frame size gets a different
    // number of frames from it. The max avoids dividing by zero.
    const std::uint64_t frames = std::min<std::uint64_t>(numSamples, silenceBuffer_.size() / std::max<std::uint64_t>(frameBytes, 1));
    list.buffers.front() = {input.format().channelsPerFrame, static_cast<std::uint32_t>(frames * frameBytes), silenceBuffer_.data()};
    return 0;
  }
  CVNCircularBuffer& ring = *input.circularBuffers().front();
  // Once after each sync reset: a backlog beyond three slices is latency, not audio to catch up on.
  if (input.takeAudioSyncToken() && ring.availableBytesForReading() > 3ull * numSamples * frameBytes) {
    // For requests of 942 frames, 2826 frames are kept, so a backlog of 5000 skips 2174.
    ring.advanceReadPointer(ring.availableBytesForReading() - 3ull * numSamples * frameBytes);
  }
  std::vector<std::uint8_t>& scratch = deviceInputScratch_[bus];
  const std::uint64_t frames =
      std::min<std::uint64_t>({numSamples, ring.availableBytesForReading() / frameBytes, scratch.size() / frameBytes});
  // Copied out: the owner's next write may move the ring's unread bytes.
  std::memcpy(scratch.data(), ring.getReadPointer(), frames * frameBytes);
  // Moved only after the copy, because it gives the space back to the owner's thread for writing.
  ring.advanceReadPointer(frames * frameBytes);
  // The list points into this bus's scratch buffer, so its contents last until the next pull of
  // the same bus.
  list.buffers.front() = {input.format().channelsPerFrame, static_cast<std::uint32_t>(frames * frameBytes), scratch.data()};
  return 0;
}

}  // namespace media
