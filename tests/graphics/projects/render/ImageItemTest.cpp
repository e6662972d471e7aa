// The image item: pictures made by ffmpeg decoded off the rendering thread,
// what a failed or superseded load leaves, its forms and REST paths; and the
// attribute tree that publishes items.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>

#include <pugixml.hpp>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/media/CVNAnalogClockItem.h"
#include "graphics/items/media/CVNCGAttribute.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/items/render/ItemGpuNumbers.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/StillDecodeMemory.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/ResidentMemory.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/common/stills/StillPictures.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"

namespace graphics::items {
namespace {

namespace fs = std::filesystem;

// Waits for every load posted so far and its completion.
void drainImageLoads() {
  ASSERT_TRUE(ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit));
}

// Occupies every loading thread until `release` is set: the loads posted meanwhile wait for it.
void holdImageLoads(const std::shared_future<void>& release) {
  for (unsigned i = 0; i < kImageLoadingThreads; ++i) ImageItemLoading::shared().post([release] { release.wait(); });
}

class ImageItemTest : public ::testing::Test {
 protected:
  fs::path picture(const std::string& name, const std::string& colour, int width, int height) {
    const fs::path path = folder_ / name;
    EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":s=" +
                                            std::to_string(width) + "x" + std::to_string(height) +
                                            " -frames:v 1 " + testing_support::shellQuoted(path)));
    return path;
  }
  std::shared_ptr<CVNCGImageItem> loadedItem(const std::shared_ptr<platform::gpu::Device>& device,
                                             foundation::Rect frame = {}) {
    auto item = CVNCGItem::createWithFrame<CVNCGImageItem>(frame);
    item->renderer().setDevice(device);
    return item;
  }

  testing::ScopedItemDefaults defaults_;
  testing_support::TemporaryDirectory folder_;
};

TEST_F(ImageItemTest, APictureTakesItsNaturalSizeOnAZeroFrameAndIsReadyBeforeItIsDrawn) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  struct Case {
    const char* name;
    int width, height;
    std::size_t mipmapLevels;  // down to one texel on the longer side
  };
  for (const Case c : {Case{"wide.png", 48, 20, 6}, Case{"photo.jpg", 64, 40, 7}}) {
    auto item = loadedItem(device);
    item->setURL(picture(c.name, "0x20C040", c.width, c.height));
    drainImageLoads();
    EXPECT_FALSE(item->hasErrors()) << c.name << ": " << item->errorDescription().value_or("");
    EXPECT_EQ(item->frame().size, (foundation::Size{double(c.width), double(c.height)})) << c.name;

    // Uploaded with the decoding, not at the first draw: a project waiting for
    // its items to be ready draws nothing.
    EXPECT_TRUE(item->shouldRender()) << c.name;
    EXPECT_EQ(item->renderer().texturePixelFormat(), platform::media::kPixelFormat32RGBA);
    ASSERT_NE(item->renderer().texture(), nullptr);
    EXPECT_EQ(item->renderer().texture()->width(), std::size_t(c.width));
    EXPECT_EQ(item->renderer().texture()->mipmapLevelCount(), c.mipmapLevels) << c.name;
    EXPECT_TRUE(item->isReadyForPlayback());
  }
}

TEST_F(ImageItemTest, ABrokenOrMissingFileKeepsItsReasonAndShowsOnlyWhenOfflineFilesAreShown) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const fs::path broken = folder_ / "broken.png";
  std::ofstream(broken) << "\x89PNG\r\n\x1a\nthis is not a picture";
  for (const bool showOffline : {false, true}) {
    CVNCGItem::setShowOfflineFiles(showOffline);
    for (const fs::path& path : {broken, folder_ / "missing.png"}) {
      auto item = loadedItem(device, {{0, 0}, {100, 100}});
      item->setURL(path);
      drainImageLoads();
      EXPECT_TRUE(item->hasErrors()) << path;
      EXPECT_FALSE(item->errorDescription().value_or("").empty());
      EXPECT_EQ(item->shouldRender(), showOffline) << path;
      if (showOffline) {
        EXPECT_EQ(item->color(), foundation::Color::calibratedRGB(1, 0, 0, 0.9));
      }
    }
  }
  CVNCGItem::setShowOfflineFiles(false);

  // The same file again, unchanged: nothing is loaded again and the error stays.
  auto item = loadedItem(device, {{0, 0}, {100, 100}});
  item->setURL(broken);
  drainImageLoads();
  item->setFileURL(broken);
  EXPECT_EQ(item->errors().size(), 1u);
}

TEST_F(ImageItemTest, OnlyTheNewestFileShowsWhenTheFileChangesDuringALoad) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const fs::path first = picture("first.png", "red", 30, 30);
  const fs::path second = picture("second.png", "blue", 50, 20);
  auto item = loadedItem(device);
  // Hold the loading queue so the first load completes after the switch.
  std::promise<void> release;
  holdImageLoads(release.get_future().share());
  item->setURL(first);
  item->setURL(second);
  release.set_value();
  drainImageLoads();
  EXPECT_EQ(item->frame().size, (foundation::Size{50, 20}));
  EXPECT_FALSE(item->hasErrors());
}

