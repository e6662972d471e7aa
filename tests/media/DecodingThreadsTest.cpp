// How many threads a codec decodes a stream with: three for an HD picture,
// three more for each further HD picture's area, never beyond what the
// processors give; and a real HD decoder opened with no more.

#include <gtest/gtest.h>

#include "media/decoders/CVNVideoToolboxDecoder.h"
#include "media/decoders/CodecCodes.h"
#include "media/decoders/DecodingThreads.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/media/PacketSource.h"

namespace media {
namespace {

TEST(DecodingThreadsTest, ThreeForEachHDPictureAsFarAsTheProcessorsGo) {
  struct Case {
    int width, height, processors, expected;
  };
  const Case cases[] = {
      {1920, 1080, 8, 3}, {1920, 1088, 64, 3}, {720, 576, 8, 3},  {0, 0, 8, 3},       {2048, 1080, 8, 3},
      {2560, 1440, 8, 6}, {3840, 2160, 8, 9},  {3840, 2160, 32, 12}, {7680, 4320, 64, 16}, {1920, 1080, 2, 3},
      {1920, 1080, 1, 1}, {1920, 1080, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameThreadCount(c.width, c.height, c.processors), c.expected)
        << c.width << "x" << c.height << " on " << c.processors << " processors";
  }
}

TEST(DecodingThreadsTest, AnHDDecoderOpensWithNoMoreThreads) {
  testing_support::TemporaryDirectory directory;
  const auto file = directory / "hd.mov";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -t 0.2 -c:v libx264 "
                                          "-preset ultrafast -pix_fmt yuv420p " + testing_support::shellQuoted(file)));
  testing::PacketSource source(file, codeOf("avc1"));
  ASSERT_TRUE(source.ok());
  CVNVideoToolboxDecoder decoder(source.description(), "vt");
  ASSERT_TRUE(decoder.setup());
  EXPECT_GE(decoder.codecThreadCount(), 1);
  EXPECT_LE(decoder.codecThreadCount(), 3);
}

}  // namespace
}  // namespace media
