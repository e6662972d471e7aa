/*
 * Checks pixel transfers between buffers by comparing their bytes with a reference: ffmpeg's
 * output for format conversion, scaling and repacking, and the source's own bytes for a cropped
 * copy. The fixture runs ffmpeg to write raw frames into a temporary directory and wraps tightly
 * packed bytes as source buffers. A test then creates a destination, configures a session,
 * transfers, and compares row by row. Files in that directory link the steps, so a frame has to be
 * written before a later command reads it.
 */
#include "platform/media/PixelTransferSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform::media {
namespace {

using testing_support::readFileBytes;
using testing_support::runCommand;
using testing_support::shellQuoted;

constexpr std::size_t kWidth = 320;
constexpr std::size_t kHeight = 240;

class PixelTransferSessionTest : public testing::Test {
 protected:
  // A raw frame in `pixelFormat` (an ffmpeg name) made from the same picture.
  std::vector<std::uint8_t> rawFrame(const std::string& pixelFormat) {
    // The file is named after the pixel format because later commands open it by that name:
    // ffmpegConversion reads frame.uyvy422, and the planar test reads frame.yuv422p.
    const auto path = directory_ / ("frame." + pixelFormat);
    EXPECT_TRUE(runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240 -frames:v 1 -pix_fmt " + pixelFormat +
                           " -f rawvideo " + shellQuoted(path)));
    return readFileBytes(path);
  }

  // ffmpeg's own conversion of the '2vuy' frame.
  std::vector<std::uint8_t> ffmpegConversion(const std::string& flags, std::size_t width, std::size_t height,
                                             const std::string& pixelFormat) {
    // Relies on rawFrame("uyvy422") having run earlier in the same test; without it ffmpeg has no
    // input and the expectation below fails.
    const auto source = directory_ / "frame.uyvy422";
    const auto path = directory_ / "converted.raw";
    EXPECT_TRUE(runCommand("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " + shellQuoted(source) +
                           " -sws_flags " + flags + " -s " + std::to_string(width) + "x" + std::to_string(height) +
                           " -pix_fmt " + pixelFormat + " -f rawvideo " + shellQuoted(path)));
    return readFileBytes(path);
  }

  // The rows carry no padding, so the stride is width times bytesPerPixel: 320 * 2 = 640 bytes for
  // the 4:2:2 frame, 320 * 4 = 1280 for BGRA. The vector stays with the caller, which keeps it in
  // scope for as long as the buffer is used.
  static std::shared_ptr<PixelBuffer> packedBuffer(std::vector<std::uint8_t>& bytes, std::size_t width,
                                                   std::size_t height, FourCharCode format, std::size_t bytesPerPixel) {
    std::shared_ptr<PixelBuffer> buffer;
    EXPECT_EQ(PixelBuffer::createWithBytes(width, height, format, bytes.data(), width * bytesPerPixel, nullptr, &buffer),
              kCVReturnSuccess);
    return buffer;
  }

  testing_support::TemporaryDirectory directory_;
};