// A still slow to decode (hundreds of scans, read before its first row; its time limit standing still)
// holds no other item's picture: a plain one comes on air while it loads. Replaced, its load is
// abandoned and leaves no error.
TEST_F(ImageItemTest, ASlowStillHoldsNoOtherItemsPictureAndIsAbandonedWhenReplaced) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  const fs::path slow = folder_ / "slow.jpg";
  ASSERT_TRUE(testing_support::makeManyScanJpeg(slow, 8000, 8000, 499));
  const fs::path plain = picture("plain.png", "blue", 32, 16);
  auto slowItem = loadedItem(device, {{0, 0}, {100, 100}});
  auto plainItem = loadedItem(device, {{0, 0}, {100, 100}});
  slowItem->setURL(slow);
  plainItem->setURL(plain);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return plainItem->isReadyForPlayback(); }, "the plain picture"));
  EXPECT_FALSE(slowItem->isReadyForPlayback()) << "the plain picture waited for the slow still";

  slowItem->setURL(plain);
  drainImageLoads();
  ASSERT_NE(slowItem->renderer().texture(), nullptr);
  EXPECT_EQ(slowItem->renderer().texture()->width(), 32u);
  EXPECT_FALSE(slowItem->hasErrors()) << slowItem->errorDescription().value_or("");
}

// A clip's picture: made ready for it beside the one on air, which stays, then on air at once when the clip
// starts; a clip coming back to the picture on air has it too. One not ready when its clip starts leaves
// the item out, never showing the picture before, until it comes, and one line says so.
TEST_F(ImageItemTest, AClipsPictureIsReadyWhenItStartsOrTheItemIsLeftOutUntilItIs) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::CapturedTechnicalLog log{defaults_.userDefaults()};
  const fs::path red = picture("red.png", "red", 30, 30);
  const fs::path green = picture("green.png", "green", 40, 20);
  const fs::path blue = picture("blue.png", "blue", 24, 12);
  auto item = loadedItem(device, {{0, 0}, {100, 100}});
  item->setURL(red);
  drainImageLoads();
  const auto onAirWidth = [&] { return item->renderer().texture() ? item->renderer().texture()->width() : 0; };
  ASSERT_EQ(onAirWidth(), 30u);

  item->prepareFileForClip("A", green);
  item->prepareFileForClip("B", red);  // the clip after comes back to red
  drainImageLoads();
  EXPECT_EQ(onAirWidth(), 30u) << "what is on air changed while the next clip's picture was made ready";
  item->setFileURLForClip("A", green);
  EXPECT_EQ(onAirWidth(), 40u);
  EXPECT_EQ(item->naturalSize(), (foundation::Size{40, 20}));
  EXPECT_TRUE(item->shouldRender());
  item->setFileURLForClip("B", red);
  EXPECT_EQ(onAirWidth(), 30u);

  // Not made ready (named a moment before): left out until it is decoded.
  std::promise<void> release;
  holdImageLoads(release.get_future().share());
  item->setFileURLForClip("C", blue);
  EXPECT_FALSE(item->shouldRender()) << "the picture before showed in place of the clip's";
  release.set_value();
  drainImageLoads();
  EXPECT_TRUE(item->shouldRender());
  EXPECT_EQ(onAirWidth(), 24u);

  // Still being made ready when its clip starts: its decode puts it on air, the item out meanwhile.
  std::promise<void> second;
  holdImageLoads(second.get_future().share());
  item->prepareFileForClip("D", green);
  EXPECT_FALSE(item->isFileReadyForClip("D"));
  item->setFileURLForClip("D", green);
  EXPECT_FALSE(item->shouldRender());
  second.set_value();
  drainImageLoads();
  EXPECT_TRUE(item->shouldRender());
  EXPECT_EQ(onAirWidth(), 40u);
  EXPECT_EQ(log.linesWith("GRV: the item 'Image' was left out for "), 2u);
  EXPECT_EQ(log.linesWith("its clip's file '" + green.string() + "' was not ready when the clip started"), 1u);
  EXPECT_FALSE(item->hasErrors());
}

// The engine takes clips seconds ahead: every clip taken has its own picture ready and on air the moment it
// starts, however many there are, and clips naming the same file share one decode. Readiness is the clip's:
// a clip given nothing, or whose picture was let go, is never ready.
TEST_F(ImageItemTest, EveryClipTakenHoldsItsOwnPictureAndClipsNamingOneFileShareItsDecode) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::CapturedTechnicalLog log{defaults_.userDefaults()};
  auto item = loadedItem(device, {{0, 0}, {100, 100}});
  item->setURL(picture("own.png", "red", 30, 30));
  drainImageLoads();
  const std::vector<std::pair<std::string, fs::path>> clips = {
      {"1", picture("a.png", "green", 41, 20)}, {"2", picture("b.png", "blue", 42, 20)},
      {"3", picture("c.png", "white", 43, 20)}, {"4", picture("d.png", "yellow", 44, 20)},
      {"5", folder_ / "b.png"},                 {"6", picture("e.png", "cyan", 45, 20)},
  };
  for (const auto& [clip, file] : clips) item->prepareFileForClip(clip, file);
  EXPECT_FALSE(item->isFileReadyForClip("7")) << "a clip given nothing";
  drainImageLoads();
  std::promise<void> release;
  holdImageLoads(release.get_future().share());
  std::map<fs::path, const platform::gpu::Texture*> textures;
  for (const auto& [clip, file] : clips) {
    EXPECT_TRUE(item->isFileReadyForClip(clip)) << clip;
    item->setFileURLForClip(clip, file);
    EXPECT_TRUE(item->shouldRender()) << clip << " was left out until loaded again";
    ASSERT_NE(item->renderer().texture(), nullptr);
    const auto [known, added] = textures.try_emplace(file, item->renderer().texture().get());
    EXPECT_EQ(known->second, item->renderer().texture().get()) << clip << ": decoded again";
  }
  EXPECT_EQ(log.linesWith("was left out for"), 0u);

  item->prepareFileForClip("8", folder_ / "a.png");
  item->releaseFileForClip("8");
  EXPECT_FALSE(item->isFileReadyForClip("8")) << "a clip that left";
  release.set_value();
  drainImageLoads();
}

