/*
 * Writes the sound of one output frame and lays further sound over it. The mix either copies the
 * current clip's bytes or, in a transition, blends two clips sample by sample; adding reads back
 * what the destination holds, so it must come after the mix. Both pick a sample type from the
 * format, calculate in double and convert back through one shared rounding and limiting step.
 * Sources may be null or short, but the destination must have room for the whole frame.
 */
#include "engine/mixer/FrameAudioMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace engine::mixer {
namespace {

namespace pm = platform::media;
using Source = queueplayer::QueuePlayerFrameAudio::Source;

enum class SampleKind { Int16, Int32, Float32, Float64, Other };

// Names a sample type only for packed, interleaved, little-endian PCM, since the templates index
// samples as one plain array. The size check refuses padded samples: stereo with 24 bits in 4-byte
// slots has 8 bytes per frame, not 2 * 24 / 8 = 6. Writing the rate test as a negation refuses NaN
// too.
SampleKind kindOf(const pm::AudioStreamBasicDescription& format) {
  if (!(format.sampleRate > 0) || format.formatID != pm::kAudioFormatLinearPCM ||
      (format.formatFlags & pm::kAudioFormatFlagIsBigEndian) ||
      (format.formatFlags & pm::kAudioFormatFlagIsNonInterleaved) || format.channelsPerFrame == 0 ||
      format.bytesPerFrame != format.channelsPerFrame * format.bitsPerChannel / 8) {
    return SampleKind::Other;
  }
  if (format.formatFlags & pm::kAudioFormatFlagIsFloat) {
    return format.bitsPerChannel == 32 ? SampleKind::Float32 : format.bitsPerChannel == 64 ? SampleKind::Float64
                                                                                          : SampleKind::Other;
  }
  if (!(format.formatFlags & pm::kAudioFormatFlagIsSignedInteger)) return SampleKind::Other;
  return format.bitsPerChannel == 16 ? SampleKind::Int16 : format.bitsPerChannel == 32 ? SampleKind::Int32
                                                                                     : SampleKind::Other;
}

// The source's bytes, padded with silence to `bytes`.
void copySource(const Source& source, std::size_t bytes, std::uint8_t* destination) {
  // A null source gives no bytes and a longer one is cut at the frame's end, so exactly `bytes`
  // bytes are written in either case.
  const std::size_t taken = source.samples ? std::min<std::size_t>(source.byteCount, bytes) : 0;
  if (taken) std::memcpy(destination, source.samples, taken);
  std::memset(destination + taken, 0, bytes - taken);
}

template <typename Sample>
Sample sampleAt(const Source& source, std::size_t index) {
  // A sample counts only if all its bytes are there: with 5 bytes of 16-bit sound, indexes 0 and 1
  // are read and index 2, which would need 6, is silence.
  if (!source.samples || (index + 1) * sizeof(Sample) > source.byteCount) return Sample{};
  Sample value;
  // Copied rather than read through a cast pointer, as the bytes need not be aligned for Sample.
  std::memcpy(&value, source.samples + index * sizeof(Sample), sizeof(Sample));
  return value;
}

template <typename Sample>
Sample fromMixed(double value) {
  // Floats are not limited here, so loud sums may pass 1.0.
  if constexpr (std::is_floating_point_v<Sample>) {
    return static_cast<Sample>(value);
  } else {
    // Limited before the cast, because converting a double outside the integer's range is
    // undefined. For 16 bits, 40000 becomes 32767.
    const double limited = std::clamp(std::round(value), static_cast<double>(std::numeric_limits<Sample>::min()),
                                      static_cast<double>(std::numeric_limits<Sample>::max()));
    return static_cast<Sample>(limited);
  }
}

template <typename Sample>
void fade(const queueplayer::QueuePlayerFrameAudio& audio, const pm::AudioStreamBasicDescription& format,
          std::uint32_t frames, std::uint8_t* destination) {
  const std::uint32_t channels = format.channelsPerFrame;
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    // Every channel of a frame shares one time and so one pair of gains. The division is safe from
    // zero because kindOf() let only positive rates through.
    const double seconds = audio.frameStartSeconds + frame / format.sampleRate;
    const double share = incomingShare(seconds, audio.fadeStartSeconds, audio.fadeEndSeconds);
    // Halfway, both gains are about 0.707 and their squares still add up to 1. Two equal samples
    // of 30000 would then give about 42426, which is why the mix needs limiting.
    const double turn = share * std::numbers::pi / 2;
    const double outgoingGain = std::cos(turn);
    const double incomingGain = std::sin(turn);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
      const std::size_t index = std::size_t{frame} * channels + channel;
      const double mixed = outgoingGain * static_cast<double>(sampleAt<Sample>(audio.outgoing, index)) +
                           incomingGain * static_cast<double>(sampleAt<Sample>(audio.incoming, index));
      const Sample value = fromMixed<Sample>(mixed);
      std::memcpy(destination + index * sizeof(Sample), &value, sizeof(Sample));
    }
  }
}