TEST_F(PixelTransferSessionTest, ConvertsAndScalesLikeSwscaleDoes) {
  std::vector<std::uint8_t> source = rawFrame("uyvy422");
  ASSERT_EQ(source.size(), kWidth * kHeight * 2);
  auto sourceBuffer = packedBuffer(source, kWidth, kHeight, kPixelFormat422YpCbCr8, 2);
  // The first case keeps 320x240 and so isolates the colour conversion; the second halves both
  // sides; the third enlarges by 2 across and 1.5 down, so a mix-up of the two ratios would show.
  struct Case {
    std::size_t width, height;
    PixelTransferScaling scaling;
    const char* flags;
  } cases[] = {
      {320, 240, PixelTransferScaling::Bilinear, "bilinear"},
      {160, 120, PixelTransferScaling::Bilinear, "bilinear"},
      {640, 360, PixelTransferScaling::Bicubic, "bicubic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.flags);
    const std::vector<std::uint8_t> expected = ffmpegConversion(c.flags, c.width, c.height, "bgra");
    ASSERT_EQ(expected.size(), c.width * c.height * 4);
    std::shared_ptr<PixelBuffer> destination;
    ASSERT_EQ(PixelBuffer::create(c.width, c.height, kPixelFormat32BGRA, {}, &destination), kCVReturnSuccess);
    PixelTransferSession session;
    session.setScaling(c.scaling);
    ASSERT_EQ(session.transferImage(*sourceBuffer, *destination), kCVReturnSuccess);
    int worst = 0;
    for (std::size_t y = 0; y < c.height; ++y) {
      // Destination rows are found through bytesPerRow, which may exceed width * 4, while ffmpeg's
      // rows follow one another without gaps.
      const std::uint8_t* row = destination->baseAddress() + y * destination->bytesPerRow();
      for (std::size_t x = 0; x < c.width * 4; ++x) {
        // Both bytes promote to int before the subtraction, so a negative difference survives
        // until abs. Alpha is compared along with the colours.
        worst = std::max(worst, std::abs(row[x] - expected[y * c.width * 4 + x]));
      }
    }
    // One level of rounding difference per channel is accepted; the worst byte decides, so a
    // single stray pixel fails the case.
    EXPECT_LE(worst, 1);
  }
}

TEST_F(PixelTransferSessionTest, PlanarFourTwoTwoRepacksExactly) {
  std::vector<std::uint8_t> planar = rawFrame("yuv422p");
  // ffmpeg's own repacking of the same planes.
  const auto packedPath = directory_ / "repacked.uyvy";
  ASSERT_TRUE(runCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p -s 320x240 -i " +
                         shellQuoted(directory_ / "frame.yuv422p") + " -pix_fmt uyvy422 -f rawvideo " +
                         shellQuoted(packedPath)));
  const std::vector<std::uint8_t> packed = readFileBytes(packedPath);
  ASSERT_EQ(packed.size(), kWidth * kHeight * 2);
  ASSERT_EQ(planar.size(), kWidth * kHeight * 2);
  // The three planes lie back to back in one vector. Luma takes 320 * 240 = 76800 bytes, the first
  // chroma plane starts there with 160 * 240 = 38400 bytes, and the second starts at 76800 * 3 / 2
  // = 115200, ending at 153600, the size asserted above. Chroma is halved across but keeps the
  // full height.
  std::vector<PixelBufferPlane> planes = {
      {planar.data(), kWidth, kWidth, kHeight},
      {planar.data() + kWidth * kHeight, kWidth / 2, kWidth / 2, kHeight},
      {planar.data() + kWidth * kHeight * 3 / 2, kWidth / 2, kWidth / 2, kHeight},
  };
  std::shared_ptr<PixelBuffer> source;
  ASSERT_EQ(PixelBuffer::createWithPlanarBytes(kWidth, kHeight, kPixelFormat422YpCbCr8Planar, planes, nullptr, &source),
            kCVReturnSuccess);
  std::shared_ptr<PixelBuffer> destination;
  ASSERT_EQ(PixelBuffer::create(kWidth, kHeight, kPixelFormat422YpCbCr8, {}, &destination), kCVReturnSuccess);
  PixelTransferSession session;
  ASSERT_EQ(session.transferImage(*source, *destination), kCVReturnSuccess);
  for (std::size_t y = 0; y < kHeight; ++y) {
    // Repacking only reorders samples, so equality is exact here, with no tolerance. Comparing 640
    // bytes a row leaves any padding out.
    ASSERT_EQ(std::memcmp(destination->baseAddress() + y * destination->bytesPerRow(), packed.data() + y * kWidth * 2,
                          kWidth * 2),
              0)
        << "row " << y;
  }
}

TEST_F(PixelTransferSessionTest, CropsTheSourceAndFillsOnlyTheCleanAperture) {
  std::vector<std::uint8_t> source = rawFrame("bgra");
  auto sourceBuffer = packedBuffer(source, kWidth, kHeight, kPixelFormat32BGRA, 4);
  std::shared_ptr<PixelBuffer> destination;
  ASSERT_EQ(PixelBuffer::create(100, 100, kPixelFormat32BGRA, {}, &destination), kCVReturnSuccess);
  // Paints the 100 pixels (400 bytes) of every row with 7, so that a write outside the aperture
  // can be noticed afterwards.
  for (std::size_t y = 0; y < 100; ++y) std::memset(destination->baseAddress() + y * destination->bytesPerRow(), 7, 400);
  PixelTransferSession session;
  session.setScaling(PixelTransferScaling::Point);
  session.setSourceCropRect(PixelRect{10, 20, 50, 40});
  session.setDestinationCleanAperture(PixelRect{30, 40, 50, 40});
  ASSERT_EQ(session.transferImage(*sourceBuffer, *destination), kCVReturnSuccess);
  // Same size: a straight copy of the crop into the aperture; the border untouched.
  for (std::size_t y = 0; y < 40; ++y) {
    // For y = 0 this compares destination row 40 from byte 120 with the source at pixel 20 * 320 +
    // 10 = 6410, byte 25640. Crop and aperture are both 50x40, so no resampling blurs the match.
    EXPECT_EQ(std::memcmp(destination->baseAddress() + (40 + y) * destination->bytesPerRow() + 30 * 4,
                          source.data() + ((20 + y) * kWidth + 10) * 4, 50 * 4),
              0)
        << "row " << y;
  }
  // The first and last bytes of the picture lie outside the aperture, which covers columns 30 to
  // 79 and rows 40 to 79.
  EXPECT_EQ(destination->baseAddress()[0], 7);
  EXPECT_EQ(destination->baseAddress()[99 * destination->bytesPerRow() + 399], 7);

  // The crop would end at column 300 + 50 = 350, past the 320 available; it is refused rather than
  // clamped.
  session.setSourceCropRect(PixelRect{300, 0, 50, 40});
  EXPECT_EQ(session.transferImage(*sourceBuffer, *destination), kCVReturnInvalidArgument);
  std::shared_ptr<PixelBuffer> rgb10;
  ASSERT_EQ(PixelBuffer::create(48, 2, kPixelFormat30RGB, {}, &rgb10), kCVReturnSuccess);
  // The out-of-range crop is still set and does not fit this 48x2 source either, so the expected
  // code also requires the format to be judged before the crop.
  EXPECT_EQ(session.transferImage(*rgb10, *destination), kCVReturnInvalidPixelFormat);
}

}  // namespace
}  // namespace platform::media
