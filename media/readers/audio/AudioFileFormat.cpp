/*
 * Turns a libavformat stream's codec parameters into a stream description and magic cookie, and
 * works out from those two how large one packet may be. PCM codecs are looked up in a table and
 * return early; compressed ones go through a switch that sets the format ID and frames per packet.
 * The description is built locally and stored in the result only on success, so a rejected stream
 * yields none. The size bound reads ALAC and FLAC limits at fixed offsets in the cookie, so it
 * depends on the cookie keeping the layout it is given here.
 */
#include "media/readers/audio/AudioFileFormat.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/readers/AudioFormatFlagNames.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"

namespace media {

namespace pm = platform::media;
using pm::fourCC;

namespace {

using namespace detail::audio_flags;

// The sample width is not a column, because it is asked of libavcodec by codec ID when a row
// matches.
struct PCMFormatRow {
  AVCodecID codec;
  pm::FourCharCode formatID;
  std::uint32_t flags;
};

// Byte order shows only in kBig, so the little-endian rows simply lack it. A codec not listed here
// falls through to the switch over compressed formats.
constexpr PCMFormatRow kPCMRows[] = {
    {AV_CODEC_ID_PCM_U8, pm::kAudioFormatLinearPCM, kPacked},
    {AV_CODEC_ID_PCM_S8, pm::kAudioFormatLinearPCM, kSigned | kPacked},
    {AV_CODEC_ID_PCM_S16LE, pm::kAudioFormatLinearPCM, kSigned | kPacked},
    {AV_CODEC_ID_PCM_S16BE, pm::kAudioFormatLinearPCM, kSigned | kBig | kPacked},
    {AV_CODEC_ID_PCM_S24LE, pm::kAudioFormatLinearPCM, kSigned | kPacked},
    {AV_CODEC_ID_PCM_S24BE, pm::kAudioFormatLinearPCM, kSigned | kBig | kPacked},
    {AV_CODEC_ID_PCM_S32LE, pm::kAudioFormatLinearPCM, kSigned | kPacked},
    {AV_CODEC_ID_PCM_S32BE, pm::kAudioFormatLinearPCM, kSigned | kBig | kPacked},
    {AV_CODEC_ID_PCM_F32LE, pm::kAudioFormatLinearPCM, kFloat | kPacked},
    {AV_CODEC_ID_PCM_F32BE, pm::kAudioFormatLinearPCM, kFloat | kBig | kPacked},
    {AV_CODEC_ID_PCM_F64LE, pm::kAudioFormatLinearPCM, kFloat | kPacked},
    {AV_CODEC_ID_PCM_F64BE, pm::kAudioFormatLinearPCM, kFloat | kBig | kPacked},
    {AV_CODEC_ID_PCM_MULAW, fourCC("ulaw"), 0},
    {AV_CODEC_ID_PCM_ALAW, fourCC("alaw"), 0},
};

// 6144 bits per channel is the most one AAC frame may carry.
constexpr std::uint32_t kAACBytesPerChannel = 768;
// Room for free-format MPEG audio frames at twice the largest standard rate.
constexpr std::uint32_t kMPEGAudioPacketBound = 2881;
// The configuration's maximum frame size, 12 bytes in; MPEG-4 files put a
// 12-byte atom header (size, 'alac', version) in front of the configuration.
constexpr std::size_t kALACMaxFrameBytesOffset = 12;
constexpr std::size_t kALACAtomHeaderSize = 12;
constexpr std::size_t kALACConfigurationSize = 24;
// Room for the frame and channel headers in front of samples stored verbatim.
constexpr std::uint32_t kFrameHeaderBytes = 64;
// STREAMINFO's maximum block length (16 bits) and frame size (24 bits; 0 when unknown).
constexpr std::size_t kFLACMaxBlockSizeOffset = 2;
// Follows two 2-byte block sizes and the 3-byte minimum frame size: 2 + 2 + 3 = 7.
constexpr std::size_t kFLACMaxFrameSizeOffset = 7;

// Gives 0 when the field would run past the end, which callers treat like a field that is present
// but unset. The bytes 00 12 34 give 0x1234. At most 4 bytes fit the result.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length) {
  if (bytes.size() < offset + length) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

}  // namespace

AudioFileFormat audioFileFormatForParameters(const AVCodecParameters& parameters) {
  AudioFileFormat result;
  pm::AudioStreamBasicDescription description;
  description.sampleRate = parameters.sample_rate;
  description.channelsPerFrame = static_cast<std::uint32_t>(std::max(parameters.ch_layout.nb_channels, 0));
  // Sizes and times are all derived from these two, so a stream lacking either gets no
  // description.
  if (description.sampleRate <= 0 || description.channelsPerFrame == 0) return result;
  // Absent extradata has size 0 and becomes an empty vector.
  const std::vector<std::uint8_t> extradata(parameters.extradata, parameters.extradata + std::max(parameters.extradata_size, 0));
  const auto frameSize = static_cast<std::uint32_t>(std::max(parameters.frame_size, 0));

  for (const auto& row : kPCMRows) {
    if (row.codec != parameters.codec_id) continue;
    description.formatID = row.formatID;
    description.formatFlags = row.flags;
    description.bitsPerChannel = static_cast<std::uint32_t>(av_get_bits_per_sample(row.codec));
    description.framesPerPacket = 1;
    // 16-bit stereo gives 2 * 16 / 8 = 4 bytes, and with one frame per packet the packet is the
    // same size.
    description.bytesPerFrame = description.channelsPerFrame * description.bitsPerChannel / 8;
    description.bytesPerPacket = description.bytesPerFrame;
    result.description = description;
    return result;
  }
  switch (parameters.codec_id) {
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
      description.formatID = parameters.codec_id == AV_CODEC_ID_MP2 ? fourCC(".mp2") : fourCC(".mp3");
      // The demuxer may leave the frame size at 0; the usual length of the codec's frame then
      // stands in, here and in the AAC and ALAC cases.
      description.framesPerPacket = frameSize > 0 ? frameSize : 1152;
      break;
    case AV_CODEC_ID_AAC:
      description.formatID = fourCC("aac ");
      description.framesPerPacket = frameSize > 0 ? frameSize : 1024;
      if (!extradata.empty()) result.magicCookie = aacMagicCookieFromConfiguration(extradata);
      break;
    case AV_CODEC_ID_ALAC:
      description.formatID = fourCC("alac");
      description.framesPerPacket = frameSize > 0 ? frameSize : 4096;
      // Feeds the ALAC size bound when the cookie states none; 0 means the depth is unknown and
      // rules that estimate out.
      description.bitsPerChannel = static_cast<std::uint32_t>(std::max(parameters.bits_per_raw_sample, 0));
      result.magicCookie = extradata;
      break;
    case AV_CODEC_ID_FLAC:
      description.formatID = fourCC("flac");
      // Zero marks a variable packet length. Readers test for it and map packets to frames through
      // the file instead of by division.
      description.framesPerPacket = 0;
      description.bitsPerChannel = static_cast<std::uint32_t>(std::max(parameters.bits_per_raw_sample, 0));
      result.magicCookie = extradata;
      break;
    default:
      return result;
  }
  result.description = description;
  return result;
}

// Uses the movie reader's routine, so a change there changes this cookie as well.
std::vector<std::uint8_t> aacMagicCookieFromConfiguration(std::span<const std::uint8_t> configuration) {
  return CVNFFmpegMovieAssetReader::audioAACMagicCookieFromExtradata(configuration.data(), configuration.size());
}

// A bound of 0 stands for "unknown" throughout and becomes none at the end; linear PCM matches no
// branch and ends there too. AAC in stereo gives 768 * 2 = 1536 bytes.
std::optional<std::uint32_t> audioFilePacketSizeBound(const pm::AudioStreamBasicDescription& description,
                                                      const std::vector<std::uint8_t>& magicCookie) {
  std::uint32_t bound = 0;
  if (description.formatID == fourCC("aac ")) bound = kAACBytesPerChannel * description.channelsPerFrame;
  if (description.formatID == fourCC(".mp3") || description.formatID == fourCC(".mp2")) bound = kMPEGAudioPacketBound;
  if (description.formatID == fourCC("alac")) {
    // Length alone decides whether the atom header is present: a 36-byte cookie is read at offset
    // 12 + 12 = 24, a bare 24-byte one at offset 12.
    const std::size_t header = magicCookie.size() >= kALACAtomHeaderSize + kALACConfigurationSize ? kALACAtomHeaderSize : 0;
    bound = bigEndian(magicCookie, header + kALACMaxFrameBytesOffset, 4);
    // Unset: a frame stored uncompressed, the most the encoder may write.
    if (bound == 0 && description.bitsPerChannel > 0) {
      // 4096 frames of 16-bit stereo give 64 + 4096 * 2 * 2 = 16448 bytes.
      bound = kFrameHeaderBytes +
              description.framesPerPacket * description.channelsPerFrame * ((description.bitsPerChannel + 7) / 8);
    }
  }
  if (description.formatID == fourCC("flac")) {
    bound = bigEndian(magicCookie, kFLACMaxFrameSizeOffset, 3);
    // Unknown to the encoder: the largest block stored verbatim.
    const std::uint32_t largestBlock = bigEndian(magicCookie, kFLACMaxBlockSizeOffset, 2);
    if (bound == 0 && largestBlock > 0 && description.bitsPerChannel > 0) {
      // Depths round up to whole bytes, so 20 bits count as 3: a 4096-frame stereo block gives 64
      // + 4096 * 2 * 3 = 24640 bytes.
      bound = kFrameHeaderBytes + largestBlock * description.channelsPerFrame * ((description.bitsPerChannel + 7) / 8);
    }
  }
  if (bound == 0) return std::nullopt;
  return bound;
}

}  // namespace media