// Pictures past the budget together are ready in the order their clips start: the later clip's waits until
// the earlier clip has taken its own, or left (skipped, removed), which frees its share at once. The picture
// of a clip that starts while an earlier one still holds its own comes first.
TEST_F(ImageItemTest, PicturesPastTheBudgetAreReadyInTheOrderTheirClipsStart) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::CapturedTechnicalLog log{defaults_.userDefaults()};
  const fs::path first = picture("first.png", "green", 3000, 3000);
  const fs::path second = picture("second.png", "blue", 3000, 2900);
  const fs::path third = picture("third.png", "white", 3000, 2800);
  auto item = loadedItem(device, {{0, 0}, {3000, 3000}});
  item->setURL(picture("red.png", "red", 30, 30));
  drainImageLoads();
  const auto onAirHeight = [&] { return item->renderer().texture() ? item->renderer().texture()->height() : 0; };

  item->prepareFileForClip("A", first);
  item->prepareFileForClip("B", second);
  drainImageLoads();
  EXPECT_TRUE(item->isFileReadyForClip("A"));
  EXPECT_FALSE(item->isFileReadyForClip("B")) << "both held past the budget";
  item->setFileURLForClip("A", first);
  EXPECT_EQ(onAirHeight(), 3000u) << "the first clip's picture was let go for the second's";
  drainImageLoads();
  EXPECT_TRUE(item->isFileReadyForClip("B"));
  item->setFileURLForClip("B", second);
  EXPECT_EQ(onAirHeight(), 2900u);

  // A clip skipped after its picture was made ready: the next one's is made ready at once.
  item->prepareFileForClip("C", first);
  item->prepareFileForClip("D", third);
  drainImageLoads();
  EXPECT_FALSE(item->isFileReadyForClip("D"));
  item->releaseFileForClip("C");
  drainImageLoads();
  EXPECT_TRUE(item->isFileReadyForClip("D"));
  item->setFileURLForClip("D", third);
  EXPECT_EQ(onAirHeight(), 2800u);
  EXPECT_EQ(log.linesWith("was left out for"), 0u);

  // The later clip starts first, the earlier one still holding its picture: the one on air comes first, the
  // earlier one's made ready again beside it once on air (outside the budget).
  item->prepareFileForClip("E", first);
  item->prepareFileForClip("F", second);
  drainImageLoads();
  item->setFileURLForClip("F", second);
  EXPECT_FALSE(item->shouldRender());
  drainImageLoads();
  EXPECT_TRUE(item->shouldRender());
  EXPECT_EQ(onAirHeight(), 2900u);
  EXPECT_TRUE(item->isFileReadyForClip("E"));
  EXPECT_EQ(log.linesWith("its clip's file '" + second.string() + "' was not ready when the clip started"), 1u);
}

// A picture the item cannot show, whether its project file or its clips give it: its reason is in the
// item's errors and so in its project's (what REST and the WebSocket report), and one log line names
// the item, the file and the reason however often a clip puts it on air.
TEST_F(ImageItemTest, APictureItCannotShowIsInItsErrorsAndTheProjectsAndLoggedOnce) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  platform::RunLoop::main().attachCurrentThread();
  testing_support::CapturedTechnicalLog log{defaults_.userDefaults()};
  const fs::path lying = folder_ / "lying.png";
  ASSERT_TRUE(testing_support::makePngDeclaringSize(lying, 100000, 100000));
  const fs::path damaged = folder_ / "damaged.png";
  ASSERT_TRUE(testing_support::makePngWithDamagedPixels(damaged));
  const fs::path good = picture("good.png", "red", 30, 30);
  const struct {
    fs::path file;
    std::string reason;
  } cases[] = {
      {lying, "public.png image too large: 100000 × 100000 pixels"},
      {damaged, "damaged public.png image"},
  };
  for (const auto& c : cases) {
    auto project = graphics::projects::CVNCGProjectDocument::create();
    auto item = loadedItem(device, {{0, 0}, {100, 100}});
    item->setDisplayName("Logo");
    project->addItem(item);
    item->setURL(c.file);
    drainImageLoads();
    platform::RunLoop::main().drainReadyTasks();
    const std::string reasons = item->errorDescription().value_or("");
    EXPECT_NE(reasons.find(c.reason), std::string::npos) << reasons;
    EXPECT_FALSE(item->shouldRender());
    const platform::Value errors = platform::Value(project->JSONDictionary())["errors"];
    ASSERT_NE(errors.array(), nullptr);
    ASSERT_EQ(errors.array()->size(), 1u) << c.file;
    const std::string error = errors.array()->front().stringOr("");
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;

    // Clips put it on air again and again.
    int clip = 0;
    for (const fs::path& file : {good, c.file, good, c.file}) {
      const std::string id = std::to_string(++clip);
      item->prepareFileForClip(id, file);
      drainImageLoads();
      item->setFileURLForClip(id, file);
    }
    EXPECT_EQ(log.linesWith("GRV: the item 'Logo' cannot show '" + c.file.string() + "': " + c.reason), 1u)
        << c.file;
    item->setFileURLForClip("5", good);
    drainImageLoads();
    platform::RunLoop::main().drainReadyTasks();
    EXPECT_TRUE(item->shouldRender());
    EXPECT_EQ(platform::Value(project->JSONDictionary())["errors"], platform::Value(platform::Array{}));
  }
}

