// The video format description by codec row: MPEG-2 profiles (XDCAM, HDV,
// IMX and the MXF bit-rate rule), DV by frame size, the caption searches,
// the "ARES" atom of DNxHD, and the extensions every description carries.

#include <algorithm>
#include <array>
#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "captions/CVNCCUtilities.h"
#include "media/decoders/CodecCodes.h"
#include "media/parsers/CVNMPEG2Utilities.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/readers/movie/FFmpegText.h"

namespace media {

namespace pm = platform::media;
using pm::fourCC;
using pm::FourCharCode;

namespace {

// One switch shared by all readers, atomic so that it can be set and read from different threads.
// While it is off, DNxHD streams get no description.
std::atomic<bool> createDNxHDDescriptions{false};

// Length of the atom's payload, without the size and type that precede it in extradata.
constexpr std::size_t kAresSize = 112;
// Where the compression id sits in a DNxHD frame header; in the atom itself it is at byte 8.
constexpr std::size_t kAresCompressionIdOffset = 40;
// Ids taken as interlaced when the container names no field order; others count as progressive.
constexpr std::array<std::int32_t, 5> kInterlacedDNxHDIds = {1241, 1242, 1243, 1244, 1260};

std::span<const std::uint8_t> bytesOf(const AVPacket& packet) {
  return {packet.data, static_cast<std::size_t>(std::max(packet.size, 0))};
}

std::uint32_t readBE32(const std::uint8_t* bytes) {
  // Each byte is widened before the shift, so a first byte of 0x80 or more does not run into the
  // sign bit of an int.
  return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
}

void writeBE32(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value >> 24);
  bytes[1] = static_cast<std::uint8_t>(value >> 16);
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
}

// Sets an unknown field order from a DNxHD compression id.
void fieldOrderFromCompressionId(AVCodecParameters& parameters, std::int32_t compressionId) {
  // An order the container gave is kept; the id only fills a gap.
  if (parameters.field_order != AV_FIELD_UNKNOWN) return;
  const bool interlaced =
      std::find(kInterlacedDNxHDIds.begin(), kInterlacedDNxHDIds.end(), compressionId) != kInterlacedDNxHDIds.end();
  parameters.field_order = interlaced ? AV_FIELD_TT : AV_FIELD_PROGRESSIVE;
}

// An unknown order adds neither extension, so the description makes no claim about fields.
void addFieldExtensions(platform::Dictionary& extensions, int fieldOrder) {
  switch (fieldOrder) {
    case AV_FIELD_PROGRESSIVE:
      extensions[pm::kFormatDescriptionExtensionFieldCount] = 1;
      break;
    case AV_FIELD_TT:
    case AV_FIELD_BB:
    case AV_FIELD_TB:
    case AV_FIELD_BT: {
      extensions[pm::kFormatDescriptionExtensionFieldCount] = 2;
      const char* detail = fieldOrder == AV_FIELD_TT   ? pm::kFieldDetailTemporalTopFirst
                           : fieldOrder == AV_FIELD_BB ? pm::kFieldDetailTemporalBottomFirst
                           : fieldOrder == AV_FIELD_TB ? pm::kFieldDetailSpatialFirstLineEarly
                                                       : pm::kFieldDetailSpatialFirstLineLate;
      extensions[pm::kFormatDescriptionExtensionFieldDetail] = detail;
      break;
    }
    default:
      break;
  }
}

platform::Data extradataOf(const AVCodecParameters& parameters) {
  if (!parameters.extradata || parameters.extradata_size <= 0) return {};
  return platform::Data(parameters.extradata, parameters.extradata + parameters.extradata_size);
}

}  // namespace

void CVNFFmpegMovieAssetReader::setShouldCreateVideoFormatDescriptionForDNxHD(bool value) {
  createDNxHDDescriptions = value;
}

bool CVNFFmpegMovieAssetReader::shouldCreateVideoFormatDescriptionForDNxHD() { return createDNxHDDescriptions; }

