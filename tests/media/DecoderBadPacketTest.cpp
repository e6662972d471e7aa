/*
 * Damages one packet in the middle of a short clip and checks how each decode call answers. Every
 * case makes its own clip with ffmpeg, and the case's flags pick the decoder class and how strict
 * the checks are. Packets go from PacketSource through decodeSampleBuffer(), and HandlerLog files
 * each answer under the packet's index. The checks run after finish(), because a call may wait for
 * its frame until then.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "media/decoders/CVNFFmpegDecoder.h"
#include "media/decoders/CVNVideoToolboxDecoder.h"
#include "media/decoders/CodecCodes.h"
#include "tests/media/DecoderTestSupport.h"
#include "tests/media/PacketSource.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace media {
namespace {

namespace pm = platform::media;

// The packet with its bytes after the first 16 replaced by noise.
pm::SampleBufferRef corrupted(const pm::SampleBuffer& packet) {
  // Works on a copy, so the sample held by the packet source keeps its good bytes.
  auto bytes = std::vector<std::uint8_t>(packet.dataBuffer()->bytes().begin(), packet.dataBuffer()->bytes().end());
  std::uint32_t noise = 12345;
  // A packet of 16 bytes or fewer skips this loop and comes back unchanged. The seed is fixed and
  // the unsigned arithmetic wraps, so each run writes the same noise.
  for (std::size_t i = 16; i < bytes.size(); ++i) {
    noise = noise * 1103515245 + 12345;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    bytes[i] = static_cast<std::uint8_t>(noise >> 16);
  }
  auto block = pm::BlockBuffer::createWithCopy(bytes);
  pm::SampleTimingInfo timing;
  packet.sampleTimingInfo(0, &timing);
  pm::SampleBufferRef sample;
  pm::SampleBuffer::createReady(block, packet.formatDescription(), 1, {timing}, {bytes.size()}, &sample);
  return sample;
}

struct BrokenCase {
  const char* name;
  const char* encode;
  const char* subtype;
  bool intraOnly;
  bool videoToolboxRules;  // the VideoToolbox-rule decoder (else the FFmpeg one)
};

// Test names show the fixture, not the bytes of the case.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class DecoderBadPacketTest : public ::testing::TestWithParam<BrokenCase> {};

// A broken packet in the middle of a clip: every call completes once, and in
// intra-only material only the broken packet's own call fails, whatever the
// frame threads do with its error.
TEST_P(DecoderBadPacketTest, OnlyTheBrokenPacketsCallFails) {
  const BrokenCase& c = GetParam();
  // One second at 25 pictures a second gives about 25 packets, so index 5 has good packets on both
  // sides.
  constexpr int kBroken = 5;
  testing_support::TemporaryDirectory directory;
  const auto file = directory / c.name;
  ASSERT_TRUE(testing_support::runCommand(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -t 1 ") +
                                          c.encode + " " + testing_support::shellQuoted(file)));
  testing::PacketSource source(file, codeOf(c.subtype));
  ASSERT_TRUE(source.ok());
  std::unique_ptr<CVNDecoderProtocol> decoder;
  if (c.videoToolboxRules) {
    decoder = std::make_unique<CVNVideoToolboxDecoder>(source.description(), "bad");
  } else {
    decoder = std::make_unique<CVNFFmpegDecoder>(source.codecContext(), source.timeBase(), false, "bad");
  }
  ASSERT_TRUE(decoder->setup());
  testing::HandlerLog log;
  const int count = static_cast<int>(source.samples().size());
  for (int i = 0; i < count; ++i) {
    const auto& sample = source.samples()[static_cast<std::size_t>(i)];
    decoder->decodeSampleBuffer(i == kBroken ? corrupted(*sample) : sample, true, log.handlerFor(i));
  }
  decoder->finish();
  for (int i = 0; i < count; ++i) {
    // Asserted before only(i) is used, which reads through at() and would throw for a packet
    // without a call.
    ASSERT_EQ(log.callsOf(i), 1u) << i;
    // Pictures in the other clips refer to each other, so the damage may spread to neighbours and
    // only the number of calls is fixed.
    if (!c.intraOnly) continue;
    const auto& call = log.only(i);
    if (i == kBroken) {
      EXPECT_FALSE(call.success);
      EXPECT_TRUE(call.error && !call.error->empty());
    } else {
      EXPECT_TRUE(call.success && call.framePts) << i << " " << call.error.value_or("");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DecoderBadPacketTest,
    ::testing::Values(BrokenCase{"mpeg2.ts", "-c:v mpeg2video -pix_fmt yuv422p -g 1", "mp2v", true, false},
                      BrokenCase{"mpeg2.mxf", "-c:v mpeg2video -pix_fmt yuv422p -g 1", "mp2v", true, true},
                      BrokenCase{"prores.mov", "-c:v prores_ks -profile:v 3", "apch", true, false},
                      BrokenCase{"prores.mov", "-c:v prores_ks -profile:v 3", "apch", true, true},
                      BrokenCase{"dnxhr.mov", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p", "AVdh", true, false},
                      BrokenCase{"h264.mkv", "-c:v libx264 -pix_fmt yuv422p -bf 2", "avc1", false, false},
                      BrokenCase{"h264.mov", "-c:v libx264 -pix_fmt yuv422p -bf 2", "avc1", false, true}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) {
      // The suffix keeps names unique where two cases share a fixture: prores.mov becomes
      // prores_mov_ffmpeg and prores_mov_rules. GoogleTest allows no dots in test names.
      std::string name = std::string(info.param.name) + (info.param.videoToolboxRules ? "_rules" : "_ffmpeg");
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

}  // namespace
}  // namespace media