// A JPEG whose data ends early is shown as far as it goes, and said as cut short: in its warnings (its picture
// is on air, so the project counts no error), and once in the log however often clips put it on air.
TEST_F(ImageItemTest, AJpegCutShortIsShownAndSaidInItsWarningsAndOnceInTheLog) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::CapturedTechnicalLog log{defaults_.userDefaults()};
  const fs::path cut = picture("cut.jpg", "red", 640, 480);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  const fs::path good = picture("good.png", "red", 30, 30);
  const std::string said = "public.jpeg image cut short: its data ends early, shown as far as it goes";
  auto item = loadedItem(device, {{0, 0}, {100, 100}});
  item->setDisplayName("Logo");
  item->setURL(cut);
  drainImageLoads();
  EXPECT_TRUE(item->shouldRender());
  ASSERT_NE(item->renderer().texture(), nullptr);
  EXPECT_EQ(item->naturalSize(), (foundation::Size{640, 480}));
  EXPECT_EQ(item->warnings(), std::vector<std::string>{said});
  EXPECT_TRUE(item->errors().empty());

  int clip = 0;
  for (const fs::path& file : {good, cut, good, cut}) {
    const std::string clipID = "clip " + std::to_string(++clip);
    item->prepareFileForClip(clipID, file);
    drainImageLoads();
    item->setFileURLForClip(clipID, file);
  }
  EXPECT_EQ(item->warnings(), std::vector<std::string>{said});
  EXPECT_TRUE(item->errors().empty());
  EXPECT_EQ(log.linesWith("GRV: the item 'Logo' shows '" + cut.string() + "' in part: " + said), 1u);
}

// A JPEG of more scans than encoders write (a camera's size, a thousand scans) is refused from its markers
// before its decode starts: with the whole decoding memory held elsewhere, and its time standing still,
// the refusal comes all the same.
TEST_F(ImageItemTest, AJpegPastTheScanLimitIsRefusedBeforeItsDecodeTakesMemory) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  const fs::path scans = folder_ / "scans.jpg";
  ASSERT_TRUE(testing_support::makeManyScanJpeg(scans, 6000, 4000, 1000));
  std::optional<platform::Result<platform::media::StillDecodeMemory::Share>> held;
  held.emplace(platform::media::StillDecodeMemory::shared().take(platform::media::kStillDecodeMemoryBudget, "held",
                                                                 std::chrono::seconds(0)));
  ASSERT_TRUE(held->ok());
  auto item = loadedItem(device, {{0, 0}, {100, 100}});
  item->setURL(scans);
  EXPECT_TRUE(testing_support::waitForCondition([&] { return item->hasErrors(); }, "the refusal"));
  EXPECT_EQ(item->errorDescription().value_or(""),
            "public.jpeg image refused: more than 500 scans, past what encoders write");
  held.reset();
  drainImageLoads();
  EXPECT_FALSE(item->shouldRender());
}

// The project file's own picture, once shown, is held: a clip coming back to it after the largest picture has
// it at once, while the loading queue is busy. A picture being made ready answers so until it is.
TEST_F(ImageItemTest, TheFilesOwnPictureIsHeldForAClipComingBackToItAfterALargeOne) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const fs::path red = picture("red.png", "red", 30, 30);
  const fs::path large = picture("large.png", "green", 4096, 4096);  // a whole budget
  // Drawn as large as the largest picture, so that it is held whole.
  auto file = CVNCGItem::createWithFrame<CVNCGImageItem>({{0, 0}, {4096, 4096}});
  file->setURL(red);
  pugi::xml_document document;
  auto read = CVNCGItem::createWithXMLElement<CVNCGImageItem>(file->XMLElement(document), nullptr);
  ASSERT_TRUE(read);
  const std::shared_ptr<CVNCGImageItem> item = *read;
  item->renderer().setDevice(device);
  item->setupForMetalDevice();
  drainImageLoads();
  const auto onAirWidth = [&] { return item->renderer().texture() ? item->renderer().texture()->width() : 0; };
  ASSERT_EQ(onAirWidth(), 30u);

  item->prepareFileForClip("A", large);
  drainImageLoads();
  item->setFileURLForClip("A", large);
  ASSERT_EQ(onAirWidth(), 4096u);
  std::promise<void> release;
  holdImageLoads(release.get_future().share());
  item->prepareFileForClip("B", red);
  EXPECT_TRUE(item->isFileReadyForClip("B"));
  item->setFileURLForClip("B", red);
  EXPECT_EQ(onAirWidth(), 30u) << "the file's own picture was loaded again";
  EXPECT_TRUE(item->shouldRender());

  const fs::path green = picture("green.png", "green", 40, 20);
  item->prepareFileForClip("C", green);
  EXPECT_FALSE(item->isFileReadyForClip("C"));
  release.set_value();
  drainImageLoads();
  EXPECT_TRUE(item->isFileReadyForClip("C"));
  EXPECT_EQ(onAirWidth(), 30u);
}