template <typename Sample>
void add(const Source& source, const pm::AudioStreamBasicDescription& format, std::uint32_t frames,
         std::uint8_t* destination) {
  const std::size_t samples = std::size_t{frames} * format.channelsPerFrame;
  for (std::size_t index = 0; index < samples; ++index) {
    Sample present;
    // The destination's present sample is one of the two terms, so it must have been written
    // before.
    std::memcpy(&present, destination + index * sizeof(Sample), sizeof(Sample));
    const Sample value = fromMixed<Sample>(static_cast<double>(present) +
                                           static_cast<double>(sampleAt<Sample>(source, index)));
    std::memcpy(destination + index * sizeof(Sample), &value, sizeof(Sample));
  }
}

}  // namespace

void addFrameAudio(const std::uint8_t* source, std::uint32_t byteCount, const pm::AudioStreamBasicDescription& format,
                   std::uint32_t frames, std::uint8_t* destination) {
  const Source added{source, byteCount};
  switch (kindOf(format)) {
    case SampleKind::Int16: return add<std::int16_t>(added, format, frames, destination);
    case SampleKind::Int32: return add<std::int32_t>(added, format, frames, destination);
    case SampleKind::Float32: return add<float>(added, format, frames, destination);
    case SampleKind::Float64: return add<double>(added, format, frames, destination);
    case SampleKind::Other: return;
  }
}

double incomingShare(double seconds, double fadeStartSeconds, double fadeEndSeconds) {
  // Without this branch an empty stretch would divide by zero. The step falls on the start itself:
  // at exactly fadeStartSeconds the incoming clip already has it all.
  if (!(fadeEndSeconds > fadeStartSeconds)) return seconds >= fadeStartSeconds ? 1.0 : 0.0;
  // From 2 s to 4 s, a time of 2.5 s gives 0.25; times outside the stretch stay at 0 or 1.
  return std::clamp((seconds - fadeStartSeconds) / (fadeEndSeconds - fadeStartSeconds), 0.0, 1.0);
}

void mixFrameAudio(const queueplayer::QueuePlayerFrameAudio& audio, const pm::AudioStreamBasicDescription& format,
                   std::uint32_t frames, std::uint8_t* destination) {
  const std::size_t bytes = std::size_t{frames} * format.bytesPerFrame;
  // Copying needs no sample type, so outside a transition formats that cannot be faded pass
  // through as well.
  if (!audio.inTransition) return copySource(audio.current, bytes, destination);
  switch (kindOf(format)) {
    case SampleKind::Int16: return fade<std::int16_t>(audio, format, frames, destination);
    case SampleKind::Int32: return fade<std::int32_t>(audio, format, frames, destination);
    case SampleKind::Float32: return fade<float>(audio, format, frames, destination);
    case SampleKind::Float64: return fade<double>(audio, format, frames, destination);
    case SampleKind::Other: break;
  }
  // Half the frame's length past its start: 1920 frames at 48000 Hz add 0.02 s. This path also
  // takes formats without a valid rate, hence the test before dividing.
  const double middle =
      audio.frameStartSeconds + (format.sampleRate > 0 ? frames / (2 * format.sampleRate) : 0.0);
  // The whole frame goes to one clip. With a fade from 0 to 1 s, a frame whose middle is at 0.51 s
  // takes the incoming clip, and a share of exactly 0.5 does too.
  const bool incoming = incomingShare(middle, audio.fadeStartSeconds, audio.fadeEndSeconds) >= 0.5;
  copySource(incoming ? audio.incoming : audio.outgoing, bytes, destination);
}

}  // namespace engine::mixer