// Returns a four-character code as the profile, or none. On the way it may change field_order, the
// coded height and decodedFrameSize_, which createVideoFormatDescriptionFromVideoStream relies on
// afterwards. The returns before the caption search leave *foundEmbeddedCaptions untouched.
platform::Value CVNFFmpegMovieAssetReader::mpeg2Profile(AVStream* stream, bool* foundEmbeddedCaptions) {
  AVCodecParameters& parameters = *stream->codecpar;
  const FourCharCode tag = fourCCFromCodecTag(parameters.codec_tag);
  if (isOneOf(tag, {"xdv1", "xdv4", "xdv5", "xdv6", "xdv7", "xdv8", "xdv9", "xdva", "xdvd", "xdve", "xdvf",
                    "xdhd", "xdh2", "xd51", "xd54", "xd55", "xd59", "xd5a", "xd5d", "xd5e", "xd5f", "hdv1",
                    "hdv4", "hdv5", "hdv6", "hdv7", "hdv8", "hdv9", "hdva"})) {
    // These tags settle the order, so it replaces what the container said; the tags in the next
    // group leave the container's order as it is.
    parameters.field_order = AV_FIELD_PROGRESSIVE;
    return static_cast<std::int64_t>(tag);
  }
  if (isOneOf(tag, {"xdv2", "xdv3", "xdvb", "xdvc", "xd5b", "xd5c", "hdv2", "hdv3"})) {
    return static_cast<std::int64_t>(tag);
  }
  if (isOneOf(tag, {"mx3n", "mx3p", "mx4n", "mx4p", "mx5n", "mx5p"})) {
    if (parameters.width != 720 || parameters.height == 512 || parameters.height == 608) return {};
    const bool ntsc = parameters.height <= 512;
    // The description carries the coded height while decodedFrameSize_ keeps the picture's: a
    // 576-line stream is described as 608 lines, top field first, and decodes to 576.
    parameters.height = ntsc ? 512 : 608;
    parameters.field_order = ntsc ? AV_FIELD_BB : AV_FIELD_TT;
    decodedFrameSize_.height = ntsc ? 486 : 576;
    return static_cast<std::int64_t>(tag);
  }
  const bool mxf = assetType() == kAssetTypeMXF;
  // Outside MXF and MPEG-2 movies a packet is examined only to find a missing field order, so a
  // known order ends the work here.
  if (!mxf && assetType() != kAssetTypeMPEG2Movie && parameters.field_order != AV_FIELD_UNKNOWN) return {};

  platform::Value profile;
  const AVPacket* packet = packetOfStream(stream->index);
  if (!packet) return profile;
  const auto bytes = bytesOf(*packet);
  const auto parseFieldOrder = [&] {
    std::int32_t order = 0;
    // When parsing fails, the order already in the parameters is kept.
    if (CVNMPEG2Utilities::parseBufferForFieldOrder(bytes, &order)) parameters.field_order = static_cast<AVFieldOrder>(order);
  };
  if (parameters.field_order == AV_FIELD_UNKNOWN) parseFieldOrder();
  std::int32_t width = 0, height = 0, bitrate = 0;
  // MXF streams are given a profile from the sequence itself when size and bit rate both match:
  // 608 lines at 125000 give "mx5p", 512 lines at 75000 give "mx3n".
  if (mxf && CVNMPEG2Utilities::parseBufferForWidthHeightBitrate(bytes, &width, &height, &bitrate) && width == 720 &&
      (height == 608 || height == 512) && (bitrate == 75000 || bitrate == 100000 || bitrate == 125000)) {
    const char rate = bitrate == 75000 ? '3' : bitrate == 100000 ? '4' : '5';
    const char lines = height == 608 ? 'p' : 'n';
    profile = static_cast<std::int64_t>((FourCharCode('m') << 24) | (FourCharCode('x') << 16) |
                                        (FourCharCode(static_cast<unsigned char>(rate)) << 8) |
                                        static_cast<unsigned char>(lines));
    decodedFrameSize_.height = height == 608 ? 576 : 486;
    // Parsed again even if the container gave an order, so for these streams the packet's own
    // order wins.
    parseFieldOrder();
  }
  // Skipped when the caller does not ask or when ccStream_ is set.
  if (foundEmbeddedCaptions && !ccStream_) {
    *foundEmbeddedCaptions = false;
    for (std::size_t ordinal = 0; ordinal < 2; ++ordinal) {
      // The second packet is requested only if the first gives no caption data and no answer from
      // the parser. With no further packet the result stays false.
      const AVPacket* examined = ordinal == 0 ? packetOfStream(stream->index) : packetOfStream(stream->index, 1);
      if (!examined) break;
      if (captions::CVNCCUtilities::extractCCDataFromMPEG2Packet(bytesOf(*examined), pm::MediaTime::invalid())) {
        *foundEmbeddedCaptions = true;
        break;
      }
      bool hasCaptions = false;
      // A successful parse ends the search even when it reports no captions.
      if (CVNMPEG2Utilities::parseBufferForCaptions(bytesOf(*examined), &hasCaptions)) {
        *foundEmbeddedCaptions = hasCaptions;
        break;
      }
    }
  }
  return profile;
}