// A file rewritten after it was made ready is not ready as it is now: asked, it is made ready again, and its
// clip shows the new picture from its start, without a load; what was made ready of the old one never shows.
TEST_F(ImageItemTest, AFileRewrittenSinceItWasMadeReadyIsMadeReadyAgainForItsClip) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::CapturedTechnicalLog log{defaults_.userDefaults()};
  const fs::path red = picture("red.png", "red", 30, 30);
  const fs::path next = picture("next.png", "green", 40, 20);
  auto item = loadedItem(device, {{0, 0}, {100, 100}});
  item->setURL(red);
  item->prepareFileForClip("A", next);
  drainImageLoads();
  ASSERT_TRUE(item->isFileReadyForClip("A"));
  picture("next.png", "blue", 24, 12);
  fs::last_write_time(next, fs::last_write_time(next) + std::chrono::seconds(5));
  EXPECT_FALSE(item->isFileReadyForClip("A")) << "the picture made ready of the file before counts as ready";
  drainImageLoads();
  EXPECT_TRUE(item->isFileReadyForClip("A"));
  item->setFileURLForClip("A", next);
  ASSERT_NE(item->renderer().texture(), nullptr);
  EXPECT_EQ(item->renderer().texture()->width(), 24u);
  EXPECT_EQ(log.linesWith("was left out for"), 0u);

  // Rewritten after the last question: loaded again as its clip starts, the old picture never shown.
  item->prepareFileForClip("B", red);
  drainImageLoads();
  picture("red.png", "white", 28, 14);
  fs::last_write_time(red, fs::last_write_time(red) + std::chrono::seconds(5));
  item->setFileURLForClip("B", red);
  drainImageLoads();
  ASSERT_NE(item->renderer().texture(), nullptr);
  EXPECT_EQ(item->renderer().texture()->width(), 28u);
}

// The renderer draws and the editor reads the item while its pictures load
// and fail on the loading queue: size, primitive and fill change under the
// item's lock (the thread sanitizer's build runs this).
TEST_F(ImageItemTest, AnItemDrawnAndReadWhileItsPicturesLoadSeesWholeStates) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  CVNCGItem::setShowOfflineFiles(true);
  const fs::path good = picture("good.png", "green", 40, 24);
  const fs::path missing = folder_ / "missing.png";
  engine::CVNGraphicContext context;
  context.showWholeOutput({64, 36});
  auto item = loadedItem(device);
  auto queue = device->newCommandQueue("ImageItemTest");
  for (int round = 0; round < 6; ++round) {
    item->setURL(round % 2 ? missing : good);
    std::future<bool> loaded = std::async(std::launch::async, [] {
      return ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit);
    });
    do {
      auto buffer = queue->commandBuffer();
      GpuItemCommandBuffer items(buffer);
      auto pass = testing::targetPass(*device, 64, 36, {0, 0, 0, 1});
      item->prepareForTime(0);
      item->render(&context, items, pass);
      testing::readBack(buffer, pass.colorAttachments[0].texture);
      EXPECT_GT(item->naturalSize().width, 0);
      EXPECT_LE(item->renderer().triangleFillMode(), 1u);
    } while (loaded.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    ASSERT_TRUE(loaded.get());
    EXPECT_EQ(item->renderer().primitiveType(), round % 2 ? kLineStrip : kTriangleStrip) << round;
  }
  CVNCGItem::setShowOfflineFiles(false);
}

