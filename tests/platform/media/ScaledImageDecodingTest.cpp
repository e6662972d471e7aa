#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <stop_token>
#include <thread>

#include "platform/media/ImageSource.h"
#include "platform/media/ScaledImageDecoding.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/ResidentMemory.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/stills/StillPictures.h"

namespace platform::media {
namespace {

namespace fs = std::filesystem;
using testing_support::StillKind;
using Format = StillKind::Format;

// Stills of four quadrants (red, green / blue, white), each decoded by its own
// path: PNG row by row (its last pass when interlaced and shown small), JPEG at
// a scaled size, BMP row by row, GIF whole.
class ScaledImageDecodingTest : public testing::Test {
 protected:
  // The quadrants `side` pixels a side, converted by ffmpeg with `encoding` into `name`.
  fs::path quadrants(int side, const std::string& name, const std::string& encoding = "") {
    const fs::path png = directory_ / ("quadrants" + std::to_string(side) + ".png");
    if (!fs::exists(png)) {
      EXPECT_TRUE(testing_support::makeQuadrantsPicture(png, side));
    }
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
    ImageSize shown{};
  };
  const std::size_t any = std::numeric_limits<std::size_t>::max();
  const auto oldestBmp = [&](const char* name, bool palette) {
    const fs::path file = directory_ / name;
    EXPECT_TRUE(testing_support::makeQuadrantsStill(file, 320, 320, {.format = Format::OldestBmp, .palette = palette}));
    return file;
  };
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
      {quadrants(320, "alpha.bmp", "-pix_fmt bgra"), {100, 100}, any, Enlarging::Never, {100, 100}, 1},
      {quadrants(320, "palette.bmp", "-pix_fmt pal8"), {100, 100}, any, Enlarging::Never, {100, 100}, 4},
      {oldestBmp("oldest.bmp", false), {100, 100}, any, Enlarging::Never, {100, 100}, 1},
      {oldestBmp("oldest-palette.bmp", true), {100, 100}, any, Enlarging::Never, {100, 100}, 1},
      {quadrants(320, "frame.gif"), {100, 100}, any, Enlarging::Never, {100, 100}, 4},
      {quadrants(320, "palette.tif", "-pix_fmt pal8"), {100, 100}, any, Enlarging::Never, {100, 100}, 4},
      {quadrants(320, "lossy.webp", "-c:v libwebp"), {100, 100}, any, Enlarging::Never, {100, 100}, 12},
      // Shown stretched: covered both ways, within the box, never enlarged.
      {quadrants(1280, "photo.jpg", "-q:v 2"), {4096, 4096}, any, Enlarging::Never, {480, 480}, 12, {480, 100}},
      {quadrants(640, ""), {160, 90}, any, Enlarging::Never, {90, 90}, 1, {300, 300}},
      {quadrants(64, ""), {4096, 4096}, any, Enlarging::Never, {64, 64}, 1, {200, 100}},
  };
  for (const Case& c : cases) {
    ScaledImageLimits limits;
    limits.box = c.box;
    limits.maxPixels = c.maxPixels;
    limits.enlarging = c.enlarging;
    limits.shown = c.shown;
    const auto decoded = decodeScaledImage(c.file, limits);
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error().describe();
    const PixelBuffer& picture = *decoded->picture;
    EXPECT_EQ(picture.pixelFormatType(), kPixelFormat32RGBA);
    EXPECT_EQ((ImageSize{picture.width(), picture.height()}), c.expected) << c.file;
    EXPECT_GT(decoded->fileSize.width, 0u);
    if (c.tolerance >= 0) expectQuadrants(picture, c.tolerance, c.file.filename().string());
    // From memory, as a transition's image or a cover is decoded: the same picture.
    const auto fromMemory = decodeScaledImage(testing_support::readFileBytes(c.file), limits);
    ASSERT_TRUE(fromMemory.ok()) << c.file << ": " << fromMemory.error().describe();
    const PixelBuffer& same = *fromMemory->picture;
    ASSERT_EQ((ImageSize{same.width(), same.height()}), c.expected) << c.file;
    for (std::size_t y = 0; y < same.height(); ++y) {
      ASSERT_EQ(std::memcmp(same.baseAddress() + y * same.bytesPerRow(),
                            picture.baseAddress() + y * picture.bytesPerRow(), same.width() * 4),
                0)
          << c.file << " row " << y;
    }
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
  const fs::path manyScans = directory_ / "many-scans.jpg";
  const fs::path pastLibjpeg = directory_ / "past-libjpeg.jpg";
  ASSERT_TRUE(testing_support::makeManyScanJpeg(manyScans, 64, 64, 600));
  {
    std::vector<std::uint8_t> bytes = testing_support::readFileBytes(png);
    std::ofstream(cutPng, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 200);
    std::ofstream(brokenJpeg, std::ios::binary) << "\xff\xd8\xff\xe0 not a header";
    std::ofstream(text) << "not a picture";
    // A frame of 65535 × 65535, past libjpeg's own bound of 65500 a side, and its scan's header.
    const char startOfFrame[] = "\xFF\xD8\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03"
                                "\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                                "\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00\xFF\xD9";
    std::ofstream(pastLibjpeg, std::ios::binary) << std::string(startOfFrame, sizeof startOfFrame - 1);
  }
  const fs::path damagedWebp = directory_ / "damaged-huge.webp";
  ASSERT_TRUE(testing_support::copyDamagedHugeWebp(damagedWebp));
  platform::ManualClock clock;  // stands still: a limit of nothing has passed at the first rows
  platform::ScopedClockOverride override(clock);
  struct Case {
    fs::path file;
    ImageSourceError error;
    const char* says;
    std::size_t budget = kStillDecodeMemoryBudget;
    Clock::Duration timeLimit = std::chrono::seconds(10);
  };
  const Case cases[] = {
      {directory_ / "missing.png", ImageSourceError::Unreadable, "cannot read"},
      {text, ImageSourceError::UnknownType, "not an image"},
      {cutPng, ImageSourceError::Damaged, "damaged public.png image"},
      {brokenJpeg, ImageSourceError::Damaged, "damaged public.jpeg image"},
      {pastLibjpeg, ImageSourceError::TooLarge, "public.jpeg image too large: 65535 × 65535 pixels"},
      // 2368 × 15256 pixels declared over 1,292 bytes: refused as its data runs out.
      {damagedWebp, ImageSourceError::Damaged, "damaged public.webp image"},
      // Counted before the decode starts: neither memory nor time is had for it.
      {manyScans, ImageSourceError::Damaged, "public.jpeg image refused: more than 500 scans", 1, {}},
      {quadrants(320, "plain.bmp"), ImageSourceError::TooLarge,
       "past the still decoding budget of 48 KiB", 48 * 1024},
      {quadrants(320, "frame.gif"), ImageSourceError::TooLarge,
       "(decoded whole) needs 877 KiB to decode, past the still decoding budget of 500 KiB",
       500 * 1024},
      {png, ImageSourceError::TooSlow, "public.png image took longer than 0 s", kStillDecodeMemoryBudget, {}},
      {jpeg, ImageSourceError::TooSlow, "public.jpeg image took longer than 0 s", kStillDecodeMemoryBudget, {}},
  };
  for (const Case& c : cases) {
    ScaledImageLimits limits;
    limits.box = {160, 90};
    StillDecodeMemory memory(c.budget);
    limits.memory = &memory;
    limits.timeLimit = c.timeLimit;
    // From its file, and from memory as a transition's image or a cover is decoded.
    std::vector<Result<ScaledImage>> roads;
    roads.push_back(decodeScaledImage(c.file, limits));
    if (fs::exists(c.file)) roads.push_back(decodeScaledImage(testing_support::readFileBytes(c.file), limits));
    for (const auto& decoded : roads) {
      ASSERT_FALSE(decoded.ok()) << c.file;
      EXPECT_TRUE(decoded.error().is(kImageSourceErrorDomain, c.error)) << c.file << ": " << decoded.error().describe();
      EXPECT_NE(decoded.error().localizedDescription.find(c.says), std::string::npos)
          << c.file << ": " << decoded.error().localizedDescription;
      EXPECT_EQ(memory.inUse(), 0u) << c.file;
    }
  }
}

// A JPEG whose data ends early, as a copy stopped halfway leaves it: shown as
// far as it goes, the rest grey, and said; a whole one says nothing.
TEST_F(ScaledImageDecodingTest, AJpegCutShortIsShownAsFarAsItsDataGoesAndSaysSo) {
  const fs::path baseline = quadrants(640, "baseline.jpg", "-q:v 2");
  const fs::path progressive = directory_ / "progressive.jpg";
  ASSERT_TRUE(testing_support::runCommand("jpegtran -progressive " + testing_support::shellQuoted(baseline) + " > " +
                                          testing_support::shellQuoted(progressive)));
  ScaledImageLimits limits;
  limits.box = {160, 160};
  for (const fs::path& file : {baseline, progressive}) {
    const auto whole = decodeScaledImage(file, limits);
    ASSERT_TRUE(whole.ok()) << file << ": " << whole.error().describe();
    EXPECT_EQ(whole->cutShort, "") << file;

    fs::resize_file(file, fs::file_size(file) * 6 / 10);
    const auto cut = decodeScaledImage(file, limits);
    ASSERT_TRUE(cut.ok()) << file << ": " << cut.error().describe();
    EXPECT_EQ(cut->cutShort, "public.jpeg image cut short: its data ends early, shown as far as it goes") << file;
    const PixelBuffer& picture = *cut->picture;
    ASSERT_EQ((ImageSize{picture.width(), picture.height()}), (ImageSize{160, 160}));
    // The top quadrant's red is there, at least roughly (a progressive picture's later scans lost).
    const std::uint8_t* topLeft = picture.baseAddress() + 40 * picture.bytesPerRow() + 40 * 4;
    EXPECT_GT(topLeft[0], 200) << file;
    EXPECT_LT(topLeft[1], 60) << file;
  }
  // The baseline one's lower rows, never in its data, are grey.
  const auto cut = decodeScaledImage(baseline, limits);
  const std::uint8_t* bottomRight = cut->picture->baseAddress() + 150 * cut->picture->bytesPerRow() + 150 * 4;
  EXPECT_NEAR(bottomRight[0], 128, 8);
  EXPECT_NEAR(bottomRight[2], 128, 8);
}

// Moves a second every time the test's thread reads it, and requests `stop` at
// its tenth read when given one: a decode's looks at its limits, counted. Reads
// on other threads (the process's background queues) neither move it nor count,
// or the tenth could fall inside the still memory's wait, whose lock the stop's
// wake-up takes.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(std::stop_source* stop = nullptr) : stop_(stop) {}
  TimePoint now() const override {
    if (std::this_thread::get_id() != owner_) return TimePoint{} + std::chrono::seconds(reads_.load());
    const int read = ++reads_;
    if (stop_ && read == 10) stop_->request_stop();
    return TimePoint{} + std::chrono::seconds(read);
  }
  WallTime wallNow() const override { return {}; }
  bool waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint,
                 const std::function<bool()>& ready) override {
    return ready();
  }
  std::uint64_t addAdvanceObserver(std::function<void()>) override { return 0; }
  void removeAdvanceObserver(std::uint64_t) override {}