// Trusts a known tag first and otherwise tells the format from the packet size, which is fixed for
// each DV frame type. An unknown size gives no type, and the caller then refuses the stream.
std::optional<FourCharCode> CVNFFmpegMovieAssetReader::dvFormatType(AVStream* stream) {
  AVCodecParameters& parameters = *stream->codecpar;
  const FourCharCode tag = fourCCFromCodecTag(parameters.codec_tag);
  if (isOneOf(tag, {"dvc ", "dvcp", "dvpp", "dv5n", "dv5p"})) {
    parameters.field_order = AV_FIELD_BB;
    return tag;
  }
  // The high-definition tags leave the container's field order alone, unlike the tags above, which
  // force bottom field first.
  if (isOneOf(tag, {"dvh2", "dvh3", "dvh5", "dvh6", "dvhp", "dvhq"})) return tag;
  const AVPacket* packet = packetOfStream(stream->index);
  if (!packet) return std::nullopt;
  // Two packet sizes are shared by standard and 720-line formats, so the height decides: 288000
  // bytes are "dvhq" at 720 lines and "dv5p" otherwise.
  const bool hd720 = parameters.height == 720;
  std::optional<FourCharCode> type;
  bool bottomFirst = true;
  switch (packet->size) {
    case 120000:
      type = fourCC("dvc ");
      break;
    case 144000: {
      const std::uint8_t* d = packet->data;
      // Both variants have the same frame size, so header bits choose: all three tests must hold
      // for "dvcp". The size matched by this case guarantees that byte 451 exists.
      type = ((d[3] & 0x80) && (d[451] & 0x1f) == 0 && (d[4] & 0x07)) ? fourCC("dvcp") : fourCC("dvpp");
      break;
    }
    case 240000:
      type = hd720 ? fourCC("dvhp") : fourCC("dv5n");
      bottomFirst = !hd720;
      break;
    case 288000:
      type = hd720 ? fourCC("dvhq") : fourCC("dv5p");
      bottomFirst = !hd720;
      break;
    case 480000:
      type = fourCC("dvh6");
      bottomFirst = false;
      break;
    case 576000:
      type = fourCC("dvh5");
      bottomFirst = false;
      break;
    default:
      return std::nullopt;
  }
  // Only the standard-definition results set an order; for the others the container's value
  // stands.
  if (bottomFirst) parameters.field_order = AV_FIELD_BB;
  return type;
}

// The caller must pass a non-null foundEmbeddedCaptions. The first packet's answer is provisional
// and stands only when no second packet can be had.
void CVNFFmpegMovieAssetReader::searchH264Captions(AVStream* stream, bool* foundEmbeddedCaptions) {
  const AVPacket* first = packetOfStream(stream->index);
  if (!first) return;
  *foundEmbeddedCaptions =
      captions::CVNCCUtilities::extractCCDataFromH264Packet(bytesOf(*first), pm::MediaTime::invalid()).has_value();
  // The next video packet decides; the search for it is bounded by its budget.
  const AVPacket* next = packetOfStream(stream->index, 1);
  if (!next) return;
  // This replaces the first answer, even a positive one, and asks for at least one triplet rather
  // than just a result.
  const auto triplets = captions::CVNCCUtilities::extractCCDataFromH264Packet(bytesOf(*next), pm::MediaTime::invalid());
  *foundEmbeddedCaptions = triplets && !triplets->empty();
}

