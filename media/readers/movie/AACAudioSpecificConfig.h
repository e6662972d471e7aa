#pragma once
// The AAC stream's own configuration (ISO/IEC 14496-3 AudioSpecificConfig,
// the decoder specific information of its elementary stream descriptor):
// object type, sampling rate, channels and frame length, with explicitly
// signalled SBR and PS (HE-AAC) read through to their output rate. Bounded
// reads: a configuration cut short or with reserved values gives none.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/media/AudioFormat.h"

namespace media {

struct AACAudioSpecificConfig {
  std::uint32_t objectType = 0;    // 2 low complexity, 5 SBR, 29 PS, ...
  double sampleRate = 0;           // of the decoded output (the SBR rate when present)
  std::uint32_t channels = 0;      // 0: given elsewhere (a program config element)
  std::uint32_t framesPerPacket = 0;

  static std::optional<AACAudioSpecificConfig> parse(std::span<const std::uint8_t> bytes);
  // Fills a basic description (its rate the library's) from the
  // configuration, as the platform's format query fills one from a magic
  // cookie; channels only where known.
  void refill(platform::media::AudioStreamBasicDescription& description) const;
};

}  // namespace media
