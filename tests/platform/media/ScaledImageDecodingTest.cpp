#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/ImageSource.h"
#include "platform/media/ScaledImageDecoding.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform::media {
namespace {

namespace fs = std::filesystem;

// Stills of four quadrants (red, green / blue, white), each decoded by its own
// path: PNG row by row (its last pass when interlaced and large), JPEG at a
// scaled size, BMP whole.
class ScaledImageDecodingTest : public testing::Test {
 protected:
  // The quadrants `side` pixels a side, converted by ffmpeg with `encoding` into `name`.
  fs::path quadrants(int side, const std::string& name, const std::string& encoding = "") {
    const fs::path png = directory_ / ("quadrants" + std::to_string(side) + ".png");
    if (!fs::exists(png)) EXPECT_TRUE(testing_support::makeQuadrantsPicture(png, side));
    if (name.empty()) return png;
    const fs::path converted = directory_ / name;
    EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -i " + testing_support::shellQuoted(png) + " " +
                                            encoding + " " + testing_support::shellQuoted(converted)));
    return converted;
  }

  testing_support::TemporaryDirectory directory_;
};

void expectQuadrants(const PixelBuffer& picture, int tolerance, const std::string& name) {
  struct Quadrant {
    double x, y;
    int red, green, blue;
  };
  for (const Quadrant q : {Quadrant{0.25, 0.25, 255, 0, 0}, Quadrant{0.75, 0.25, 0, 255, 0},
                           Quadrant{0.25, 0.75, 0, 0, 255}, Quadrant{0.75, 0.75, 255, 255, 255}}) {
    const auto x = static_cast<std::size_t>(q.x * picture.width());
    const auto y = static_cast<std::size_t>(q.y * picture.height());
    const std::uint8_t* pixel = picture.baseAddress() + y * picture.bytesPerRow() + x * 4;
    EXPECT_NEAR(pixel[0], q.red, tolerance) << name << " at " << x << "," << y;
    EXPECT_NEAR(pixel[1], q.green, tolerance) << name << " at " << x << "," << y;
    EXPECT_NEAR(pixel[2], q.blue, tolerance) << name << " at " << x << "," << y;
    EXPECT_EQ(pixel[3], 255) << name;
  }
}

TEST_F(ScaledImageDecodingTest, EachPathGivesThePictureAtTheSizeAsked) {
  struct Case {
    fs::path file;
    ImageSize box;
    std::size_t maxPixels;
    Enlarging enlarging;
    ImageSize expected;
    int tolerance;  // JPEG's loss
  };
  const std::size_t any = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {quadrants(640, ""), {160, 90}, any, Enlarging::Never, {90, 90}, 1},
      {quadrants(640, ""), {4096, 4096}, 160 * 160, Enlarging::Never, {160, 160}, 1},
      {quadrants(64, ""), {160, 90}, any, Enlarging::Never, {64, 64}, 1},
      {quadrants(64, ""), {160, 90}, any, Enlarging::ToFill, {90, 90}, 1},
      {quadrants(2048, "interlaced.png", "-flags +ildct"), {256, 256}, any, Enlarging::Never, {256, 256}, 1},
      {quadrants(64, "small-interlaced.png", "-flags +ildct"), {32, 32}, any, Enlarging::Never, {32, 32}, 1},
      {quadrants(1280, "photo.jpg", "-q:v 2"), {160, 90}, any, Enlarging::Never, {90, 90}, 12},
      {quadrants(1280, "photo-gray.jpg", "-q:v 2 -pix_fmt gray"), {100, 100}, any, Enlarging::Never, {100, 100}, -1},
      {quadrants(320, "plain.bmp"), {100, 100}, any, Enlarging::Never, {100, 100}, 1},
  };
  for (const Case& c : cases) {
    ScaledImageLimits limits;
    limits.box = c.box;
    limits.maxPixels = c.maxPixels;
    limits.enlarging = c.enlarging;
    const auto decoded = decodeScaledImage(c.file, limits);
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error().describe();
    const PixelBuffer& picture = *decoded->picture;
    EXPECT_EQ(picture.pixelFormatType(), kPixelFormat32RGBA);
    EXPECT_EQ((ImageSize{picture.width(), picture.height()}), c.expected) << c.file;
    EXPECT_GT(decoded->fileSize.width, 0u);
    if (c.tolerance >= 0) expectQuadrants(picture, c.tolerance, c.file.filename().string());
  }
}

