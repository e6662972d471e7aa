// The image sequence item on a folder of ffmpeg-drawn pictures: which files
// form the sequence and in which order, which picture each time shows, and
// what broken or repeated files do.
#include <gtest/gtest.h>

#include <fstream>

#include <pugixml.hpp>

#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/items/media/ImageSequenceDecoding.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/Texture.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

namespace fs = std::filesystem;

class ImageSequenceProjectAt25 : public testing::FakeProject {
 public:
  std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode() const override { return mode_; }
  std::shared_ptr<const pluginframework::CVNDisplayMode> mode_ = std::make_shared<pluginframework::CVNDisplayMode>(
      "1080p25", 1, 25, 1920, 1080, pluginframework::FieldDominance::Progressive);
};

void drainSequenceLoads() { ASSERT_TRUE(ImageItemLoading::shared().waitUntilIdle(std::chrono::seconds(60))); }

class ImageSequenceItemTest : public ::testing::Test {
 protected:
  // shot_0000.png … shot_<count-1>.png, 8 × 8, drawn in one ffmpeg run.
  void drawShots(int count) {
    ASSERT_TRUE(testing_support::runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc=s=8x8:r=1:d=" + std::to_string(count) + " -start_number 0 " +
        testing_support::shellQuoted(folder_.path() / "shot_%04d.png")));
  }
  std::shared_ptr<CVNCGImageSequenceItem> sequenceAt(const std::string& name) {
    auto item = CVNCGItem::createWithFrame<CVNCGImageSequenceItem>({{0, 0}, {8, 8}});
    item->setProject(&project_);
    item->setURL(folder_.path() / name);
    drainSequenceLoads();
    return item;
  }
  static std::vector<std::string> names(const std::vector<fs::path>& urls) {
    std::vector<std::string> result;
    for (const auto& url : urls) result.push_back(url.stem().string());
    return result;
  }

  testing::ScopedItemDefaults defaults_;
  testing_support::TemporaryDirectory folder_;
  ImageSequenceProjectAt25 project_;
};

TEST_F(ImageSequenceItemTest, TheWholeRunOfTrailingDigitsIsTheEndNumber) {
  struct Case {
    const char* name;
    const char* base;
    std::uint64_t number;
  };
  for (const Case c : {Case{"shot_0003.png", "shot_", 3}, Case{"shot_0012.png", "shot_", 12},
                       Case{"intro.png", "intro", 0}, Case{"2024.png", "", 2024},
                       Case{"x99999999999999999999999.png", "x", 9999999999999999999u}}) {
    std::uint64_t number = 7;
    EXPECT_EQ(CVNCGImageSequenceItem::fileNameByDeletingEndNumber(c.name, &number), c.base) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
  }
}

TEST_F(ImageSequenceItemTest, SiblingsAreCollectedInNumericOrderWithoutFoldersHiddenOrOtherFiles) {
  drawShots(13);
  fs::create_directory(folder_.path() / "shot_0013.png");
  std::ofstream(folder_.path() / "shot_0020.txt") << "not a picture";
  std::ofstream(folder_.path() / ".shot_0021.png") << "hidden";
  fs::copy_file(folder_.path() / "shot_0001.png", folder_.path() / "take_0001.png");

  const auto urls = CVNCGImageSequenceItem::urlsForImageSequenceWithFileURL(folder_.path() / "shot_0003.png");
  std::vector<std::string> expected;
  for (int i = 0; i <= 12; ++i) expected.push_back("shot_" + std::string(i < 10 ? "000" : "00") + std::to_string(i));
  EXPECT_EQ(names(urls), expected);
  EXPECT_TRUE(CVNCGImageSequenceItem::urlsForImageSequenceWithFileURL(folder_.path() / "shot_0013.png").empty());
}