 private:
  std::stop_source* stop_;
  const std::thread::id owner_ = std::this_thread::get_id();
  mutable std::atomic<int> reads_{0};
};

// Where no row is read between: a multi-scan JPEG's scans, all read before its
// first row, and an interlaced PNG's passes, read whole.
TEST_F(ScaledImageDecodingTest, ADecodeEndsWithinItsScansAndPassesWhenItsTimePassesOrItIsNoLongerWanted) {
  const fs::path manyScans = directory_ / "many-scans.jpg";
  ASSERT_TRUE(testing_support::makeManyScanJpeg(manyScans, 64, 64, 400));
  const fs::path interlaced = quadrants(256, "interlaced.png", "-flags +ildct");
  for (const fs::path& file : {manyScans, interlaced}) {
    for (const bool stopped : {false, true}) {
      std::stop_source stop;
      SteppingClock clock(stopped ? &stop : nullptr);
      platform::ScopedClockOverride override(clock);
      ScaledImageLimits limits;
      limits.timeLimit = std::chrono::seconds(20);
      limits.stop = stop.get_token();
      const auto decoded = decodeScaledImage(file, limits);
      ASSERT_FALSE(decoded.ok()) << file;
      EXPECT_TRUE(decoded.error().is(kImageSourceErrorDomain,
                                     stopped ? ImageSourceError::Abandoned : ImageSourceError::TooSlow))
          << file << ": " << decoded.error().describe();
      EXPECT_NE(decoded.error().localizedDescription.find(stopped ? "abandoned" : "took longer than 20 s"),
                std::string::npos)
          << decoded.error().localizedDescription;
    }
  }
}