// For kAssetTypeOther the atom is taken from the extradata; for the other asset types it is built
// from the first packet and the stream's size. Both ways may settle an unknown field order, which
// the description reads later.
std::optional<std::vector<std::uint8_t>> CVNFFmpegMovieAssetReader::aresAtom(AVStream* stream) {
  AVCodecParameters& parameters = *stream->codecpar;
  if (assetType() == kAssetTypeOther) {
    // Walk the extradata's atoms; sizes are checked against what is left.
    std::optional<std::vector<std::uint8_t>> atom;
    const std::uint8_t* data = parameters.extradata;
    const std::size_t size = parameters.extradata ? static_cast<std::size_t>(std::max(parameters.extradata_size, 0)) : 0;
    for (std::size_t offset = 0; offset + 8 <= size;) {
      const std::uint32_t atomSize = readBE32(data + offset);
      // An atom's size includes its eight-byte header. A smaller value would stall the walk at
      // zero or misplace the next atom, and a larger one than the bytes left would read past the
      // end. The loop condition keeps size - offset from wrapping.
      if (atomSize < 8 || atomSize > size - offset) break;
      if (std::equal(data + offset + 4, data + offset + 8, "ARES")) {
        // Only the payload is kept. The walk goes on afterwards, so a later "ARES" atom would
        // replace this one.
        atom = std::vector<std::uint8_t>(data + offset + 8, data + offset + atomSize);
        // Twelve bytes are needed because the id occupies bytes 8 to 11.
        if (atom->size() >= 12) fieldOrderFromCompressionId(parameters, static_cast<std::int32_t>(readBE32(atom->data() + 8)));
      }
      offset += atomSize;
    }
    return atom;
  }
  std::int32_t compressionId = 0;
  // The id occupies bytes 40 to 43, so at least 44 bytes are needed; otherwise it stays 0, which
  // counts as progressive.
  if (const AVPacket* packet = packetOfStream(stream->index);
      packet && static_cast<std::size_t>(packet->size) >= kAresCompressionIdOffset + 4) {
    compressionId = static_cast<std::int32_t>(readBE32(packet->data + kAresCompressionIdOffset));
  }
  // Must run before interlaced is worked out, since it turns an unknown order into top field first
  // or progressive.
  fieldOrderFromCompressionId(parameters, compressionId);
  const bool interlaced = parameters.field_order == AV_FIELD_TT;
  std::vector<std::uint8_t> atom(kAresSize, 0);
  std::copy_n("ARES0001", 8, atom.begin());
  writeBE32(&atom[8], static_cast<std::uint32_t>(compressionId));
  writeBE32(&atom[12], static_cast<std::uint32_t>(parameters.width));
  // Interlaced material is described by field: 1080 lines are written as 540 with 2 at byte 20 and
  // 4 at byte 28. Progressive 1080 is written as 1080, 1 and 5. Bytes not written here stay zero.
  writeBE32(&atom[16], static_cast<std::uint32_t>(interlaced ? parameters.height / 2 : parameters.height));
  writeBE32(&atom[20], interlaced ? 2 : 1);
  writeBE32(&atom[28], interlaced ? 4 : (parameters.height == 1080 ? 5 : 6));
  return atom;
}

