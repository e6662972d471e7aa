// A picture far larger than any output in a media folder: its listing reads
// only its header (a TIFF's directory wherever it lies) and its thumbnail is decoded straight to the thumbnail's
// size, so neither costs memory in proportion to the picture; a thumbnail
// that runs past its time limit, or is no longer wanted, ends with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>

#include "node-standin/media/FolderScanner.h"
#include "node-standin/media/MediaProbe.h"
#include "node-standin/media/Thumbnailer.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/ImageSource.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/ResidentMemory.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/stills/StillPictures.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = 16000;  // a gigabyte of RGBA, inside the decoders' limits
constexpr std::size_t kMiB = std::size_t{1} << 20;

class LargePictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::makeQuadrantsPicture(picture_, kSide))
      GTEST_SKIP() << "python3 is needed to make the picture";
  }

  // Stands still: the decodes' time limits pass only when a case says so,
  // however slowly a busy machine or a sanitizer's build decodes.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  fs::path picture_ = folder_.path() / "poster.png";
};

TEST_F(LargePictureTest, ItsListingAndThumbnailTakeMemoryForTheThumbnailNotThePicture) {
  MediaProbe probe;
  const std::size_t probing = testing_support::peakResidentGrowth([&] { probe = probeMediaFile(picture_); });
  EXPECT_TRUE(probe.isValid()) << probe.problem;
  EXPECT_EQ(probe.width, kSide);
  EXPECT_EQ(probe.height, kSide);

  platform::Result<platform::Data> tiff = platform::Data{};
  const std::size_t thumbnailing = testing_support::peakResidentGrowth([&] { tiff = makeThumbnail(picture_, 0); });
  ASSERT_TRUE(tiff.ok()) << tiff.error().describe();
  if (testing_support::kResidentMemoryIsTheCodes) {
    EXPECT_LT(probing, 16 * kMiB);
    EXPECT_LT(thumbnailing, 64 * kMiB);
  }

  // 90 x 90 (the box's height), each quadrant its colour.
  auto source = platform::media::ImageSource::createWithData(tiff.value());
  ASSERT_TRUE(source.ok());
  auto image = (*source)->createImage();
  ASSERT_TRUE(image.ok()) << image.error().describe();
  const platform::media::PixelBuffer& thumbnail = **image;
  ASSERT_EQ(thumbnail.width(), 90u);
  ASSERT_EQ(thumbnail.height(), 90u);
  struct Quadrant {
    std::size_t x, y;
    std::uint8_t red, green, blue;
  };
  for (const Quadrant q : {Quadrant{20, 20, 255, 0, 0}, Quadrant{70, 20, 0, 255, 0}, Quadrant{20, 70, 0, 0, 255},
                           Quadrant{70, 70, 255, 255, 255}}) {
    const std::uint8_t* pixel = thumbnail.baseAddress() + q.y * thumbnail.bytesPerRow() + q.x * 4;
    EXPECT_NEAR(pixel[0], q.red, 2) << q.x << "," << q.y;
    EXPECT_NEAR(pixel[1], q.green, 2) << q.x << "," << q.y;
    EXPECT_NEAR(pixel[2], q.blue, 2) << q.x << "," << q.y;
  }
}

TEST_F(LargePictureTest, ATiffWhoseDirectoryFollowsItsPixelsIsListedFromItsDirectoryAlone) {
  // As libtiff writes it: strips of LZW, then the directory, megabytes in.
  const fs::path tiff = folder_.path() / "poster.tif";
  ASSERT_TRUE(testing_support::makeQuadrantsStill(tiff, kSide, kSide, {testing_support::StillKind::Format::Tiff}));
  ASSERT_GT(fs::file_size(tiff), 2 * kMiB);
  MediaProbe probe;
  const std::size_t probing = testing_support::peakResidentGrowth([&] { probe = probeMediaFile(tiff); });
  EXPECT_TRUE(probe.isValid()) << probe.problem;
  EXPECT_EQ(probe.width, kSide);
  EXPECT_EQ(probe.height, kSide);
  if (testing_support::kResidentMemoryIsTheCodes) {
    EXPECT_LT(probing, 16 * kMiB);
  }
}

TEST_F(LargePictureTest, AFolderOfTheLargestProgressiveJpegIsListedFromItsHeader) {
  if (!testing_support::kResidentMemoryIsTheCodes) GTEST_SKIP() << "a sanitizer's memory is not the listing's";
  // A photo's grain makes it tens of megabytes, as a camera's: reading it, let alone decoding
  // its coefficients (768 MiB), would show.
  constexpr int kLargest = 16384;
  const fs::path jpeg = folder_.path() / "photo.jpg";
  testing_support::StillKind photo{testing_support::StillKind::Format::Jpeg, true};
  photo.grain = true;
  ASSERT_TRUE(testing_support::makeQuadrantsStill(jpeg, kLargest, kLargest, photo));
  ASSERT_GT(fs::file_size(jpeg), 32 * kMiB);
  fs::remove(picture_);
  FolderScanner scanner(probeMediaFile);
  std::shared_ptr<const FolderListing> listing;
  const std::size_t listingMemory =
      testing_support::peakResidentGrowth([&] { listing = scanner.list(folder_.path(), "folder"); });
  ASSERT_EQ(listing->files.size(), 1u);
  const MediaProbe& probe = listing->files.front().probe;
  EXPECT_TRUE(probe.isValid()) << probe.problem;
  EXPECT_EQ(probe.width, kLargest);
  EXPECT_EQ(probe.height, kLargest);
  EXPECT_LT(listingMemory, 16 * kMiB);
}

TEST_F(LargePictureTest, AThumbnailPastItsTimeLimitOrNoLongerWantedEndsAtItsFirstRowsWithItsReason) {
  std::stop_source stopped;
  stopped.request_stop();  // its client left, or the node stops
  const struct {
    const char* name;
    std::chrono::seconds limit;
    std::stop_token stop;
    const char* reason;
  } cases[] = {
      {"a limit of nothing", std::chrono::seconds(0), {}, "took longer than 0 s"},
      {"a stop requested", kStillThumbnailTimeLimit, stopped.get_token(), "abandoned: no longer wanted"},
  };
  for (const auto& c : cases) {
    const auto refused = makeThumbnail(picture_, 0, {}, c.limit, c.stop);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_TRUE(refused.error().is(kThumbnailErrorDomain, ThumbnailErrorCode::DecodeFailed)) << c.name;
    EXPECT_NE(refused.error().localizedDescription.find(c.reason), std::string::npos)
        << c.name << ": " << refused.error().localizedDescription;
  }
}

}  // namespace
}  // namespace standin
