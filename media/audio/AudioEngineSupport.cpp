/*
 * Collects small stateless calculations on formats, gain and frame counts, plus a log forwarder.
 * The frame count for a duration is the one result that depends on earlier calls, through a
 * remainder the caller keeps from buffer to buffer.
 */
#include "media/audio/AudioEngineSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "foundation/log/CVNLogController.h"

namespace media {

namespace pm = platform::media;

void audioEngineLog(std::uint32_t level, bool show, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  foundation::CVNLogController::sharedLogController()->logMessageWithLevelV(level, show, format, arguments);
  va_end(arguments);
}

pm::AudioStreamBasicDescription markPackedIfLinearPCM(pm::AudioStreamBasicDescription format) {
  if (format.formatID == pm::kAudioFormatLinearPCM &&
      format.bytesPerPacket == format.bitsPerChannel / 8 * format.channelsPerFrame) {
    format.formatFlags |= pm::kAudioFormatFlagIsPacked;
  }
  return format;
}

pm::AudioStreamBasicDescription planarFloatFormat(double sampleRate, std::uint32_t channels) {
  pm::AudioStreamBasicDescription format;
  format.sampleRate = sampleRate;
  format.formatID = pm::kAudioFormatLinearPCM;
  format.formatFlags = pm::kAudioFormatFlagIsFloat | pm::kAudioFormatFlagIsPacked | pm::kAudioFormatFlagIsNonInterleaved;
  format.bytesPerPacket = sizeof(float);
  format.framesPerPacket = 1;
  format.bytesPerFrame = sizeof(float);
  format.channelsPerFrame = channels;
  format.bitsPerChannel = 32;
  return format;
}

float outputGainForVolume(double volume) {
  constexpr float kSingleEpsilon = 1.1920928955078125e-07f;
  const auto clamped = static_cast<float>(volume);
  // The formula alone would give -40 dB at zero, a gain of 0.01, so silence needs its own case;
  // negative volumes land here too. Otherwise 0.5 gives -20 dB, a gain of 0.1, and 2 gives +40 dB,
  // a gain of 100. There is no upper limit.
  if (clamped <= kSingleEpsilon) return 0.0f;
  return std::pow(10.0f, ((clamped * 100.0f - 100.0f) * 40.0f / 100.0f) / 20.0f);
}

std::uint32_t outputFrameBytes(const pm::AudioStreamBasicDescription& format) {
  const bool planar = (format.formatFlags & pm::kAudioFormatFlagIsNonInterleaved) != 0;
  return planar ? format.bytesPerFrame * format.channelsPerFrame : format.bytesPerFrame;
}

std::uint32_t outputRoomFrames(std::uint32_t mixerFrames, const pm::AudioStreamBasicDescription& format) {
  // A few frames beyond the ratio: the resampler's output of one slice may run ahead by its filter's length.
  return static_cast<std::uint32_t>(std::ceil(mixerFrames * format.sampleRate / 48000.0)) + 64;
}

std::uint32_t outputFramesForDuration(const pm::MediaTime& duration, std::int64_t outputRate, std::uint64_t* remainder) {
  if (!duration.isNumeric() || duration.value <= 0) return 0;
  if (duration.timeScale == outputRate) return static_cast<std::uint32_t>(duration.value);
  // The product can exceed 64 bits, hence the wide type. For 1024/48000 at 44100 Hz it is
  // 45158400: 940 frames with 38400 left over. The next such buffer brings the remainder to 76800,
  // which yields 941 frames and leaves 28800.
  const __int128 scaled = static_cast<__int128>(duration.value) * outputRate;
  auto frames = static_cast<std::uint64_t>(scaled / duration.timeScale);
  *remainder += static_cast<std::uint64_t>(scaled % duration.timeScale);
  const auto timeScale = static_cast<std::uint64_t>(duration.timeScale);
  if (*remainder > timeScale) {
    frames += *remainder / timeScale;
    *remainder %= timeScale;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, UINT32_MAX));
}

}  // namespace media