pm::FormatDescriptionRef CVNFFmpegMovieAssetReader::createVideoFormatDescriptionFromVideoStream(
    AVStream* stream, bool* foundEmbeddedCaptions) {
  AVCodecParameters& parameters = *stream->codecpar;
  // Set before the switch, because mpeg2Profile may replace the height with the picture's own.
  decodedFrameSize_ = {static_cast<double>(parameters.width), static_cast<double>(parameters.height)};
  const FourCharCode tag = fourCCFromCodecTag(parameters.codec_tag);
  std::optional<FourCharCode> formatType;
  platform::Value profile;
  platform::Dictionary atoms;
  bool needsAtoms = false;
  const platform::Data extradata = extradataOf(parameters);

  switch (parameters.codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
      formatType = fourCC("mp1v");
      break;
    case AV_CODEC_ID_MPEG2VIDEO:
      formatType = fourCC("mp2v");
      profile = mpeg2Profile(stream, foundEmbeddedCaptions);
      break;
    case AV_CODEC_ID_MJPEG:
      formatType = fourCC("jpeg");
      isIFrameOnlyCodec_ = true;
      break;
    case AV_CODEC_ID_MPEG4:
      formatType = fourCC("mp4v");
      // The extradata becomes the "esds" atom, so a stream without it is refused; HEVC does the
      // same with "hvcC".
      if (extradata.empty()) return nullptr;
      atoms["esds"] = extradata;
      break;
    case AV_CODEC_ID_RAWVIDEO:
    case AV_CODEC_ID_V210:
      if (!isOneOf(tag, {"v210", "2vuy"})) return nullptr;
      formatType = tag;
      isUncompressed_ = isIFrameOnlyCodec_ = true;
      break;
    case AV_CODEC_ID_DVVIDEO:
      formatType = dvFormatType(stream);
      if (!formatType) return nullptr;
      isIFrameOnlyCodec_ = true;
      break;
    case AV_CODEC_ID_H264:
      // These tags are kept as the format type and marked as I-frame only; other H.264 is
      // described as "avc1".
      if (isOneOf(tag, {"ai12", "ai13", "ai15", "ai16", "ai1p", "ai1q", "ai22", "ai23", "ai25", "ai26", "ai2p", "ai2q",
                        "ai52", "ai53", "ai55", "ai56", "ai5p", "ai5q"})) {
        formatType = tag;
        isIFrameOnlyCodec_ = true;
      } else {
        formatType = fourCC("avc1");
        // The extradata is attached only when the container's own tag is "avc1"; with another tag
        // the description goes without the atom.
        if (tag == fourCC("avc1") && !extradata.empty()) atoms["avcC"] = extradata;
      }
      if (foundEmbeddedCaptions && !ccStream_) searchH264Captions(stream, foundEmbeddedCaptions);
      break;
    case AV_CODEC_ID_FFV1:
      formatType = fourCC("FFVH");
      break;
    case AV_CODEC_ID_JPEG2000:
      formatType = fourCC("AVj2");
      isIFrameOnlyCodec_ = true;
      break;
    case AV_CODEC_ID_DNXHD: {
      if (!shouldCreateVideoFormatDescriptionForDNxHD()) return nullptr;
      formatType = fourCC("AVdn");
      isIFrameOnlyCodec_ = true;
      needsAtoms = true;
      if (auto ares = aresAtom(stream)) atoms["ARES"] = platform::Data(std::move(*ares));
      break;
    }
    case AV_CODEC_ID_PRORES:
      // The tag itself becomes the format type, so one outside this list cannot be described.
      if (!isOneOf(tag, {"apch", "apcn", "apco", "apcs", "ap4h", "ap4x"})) return nullptr;
      formatType = tag;
      isIFrameOnlyCodec_ = true;
      break;
    case AV_CODEC_ID_VP9:
      formatType = fourCC("vp09");
      isIFrameOnlyCodec_ = true;
      break;
    case AV_CODEC_ID_HEVC:
      formatType = fourCC("hvc1");
      if (extradata.empty()) return nullptr;
      atoms["hvcC"] = extradata;
      break;
    case AV_CODEC_ID_SPEEDHQ:
      formatType = fourCC("SHQ2");
      isUncompressed_ = false;
      break;
    default:
      return nullptr;
  }
  // Only DNxHD sets needsAtoms, so this refuses a stream whose extradata held no "ARES" atom.
  if (needsAtoms && atoms.empty()) return nullptr;

  platform::Dictionary extensions;
  if (*formatType == fourCC("mp2v") && !profile.isNone()) extensions[pm::kFormatDescriptionExtensionMPEG2Profile] = profile;
  // A numerator of 0, which the library uses for unknown, or the 1 of square pixels adds nothing;
  // 10:11 is written as spacings 10 and 11.
  if (stream->sample_aspect_ratio.num >= 2) {
    extensions[pm::kFormatDescriptionExtensionPixelAspectRatio] =
        platform::Dictionary{{"HorizontalSpacing", stream->sample_aspect_ratio.num},
                             {"VerticalSpacing", stream->sample_aspect_ratio.den}};
  }
  // Read only now, because mpeg2Profile, dvFormatType and aresAtom may have set the order during
  // the switch. The height passed below can likewise be the one mpeg2Profile stored.
  addFieldExtensions(extensions, parameters.field_order);
  if (!atoms.empty()) extensions[pm::kFormatDescriptionExtensionAtoms] = std::move(atoms);
  return pm::FormatDescription::createVideo(*formatType, {parameters.width, parameters.height}, std::move(extensions));
}

}  // namespace media
