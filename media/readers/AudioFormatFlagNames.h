#pragma once
// Short names for the audio format flags, for the readers' tables of PCM codecs.

#include <cstdint>

#include "platform/media/AudioFormat.h"

namespace media::detail::audio_flags {

inline constexpr std::uint32_t kSigned = platform::media::kAudioFormatFlagIsSignedInteger;
inline constexpr std::uint32_t kBig = platform::media::kAudioFormatFlagIsBigEndian;
inline constexpr std::uint32_t kFloat = platform::media::kAudioFormatFlagIsFloat;
inline constexpr std::uint32_t kPacked = platform::media::kAudioFormatFlagIsPacked;

}  // namespace media::detail::audio_flags
