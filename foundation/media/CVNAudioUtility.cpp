/*
 * Compares audio stream descriptions, converts them to and from dictionaries, and maps video frame
 * numbers to audio sample positions. A single field table drives comparison, writing and reading,
 * with the sample rate handled separately because it is not a 32-bit integer. The frame functions
 * compute offsets in double precision and clamp them to the unsigned range, and a frame's sample
 * count is the difference of two neighbouring offsets.
 */
#include "foundation/media/CVNAudioUtility.h"

#include <cmath>
#include <limits>

namespace foundation {
namespace {

constexpr const char* kSampleRateKey = "SampleRate";
constexpr const char* kFormatIDKey = "AudioFormatID";
constexpr const char* kFormatFlagsKey = "FormatFlags";
constexpr const char* kBytesPerPacketKey = "BytesPerPacket";
constexpr const char* kFramesPerPacketKey = "FramesPerPacket";
constexpr const char* kBytesPerFrameKey = "BytesPerFrame";
constexpr const char* kChannelsPerFrameKey = "ChannelsPerFrame";
constexpr const char* kBitsPerChannelKey = "BitsPerChannel";

// The numeric fields in dictionary order, so writing and reading walk one list.
struct Field {
  const char* key;
  std::uint32_t AudioStreamBasicDescription::*member;
};
// A field added here is compared, written and read without further changes; one left out is
// ignored by all three.
constexpr Field kFields[] = {
    {kFormatIDKey, &AudioStreamBasicDescription::formatID},
    {kFormatFlagsKey, &AudioStreamBasicDescription::formatFlags},
    {kBytesPerPacketKey, &AudioStreamBasicDescription::bytesPerPacket},
    {kFramesPerPacketKey, &AudioStreamBasicDescription::framesPerPacket},
    {kBytesPerFrameKey, &AudioStreamBasicDescription::bytesPerFrame},
    {kChannelsPerFrameKey, &AudioStreamBasicDescription::channelsPerFrame},
    {kBitsPerChannelKey, &AudioStreamBasicDescription::bitsPerChannel},
};

// The result may refer into the dictionary, so it must not outlive it. A missing key yields a
// shared default value instead of an insertion.
const platform::Value& valueFor(const platform::Dictionary& dictionary, const char* key) {
  // Never destroyed: workers reach it during exit.
  static auto& kNone = *new const platform::Value();
  auto found = dictionary.find(key);
  return found == dictionary.end() ? kNone : found->second;
}

// A number read as an unsigned 32-bit value wraps like a C conversion; reals
// truncate toward zero first. Anything that is not a number is 0.
std::uint32_t unsignedValue(const platform::Value& value) {
  // For example, 4294967301 becomes 5 and -1 becomes 4294967295.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value.integer().value_or(0)));
}

std::uint64_t clampToUnsigned(double value) {
  if (!(value > 0.0)) return 0;  // negative, zero and NaN
  // The bound is 2 to the 64th, the first double too large for the type; converting it would be
  // undefined behaviour.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Multiplies before dividing and rounds down: frame 1 at 44100 Hz and 24 frames per second gives
// 1837.5, hence 1837. A frame rate of zero gives infinity or NaN, which clampToUnsigned absorbs.
double sampleOffset(std::int64_t frameNumber, std::int32_t audioSampleRate, double framesPerSeconds) {
  return std::floor(static_cast<double>(audioSampleRate) * static_cast<double>(frameNumber) / framesPerSeconds);
}

}  // namespace

bool CVNAudioUtility::isAudioFormat(const AudioStreamBasicDescription& format,
                                    const AudioStreamBasicDescription& other) {
  // Exact comparison without tolerance; a NaN rate is unequal even to itself.
  if (format.sampleRate != other.sampleRate) return false;
  for (const Field& field : kFields) {
    if (format.*field.member != other.*field.member) return false;
  }
  return true;
}

platform::Dictionary CVNAudioUtility::dictionaryFromAudioStreamBasicDescription(
    const AudioStreamBasicDescription& format) {
  platform::Dictionary dictionary;
  dictionary[kSampleRateKey] = platform::Value(format.sampleRate);
  for (const Field& field : kFields) {
    // Widened to signed 64 bits so that values above 2147483647 stay positive.
    dictionary[field.key] = platform::Value(static_cast<std::int64_t>(format.*field.member));
  }
  return dictionary;
}

// A rate that float cannot hold exactly does not survive the round trip, so the result may then
// differ from the original under isAudioFormat.
AudioStreamBasicDescription CVNAudioUtility::audioStreamBasicDescriptionFromDictionary(
    const platform::Dictionary& dictionary) {
  AudioStreamBasicDescription format;
  // Read at single precision by design: the sample rate comes back as float.
  format.sampleRate = static_cast<double>(static_cast<float>(valueFor(dictionary, kSampleRateKey).realOr(0.0)));
  for (const Field& field : kFields) format.*field.member = unsignedValue(valueFor(dictionary, field.key));
  return format;
}

std::uint64_t CVNAudioUtility::audioSampleOffsetForFrameNumber(std::int32_t frameNumber, std::int32_t audioSampleRate,
                                                               double framesPerSeconds) {
  return clampToUnsigned(sampleOffset(frameNumber, audioSampleRate, framesPerSeconds));
}

// Subtracting rounded offsets keeps rounding errors from adding up: at 44100 Hz and 24 frames per
// second, frame 0 has 1837 samples and frame 1 has 3675 - 1837 = 1838. Negative frames at positive
// rates count 0, since both offsets clamp to 0.
std::uint32_t CVNAudioUtility::audioSamplesCountForFrameNumber(std::int32_t frameNumber, std::int32_t audioSampleRate,
                                                               double framesPerSeconds) {
  // n + 1 in 64 bits, so the last frame number does not overflow.
  const std::uint64_t next =
      clampToUnsigned(sampleOffset(std::int64_t{frameNumber} + 1, audioSampleRate, framesPerSeconds));
  const std::uint64_t current = audioSampleOffsetForFrameNumber(frameNumber, audioSampleRate, framesPerSeconds);
  return static_cast<std::uint32_t>(next - current);
}

}  // namespace foundation