// A picture far larger than any output comes in while an output draws: it is
// decoded straight to the size the item shows, never whole, and reaches the
// GPU before the item is ready, so no frame drawn meanwhile or after waits for
// it; laid out at the file's size, it shows its four quadrants. Grown past the
// budget, the item holds the budget's picture and says so.
TEST_F(ImageItemTest, ALargePictureComesInWithinTheBudgetWithoutAnOutputFrameWaitingForIt) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  // Stands still, so that the decode's time limit never passes however
  // slowly a busy machine or a sanitizer's build decodes.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  const fs::path poster = folder_ / "poster.png";
  ASSERT_TRUE(testing_support::makeQuadrantsPicture(poster, 16000));
  engine::CVNGraphicContext context;
  context.showWholeOutput({64, 36});
  auto item = loadedItem(device, {{0, 0}, {64, 36}});
  item->setKeepAspectRatio(false);
  auto output = device->newCommandQueue("ImageItemTestOutput");
  // Set when a frame finds the item's texture still to be uploaded: that
  // frame's draw would do it, on the output's thread.
  bool aFrameUploadedIt = false;
  auto drawFrame = [&] {
    if (const auto texture = item->renderer().texture(); texture && texture->awaitsUpload()) aFrameUploadedIt = true;
    auto buffer = output->commandBuffer();
    GpuItemCommandBuffer items(buffer);
    auto pass = testing::targetPass(*device, 64, 36, {0, 0, 0, 1});
    item->prepareForTime(0);
    item->render(&context, items, pass);
    return testing::readBack(buffer, pass.colorAttachments[0].texture);
  };

  ASSERT_TRUE(testing_support::resetPeakResidentBytes());
  const std::size_t before = testing_support::residentBytes();
  item->setURL(poster);
  std::future<bool> loaded = std::async(std::launch::async, [] {
    return ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit);
  });
  do {
    drawFrame();
  } while (loaded.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
  ASSERT_TRUE(loaded.get());
  const std::size_t peak = testing_support::peakResidentBytes();

  ASSERT_FALSE(item->hasErrors()) << item->errorDescription().value_or("");
  ASSERT_TRUE(item->isReadyForPlayback());
  const auto texture = item->renderer().texture();
  ASSERT_NE(texture, nullptr);
  // Stretched to the frame: as wide as it is drawn, and as tall.
  EXPECT_EQ(texture->width(), 64u);
  EXPECT_EQ(texture->height(), 64u);
  EXPECT_EQ(item->naturalSize(), (foundation::Size{16000, 16000}));
  EXPECT_FALSE(item->hasWarnings());
  if (testing_support::kResidentMemoryIsTheCodes) {
    // The picture, its texture with mipmaps, and the decoding's rows.
    EXPECT_LT(peak - before, std::size_t{256} << 20);
  }

  const testing_support::RgbaImage shown = drawFrame();
  EXPECT_FALSE(aFrameUploadedIt);
  struct Quadrant {
    std::size_t x, y;
    std::uint8_t red, green, blue;
  };
  for (const Quadrant q : {Quadrant{8, 4, 255, 0, 0}, Quadrant{56, 4, 0, 255, 0}, Quadrant{8, 31, 0, 0, 255},
                           Quadrant{56, 31, 255, 255, 255}}) {
    const std::uint8_t* pixel = shown.pixel(q.x, q.y);
    EXPECT_NEAR(pixel[0], q.red, 3) << q.x << "," << q.y;
    EXPECT_NEAR(pixel[1], q.green, 3) << q.x << "," << q.y;
    EXPECT_NEAR(pixel[2], q.blue, 3) << q.x << "," << q.y;
  }

  item->setFrame({{0, 0}, {16000, 16000}});
  drainImageLoads();
  ASSERT_NE(item->renderer().texture(), nullptr);
  EXPECT_EQ(item->renderer().texture()->width(), 4096u);
  EXPECT_EQ(item->renderer().texture()->height(), 4096u);
  EXPECT_NE(item->warningDescription().value_or("").find("16000 x 16000"), std::string::npos);
}

// A picture costs what is shown of it: a camera's picture in a small item is
// held at the item's size, never the file's, covering a frame it is stretched
// to both ways; a frame or an animated scale that grows later has it decoded
// again, larger, while one that shrinks keeps it; a picture smaller than its
// frame is held at its own size, and a clock's sheet at twice its frame.
TEST_F(ImageItemTest, APictureIsHeldAtTheSizeItIsDrawnAtAndDecodedAgainWhenThatGrows) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  using Held = std::pair<std::size_t, std::size_t>;
  const fs::path camera = picture("camera.jpg", "0x406080", 1600, 1200);
  auto item = loadedItem(device, {{0, 0}, {160, 120}});
  const auto held = [&] {
    const auto texture = item->renderer().texture();
    return texture ? Held{texture->width(), texture->height()} : Held{};
  };
  item->setURL(camera);
  drainImageLoads();
  EXPECT_EQ(held(), (Held{160, 120}));
  EXPECT_EQ(item->naturalSize(), (foundation::Size{1600, 1200}));
  EXPECT_FALSE(item->hasWarnings());

  struct Step {
    const char* what;
    foundation::Size frame;
    double scale;  // reached by its in animation
    Held expected;
  };
  const Step steps[] = {
      {"stretched wider", {640, 240}, 1, {640, 480}},
      {"smaller again", {80, 60}, 1, {640, 480}},
      {"scaled up three times", {320, 240}, 3, {960, 720}},
      {"larger than the file", {3200, 2400}, 1, {1600, 1200}},
  };
  for (const Step& step : steps) {
    item->setFrame({{0, 0}, step.frame});
    const foundation::Size target{step.frame.width * step.scale, step.frame.height * step.scale};
    item->inAnimation()->setType(step.scale > 1 ? kBasicAnimationTypeMoveAndScale : kBasicAnimationTypeNone);
    item->inAnimation()->setDuration(1);
    item->inAnimation()->setFrameOption(foundation::Rect{{0, 0}, target});
    item->updateKeyFrameAnimations();
    drainImageLoads();
    EXPECT_EQ(held(), step.expected) << step.what;
    EXPECT_TRUE(item->shouldRender()) << step.what;
  }

  auto small = loadedItem(device, {{0, 0}, {400, 300}});
  small->setURL(picture("small.png", "red", 64, 48));
  drainImageLoads();
  ASSERT_NE(small->renderer().texture(), nullptr);
  EXPECT_EQ(small->renderer().texture()->width(), 64u);
  EXPECT_EQ(small->renderer().texture()->height(), 48u);
  EXPECT_EQ(small->frame().size, (foundation::Size{400, 300}));

  // A clock draws each quarter of its sheet over its whole frame: the sheet is held at twice the frame.
  auto clock = CVNCGItem::createWithFrame<CVNAnalogClockItem>({{0, 0}, {100, 100}});
  clock->renderer().setDevice(device);
  clock->setURL(picture("sheet.png", "white", 800, 800));
  drainImageLoads();
  ASSERT_NE(clock->renderer().texture(), nullptr);
  EXPECT_EQ(clock->renderer().texture()->width(), 200u);
}