// A 32-bit BMP without masks keeps its alpha in the fourth byte, unless every pixel's is 0.
TEST_F(ScaledImageDecodingTest, AThirtyTwoBitBmpKeepsItsAlphaUnlessEveryPixelsIsZero) {
  struct Pixel {
    std::size_t x, y;
    std::uint8_t rgba[4];
  };
  struct Case {
    const char* name;
    const char* alpha;  // of the red picture, as ffmpeg's geq
    std::vector<Pixel> expected;
  };
  const Case cases[] = {
      {"translucent.bmp", "127", {{3, 3, {127, 0, 0, 127}}}},
      {"none.bmp", "0", {{3, 3, {255, 0, 0, 255}}}},
      {"one-pixel.bmp", "255*eq(X,0)*eq(Y,0)", {{0, 0, {255, 0, 0, 255}}, {5, 5, {0, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    const fs::path file = directory_ / c.name;
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i \"color=c=red:s=8x8,format=bgra,"
                                            "geq=r=255:g=0:b=0:a='" + std::string(c.alpha) + "'\" -frames:v 1 " +
                                            testing_support::shellQuoted(file)));
    const auto decoded = decodeScaledImage(file, {});
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().describe();
    const PixelBuffer& picture = *decoded->picture;
    for (const Pixel& p : c.expected) {
      const std::uint8_t* pixel = picture.baseAddress() + p.y * picture.bytesPerRow() + p.x * 4;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(pixel[i], p.rgba[i]) << c.name << " at " << p.x << "," << p.y;
    }
  }
}

using testing_support::StillKind;
using Format = StillKind::Format;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Beside what a decode takes: the allocator's and the libraries' own.
constexpr std::size_t kSlack = 24 * kMiB;

// As the node's thumbnails ask (160 × 90, filled) and as an image item does (2^24 pixels, a 16384 texture).
ScaledImageLimits thumbnailLimits() {
  ScaledImageLimits limits;
  limits.box = {160, 90};
  limits.enlarging = Enlarging::ToFill;
  return limits;
}

ScaledImageLimits itemLimits() {
  ScaledImageLimits limits;
  limits.box = {16384, 16384};
  limits.maxPixels = std::size_t{1} << 24;
  return limits;
}

struct StillCase {
  const char* name;
  int width, height;
  StillKind kind;
  bool streams;                     // memory for the result, not the picture
  const char* converted = nullptr;  // ffmpeg's options making it of a square quadrants PNG instead
};

class StillTableTest : public testing::Test {
 protected:
  void expectEachGivesItsPictures(const std::vector<StillCase>& cases);

  // Stands still: the decodes' time limits never pass, however slowly a busy
  // machine or a sanitizer's build decodes.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory directory_;
};


const StillKind kProgressive420{Format::Jpeg, true, true};
const StillKind kProgressive444{Format::Jpeg, true, false};

// The stills, by kind: each kind's row a test program of its own, so they run side by side.
const std::vector<StillCase> kJpegStills = {
      {"progressive-420-12mp.jpg", 4000, 3000, kProgressive420, false},
      {"progressive-444-12mp.jpg", 4000, 3000, kProgressive444, false},
      {"progressive-420-24mp.jpg", 6000, 4000, kProgressive420, false},
      {"progressive-444-24mp.jpg", 6000, 4000, kProgressive444, false},
      {"progressive-420-37mp.jpg", 7500, 5000, kProgressive420, false},
      {"progressive-444-37mp.jpg", 7500, 5000, kProgressive444, false},
      {"progressive-444-64mp.jpg", 9248, 6936, kProgressive444, false},
      {"baseline-420-24mp.jpg", 6000, 4000, {Format::Jpeg}, true},
      {"cmyk.jpg", 3000, 2000, {Format::Jpeg, false, false, true}, true},
};
const std::vector<StillCase> kTiffStills = {
      {"strips-8-20mp.tif", 5000, 4000, {Format::Tiff}, true},
      {"strips-16-35mp.tif", 7000, 5000, {Format::Tiff, false, true, false, false, false, 16}, true},
      {"one-strip-8-20mp.tif", 5000, 4000, {Format::Tiff, false, true, false, false, true}, true},
      {"tiles-8-20mp.tif", 5000, 4000, {Format::Tiff, false, true, false, true}, true},
      {"tiles-16-35mp.tif", 7000, 5000, {Format::Tiff, false, true, false, true, false, 16}, true},
};
const std::vector<StillCase> kOtherStills = {
      {"lossy-24mp.webp", 6000, 4000, {Format::Webp}, true},
      {"lossless-24mp.webp", 6000, 4000, {Format::Webp, false, true, false, false, false, 8, true}, false},
      {"photo-16mp.bmp", 4000, 4000, {}, true, ""},
      {"oldest-header-12mp.bmp", 4000, 3000, {.format = Format::OldestBmp}, true},
      {"oldest-header-palette-4mp.bmp", 2000, 2000, {.format = Format::OldestBmp, .palette = true}, true},
      {"palette-4mp.gif", 2000, 2000, {}, false, ""},
};

void StillTableTest::expectEachGivesItsPictures(const std::vector<StillCase>& cases) {
  for (StillCase c : cases) {
    // Memory says little under a sanitizer (it is not checked there), and every pixel costs it many times
    // more: the same stills at a quarter of their pixels.
    if (!testing_support::kResidentMemoryIsTheCodes) {
      c.width /= 2;
      c.height /= 2;
    }
    const fs::path file = directory_.path() / c.name;
    if (c.converted) {
      const fs::path png = directory_.path() / ("quadrants" + std::to_string(c.width) + ".png");
      ASSERT_TRUE(testing_support::makeQuadrantsPicture(png, c.width));
      ASSERT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -y -i " + testing_support::shellQuoted(png) + " " +
                                                    c.converted + " -f image2",
                                                file));
    } else {
      ASSERT_TRUE(testing_support::makeQuadrantsStill(file, c.width, c.height, c.kind)) << c.name;
    }
    for (const bool thumbnail : {true, false}) {
      StillDecodeMemory memory(kStillDecodeMemoryBudget);
      ScaledImageLimits limits = thumbnail ? thumbnailLimits() : itemLimits();
      limits.memory = &memory;
      Result<ScaledImage> decoded = Error("", 0, "not decoded");
      const std::size_t growth =
          testing_support::peakResidentGrowth([&] { decoded = decodeScaledImage(file, limits); });
      const std::string name = std::string(c.name) + (thumbnail ? " as a thumbnail" : " in an item");
      ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().describe();
      const ImageSize expected = limits.fit({static_cast<std::size_t>(c.width), static_cast<std::size_t>(c.height)});
      EXPECT_EQ((ImageSize{decoded->picture->width(), decoded->picture->height()}), expected) << name;
      EXPECT_EQ(decoded->fileSize, (ImageSize{static_cast<std::size_t>(c.width), static_cast<std::size_t>(c.height)}));
      expectQuadrants(*decoded->picture, c.kind.format == Format::Tiff ? 1 : 12, name);
      EXPECT_EQ(memory.inUse(), 0u) << name;
      if (testing_support::kResidentMemoryIsTheCodes) {
        EXPECT_LE(growth, memory.peak() + kSlack) << name << ": took " << memory.peak() / kMiB << " MiB";
        const std::size_t result = expected.width * expected.height * 4;
        if (c.streams) {
          EXPECT_LE(growth, 2 * result + kSlack) << name;
        }
      }
    }
  }
}

