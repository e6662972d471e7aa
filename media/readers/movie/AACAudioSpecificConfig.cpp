/*
 * Parses an AAC configuration bit by bit and applies the result to a basic audio description.
 * parse() reads the fields in their stored order, each starting where the last one ended, so no
 * read can be skipped or moved. Its result then feeds refill(), which also allows for a decoder
 * that found SBR on its own.
 */
#include "media/readers/movie/AACAudioSpecificConfig.h"

#include <array>

namespace media {

namespace {

constexpr std::array<double, 13> kSamplingFrequencies{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                      22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::uint32_t kObjectTypeSBR = 5;
constexpr std::uint32_t kObjectTypePS = 29;

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // None once the bytes run out.
  std::optional<std::uint32_t> read(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++position_) {
      if (position_ / 8 >= bytes_.size()) return std::nullopt;
      // Bits are taken from the top of each byte down. Bytes 0x12 0x10 give 00010, 0100 and 0010:
      // object type 2, frequency index 4 (44100) and channel configuration 2.
      value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
    }
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

std::optional<std::uint32_t> readObjectType(BitReader& reader) {
  const auto type = reader.read(5);
  // 31 is an escape: six more bits are added to 32, giving types 32 to 95.
  if (!type || *type != 31) return type;
  const auto extended = reader.read(6);
  return extended ? std::optional<std::uint32_t>(32 + *extended) : std::nullopt;
}

std::optional<double> readSamplingFrequency(BitReader& reader) {
  const auto index = reader.read(4);
  if (!index) return std::nullopt;
  // Index 15 means that the rate itself follows in 24 bits, and zero is refused. Indexes 13 and 14
  // lie past the table and give none.
  if (*index == 15) {
    const auto explicitRate = reader.read(24);
    return explicitRate && *explicitRate > 0 ? std::optional<double>(*explicitRate) : std::nullopt;
  }
  return *index < kSamplingFrequencies.size() ? std::optional<double>(kSamplingFrequencies[*index]) : std::nullopt;
}

}  // namespace

std::optional<AACAudioSpecificConfig> AACAudioSpecificConfig::parse(std::span<const std::uint8_t> bytes) {
  BitReader reader(bytes);
  AACAudioSpecificConfig config;
  const auto objectType = readObjectType(reader);
  const auto rate = readSamplingFrequency(reader);
  const auto channelConfiguration = reader.read(4);
  if (!objectType || *objectType == 0 || !rate || !channelConfiguration) return std::nullopt;
  config.objectType = *objectType;
  config.sampleRate = *rate;
  // Configuration 7 is eight channels (7.1); 8 and above are reserved here.
  constexpr std::array<std::uint32_t, 8> kChannels{0, 1, 2, 3, 4, 5, 6, 8};
  if (*channelConfiguration >= kChannels.size()) return std::nullopt;
  config.channels = kChannels[*channelConfiguration];
  std::uint32_t coreType = config.objectType;
  const bool explicitSBR = config.objectType == kObjectTypeSBR || config.objectType == kObjectTypePS;
  if (explicitSBR) {
    const auto extensionRate = readSamplingFrequency(reader);
    const auto underlying = readObjectType(reader);
    if (!extensionRate || !underlying) return std::nullopt;
    // The first rate was the core's. A core at 24000 with an extension rate of 48000 is described
    // as 48000, with 2 * 1024 = 2048 frames per packet.
    config.sampleRate = *extensionRate;
    coreType = *underlying;
    if (config.objectType == kObjectTypePS) config.channels = 2;  // parametric stereo from a mono core
  }
  // The general audio specific config starts with the frame length flag.
  std::uint32_t shortFrames = 0;
  if (coreType == 1 || coreType == 2 || coreType == 3 || coreType == 4 || coreType == 6 || coreType == 7) {
    const auto flag = reader.read(1);
    if (!flag) return std::nullopt;
    shortFrames = *flag;
  }
  config.framesPerPacket = (shortFrames ? 960 : 1024) * (explicitSBR ? 2 : 1);
  return config;
}

void AACAudioSpecificConfig::refill(platform::media::AudioStreamBasicDescription& description) const {
  // The object type travels in the flags, as in the platform's AAC descriptions.
  description.formatFlags = objectType;
  // If the description says 48000 and the configuration 24000 with 1024 frames, the result keeps
  // 48000 and gets 2048 frames. With SBR or PS signalled, parse() has already doubled the frames,
  // so they must not be doubled again.
  const bool implicitSBR = objectType != kObjectTypeSBR && objectType != kObjectTypePS &&
                           description.sampleRate == 2 * sampleRate;
  // SBR the decoder found without it being signalled: its doubled rate and frames stand.
  description.sampleRate = implicitSBR ? 2 * sampleRate : sampleRate;
  description.framesPerPacket = implicitSBR ? 2 * framesPerPacket : framesPerPacket;
  if (channels > 0) description.channelsPerFrame = channels;
  // Compressed packets vary in size, so the fixed byte and bit counts are zero.
  description.bytesPerPacket = 0;
  description.bytesPerFrame = 0;
  description.bitsPerChannel = 0;
}

}  // namespace media
