// The audio engine's data path: feeding inputs, conversion into the rings,
// alignment to the sync time and offline rendering.

#include <algorithm>
#include <cstring>

#include "media/audio/AudioEngineSupport.h"
#include "media/audio/CVNAudioEngine.h"

namespace media {

namespace pm = platform::media;
using pm::MediaTime;
using pm::MediaTimeRoundingMethod;

namespace {

// Upper bound in frames for one mixer pass and for one drain of the stretcher; longer runs are cut
// into slices of this size.
constexpr std::uint32_t kRenderSliceFrames = 2048;
// Below this many buffered frames the stretch path waits, unless the engine is finishing.
constexpr std::uint64_t kStretchMinimumFrames = 4096;

// Bytes of one frame in one ring of the input.
std::uint64_t ringFrameBytes(const CVNAudioInputContext& input) { return input.outputFormat().bytesPerPacket; }

// Whole frames waiting in the ring; a trailing partial frame is not counted. The input's output
// format must be set first, since its packet size is the divisor.
std::uint64_t ringFrames(const CVNAudioInputContext& input, const CVNCircularBuffer& ring) {
  return ring.availableBytesForReading() / ringFrameBytes(input);
}

}  // namespace

// Stores the time in frames of the output rate, so alignToSyncTime can subtract timestamps and get
// frame counts directly. Without a usable rate the time is kept as given.
void CVNAudioEngine::setSyncTime(MediaTime time) {
  const auto rate = static_cast<std::int32_t>(outputFormat().sampleRate);
  syncTime_ = rate > 0 ? time.convertScale(rate, MediaTimeRoundingMethod::QuickTime) : time;
  finishing_ = false;  // audio flows again from the new time
  if (device_) {
    // The reset moves ring pointers and clears converter state, so with a device present it runs
    // through the device's exclusive section instead of directly.
    device_->runExclusive([this] { resetInputs(); });
  } else {
    resetInputs();
  }
}

// Drops everything that belongs to the old timeline: the token is re-armed so the next synced
// buffer can be padded, and queued buffers, converter history, ring contents and stretcher audio
// go together. Leaving one of them would let old audio run into the new position.
void CVNAudioEngine::resetInputs() {
  for (const auto& input : inputs_) {
    input->clearAudioSyncToken();
    input->setRateConversionRemainder(0);
    input->setSamplesToDrop(0);
    input->resetQueue();
    if (input->audioConverter()) input->audioConverter()->reset();
    for (const auto& ring : input->circularBuffers()) ring->reset();
  }
  if (timePitch_) timePitch_->clear();
}

void CVNAudioEngine::processAudioBuffer(const void* bytes, std::uint32_t samples, std::size_t trackIndex) {
  // The zero check also protects the division by samples further down.
  if (trackIndex >= inputs_.size() || !bytes || samples == 0) return;
  const pm::AudioStreamBasicDescription& format = inputs_[trackIndex]->format();
  const std::size_t length = std::size_t{outputFrameBytes(format)} * samples;
  auto block = pm::BlockBuffer::createWithMemory(static_cast<std::uint8_t*>(const_cast<void*>(bytes)), length, {});
  if (!block) {
    audioEngineLog(1, true, "Audio Engine could not create blockBuffer (Error: %i)", pm::kSampleBufferErrorRequiredParameterMissing);
    return;
  }
  const auto rate = static_cast<std::int32_t>(format.sampleRate);
  // Each sample lasts one tick of the input rate and carries no timestamp, which is why the buffer
  // is passed on with sync off.
  const pm::SampleTimingInfo timing{MediaTime::make(1, rate), MediaTime::invalid(), MediaTime::invalid()};
  pm::SampleBufferRef buffer;
  const pm::OSStatus status = pm::SampleBuffer::createReady(block, nullptr, samples, {timing}, {length / samples}, &buffer);
  if (status != pm::kSampleBufferNoError) {
    audioEngineLog(1, true, "Audio Engine could not create sampleBuffer (Error: %i)", static_cast<int>(status));
    return;
  }
  processBuffer(buffer, trackIndex, false);
}

// Routes one buffer to the device path, the converter path or the direct path. The device branch
// comes before alignment, so the sync argument has no effect in that mode.
void CVNAudioEngine::processBuffer(const pm::SampleBufferRef& buffer, std::size_t index, bool sync) {
  if (!buffer || index >= inputs_.size() || !started_) return;
  CVNAudioInputContext& input = *inputs_[index];
  if (input.circularBuffers().empty()) return;  // added after start
  if (engineMode_ == kEngineModeDevice) {
    feedDevice(input, *buffer);
    return;
  }
  // False means the buffer ends at or before the sync time, so it is discarded whole.
  if (sync && !alignToSyncTime(input, *buffer)) return;
  if (input.audioConverter()) {
    feedThroughConverter(input, buffer);
  } else {
    feedWithoutConverter(input, *buffer);
  }
}

// Compares the buffer's start with the sync time in output frames. Late audio gets silence in
// front; early audio is cut at its head, or rejected if nothing would remain. Returns whether the
// buffer should still be fed.
bool CVNAudioEngine::alignToSyncTime(CVNAudioInputContext& input, const pm::SampleBuffer& buffer) {
  const auto rate = static_cast<std::int32_t>(outputFormat().sampleRate);
  const MediaTime t = buffer.presentationTimeStamp().convertScale(rate, MediaTimeRoundingMethod::QuickTime);
  // Without two usable times there is nothing to compare, so the buffer is fed as it is and the
  // token stays untaken.
  if (!t.isNumeric() || !syncTime_.isNumeric()) return true;
  // The token is taken even when the buffer is not late, so only the first comparable buffer after
  // a reset can add silence. A later gap in the timestamps is not filled here.
  if (input.takeAudioSyncToken() && t.value > syncTime_.value) {
    const auto late = static_cast<std::uint64_t>(t.value - syncTime_.value);
    // With several inputs the silence must go into this input's own rings, so that it delays this
    // input against the others. Otherwise it can go straight to the callback ahead of the audio.
    if ((input.audioConverter() || shouldUseGraph_) && inputs_.size() > 1) {
      if (!writeSilence(input, late)) {
        audioEngineLog(0, true,
                       "Error: Audio sync issue. Asked to sync to time %lli/%i and received audio with time %lli/%i",
                       static_cast<long long>(syncTime_.value), syncTime_.timeScale, static_cast<long long>(t.value),
                       t.timeScale);
      }
    } else {
      handOutSilence(late);
    }
  }
  if (t.value >= syncTime_.value) return true;
  if (AudioConverter* converter = input.audioConverter()) {
    // Decoded, then cut at the input's own rate: a decoder needs the packets
    // before the sync time for the audio after it, and a cut rounded to
    // output frames would shift the audio by a fraction of a frame. AAC too:
    // libavcodec hands out the encoder's priming as the packets carry it, and
    // no decoder here trims priming that silence would have to replace.
    const auto inputRate = static_cast<std::int32_t>(input.format().sampleRate);
    const MediaTime from = buffer.presentationTimeStamp().convertScale(inputRate, MediaTimeRoundingMethod::QuickTime);
    const MediaTime to = syncTime_.convertScale(inputRate, MediaTimeRoundingMethod::QuickTime);
    // The distance is counted in input frames: a buffer at 1.00 s with a sync time of 1.01 s gives
    // 441 frames at 44100 Hz.
    converter->skipInputFrames(to.value > from.value ? static_cast<std::uint64_t>(to.value - from.value) : 0);
    return true;
  }
  const auto early = static_cast<std::uint64_t>(syncTime_.value - t.value);
  const MediaTime duration = buffer.duration().convertScale(rate, MediaTimeRoundingMethod::QuickTime);
  // A 1024-frame buffer that starts 1024 frames early has nothing left and is rejected; one that
  // starts 1000 frames early is kept, with 1000 frames to drop and 24 to play.
  if (!duration.isNumeric() || duration.value <= 0 || static_cast<std::uint64_t>(duration.value) <= early) {
    return false;
  }
  input.setSamplesToDrop(early);
  return true;
}

// Appends the same silence to every ring so the channels stay aligned. Returns false if some ring
// had to take less than was asked.
bool CVNAudioEngine::writeSilence(CVNAudioInputContext& input, std::uint64_t frames) {
  bool fitted = true;
  for (const auto& ring : input.circularBuffers()) {
    std::uint64_t bytes = frames * ringFrameBytes(input);
    if (bytes > ring->availableBytesForWriting()) {
      // Rounds down to whole frames, since a partial one would shift all later samples: with
      // 4-byte frames and 10 bytes free, 8 are written.
      bytes = ring->availableBytesForWriting() / ringFrameBytes(input) * ringFrameBytes(input);
      fitted = false;
    }
    std::memset(ring->getWritePointer(), 0, bytes);
    ring->advanceWritePointer(bytes);
  }
  return fitted;
}

void CVNAudioEngine::handOutSilence(std::uint64_t frames) {
  const std::uint64_t frameBytes = outputFrameBytes(outputFormat());
  // An empty zero block would make each piece 0 bytes long and the loop below would never end.
  if (frameBytes == 0 || zeroBytes_.empty()) return;
  std::uint64_t bytes = frames * frameBytes;
  while (bytes > 0) {
    const std::uint64_t piece = std::min<std::uint64_t>(bytes, zeroBytes_.size());
    deliver(zeroBytes_.data(), piece);
    bytes -= piece;
  }
}

void CVNAudioEngine::feedWithoutConverter(CVNAudioInputContext& input, const pm::SampleBuffer& buffer) {
  const auto& block = buffer.dataBuffer();
  if (!block) return;
  const std::uint64_t frameBytes = outputFrameBytes(input.format());
  const std::uint64_t frames = frameBytes ? block->dataLength() / frameBytes : 0;
  if (!shouldUseGraph_) {
    // A drop larger than this buffer carries over to the next. With 1024 frames and 300 to drop,
    // delivery starts at frame 300 and passes on 724.
    const std::uint64_t dropped = std::min(frames, input.samplesToDrop());
    input.setSamplesToDrop(input.samplesToDrop() - dropped);
    deliver(block->data() + dropped * frameBytes, (frames - dropped) * frameBytes);
    return;
  }
  // Float planes one after the other: plane k goes to ring k.
  const auto& rings = input.circularBuffers();
  const std::uint64_t planeBytes = frames * ringFrameBytes(input);
  for (std::size_t k = 0; k < rings.size(); ++k) {
    std::uint64_t bytes = planeBytes;
    if (bytes > rings[k]->availableBytesForWriting()) {
      bytes = rings[k]->availableBytesForWriting() / ringFrameBytes(input) * ringFrameBytes(input);
      audioEngineLog(1, true, "%s: %llu frames of input audio did not fit its ring", name().c_str(),
                     static_cast<unsigned long long>((planeBytes - bytes) / ringFrameBytes(input)));
    }
    std::memcpy(rings[k]->getWritePointer(), block->data() + k * planeBytes, bytes);
    rings[k]->advanceWritePointer(bytes);
  }
  dropSamples(input, frames);
  processGraph();
}

// Queues the buffer, works out how many output frames it should yield, and lets the converter pull
// from the queue while writing directly into the rings. The result then goes to the graph or
// straight to the callback.
void CVNAudioEngine::feedThroughConverter(CVNAudioInputContext& input, const pm::SampleBufferRef& buffer) {
  if (!input.enqueue(buffer)) {
    audioEngineLog(1, true, "%s: audio buffer dropped: too many waiting for the converter", name().c_str());
    return;
  }
  MediaTime duration = buffer->duration();
  if (!duration.isNumeric()) {
    // The duration is rebuilt from the packet count: 2 packets of 1024 frames at 44100 Hz make
    // 2048/44100 s. Formats that state 0 frames per packet count as 1.
    const auto frames = static_cast<std::int64_t>(buffer->numSamples() * std::max(input.format().framesPerPacket, 1u));
    duration = MediaTime::make(frames, static_cast<std::int32_t>(input.format().sampleRate));
  }
  // The remainder is handed in and stored back for each buffer because rates seldom divide evenly:
  // 2048 frames at 44100 Hz are about 2229.1 frames at 48000 Hz, and losing the fraction each time
  // would add up to drift.
  std::uint64_t remainder = input.rateConversionRemainder();
  std::uint32_t frames =
      outputFramesForDuration(duration, static_cast<std::int64_t>(input.outputFormat().sampleRate), &remainder);
  input.setRateConversionRemainder(remainder);
  const std::uint64_t frameBytes = ringFrameBytes(input);
  const auto& rings = input.circularBuffers();
  std::uint64_t room = UINT64_MAX;
  // One frame count applies to all rings, so the fullest ring sets the limit.
  for (const auto& ring : rings) room = std::min(room, ring->availableBytesForWriting() / frameBytes);
  if (frames > room) {
    audioEngineLog(1, true, "%s: converted audio larger than the free space of its ring: %u frames wait", name().c_str(),
                   static_cast<unsigned>(frames - room));
    frames = static_cast<std::uint32_t>(room);
  }
  pm::AudioBufferList list;
  const bool planar = (input.outputFormat().formatFlags & pm::kAudioFormatFlagIsNonInterleaved) != 0;
  for (const auto& ring : rings) {
    list.buffers.push_back({planar ? 1 : input.outputFormat().channelsPerFrame,
                            static_cast<std::uint32_t>(frames * frameBytes), ring->getWritePointer()});
  }
  const AudioConverter::InputCallback supply = [&input](AudioConverterInput* data) {
    // The local reference ends with this callback, but the input keeps the dequeued buffer until
    // the next request, so the data and packet description pointers stay valid while the converter
    // reads them.
    const pm::SampleBufferRef next = input.getNextSampleBufferAndReleaseLastDequeuedSampleBuffer();
    if (!next || !next->dataBuffer()) return kAudioConverterInputRanDry;
    data->data = next->dataBuffer()->data();
    // A total sample size of 0 falls back to the block's length, and the result is capped there so
    // the converter never reads past the block.
    data->byteSize = next->totalSampleSize() ? next->totalSampleSize() : next->dataBuffer()->dataLength();
    data->byteSize = std::min(data->byteSize, next->dataBuffer()->dataLength());
    data->packets = static_cast<std::uint32_t>(next->numSamples());
    data->packetDescriptions = &next->packetDescriptions();
    return kAudioNoError;
  };
  // Goes in as the capacity in frames and comes back as the number written.
  std::uint32_t produced = frames;
  const AudioStatus status = input.audioConverter()->fillComplexBuffer(supply, list, &produced);
  // Running dry is a normal end, as the queue usually holds just this buffer. The write pointers
  // move only now, so a failed conversion adds nothing to the rings.
  if (status == kAudioNoError || status == kAudioConverterInputRanDry) {
    for (const auto& ring : rings) ring->advanceWritePointer(produced * frameBytes);
    dropSamples(input, produced);
  } else {
    audioEngineLog(1, true, "Could not convert audio to output format. AudioConverter error: %i", status);
  }
  if (shouldUseGraph_) {
    processGraph();
  } else {
    handOutFirstRing(input);
  }
}

void CVNAudioEngine::dropSamples(CVNAudioInputContext& input, std::uint64_t produced) {
  // What cannot be dropped yet stays owed: with 700 frames to drop and 512 produced, 512 go now
  // and 188 remain for the next call.
  const std::uint64_t dropped = std::min(produced, input.samplesToDrop());
  if (dropped == 0) return;
  for (const auto& ring : input.circularBuffers()) ring->advanceReadPointer(dropped * ringFrameBytes(input));
  input.setSamplesToDrop(input.samplesToDrop() - dropped);
}

void CVNAudioEngine::handOutFirstRing(CVNAudioInputContext& input) {
  CVNCircularBuffer& ring = *input.circularBuffers().front();
  const std::uint64_t bytes = ring.availableBytesForReading();
  if (bytes == 0) return;
  // The read pointer moves after the callback returns, so the bytes still count as occupied while
  // the callback reads them.
  deliver(ring.getReadPointer(), bytes);
  ring.advanceReadPointer(bytes);
}

void CVNAudioEngine::deliver(const std::uint8_t* bytes, std::size_t count) {
  const OutputCallback callback = outputCallback();
  if (callback && count > 0) callback(bytes, count);
}

// Answers the mixer's pull for one bus, where the bus number is the input's index. The list
// receives pointers into the rings rather than copies, and a short input shows only in the byte
// sizes, not in the return value.
std::int32_t CVNAudioEngine::feedAudioBufferList(pm::AudioBufferList& list, std::uint32_t numSamples,
                                                 std::uint32_t* flags, std::uint32_t bus) {
  if (bus >= inputs_.size()) return kAudioConverterErrFormatNotSupported;
  CVNAudioInputContext& input = *inputs_[bus];
  if (engineMode_ == kEngineModeDevice) return feedDeviceBus(bus, list, numSamples, flags);
  const auto& rings = input.circularBuffers();
  const std::uint64_t frameBytes = ringFrameBytes(input);
  for (std::size_t k = 0; k < rings.size() && k < list.buffers.size(); ++k) {
    CVNCircularBuffer& ring = *rings[k];
    std::uint64_t frames = std::min<std::uint64_t>(numSamples, ringFrames(input, ring));
    // While finishing, the mixer is asked for as much as the longest input holds, so shorter ones
    // are filled up with zeros: 500 frames against a request for 2048 get 1548 frames of silence.
    if (finishing_ && frames < numSamples) {
      const std::uint64_t padding = (numSamples - frames) * frameBytes;
      std::memset(ring.getWritePointer(), 0, padding);
      ring.advanceWritePointer(padding);
      frames = numSamples;
    }
    // The bytes stay in place until the producer's next write, which comes after this render.
    list.buffers[k] = {1, static_cast<std::uint32_t>(frames * frameBytes), ring.getReadPointer()};
    ring.advanceReadPointer(frames * frameBytes);
  }
  return 0;
}

std::uint64_t CVNAudioEngine::samplesAvailableForProcessing() const {
  const std::uint64_t buffered = framesBuffered();
  if (!timePitch_) return buffered;
  // The stretch needs a run of audio to keep the pitch; finishing takes what there is.
  if (!finishing_ && buffered < kStretchMinimumFrames) return 0;
  // Counts frames after the stretch: 8192 buffered frames at a varispeed of 2.0 give 4096.
  return static_cast<std::uint64_t>(static_cast<double>(buffered) / varispeed_);
}

// The first ring stands for all rings of an input, as they are filled together. With 3000 and 1000
// frames buffered the result is 1000, or 3000 while finishing. An input without rings counts as 0
// and so holds back the mix until finishing.
std::uint64_t CVNAudioEngine::framesBuffered() const {
  if (inputs_.empty()) return 0;
  std::uint64_t least = UINT64_MAX;
  std::uint64_t most = 0;
  for (const auto& input : inputs_) {
    const std::uint64_t frames =
        input->circularBuffers().empty() ? 0 : ringFrames(*input, *input->circularBuffers().front());
    least = std::min(least, frames);
    most = std::max(most, frames);
  }
  // Finishing renders everything buffered: the shorter inputs are padded.
  return finishing_ ? most : least;
}

void CVNAudioEngine::processGraph() {
  if (engineMode_ != kEngineModeOffline || !shouldUseGraph_ || !mixer_ || !outputStage_) return;
  if (timePitch_) {
    processStretched();
    return;
  }
  // Each mixSlice consumes ring data, which is what ends the loop: 5000 frames are rendered as
  // 2048, 2048 and 904.
  while (const std::uint64_t available = samplesAvailableForProcessing()) {
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(available, kRenderSliceFrames));
    mixSlice(frames);
    deliverPlanes(mixerPlanes_.data(), frames);
  }
}