// A still with alpha, left half a colour at alpha 128 (a GIF's left half
// transparent: it has one bit of alpha), right half opaque blue, drawn over
// grey at the file's size and decoded at half, by an image item and a picture
// sequence: with the flag, the file's colour times its alpha over the grey
// times one minus it; without, the file's colour taken as multiplied already.
// Either way its colours are multiplied once, never twice.
TEST_F(ImageItemTest, AStillsAlphaIsDrawnOnceOverWhatLiesBeneathAsItsFlagSays) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr double kGrey = 112, kAlpha = 128;
  constexpr double kColour[3] = {100, 60, 20};
  struct Format {
    const char* extension;
    const char* filters;  // after the picture is made
    const char* options;  // the encoder's
    bool oneBitAlpha;
  };
  const Format formats[] = {
      {"png", "", "", false},
      {"webp", "", " -c:v libwebp -lossless 1", false},
      {"tiff", "", "", false},
      {"gif", ",split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128", "", true},
  };
  engine::CVNGraphicContext context;
  context.showWholeOutput({64, 36});
  auto queue = device->newCommandQueue("ImageItemAlphaTest");
  const auto drawnOverGrey = [&](CVNCGImageItem& item) {
    auto buffer = queue->commandBuffer();
    GpuItemCommandBuffer items(buffer);
    auto pass = testing::targetPass(*device, 64, 36, {kGrey / 255, kGrey / 255, kGrey / 255, 1});
    item.prepareForTime(0);
    item.render(&context, items, pass);
    return testing::readBack(buffer, pass.colorAttachments[0].texture);
  };
  for (const Format& format : formats) {
    for (const int scale : {1, 2}) {
      const fs::path folder = folder_ / (std::string(format.extension) + std::to_string(scale));
      fs::create_directory(folder);
      const fs::path still = folder / ("still_0." + std::string(format.extension));
      // One frame long: a GIF's palette is made once its stream ends.
      const std::string half = "s=" + std::to_string(32 * scale) + "x" + std::to_string(36 * scale) + ":d=0.04";
      const std::string left = format.oneBitAlpha ? "0x643C14@0x00" : "0x643C14@0x80";
      const std::string filters = "color=c=" + left + ":" + half + ",format=rgba[l];color=c=blue:" + half +
                                  ",format=rgba[r];[l][r]hstack,format=rgba" + format.filters;
      ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -filter_complex " +
                                              testing_support::shellQuoted(filters) + format.options +
                                              " -frames:v 1 " + testing_support::shellQuoted(still)));
      for (const bool premultiply : {true, false}) {
        for (const bool sequence : {false, true}) {
          std::shared_ptr<CVNCGImageItem> item =
              sequence ? CVNCGItem::createWithFrame<CVNCGImageSequenceItem>({{0, 0}, {64, 36}})
                       : CVNCGItem::createWithFrame<CVNCGImageItem>({{0, 0}, {64, 36}});
          item->renderer().setDevice(device);
          item->setShouldPremultiplyRGBValuesByAlpha(premultiply);
          item->setURL(still);
          drainImageLoads();
          const std::string what = still.filename().string() + " at 1/" + std::to_string(scale) +
                                   (premultiply ? ", multiplied" : ", as multiplied") +
                                   (sequence ? ", in a sequence" : "");
          ASSERT_FALSE(item->hasErrors()) << what << ": " << item->errorDescription().value_or("");
          const testing_support::RgbaImage shown = drawnOverGrey(*item);
          const double alpha = format.oneBitAlpha ? 0 : kAlpha / 255;
          for (int c = 0; c < 3; ++c) {
            const double colour = format.oneBitAlpha ? 0 : premultiply ? kColour[c] * alpha : kColour[c];
            EXPECT_NEAR(shown.pixel(16, 18)[c], colour + kGrey * (1 - alpha), 3) << what << ", channel " << c;
            EXPECT_NEAR(shown.pixel(48, 18)[c], c == 2 ? 255 : 0, 3) << what << ", channel " << c;
          }
        }
      }
    }
  }
}

TEST_F(ImageItemTest, ItsElementAndDictionariesCarryThePathsAndThePremultiplyFlag) {
  const fs::path path = picture("logo.png", "white", 8, 8);
  auto item = CVNCGItem::createWithFrame<CVNCGImageItem>({{0, 0}, {8, 8}});
  item->setURL(path);
  item->setShouldPremultiplyRGBValuesByAlpha(false);
  pugi::xml_document document;
  const pugi::xml_node element = item->XMLElement(document);
  EXPECT_STREQ(element.name(), "image");
  EXPECT_EQ(element.child("imagePath").text().as_string(), path.string());
  EXPECT_STREQ(element.child("premultiplyByAlpha").text().as_string(), "false");
  EXPECT_EQ(element.child("originalPath").text().as_string(), path.string());

  auto read = CVNCGItem::createWithXMLElement<CVNCGImageItem>(element, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)->imagePath(), path.string());
  EXPECT_FALSE((*read)->shouldPremultiplyRGBValuesByAlpha());
  EXPECT_EQ((*read)->JSONDictionary().at("path").stringOr(""), path.string());
  EXPECT_EQ((*read)->dictionaryRepresentation().at("premultiplyByAlpha").booleanOr(true), false);
  // The file as read stays the default whatever replaces it; an item never read has none.
  (*read)->setURL(picture("sponsor.png", "green", 8, 8));
  EXPECT_EQ((*read)->defaultFileURL(), path);
  EXPECT_EQ(item->defaultFileURL(), std::nullopt);
}