TEST_F(ScaledImageDecodingTest, TransparentPixelsArePremultipliedBeforeTheyAreScaled) {
  // A half of red at half opacity beside one of fully transparent green: the
  // mean is red alone, at a quarter of its value and opacity.
  const fs::path file = directory_ / "alpha.png";
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -y -f lavfi -i \"color=c=red:s=64x64,format=rgba,geq=r='255*lt(X,32)':g='255*gte(X,32)':b=0:"
      "a='128*lt(X,32)'\" -frames:v 1 " +
      testing_support::shellQuoted(file)));
  ScaledImageLimits limits;
  limits.box = {1, 1};
  const auto decoded = decodeScaledImage(file, limits);
  ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
  const std::uint8_t* pixel = decoded->picture->baseAddress();
  EXPECT_NEAR(pixel[0], 64, 2);
  EXPECT_NEAR(pixel[1], 0, 2);
  EXPECT_NEAR(pixel[3], 64, 2);
}

TEST_F(ScaledImageDecodingTest, UnreadableDamagedTooLargeAndTooSlowPicturesAreRefusedWithTheirReason) {
  const fs::path png = quadrants(640, "");
  const fs::path jpeg = quadrants(640, "photo.jpg");
  const fs::path cutPng = directory_ / "cut.png";
  const fs::path brokenJpeg = directory_ / "broken.jpg";
  const fs::path text = directory_ / "notes.txt";
  {
    std::vector<std::uint8_t> bytes = testing_support::readFileBytes(png);
    std::ofstream(cutPng, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 200);
    std::ofstream(brokenJpeg, std::ios::binary) << "\xff\xd8\xff\xe0 not a header";
    std::ofstream(text) << "not a picture";
  }
  platform::ManualClock clock;  // stands still: a limit of nothing has passed at the first rows
  platform::ScopedClockOverride override(clock);
  struct Case {
    fs::path file;
    ImageSourceError error;
    const char* says;
    std::size_t maxWholeDecodePixels = std::size_t{1} << 24;
    Clock::Duration timeLimit = std::chrono::seconds(10);
  };
  const Case cases[] = {
      {directory_ / "missing.png", ImageSourceError::Unreadable, "cannot read"},
      {text, ImageSourceError::UnknownType, "not an image"},
      {cutPng, ImageSourceError::Damaged, "damaged public.png image"},
      {brokenJpeg, ImageSourceError::Damaged, "damaged public.jpeg image"},
      {quadrants(320, "plain.bmp"), ImageSourceError::TooLarge, "too large to decode whole: 320 × 320", 320 * 319},
      {png, ImageSourceError::TooSlow, "public.png image took longer than 0 s", std::size_t{1} << 24, {}},
      {jpeg, ImageSourceError::TooSlow, "public.jpeg image took longer than 0 s", std::size_t{1} << 24, {}},
  };
  for (const Case& c : cases) {
    ScaledImageLimits limits;
    limits.box = {160, 90};
    limits.maxWholeDecodePixels = c.maxWholeDecodePixels;
    limits.timeLimit = c.timeLimit;
    const auto decoded = decodeScaledImage(c.file, limits);
    ASSERT_FALSE(decoded.ok()) << c.file;
    EXPECT_TRUE(decoded.error().is(kImageSourceErrorDomain, c.error)) << c.file << ": " << decoded.error().describe();
    EXPECT_NE(decoded.error().localizedDescription.find(c.says), std::string::npos)
        << c.file << ": " << decoded.error().localizedDescription;
  }
}

}  // namespace
}  // namespace platform::media
