// The image sequence item on a folder of ffmpeg-drawn pictures: which files
// form the sequence and in which order, which picture each time shows, what
// broken or repeated files do, and how a clip's sequence is made ready for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include <pugixml.hpp>

#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/items/media/ImageSequenceDecoding.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/gpu/Texture.h"
#include "platform/media/StillDecodeMemory.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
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
  // <name>_0000.png … of `count` pictures of `size` ("WxH") in `colour`; the first file's path.
  fs::path drawSequence(const std::string& name, const std::string& size, int count, const std::string& colour) {
    EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":s=" + size +
                                            ":r=1:d=" + std::to_string(count) + " -start_number 0 " +
                                            testing_support::shellQuoted(folder_.path() / (name + "_%04d.png"))));
    return folder_.path() / (name + "_0000.png");
  }
  // An item of `frame` on the device, showing a sequence of its own.
  std::shared_ptr<CVNCGImageSequenceItem> itemOnDevice(const std::shared_ptr<platform::gpu::Device>& device,
                                                       foundation::Size frame) {
    auto item = CVNCGItem::createWithFrame<CVNCGImageSequenceItem>({{0, 0}, frame});
    item->renderer().setDevice(device);
    item->setProject(&project_);
    item->setBeginTime(0);
    item->setURL(drawSequence("own", "10x10", 2, "white"));
    drainSequenceLoads();
    return item;
  }
  // The picture drawn at `time`: uploaded and picked as a field does.
  static std::size_t widthDrawnAt(CVNCGImageSequenceItem& item, double time) {
    item.prepareForTime(time);
    const auto texture = item.renderer().texture();
    return texture ? texture->width() : 0;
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
// has them decoded again, larger, while one that shrinks keeps them. Decoded,
// it is ready for playback: its project starting waits for nothing more.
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
  EXPECT_TRUE(item->isReadyForPlayback()) << "a project starting would wait for it";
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

// The engine takes clips seconds ahead: each clip's sequence is decoded when it is taken, while the one on air
// stays, and is on air from the clip's first field, nothing left out. Clips naming files of one sequence
// share its decode; a clip given nothing is never ready.
TEST_F(ImageSequenceItemTest, EachClipsSequenceIsReadyBeforeItStartsAndOnAirFromItsFirstField) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto item = itemOnDevice(device, {100, 100});
  const fs::path red = drawSequence("red", "24x12", 3, "red");
  const fs::path blue = drawSequence("blue", "40x20", 2, "blue");
  struct Clip {
    const char* id;
    fs::path file;
    std::size_t width;
    std::size_t pictures;
  };
  const std::vector<Clip> clips = {{"1", red, 24, 3},
                                   {"2", folder_.path() / "blue_0001.png", 40, 2},
                                   {"3", folder_.path() / "red_0002.png", 24, 3}};
  for (const Clip& clip : clips) item->prepareFileForClip(clip.id, clip.file);
  EXPECT_FALSE(item->isFileReadyForClip("4")) << "a clip given nothing";
  drainSequenceLoads();
  EXPECT_EQ(widthDrawnAt(*item, 0), 10u) << "what is on air changed while the clips' sequences were made ready";
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.id);
    EXPECT_TRUE(item->isFileReadyForClip(clip.id));
    item->setFileURLForClip(clip.id, clip.file);
    EXPECT_TRUE(item->shouldRender()) << "left out on the clip's first field";
    EXPECT_EQ(item->textureCount(), clip.pictures);
    EXPECT_EQ(widthDrawnAt(*item, 0), clip.width);
    EXPECT_EQ(item->currentIndex(), 0u);
  }
  EXPECT_FALSE(item->hasErrors()) << item->errorDescription().value_or("");
}

// A clip that leaves (skipped, removed) lets go of its sequence at once, and the decode no one holds any
// more ends: here it waits for decoding memory held elsewhere, its time standing still, until stopped.
TEST_F(ImageSequenceItemTest, AClipThatLeavesLetsGoAndItsDecodeStops) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto item = itemOnDevice(device, {100, 100});
  const fs::path red = drawSequence("red", "24x12", 3, "red");
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  const auto held = platform::media::StillDecodeMemory::shared().take(platform::media::kStillDecodeMemoryBudget,
                                                                     "held", std::chrono::seconds(0));
  ASSERT_TRUE(held.ok());
  item->prepareFileForClip("A", red);
  EXPECT_FALSE(item->isFileReadyForClip("A"));
  item->releaseFileForClip("A");
  EXPECT_FALSE(item->isFileReadyForClip("A")) << "a clip that left";
  EXPECT_TRUE(testing_support::waitForCondition(
      [] { return ImageItemLoading::shared().waitUntilIdle(std::chrono::seconds(0)); }, "the decode let go to end"));
}

// Counts the item's reads of its sequences' dates: each lists the folder and reads the date of every file.
class DateCountingSequenceItem : public CVNCGImageSequenceItem {
 public:
  explicit DateCountingSequenceItem(ConstructionKey key) : CVNCGImageSequenceItem(key) {}
  mutable std::atomic<int> dateReads{0};