// Every value the item will not take is refused with its reason.
TEST_F(ImageItemTest, RESTPathsMustBeStringsNamingFilesInAllowedFoldersAndOtherValuesTheirKind) {
  testing_support::CapturedTechnicalLog log{defaults_.userDefaults()};
  const fs::path media = folder_ / "media";
  fs::create_directories(media);
  const fs::path allowed = picture("media/a.png", "white", 8, 8);
  const fs::path lying = media / "lying.png";
  ASSERT_TRUE(testing_support::makePngDeclaringSize(lying, 100000, 100000));
  std::ofstream(media / "notes.txt") << "x";
  std::ofstream(folder_ / "secret.txt") << "x";
  CVNCGItem::setDefaultValue(platform::Value(platform::Array{platform::Value(media.string())}), "graphicsMediaFolders",
                             false);
  auto item = CVNCGItem::createWithFrame<CVNCGImageItem>({{0, 0}, {8, 8}});
  // The refusal says where a path may point: this item has no project.
  const std::string where = ": it must name a file inside a folder of \"graphicsMediaFolders\": '" + media.string() +
                            "' (the project has no package yet)";
  struct Case {
    platform::Dictionary values;
    std::string error;
  };
  const Case cases[] = {
      {{{"path", platform::Value(allowed.string())}}, ""},
      {{{"path", platform::Value(42)}}, "Wrong type for ImageItem 'path' property. Expected type 'string'"},
      {{{"imagePath", platform::Value(true)}}, "Wrong type for ImageItem 'imagePath' property. Expected type 'string'"},
      {{{"path", platform::Value((folder_ / "secret.txt").string())}},
       "Path not allowed for ImageItem 'path' property" + where},
      {{{"path", platform::Value((media / ".." / "secret.txt").string())}},
       "Path not allowed for ImageItem 'path' property" + where},
      {{{"path", platform::Value(media.string())}}, "Path not allowed for ImageItem 'path' property" + where},
      {{{"path", platform::Value(allowed.string() + std::string("\0.txt", 5))}},
       "Wrong value for ImageItem 'path' property: it holds a NUL character"},
      {{{"relativePath", platform::Value("media/missing.png")}},
       "Path not allowed for ImageItem 'relativePath' property" + where},
      // Refused before the picture on air gives way to one that would not show.
      {{{"path", platform::Value(lying.string())}},
       "Wrong value for ImageItem 'path' property: the picture cannot be shown: public.png image too large: "
       "100000 × 100000 pixels (at most 16384 a side and 268435456 in all)"},
      {{{"path", platform::Value((media / "notes.txt").string())}},
       "Wrong value for ImageItem 'path' property: the picture cannot be shown: not an image of a known type"},
      {{{"displayName", platform::Value(std::string("Logo\0", 5))}}, "Wrong value for 'displayName' property"},
      {{{"width", platform::Value(0)}}, "Wrong value for 'width' property"},
      {{{"premultiplyByAlpha", platform::Value(true)}},
       "'image' error: 'premultiplyByAlpha' property is invalid or not yet updatable"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(item->canApplyValuesFromRESTDictionary(c.values, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(log.linesWith("GRV: the item 'Image' cannot show '" + lying.string() + "': public.png image too large"),
            1u);
}

TEST(AttributeTreeTest, TheNewestChildComesFirstAndCopiesAreDeep) {
  testing::ScopedItemDefaults defaults;
  auto first = CVNCGItem::create();
  auto second = CVNCGItem::create();
  CVNCGAttribute root(nullptr, nullptr, CVNCGAttribute::kProject);
  root.addChild(std::make_shared<CVNCGAttribute>(nullptr, first.get(), CVNCGAttribute::kTextItem));
  root.addChild(std::make_shared<CVNCGAttribute>(nullptr, second.get(), CVNCGAttribute::kAssetItem));
  ASSERT_EQ(root.children().size(), 2u);
  EXPECT_EQ(root.children()[0]->item(), second.get());
  root.children()[1]->addChild(std::make_shared<CVNCGAttribute>(nullptr, first.get(), CVNCGAttribute::kTextItem));
  EXPECT_EQ(root.flatArrayOfAllAttributes().size(), 4u);

  root.children()[0]->setAttributeValue(platform::Value("new"));
  root.children()[0]->setEditedAttributeValue(platform::Value("editing"));
  const auto copy = root.deepCopy();
  EXPECT_NE(copy->children()[0], root.children()[0]);
  EXPECT_EQ(copy->children()[0]->attributeValue().stringOr(""), "new");
  EXPECT_TRUE(copy->children()[0]->editedAttributeValue().isNone());
  EXPECT_EQ(copy->children()[1]->children().size(), 1u);

  const auto removed = root.children()[0];
  root.removeAttributesForItem(second.get());
  EXPECT_EQ(root.children().size(), 1u);
  EXPECT_EQ(removed->item(), nullptr);
}

}  // namespace
}  // namespace graphics::items