TEST_F(StillTableTest, EveryJpegGivesItsThumbnailAndItsItemPictureWithinTheMemoryItTakes) {
  expectEachGivesItsPictures(kJpegStills);
}

TEST_F(StillTableTest, EveryTiffGivesItsThumbnailAndItsItemPictureWithinTheMemoryItTakes) {
  expectEachGivesItsPictures(kTiffStills);
}

TEST_F(StillTableTest, EveryWebpBmpAndGifGivesItsThumbnailAndItsItemPictureWithinTheMemoryItTakes) {
  expectEachGivesItsPictures(kOtherStills);
}

TEST_F(StillTableTest, AnInterlacedPictureShownTallerThanItsLastPassKeepsEveryRow) {
  // Alternating black and white rows: the last pass alone holds only the white ones.
  const fs::path plain = directory_.path() / "rows.png";
  const fs::path interlaced = directory_.path() / "rows-interlaced.png";
  const std::string rows = "-f lavfi -i \"color=c=black:s=1920x1080,format=rgb24,geq=r='255*mod(Y,2)':g='255*mod(Y,2)':"
                           "b='255*mod(Y,2)'\" -frames:v 1";
  ASSERT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -y " + rows + " -f image2", plain));
  ASSERT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -y " + rows + " -flags +ildct -f image2", interlaced));
  const auto expected = decodeScaledImage(plain, itemLimits());
  const auto decoded = decodeScaledImage(interlaced, itemLimits());
  ASSERT_TRUE(expected.ok()) << expected.error().describe();
  ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
  const PixelBuffer& want = *expected->picture;
  const PixelBuffer& got = *decoded->picture;
  ASSERT_EQ(got.width(), 1920u);
  ASSERT_EQ(got.height(), 1080u);
  for (std::size_t y = 0; y < 1080; ++y) {
    ASSERT_EQ(want.baseAddress()[y * want.bytesPerRow()], y % 2 ? 255 : 0) << "row " << y;
    const std::uint8_t* row = got.baseAddress() + y * got.bytesPerRow();
    ASSERT_EQ(std::memcmp(row, want.baseAddress() + y * want.bytesPerRow(), 1920 * 4), 0) << "row " << y;
  }
  // As a thumbnail, no taller than the last pass, it is read from that pass alone: the white rows.
  const auto thumbnail = decodeScaledImage(interlaced, thumbnailLimits());
  ASSERT_TRUE(thumbnail.ok()) << thumbnail.error().describe();
  ASSERT_EQ(thumbnail->picture->height(), 90u);
  EXPECT_EQ(thumbnail->picture->baseAddress()[45 * thumbnail->picture->bytesPerRow() + 80 * 4], 255);
}

}  // namespace
}  // namespace platform::media