 protected:
  fs::file_time_type preparedDate(const fs::path& firstURL) const override {
    ++dateReads;
    return CVNCGImageSequenceItem::preparedDate(firstURL);
  }
};

// The engine asks a waiting clip's readiness every field under its lock: the question reads nothing from the
// disk, even with the sequence's folder gone. A file rewritten after the sequence was made ready is found when
// the clip is edited, and one rewritten before its decode ended is found there, on the loading thread: either
// way the clip shows the new pictures from its first field.
TEST_F(ImageSequenceItemTest, ReadinessReadsNoFileAndARewrittenSequenceIsMadeReadyAgainByAnEditOrItsDecode) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto item = CVNCGItem::createWithFrame<DateCountingSequenceItem>({{0, 0}, {100, 100}});
  item->renderer().setDevice(device);
  item->setProject(&project_);
  item->setBeginTime(0);
  item->setURL(drawSequence("own", "10x10", 2, "white"));
  const fs::path red = drawSequence("red", "24x12", 2, "red");
  const fs::path blue = drawSequence("blue", "24x12", 2, "blue");
  // The second picture of a sequence drawn again, `size` wide, with a newer date.
  const auto rewrite = [&](const std::string& name, const std::string& size) {
    const fs::path second = folder_.path() / (name + "_0001.png");
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=green:s=" + size +
                                            " -frames:v 1 " + testing_support::shellQuoted(second)));
    fs::last_write_time(second, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  };
  item->prepareFileForClip("A", red);
  drainSequenceLoads();
  item->dateReads = 0;
  const fs::path away = folder_.path().parent_path() / (folder_.path().filename().string() + "-away");
  fs::rename(folder_.path(), away);
  for (int field = 0; field < 50; ++field) ASSERT_TRUE(item->isFileReadyForClip("A")) << "field " << field;
  EXPECT_EQ(item->dateReads, 0) << "the readiness question read the sequence's files";
  fs::rename(away, folder_.path());

  ASSERT_NO_FATAL_FAILURE(rewrite("red", "30x16"));
  EXPECT_TRUE(item->isFileReadyForClip("A")) << "as it was made ready, until the clip is edited";
  // The edit finds it rewritten and has it decoded anew.
  item->prepareFileForClip("A", red);
  drainSequenceLoads();
  EXPECT_TRUE(item->isFileReadyForClip("A"));
  item->setFileURLForClip("A", red);
  EXPECT_TRUE(item->shouldRender());
  EXPECT_EQ(widthDrawnAt(*item, 0.04), 30u) << "the second picture as it was";

  // Rewritten while its decode waits for memory (the clock standing still): the decode, once it ends, has the
  // sequence made ready again as it is now.
  {
    platform::ManualClock clock;
    platform::ScopedClockOverride clockOverride(clock);
    const auto held = platform::media::StillDecodeMemory::shared().take(platform::media::kStillDecodeMemoryBudget,
                                                                       "held", std::chrono::seconds(0));
    ASSERT_TRUE(held.ok());
    item->prepareFileForClip("B", blue);
    ASSERT_NO_FATAL_FAILURE(rewrite("blue", "36x18"));
  }
  drainSequenceLoads();
  EXPECT_TRUE(item->isFileReadyForClip("B"));
  item->setFileURLForClip("B", blue);
  EXPECT_TRUE(item->shouldRender());
  EXPECT_EQ(widthDrawnAt(*item, 0.04), 36u) << "the second picture as it was when its clip started";
}

// Sequences past the budget together are ready in the order their clips start: the later clip's waits until
// the earlier clip has taken its own, or left, which frees its share at once.
TEST_F(ImageSequenceItemTest, SequencesPastTheBudgetAreReadyInTheOrderTheirClipsStart) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto item = itemOnDevice(device, {3000, 3000});
  // Four pictures of 9 megapixels each: two such sequences pass the budget.
  const fs::path first = drawSequence("first", "3000x3000", 4, "green");
  const fs::path second = drawSequence("second", "3000x2900", 4, "blue");
  item->prepareFileForClip("A", first);
  item->prepareFileForClip("B", second);
  drainSequenceLoads();
  EXPECT_TRUE(item->isFileReadyForClip("A"));
  EXPECT_FALSE(item->isFileReadyForClip("B")) << "both held past the budget";
  item->setFileURLForClip("A", first);
  EXPECT_TRUE(item->shouldRender());
  drainSequenceLoads();
  EXPECT_TRUE(item->isFileReadyForClip("B"));
  item->setFileURLForClip("B", second);
  EXPECT_TRUE(item->shouldRender());

  // A clip skipped after its sequence was made ready: the next one's is made ready at once.
  item->prepareFileForClip("C", first);
  item->prepareFileForClip("D", folder_.path() / "second_0003.png");
  drainSequenceLoads();
  EXPECT_TRUE(item->isFileReadyForClip("C"));
  EXPECT_FALSE(item->isFileReadyForClip("D"));
  item->releaseFileForClip("C");
  drainSequenceLoads();
  EXPECT_TRUE(item->isFileReadyForClip("D"));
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