TEST_F(ImageSequenceItemTest, EachPictureShowsForItsFramesThenLoopsOrHoldsTheLast) {
  drawShots(10);
  auto item = sequenceAt("shot_0000.png");
  ASSERT_EQ(item->textureCount(), 10u);
  item->setFramesPerImage(5);
  item->setBeginTime(0);
  struct Case {
    double time;
    bool loop;
    std::uint64_t index;
  };
  for (const Case c : {Case{0.0, true, 0}, Case{0.19, true, 0}, Case{0.2, true, 1}, Case{0.96, true, 4},
                       Case{2.0, true, 0}, Case{2.2, true, 1}, Case{2.0, false, 9}, Case{7.5, false, 9}}) {
    SCOPED_TRACE(::testing::Message() << c.time << (c.loop ? " looping" : ""));
    item->setLoop(c.loop);
    item->prepareForTime(c.time);
    EXPECT_EQ(item->currentIndex(), c.index);
  }
  EXPECT_DOUBLE_EQ(item->loopDuration(), 2.0);
  item->setFramesPerImage(0);
  EXPECT_EQ(item->framesPerImage(), 1u);
}

// A broken file closes up and leaves its reason; a JPEG cut short stays, as far as its data goes, and is said.
TEST_F(ImageSequenceItemTest, ABrokenFileClosesUpAndLeavesItsReasonAndOneCutShortIsKeptAndSaid) {
  drawShots(4);
  std::ofstream(folder_.path() / "shot_0002.png", std::ios::trunc) << "not a png";
  const fs::path cut = folder_.path() / "shot_0004.jpg";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=64x64 -frames:v 1 " +
                                          testing_support::shellQuoted(cut)));
  fs::resize_file(cut, fs::file_size(cut) * 3 / 4);
  auto item = sequenceAt("shot_0000.png");
  EXPECT_EQ(item->imageCount(), 5u);
  EXPECT_EQ(item->textureCount(), 4u);
  ASSERT_EQ(item->errors().size(), 2u);
  EXPECT_NE(item->errors()[0].find("shot_0002.png"), std::string::npos);
  EXPECT_EQ(item->errors()[1],
            "shot_0004.jpg: public.jpeg image cut short: its data ends early, shown as far as it goes");
}

// Decoded side by side, the pictures still come back in sequence order (told
// apart by their widths), a broken file closes up, and the limits cut the
// sequence where decoding it in order would.
TEST_F(ImageSequenceItemTest, PicturesDecodedSideBySideKeepTheirOrderAndTheLimits) {
  std::vector<fs::path> urls;
  for (int i = 0; i < 6; ++i) {
    urls.push_back(folder_.path() / ("shot_000" + std::to_string(i) + ".png"));
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=" + std::to_string(2 * i + 2) +
                                            "x4 -frames:v 1 " + testing_support::shellQuoted(urls.back())));
  }
  std::ofstream(urls[1], std::ios::trunc) << "not a png";
  const auto widths = [](const DecodedImageSequence& sequence) {
    std::vector<std::size_t> result;
    for (const auto& image : sequence.pictures) result.push_back(image.picture->width());
    return result;
  };
  const DecodedImageSequence whole = decodeImageSequence(urls, {100, 1 << 20});
  ASSERT_EQ(widths(whole), (std::vector<std::size_t>{2, 6, 8, 10, 12}));
  ASSERT_EQ(whole.failures.size(), 1u);
  EXPECT_EQ(whole.failures[0].rfind("shot_0001.png: ", 0), 0u) << whole.failures[0];
  std::size_t firstThreeBytes = 0;
  for (int i = 0; i < 3; ++i) {
    firstThreeBytes += whole.pictures[i].picture->bytesPerRow() * whole.pictures[i].picture->height();
  }

  struct Case {
    ImageSequenceLimits limits;
    std::vector<std::size_t> widths;
    const char* stop;  // the reason after the broken file's; empty: none
  };
  for (const Case& c : {Case{{3, 1 << 20}, {2, 6, 8}, "The sequence stops at 3 pictures"},
                        Case{{5, 1 << 20}, {2, 6, 8, 10, 12}, ""},
                        Case{{100, firstThreeBytes}, {2, 6, 8},
                             "The sequence stops at shot_0004.png: its pictures exceed "}}) {
    SCOPED_TRACE(::testing::Message() << c.limits.maxPictures << " pictures, " << c.limits.maxBytes << " bytes");
    const DecodedImageSequence cut = decodeImageSequence(urls, c.limits);
    EXPECT_EQ(widths(cut), c.widths);
    ASSERT_EQ(cut.failures.size(), std::string(c.stop).empty() ? 1u : 2u);
    if (cut.failures.size() == 2) {
      EXPECT_EQ(cut.failures[1].rfind(c.stop, 0), 0u) << cut.failures[1];
    }
  }

  // No longer wanted: no picture is decoded.
  std::stop_source abandoned;
  abandoned.request_stop();
  ImageSequenceLimits unwanted{100, 1 << 20};
  unwanted.picture.stop = abandoned.get_token();
  const DecodedImageSequence none = decodeImageSequence(urls, unwanted);
  EXPECT_TRUE(none.pictures.empty());
  EXPECT_TRUE(none.failures.empty());
}