void CVNAudioEngine::mixSlice(std::uint32_t frames) {
  const std::uint32_t channels = mixer_->outputChannelCount();
  const MatrixMixer::PullBus pull = [this](std::uint32_t bus, std::uint32_t count, pm::AudioBufferList& list) {
    return engineMode_ == kEngineModeDevice ? pullDeviceBus(bus, count, list)
                                            : feedAudioBufferList(list, count, nullptr, bus);
  };
  // Planes are packed at the length of this slice, not at a fixed stride, because deliverPlanes
  // reads them as one contiguous block.
  for (std::uint32_t c = 0; c < channels; ++c) mixerPlanePointers_[c] = mixerPlanes_.data() + std::size_t{c} * frames;
  mixer_->render(frames, pull, mixerPlanePointers_.data());
}

void CVNAudioEngine::processStretched() {
  applyVarispeed();
  const std::uint32_t channels = mixer_->outputChannelCount();
  const auto drain = [&] {
    while (const std::uint32_t ready = std::min(timePitch_->framesReady(), kRenderSliceFrames)) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        stretchedPlanePointers_[c] = stretchedPlanes_.data() + std::size_t{c} * ready;
      }
      const std::uint32_t got = timePitch_->receive(stretchedPlanePointers_.data(), ready);
      // Stops if the stretcher reports frames but hands none out, which would otherwise repeat
      // forever.
      if (got == 0) break;
      deliverPlanes(stretchedPlanes_.data(), got);
    }
  };
  // The second condition matters at the end: one buffered frame at a varispeed of 2.0 truncates to
  // 0 available, yet it still has to be rendered.
  while (samplesAvailableForProcessing() > 0 || (finishing_ && framesBuffered() > 0)) {
    // Sized by input frames, not stretched ones. With 5000 buffered and not finishing, one slice
    // of 2048 is taken and the remaining 2952 wait, being under the minimum.
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(framesBuffered(), kRenderSliceFrames));
    if (frames == 0) break;
    mixSlice(frames);
    timePitch_->put(mixerPlanePointers_.data(), frames);
    drain();
  }
  if (finishing_) {
    // Flushed only after the last input has been put in, so the tail held inside the stretcher
    // comes out too.
    timePitch_->flush();
    drain();
  }
}

