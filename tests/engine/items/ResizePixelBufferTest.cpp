/*
 * Compares what an item makes of a picture in the wrong size with what ffmpeg's pad and crop
 * filters make of it. For each case ffmpeg renders the same test-pattern frame twice, plain as the
 * source and filtered as the expected result; the source goes through an item whose shared pool
 * has the target size, and the two results are compared row by row. 2vuy rows must match byte for
 * byte, while v210 rows are unpacked so that one known chroma difference in the border can be
 * allowed. A last test checks the centring arithmetic alone, without ffmpeg.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/items/PixelBufferCentring.h"
#include "tests/engine/items/ItemFakes.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace engine::items {
namespace {

namespace pm = platform::media;

// Ends in "-i " with its space, because the lavfi source description is appended straight after
// it.
constexpr const char* kFFmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i ";

struct Case {
  const char* what;
  pm::FourCharCode format;
  std::size_t fromWidth, fromHeight, toWidth, toHeight;
  const char* filter;  // what ffmpeg does to the source picture
  // Must agree with the position in `filter`: a pad position is taken as it is, a crop position
  // negated, so crop=...:320:180 gives -320, -180. The v210 comparison needs it to tell picture
  // from border; the 2vuy comparison doesn't read it.
  std::int64_t x, y;   // where the picture lands (negative: cropped)
  foundation::Rect displayRectangle{};  // the operator's, y up; none: centred
};

// The encoder's own options for a format, after its format filter.
std::string encoding(pm::FourCharCode format) {
  // rawvideo writes the rows with no container around them, so the file size divided by the height
  // is the row stride.
  return format == pm::kPixelFormat422YpCbCr10 ? " -c:v v210 -f rawvideo" : " -pix_fmt uyvy422 -f rawvideo";
}
std::string formatFilter(pm::FourCharCode format) {
  return format == pm::kPixelFormat422YpCbCr10 ? "format=yuv422p10le" : "format=uyvy422";
}

// One frame of ffmpeg's test pattern at the case's source size, filtered.
std::vector<std::uint8_t> ffmpegFrame(const testing_support::TemporaryDirectory& folder, const Case& c,
                                      const std::string& name, const std::string& extraFilter) {
  // The format filter runs first, so padding or cropping already works on the target's chroma
  // layout. `extraFilter` has to bring its own leading comma, giving for example
  // "format=uyvy422,pad=1920:1080:320:180:black"; an empty one leaves the source picture as it is.
  // A failed ffmpeg run yields an empty vector.
  const std::string command = std::string(kFFmpeg) + "testsrc2=size=" + std::to_string(c.fromWidth) + "x" +
                              std::to_string(c.fromHeight) + ":rate=25 -frames:v 1 -vf " + formatFilter(c.format) +
                              extraFilter + encoding(c.format);
  const auto path = folder.path() / name;
  if (!testing_support::makeFileOnce(command, path)) return {};
  return testing_support::readFileBytes(path);
}

std::shared_ptr<pm::PixelBuffer> bufferFromRows(const std::vector<std::uint8_t>& bytes, pm::FourCharCode format,
                                                std::size_t width, std::size_t height) {
  std::shared_ptr<pm::PixelBuffer> buffer;
  pm::PixelBuffer::create(width, height, format, {}, &buffer);
  // The stride comes from the file, so row padding in v210 needs no formula here: 1280x720 in 2vuy
  // is 1843200 bytes, or 2560 a row. The height must not be zero.
  const std::size_t stride = bytes.size() / height;
  for (std::size_t y = 0; y < height; ++y) {
    // File rows and buffer rows can differ in length, so each row is placed by its own stride and
    // the shorter length bounds the copy.
    std::memcpy(buffer->baseAddress() + y * buffer->bytesPerRow(), bytes.data() + y * stride,
                std::min(stride, buffer->bytesPerRow()));
  }
  return buffer;
}

// Every 10-bit component equal, except that ffmpeg pads with chroma 514
// where video black is 512 (the 8-bit 128 of the '2vuy' fill).
bool sameV210Row(const std::uint8_t* ours, const std::uint8_t* theirs, std::size_t bytes, std::size_t y, const Case& c) {
  // v210 packs 6 pixels into four 32-bit words of three components each, in the order Cb Y Cr Y. A
  // chroma pair is counted at the even pixel it belongs to, hence 0, 0, 0 and then 1 for the
  // second luma.
  static constexpr int kPixelOfComponent[12] = {0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5};
  const auto row = static_cast<std::int64_t>(y);
  const bool pictureRow = row >= c.y && row < c.y + static_cast<std::int64_t>(c.fromHeight);
  for (std::size_t word = 0; word < bytes / 4; ++word) {
    std::uint32_t a, b;
    // Copied out, since a byte pointer promises no alignment for a 32-bit read.
    std::memcpy(&a, ours + word * 4, 4);
    std::memcpy(&b, theirs + word * 4, 4);
    for (int slot = 0; slot < 3; ++slot) {
      const int component = static_cast<int>(word % 4) * 3 + slot;
      // Word 54, slot 1 is in group 13, which starts at pixel 78; its component is 2 * 3 + 1 = 7,
      // so x is 78 + 3 = 81. Odd components are luma, even ones chroma.
      const auto x = static_cast<std::int64_t>(word / 4 * 6) + kPixelOfComponent[component];
      const bool inPicture = pictureRow && x >= c.x && x < c.x + static_cast<std::int64_t>(c.fromWidth);
      const bool chroma = component % 2 == 0;
      std::uint32_t mine = (a >> (slot * 10)) & 0x3FF;
      const std::uint32_t peer = (b >> (slot * 10)) & 0x3FF;
      // Only border chroma inside the output width is adjusted, and only when it is exactly 512.
      // Picture samples, luma and the filler after the last pixel of a row are compared unchanged.
      if (!inPicture && chroma && mine == 512 && x < static_cast<std::int64_t>(c.toWidth)) mine = 514;
      if (mine != peer) return false;
    }
  }
  return true;
}

class ResizePixelBufferTest : public ::testing::TestWithParam<Case> {};

TEST_P(ResizePixelBufferTest, EqualsFFmpegPadOrCropByteForByte) {
  const auto& c = GetParam();
  testing_support::TemporaryDirectory folder;
  const auto source = ffmpegFrame(folder, c, "source.raw", "");
  const auto expected = ffmpegFrame(folder, c, "expected.raw", std::string(",") + c.filter);
  // Stops when ffmpeg failed, before a buffer is built from no bytes.
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(expected.empty());

  auto item = CVNMediaQueuePlayerItem::create();
  const auto pool = item_fakes::outputPool(c.format, c.toWidth, c.toHeight);
  ASSERT_NE(pool, nullptr);
  {
    // The pool hands back recycled buffers: one full of an old picture.
    std::shared_ptr<pm::PixelBuffer> used;
    ASSERT_EQ(pool->createPixelBuffer(&used), pm::kCVReturnSuccess);
    // The buffer is released at the end of this scope, so the resize can be given the same memory.
    // A border it didn't paint would then still hold 0xAA and differ from ffmpeg's black.
    std::memset(used->baseAddress(), 0xAA, used->bytesPerRow() * used->height());
  }
  item->setSharedPixelBufferPool(pool);
  // A zero width marks a case without a rectangle, which keeps the item's default resize mode.
  if (c.displayRectangle.size.width > 0) {
    item->setResizeMode(kResizeModeCustomRect);
    item->setContentRect(c.displayRectangle);
  }
  const auto resized = item->resizePixelBuffer(bufferFromRows(source, c.format, c.fromWidth, c.fromHeight));
  ASSERT_EQ(resized->width(), c.toWidth);

  const std::size_t stride = expected.size() / c.toHeight;
  // The comparison reads `stride` bytes from each resized row, so a shorter row must end the test
  // here.
  ASSERT_LE(stride, resized->bytesPerRow());
  std::size_t differingRows = 0;
  for (std::size_t y = 0; y < c.toHeight; ++y) {
    const std::uint8_t* ours = resized->baseAddress() + y * resized->bytesPerRow();
    const std::uint8_t* theirs = expected.data() + y * stride;
    const bool same = c.format == pm::kPixelFormat422YpCbCr10 ? sameV210Row(ours, theirs, stride, y, c)
                                                              : std::memcmp(ours, theirs, stride) == 0;
    // The increment runs just for differing rows, so the first one is reported by number and the
    // rest are only counted, instead of up to 1080 failures.
    if (!same && differingRows++ == 0) ADD_FAILURE() << c.what << ": first differing row " << y;
  }
  EXPECT_EQ(differingRows, 0u) << c.what;
}

// v210 can only be placed at whole 6-pixel groups: centring 1280 in 1920 gives 320, and the
// nearest group starts at 318. The rectangles count y from the bottom, ffmpeg from the top: 1080 -
// 90 - 540 = 450, and 1080 - 300 - 360 = 420. In the last case x = 100 moves to 102, again the
// nearest multiple of 6.
INSTANTIATE_TEST_SUITE_P(
    PadAndCrop, ResizePixelBufferTest,
    ::testing::Values(Case{"2vuy 720p into 1080", pm::kPixelFormat422YpCbCr8, 1280, 720, 1920, 1080,
                           "pad=1920:1080:320:180:black", 320, 180},
                      Case{"2vuy 1080 into 720p", pm::kPixelFormat422YpCbCr8, 1920, 1080, 1280, 720,
                           "crop=1280:720:320:180", -320, -180},
                      Case{"v210 720p into 1080", pm::kPixelFormat422YpCbCr10, 1280, 720, 1920, 1080,
                           "pad=1920:1080:318:180:black", 318, 180},
                      Case{"v210 1080 into 720p", pm::kPixelFormat422YpCbCr10, 1920, 1080, 1280, 720,
                           "crop=1280:720:318:180", -318, -180},
                      Case{"2vuy at a display rectangle", pm::kPixelFormat422YpCbCr8, 960, 540, 1920, 1080,
                           "pad=1920:1080:160:450:black", 160, 450, {{160, 90}, {960, 540}}},
                      Case{"v210 at a display rectangle off a group", pm::kPixelFormat422YpCbCr10, 640, 360, 1920,
                           1080, "pad=1920:1080:102:420:black", 102, 420, {{100, 300}, {640, 360}}}));

// The sign shows the direction: positive pads, negative crops. In the BGRA line the exact centre
// would be (1080 - 1078) / 2 = 1, which isn't a whole pair and becomes 2.
TEST(CentringOffsetsTest, V210MovesInWholeGroupsAndOthersInPairs) {
  EXPECT_EQ(centringOffsets(pm::kPixelFormat422YpCbCr10, 1280, 720, 1920, 1080).x, 318);
  EXPECT_EQ(centringOffsets(pm::kPixelFormat422YpCbCr10, 1920, 1080, 1280, 720).x, -318);
  EXPECT_EQ(centringOffsets(pm::kPixelFormat422YpCbCr8, 1280, 720, 1920, 1080).x, 320);
  EXPECT_EQ(centringOffsets(pm::kPixelFormat32BGRA, 1918, 1078, 1920, 1080).y, 2);
}

}  // namespace
}  // namespace engine::items