// A sequence costs what is shown of it, as a still does: its pictures are held
// at the item's size, its own size stays its files', and a frame that grows
// has them decoded again, larger, while one that shrinks keeps them.
TEST_F(ImageSequenceItemTest, PicturesAreHeldAtTheSizeTheyAreDrawnAtAndDecodedAgainWhenThatGrows) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=640x480:r=1:d=3 -start_number 0 " +
                                          testing_support::shellQuoted(folder_.path() / "shot_%04d.png")));
  auto item = CVNCGItem::createWithFrame<CVNCGImageSequenceItem>({{0, 0}, {64, 48}});
  item->renderer().setDevice(device);
  item->setProject(&project_);
  using Held = std::pair<std::size_t, std::size_t>;
  const auto held = [&] {
    item->prepareForTime(0);  // uploads them
    const auto texture = item->renderer().texture();
    return texture ? Held{texture->width(), texture->height()} : Held{};
  };
  item->setURL(folder_.path() / "shot_0000.png");
  drainSequenceLoads();
  EXPECT_EQ(held(), (Held{64, 48}));
  EXPECT_EQ(item->naturalSize(), (foundation::Size{640, 480}));

  struct Step {
    const char* what;
    foundation::Size frame;
    Held expected;
  };
  for (const Step& step : {Step{"grown", {320, 240}, {320, 240}}, Step{"smaller again", {32, 24}, {320, 240}},
                           Step{"larger than the files", {1280, 960}, {640, 480}}}) {
    item->setFrame({{0, 0}, step.frame});
    drainSequenceLoads();
    EXPECT_EQ(held(), step.expected) << step.what;
    EXPECT_EQ(item->textureCount(), 3u) << step.what;
    EXPECT_TRUE(item->shouldRender()) << step.what;
  }
}

TEST_F(ImageSequenceItemTest, TheSameFileTwiceLoadsOnce) {
  drawShots(3);
  auto item = sequenceAt("shot_0001.png");
  ASSERT_EQ(item->imageCount(), 3u);
  fs::remove(folder_.path() / "shot_0002.png");
  item->setURL(folder_.path() / "shot_0001.png");
  drainSequenceLoads();
  EXPECT_EQ(item->imageCount(), 3u);
  EXPECT_EQ(item->textureCount(), 3u);
}

TEST_F(ImageSequenceItemTest, LoopAndFramesPerImageSurviveTheProjectFile) {
  drawShots(2);
  auto item = sequenceAt("shot_0000.png");
  item->setLoop(false);
  item->setFramesPerImage(5);
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("imageSequence");
  item->writeXMLChildren(element);
  EXPECT_STREQ(element.child("framesPerImage").text().get(), "5");
  auto read = CVNCGItem::createWithXMLElement<CVNCGImageSequenceItem>(element, &project_);
  ASSERT_TRUE(read);
  drainSequenceLoads();
  EXPECT_FALSE((*read)->loop());
  EXPECT_EQ((*read)->framesPerImage(), 5u);
  EXPECT_EQ((*read)->imageCount(), 2u);
  EXPECT_EQ((*read)->CGItemTypeKey(), "imageSequence");
}

}  // namespace
}  // namespace graphics::items