void CVNAudioEngine::applyVarispeed() {
  const double rate = varispeed_;
  if (rate == timePitch_->rate()) return;
  const AudioStatus status = timePitch_->setRate(rate);
  if (status != kAudioNoError) audioEngineLog(0, true, "Could not set varispeed. Error: %i", status);
}

// Converts one slice of float planes to the output format through the output stage, then hands the
// result to the callback and advances the sample time by the frames actually produced.
void CVNAudioEngine::deliverPlanes(const float* planes, std::uint32_t frames) {
  const pm::AudioStreamBasicDescription output = outputFormat();
  const std::uint32_t channels = mixer_->outputChannelCount();
  const std::uint32_t frameBytes = outputFrameBytes(output);
  const bool planar = (output.formatFlags & pm::kAudioFormatFlagIsNonInterleaved) != 0;
  const std::uint32_t sampleBytes = planar ? output.bytesPerFrame : frameBytes;
  const std::uint32_t room = outputRoomFrames(frames, output);
  pm::AudioBufferList list;
  for (std::uint32_t p = 0; p < (planar ? channels : 1); ++p) {
    list.buffers.push_back({planar ? 1 : channels, room * sampleBytes, renderedOutput_.data() + std::size_t{p} * room * sampleBytes});
  }
  bool supplied = false;
  const AudioConverter::InputCallback supply = [&](AudioConverterInput* data) {
    // The slice is offered once; without the flag the converter would be given the same audio
    // again whenever it asked for more.
    if (supplied) return kAudioConverterInputRanDry;
    supplied = true;
    data->data = reinterpret_cast<const std::uint8_t*>(planes);
    data->byteSize = std::size_t{frames} * channels * sizeof(float);
    data->packets = frames;
    return kAudioNoError;
  };
  std::uint32_t produced = room;
  const AudioStatus status = outputStage_->fillComplexBuffer(supply, list, &produced);
  if (status != kAudioNoError && status != kAudioConverterInputRanDry) {
    audioEngineLog(0, true, "AudioUnit rendering failed. Error: %i", status);
    // With 0 frames the sample time stands still and deliver skips the callback.
    produced = 0;
  }
  if (planar) {  // planes one after the other for the callback
    for (std::uint32_t p = 1; p < channels; ++p) {
      // Planes were written room frames apart and are closed up to produced frames apart: with
      // room 2060 and 2048 produced, plane 1 moves from frame 2060 to 2048. Source and target can
      // overlap, hence memmove, and going upwards never overwrites a plane that has yet to move.
      std::memmove(renderedOutput_.data() + std::size_t{p} * produced * sampleBytes,
                   renderedOutput_.data() + std::size_t{p} * room * sampleBytes, std::size_t{produced} * sampleBytes);
    }
  }
  sampleTime_ += produced;
  deliver(renderedOutput_.data(), std::size_t{produced} * frameBytes);
}

}  // namespace media
