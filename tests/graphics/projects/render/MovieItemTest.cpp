// Movie and sound items: when a file is (re)loaded, what the data source
// hands the player, transport, validity, frame alignment, the project file,
// REST paths and the preview's bounds. The engine's media information is
// scripted; the clips on disk are made by ffmpeg.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include <pugixml.hpp>

#include "engine/render/SystemGpuDevice.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Texture.h"
#include "media/readers/StandardAssetReaders.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/OutputDrawing.h"

namespace graphics::items {
namespace {

namespace fs = std::filesystem;

// Stands in for the item's player and logs what the item asks of it. Transport calls and seeks go
// into separate lists, each in the order received, so a test can compare a whole list at once. A
// test clears the list first when earlier steps may have left entries in it.
class CallRecordingPlayer : public ItemQueuePlayer {
 public:
  // No layers come back, so an item holding this player gets no picture from it. Tests that look
  // at pixels create an item without setting this player.
  engine::ClipLayers nextClipLayers(std::int32_t, engine::render::CommandBuffer*) override { return {}; }
  void prepare() override { calls.push_back("prepare"); }
  void startPlayback() override { calls.push_back("start"); }
  void play() override { calls.push_back("play"); }
  void pause() override { calls.push_back("pause"); }
  void stopPlayback() override { calls.push_back("stop"); }
  // Logs the target in seconds and drops the second argument. Returning true tells the item that
  // the seek was taken.
  bool setCurrentItemTime(double seconds, bool) override {
    seeks.push_back(seconds);
    return true;
  }
  std::vector<std::string> calls;
  std::vector<double> seeks;
};

// A movie item whose media information comes from the test, at once.
class ScriptedMovieItem : public CVNCGMovieItem {
 public:
  // The constructor must be reachable by the createWith... factories, which supply the key, so it
  // simply passes the key on.
  explicit ScriptedMovieItem(ConstructionKey key) : CVNCGMovieItem(key) {}
  // Describes a valid two-second movie of 320 × 180 at 25 frames a second, the rate of the
  // fixture's project. It is read at the moment of a request, so a test changes it before setting
  // the file; a later change reaches the item only with another request or when passed to it
  // directly.
  platform::Dictionary info{{"itemIsValidMediaFile", true},        {"itemMediaFileDisplayWidth", 320},
                            {"itemMediaFileDisplayHeight", 180},   {"itemDuration", 2.0},
                            {"itemFrameRate", 25.0},               {"itemFieldOrder", 0}};
  // Counts loads of media information. Tests compare it before and after a step to tell whether a
  // file was opened again or an earlier result was reused.
  int infoRequests = 0;

 protected:
  // Answers before returning, whatever the path, so tests can check validity and duration straight
  // after setting a file, without running the main loop.
  void requestEngineMediaInfo(const fs::path&, const std::string&, MediaInfoHandler handler) override {
    ++infoRequests;
    handler(info);
  }
  // Left empty so that no thumbnail work runs beside the scripted information.
  void loadThumbnail() override {}
};

// Gives the fake project the two things these items ask about: a display mode to compare a movie's
// rate with, and a package folder against which relative paths are resolved.
class ProjectWithMode : public testing::FakeProject {
 public:
  std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode() const override { return mode_; }
  std::string filePath() const override { return package_; }
  // Progressive 25 frames a second, matching the scripted movie, so an item is free of the frame
  // rate warning unless a test changes itemFrameRate.
  std::shared_ptr<const pluginframework::CVNDisplayMode> mode_ = std::make_shared<pluginframework::CVNDisplayMode>(
      "1080p25", 1, 25, 1920, 1080, pluginframework::FieldDominance::Progressive);
  // Empty until the fixture's SetUp has made the package folder.
  std::string package_;
};

// Holds one scripted item joined to a project and a recording player. Each test gets a fresh set,
// with a temporary folder for its clips.
class MovieItemTest : public ::testing::Test {
 protected:
  // The package folder must exist before a test writes a clip into it, and the project is filled
  // in before the item is given its address.
  void SetUp() override {
    project_.playbackStatus_ = 0;
    project_.package_ = (folder_.path() / "Show.vzproj").string();
    fs::create_directories(project_.package_);
    // Frame tests count from this origin (100, 100) and this size. The size equals the scripted
    // display size.
    item_ = CVNCGItem::createWithFrame<ScriptedMovieItem>({{100, 100}, {320, 180}});
    item_->setProject(&project_);
    item_->setQueuePlayer(player_);
  }
  // Makes a yellow clip of 0.2 seconds, or five frames, in the given folder or else the temporary
  // one, overwriting a file of the same name. The item still believes the scripted duration of 2.0
  // seconds, so the expected times in the tests follow the script and not the clip. A failed
  // ffmpeg run is recorded, but the path is returned all the same.
  fs::path clip(const std::string& name, const fs::path& folder = {}) {
    const fs::path path = (folder.empty() ? folder_.path() : folder) / name;
    EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=yellow:s=64x36:d=0.2 -r 25 " +
                                            testing_support::shellQuoted(path)));
    return path;
  }
  // Clips are made only for an item with a device.
  void giveItemADevice() {
    // The macro can leave only this function, not the test that called it. That is why callers
    // check IsSkipped() and HasFatalFailure() right afterwards.
    VZ_GPU_DEVICE_OR_SKIP(device);
    item_->renderer().setDevice(device);
  }
  // Clips handed out in `asks` requests of the player.
  int clipsFor(int asks) {
    int handed = 0;
    // has_value() counts as 0 or 1, so the sum is the number of asks that were answered with a
    // clip.
    for (int i = 0; i < asks; ++i) handed += item_->nextClipSettings().has_value();
    return handed;
  }

  // Members are destroyed in reverse order, so the fixture lets go of its item before the project
  // whose address the item was given, and before the folder with its clips.
  testing::ScopedItemDefaults defaults_;
  testing_support::TemporaryDirectory folder_;
  ProjectWithMode project_;
  std::shared_ptr<CallRecordingPlayer> player_ = std::make_shared<CallRecordingPlayer>();
  std::shared_ptr<ScriptedMovieItem> item_;
};

// A reload depends on both path and modification date. Setting the same path again leaves the
// request count at 1; moving the date makes it 2.
TEST_F(MovieItemTest, TheSameFileWithTheSameDateDoesNothingAndATouchedOneReloads) {
  const fs::path file = clip("a.mov");
  item_->setURL(file);
  EXPECT_EQ(item_->infoRequests, 1);
  EXPECT_EQ(item_->validityStatus(), 1u);
  EXPECT_EQ(item_->assetDuration(), 2.0);

  item_->setFileURL(file);
  EXPECT_EQ(item_->infoRequests, 1);

  // Five seconds is far more than the granularity of file dates, so the change is seen however
  // coarsely the file system stores them.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  item_->setFileURL(file);
  EXPECT_EQ(item_->infoRequests, 2);
}

// The offline state shows in several places at once: status 3, the reason, the icon, the red
// colour, and no clip for the player.
TEST_F(MovieItemTest, AMissingFileIsOfflineInRedWithItsReason) {
  // Replaces the whole dictionary, so size, duration and rate are missing too. The same answer for
  // a file that exists gives status 4 in a later test; status 3 here comes from the file being
  // absent.
  item_->info = {{"itemIsValidMediaFile", false}};
  item_->setURL(folder_.path() / "gone.mov");
  EXPECT_EQ(item_->validityStatus(), 3u);
  EXPECT_EQ(item_->errorDescription(), "The Movie file can not be found (offline)");
  EXPECT_EQ(item_->validityImage(), "ErrorBlack12x12");
  EXPECT_EQ(item_->color(), foundation::Color::calibratedRGB(1, 0, 0, 1));
  EXPECT_FALSE(item_->nextClipSettings());
}

// Without looping, one preparation is worth one clip, however often the player asks. With looping,
// each of the three asks is answered.
TEST_F(MovieItemTest, ALoopingItemHandsOutAClipPerAskOtherwiseOncePerPreparation) {
  giveItemADevice();
  if (IsSkipped() || HasFatalFailure()) return;
  item_->setURL(clip("a.mov"));
  // No explicit prepare() has been made yet: setting the file is enough for the first clip, and
  // the other two asks get nothing.
  EXPECT_EQ(clipsFor(3), 1);
  item_->prepare();
  EXPECT_EQ(clipsFor(3), 1);
  // Looping is switched on after the prepared clip was already handed out, and takes effect
  // without another prepare().
  item_->setLoop(true);
  EXPECT_EQ(clipsFor(3), 3);
}

// The scripted duration is 2.0, so without looping 1.5 is sent while 2.0 and 3.0 are left out of
// the settings. With looping 3.0 is sent as it stands, not wrapped to 1.0. The value -1 means no
// position and is left out even when looping.
TEST_F(MovieItemTest, AStartPositionAtOrPastTheEndIsSentOnlyWhenLooping) {
  giveItemADevice();
  if (IsSkipped() || HasFatalFailure()) return;
  item_->setURL(clip("a.mov"));
  struct Case {
    double start;
    bool loop;
    bool sent;
  };
  for (const Case c : {Case{0.0, false, true}, Case{1.5, false, true}, Case{2.0, false, false},
                       Case{3.0, false, false}, Case{3.0, true, true}, Case{-1.0, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.start << (c.loop ? " looping" : ""));
    item_->setLoop(c.loop);
    // Needed before each case because a clip that does not loop is handed out once per
    // preparation; without it the second case would get no settings.
    item_->prepare();
    item_->setItemStartPosition(c.start);
    const auto settings = item_->nextClipSettings();
    ASSERT_TRUE(settings);
    const auto start = engine::items::numberForKey(*settings, "itemStartPosition");
    // The key is absent altogether when there is nothing to send, rather than present with a
    // default value.
    EXPECT_EQ(start.has_value(), c.sent);
    if (c.sent) {
      EXPECT_EQ(*start, c.start);
    }
    // A start position serves one clip. Taking the settings puts it back to -1, whether or not it
    // was sent.
    EXPECT_EQ(item_->itemStartPosition(), -1.0);
  }
}

// The seek is the project time less the begin time, fitted to the duration. With begin 1.0 and
// duration 2.0, project time 4.5 gives 3.5, which is clamped to 2.0 or, when looping, wrapped to
// 1.5. Project time 5.0 gives 4.0, two whole rounds, so a looping item seeks to 0. Project time
// 0.0 lies before the item and is clamped to 0.
TEST_F(MovieItemTest, ScrubbingWrapsALoopingItemClampsAnotherAndIgnoresNaN) {
  item_->setURL(clip("a.mov"));
  item_->setBeginTime(1.0);
  struct Case {
    double projectTime;
    bool loop;
    double expected;
  };
  for (const Case c : {Case{1.5, false, 0.5}, Case{4.5, false, 2.0}, Case{0.0, false, 0.0}, Case{4.5, true, 1.5},
                       Case{5.0, true, 0.0}}) {
    SCOPED_TRACE(::testing::Message() << c.projectTime << (c.loop ? " looping" : ""));
    item_->setLoop(c.loop);
    // Cleared for each case so that exactly one seek is expected, and it is the one made by this
    // scrub.
    player_->seeks.clear();
    item_->scrubToProjectTime(c.projectTime);
    ASSERT_EQ(player_->seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(player_->seeks[0], c.expected);
  }
  player_->seeks.clear();
  // NaN cannot be clamped or wrapped into a time, so the player must not be asked to seek at all.
  item_->scrubToProjectTime(std::nan(""));
  EXPECT_TRUE(player_->seeks.empty());
}

// Rates are compared with a tolerance: 0.01 away from the project's 25 is a warning, 0.005 away is
// not. A warning is status 2, which unlike an error still lets the item hand out clips.
TEST_F(MovieItemTest, AnotherFrameRateIsAWarningAndStillPlays) {
  item_->info["itemFrameRate"] = 25.01;
  item_->setURL(clip("a.mov"));
  EXPECT_EQ(item_->validityStatus(), 2u);
  EXPECT_EQ(item_->warningDescription(), "The Movie uses a different fps than the project");
  EXPECT_EQ(item_->color(), CVNCGAVAssetItem::colorFromValidationStatus(2));
  EXPECT_TRUE(item_->nextClipSettings());

  item_->info["itemFrameRate"] = 25.005;
  // Feeds the changed information in directly, since the file and its date are unchanged and
  // setting the file again would request nothing. The earlier warning must be cleared, not merely
  // left unrenewed.
  item_->updatePropertiesWithEngineMediaFileInfo(item_->info);
  EXPECT_EQ(item_->validityStatus(), 1u);
  EXPECT_FALSE(item_->warningDescription());
}

// As the calls show, 0 is stopped, 2 playing and 3 paused. Going from 0 to 2 starts the player and
// going from 2 to 3 pauses it.
TEST_F(MovieItemTest, ProjectStatusDrivesThePlayerAndPauseSparesContinueOnPause) {
  giveItemADevice();
  if (IsSkipped() || HasFatalFailure()) return;
  item_->setURL(clip("a.mov"));
  // Drops whatever setting the file made the item call, so the list holds the calls for the status
  // changes alone.
  player_->calls.clear();
  item_->projectChangedFromStatus(0, 2);
  item_->projectChangedFromStatus(2, 3);
  EXPECT_EQ(player_->calls, (std::vector<std::string>{"start", "pause"}));

  player_->calls.clear();
  item_->setContinueOnPause(true);
  // With continue on pause this change leaves no call, so the expected list begins with the stop.
  item_->projectChangedFromStatus(2, 3);
  // Stopping is followed by a preparation, in that order, so the clip is made ready again for the
  // next start.
  item_->projectChangedFromStatus(3, 0);
  EXPECT_EQ(player_->calls, (std::vector<std::string>{"stop", "prepare"}));
}

TEST_F(MovieItemTest, ReadAheadOfZeroOrNoneIsThree) {
  item_->setURL(clip("a.mov"));
  // Looping lets each pass get settings without a prepare() in between.
  item_->setLoop(true);
  struct Case {
    std::optional<std::int64_t> setting;
    std::int64_t sent;
  };
  // The case without a setting has to come first: a default set in one pass is still there in the
  // next.
  for (const Case c : {Case{std::nullopt, 3}, Case{0, 3}, Case{5, 5}}) {
    if (c.setting) CVNCGItem::setDefaultValue(platform::Value(*c.setting), "overlayMoviesReadAhead", false);
    const auto settings = item_->nextClipSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(engine::items::integerForKey(*settings, "itemReadAheadBuffer"), c.sent);
    EXPECT_EQ(engine::items::integerForKey(*settings, "itemTimeScale"), 25);
    // The last part is the file name without its extension, so a.mov appears as a.
    EXPECT_EQ(*engine::items::stringForKey(*settings, "itemDisplayName"), "Project/Movie/a");
  }
}

// An odd column moves on to the next even one in the direction of travel: from 100, a wish for 101
// gives 102 and 99 gives 98. Rows are free with dominance 3. With dominance 1 or 2 they move in
// the same way, to 102 or 98. Inverting the field order with dominance 2 turns this round: row 100
// becomes 101 and row 99 is kept.
TEST_F(MovieItemTest, FramesKeepEvenColumnsAndTheFieldOrderOfTheirRows) {
  struct Case {
    double x, y;
    std::int32_t fieldDominance;
    bool invert;
    double expectedX, expectedY;
  };
  // The item stands at (100, 100).
  for (const Case c : {Case{101, 100, 3, false, 102, 100}, Case{99, 100, 3, false, 98, 100},
                       Case{100, 101, 3, false, 100, 101}, Case{100, 101, 2, false, 100, 102},
                       Case{100, 99, 1, false, 100, 98}, Case{100, 100, 2, true, 100, 101},
                       Case{100, 99, 2, true, 100, 99}}) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << " dominance " << c.fieldDominance);
    item_->setFieldDominance(c.fieldDominance);
    item_->setExplicitInvertFieldOrder(c.invert);
    // This only asks which rectangle would be allowed; the item is not moved, so each case starts
    // from the same place.
    const foundation::Rect valid = item_->validRectWithRect({{c.x, c.y}, {320, 180}});
    EXPECT_EQ(valid.origin.x, c.expectedX);
    EXPECT_EQ(valid.origin.y, c.expectedY);
  }
}

// The layer must have its frame whichever way the item was built, and before any file is set.
// Neither item here has one.
TEST_F(MovieItemTest, LayersCoverTheItemWhetherMadeWithAFrameOrReadFromTheProjectFile) {
  // The layer's coordinates have their origin at the item's centre: half of 320 and of 180 to the
  // left and below zero, so the item's own position of (100, 100) plays no part.
  const foundation::Rect expected{{-160, -90}, {320, 180}};
  EXPECT_EQ(item_->currentLayerItem()->frame(), expected);
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("movie");
  item_->writeXMLChildren(element);
  auto read = CVNCGItem::createWithXMLElement<ScriptedMovieItem>(element, &project_);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)->frame(), item_->frame());
  EXPECT_EQ((*read)->currentLayerItem()->frame(), expected);
}

// Three stored paths are tried in order: the movie path, the original path, then the relative path
// within the package. The cases leave just one of them pointing at an existing file, and the last
// case none.
TEST_F(MovieItemTest, TheProjectFileFindsTheFileWhereItStillIs) {
  const fs::path moved = clip("moved.mov");
  const fs::path inPackage = clip("inside.mov", project_.package_);
  // No clip is ever made under this name, so the path stays a missing file throughout.
  const std::string gone = (folder_.path() / "gone.mov").string();
  struct Case {
    const char* name;
    std::string moviePath, originalPath, relativePath;
    std::optional<fs::path> expected;
  };
  // In the last case nothing is found, and the movie path is kept as it was read, so the item
  // still knows which file it lacks.
  const Case cases[] = {
      {"movie path", moved.string(), gone, "", moved},
      {"original when the movie path is gone", gone, moved.string(), "", moved},
      {"relative to the package", gone, gone, "inside.mov", inPackage},
      {"missing, kept as read", gone, "", "", fs::path(gone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pugi::xml_document document;
    pugi::xml_node element = document.append_child("movie");
    element.append_child("moviePath").text() = c.moviePath.c_str();
    element.append_child("originalPath").text() = c.originalPath.c_str();
    element.append_child("relativePath").text() = c.relativePath.c_str();
    // Flags are stored as words in child elements. They must be read whether or not the file is
    // found.
    element.append_child("loop").text() = "true";
    element.append_child("invertFieldOrder").text() = "true";
    auto read = CVNCGItem::createWithXMLElement<ScriptedMovieItem>(element, &project_);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)->fileURL(), c.expected);
    EXPECT_TRUE((*read)->loop());
    EXPECT_TRUE((*read)->explicitInvertFieldOrder());
  }

  // An element without children still gives an item rather than a failed read. It has no file, and
  // the reason is held in the item's read error.
  pugi::xml_document empty;
  auto read = CVNCGItem::createWithXMLElement<ScriptedMovieItem>(empty.append_child("movie"), &project_);
  ASSERT_TRUE(read);
  EXPECT_FALSE((*read)->fileURL());
  ASSERT_TRUE((*read)->fileReadError());
  EXPECT_EQ((*read)->fileReadError()->domain, "Invalid URL");
}

// A round trip through the project file: what writeXMLChildren puts into the element must be
// enough for createWithXMLElement to rebuild the file path and the flags.
TEST_F(MovieItemTest, WrittenAndReadBackTheItemKeepsItsFileAndFlags) {
  item_->setURL(clip("a.mov"));
  item_->setLoop(true);
  item_->setContinueOnPause(true);
  item_->setShouldPremultiplyByAlpha(true);
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("movie");
  item_->writeXMLChildren(element);
  // Checks the stored text itself, since the round trip alone would also succeed if both sides
  // agreed on another spelling.
  EXPECT_STREQ(element.child("loop").text().get(), "true");
  auto read = CVNCGItem::createWithXMLElement<ScriptedMovieItem>(element, &project_);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)->fileURL(), item_->fileURL());
  EXPECT_TRUE((*read)->continueOnPause());
  EXPECT_TRUE((*read)->shouldPremultiplyByAlpha());
  // The file as read stays the default whatever replaces it; an item never read has none.
  (*read)->setURL(clip("b.mov"));
  EXPECT_EQ((*read)->defaultFileURL(), item_->fileURL());
  EXPECT_EQ(item_->defaultFileURL(), std::nullopt);
}

// An accepted dictionary has an empty error; a refused one names the offending property. The
// checks hold for absolute paths, for paths relative to the package, and for a value that is not a
// string at all.
TEST_F(MovieItemTest, RemotePathsStayInsideThePackageOrTheMediaFolders) {
  const fs::path inside = clip("inside.mov", project_.package_);
  // This clip really exists, so refusing it, directly or through "../outside.mov", is due to its
  // place and not to a missing file.
  const fs::path outside = clip("outside.mov");
  // The refusal says where a path may point.
  const std::string where = ": it must name a file inside the project's package '" + project_.package_ +
                            "' (\"graphicsMediaFolders\" names no folder)";
  struct Case {
    platform::Dictionary values;
    std::string error;
  };
  const Case cases[] = {
      {{{"path", inside.string()}}, ""},
      {{{"relativePath", "inside.mov"}}, ""},
      {{{"moviePath", outside.string()}}, "Path not allowed for MovieItem 'moviePath' property" + where},
      {{{"relativePath", "../outside.mov"}}, "Path not allowed for MovieItem 'relativePath' property" + where},
      {{{"path", "/etc/passwd"}}, "Path not allowed for MovieItem 'path' property" + where},
      {{{"path", 3}}, "Wrong type for 'path' property. Expected type 'string'"},
  };
  for (const Case& c : cases) {
    std::string error;
    // This call only judges the values. Nothing is applied to the item until
    // applyValuesFromRESTDictionary further down.
    EXPECT_EQ(item_->canApplyValuesFromRESTDictionary(c.values, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  // Once the temporary folder is listed as a media folder, the same outside path that was refused
  // above is accepted and can be applied.
  CVNCGItem::setDefaultValue(platform::Value(platform::Array{folder_.path().string()}), "graphicsMediaFolders", false);
  std::string error;
  EXPECT_TRUE(item_->canApplyValuesFromRESTDictionary({{"moviePath", outside.string()}}, &error)) << error;
  EXPECT_TRUE(item_->applyValuesFromRESTDictionary({{"moviePath", outside.string()}}));
  EXPECT_EQ(item_->fileURL(), outside);
}

// A 64 × 36 picture with 4 bytes a pixel needs rows of 256 bytes and 9216 bytes in all. One byte
// less is refused. A row length of 200 is refused too, although 9216 bytes would cover 36 such
// rows, because a row of 64 pixels does not fit in it. Zero width and a height of 1e9 with 16
// bytes are refused as well.
TEST_F(MovieItemTest, APreviewShorterThanItsSizeIsIgnored) {
  struct Case {
    std::size_t bytes;
    double width, height;
    std::size_t bytesPerRow;
    bool kept;
  };
  for (const Case c : {Case{64 * 4 * 36, 64, 36, 256, true}, Case{64 * 4 * 36 - 1, 64, 36, 256, false},
                       Case{64 * 4 * 36, 64, 36, 200, false}, Case{16, 0, 36, 256, false},
                       Case{16, 64, 1e9, 256, false}}) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes, " << c.width << " x " << c.height);
    // Empties the preview of the previous case, so that a size of 0 afterwards proves that the
    // refused data was not kept.
    item_->setPreviewTextureData({}, {}, 0);
    const bool kept = item_->setPreviewTextureData(std::vector<std::uint8_t>(c.bytes, 0x80), {c.width, c.height},
                                                   c.bytesPerRow);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(item_->previewTextureData().size(), c.kept ? c.bytes : 0u);
  }
}

// The same item gives different textures according to the context it is drawn for: its stored
// preview for a thumbnail, but not for an output.
TEST_F(MovieItemTest, ThumbnailContextsDrawTheKeptPreview) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  item_->renderer().setDevice(device);
  std::vector<std::uint8_t> pixels(64 * 4 * 36, 0x40);
  ASSERT_TRUE(item_->setPreviewTextureData(pixels, {64, 36}, 64 * 4));
  engine::CVNGraphicContext output;
  engine::CVNGraphicContext thumbnail;
  thumbnail.setIsThumbnailContext(true);
  std::shared_ptr<platform::gpu::Texture> texture;
  // Only the texture is of interest; the other two results are declined with null pointers.
  item_->getTextureSamplerStateRenderPipelineState(&texture, nullptr, nullptr, &thumbnail);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->width(), 64u);
  EXPECT_EQ(texture->label(), "MovieItem Preview Texture 'Movie'");
  // The variable still holds the preview from the first call, so the check below also requires
  // this call to replace it.
  item_->getTextureSamplerStateRenderPipelineState(&texture, nullptr, nullptr, &output);
  EXPECT_NE(texture, item_->previewTexture());
}

// The engine's own media information for clips made by ffmpeg.
TEST_F(MovieItemTest, TheEngineReadsTheClipAndAnotherRateIsAWarning) {
  // Here the engine really opens the files, so its readers have to be registered first. The
  // scripted tests above do without them.
  media::registerStandardAssetReaders();
  struct Case {
    const char* rate;
    std::uint64_t status;
  };
  // 2501/100 is 25.01 frames a second, the same deviation that gives the warning with scripted
  // information.
  for (const Case c : {Case{"25", 1}, Case{"2501/100", 2}}) {
    SCOPED_TRACE(c.rate);
    // A name for each rate keeps the two clips apart as different files.
    const fs::path path = folder_.path() / (std::string("clip_") + (c.status == 1 ? "a" : "b") + ".mov");
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=cyan:s=64x36:d=0.4:r=" +
                                            std::string(c.rate) + " -c:v mjpeg " + testing_support::shellQuoted(path)));
    auto item = CVNCGItem::createWithFrame<CVNCGMovieItem>({{0, 0}, {64, 36}});
    // The switch belongs to the class and not to this item, so it is turned on again at the end of
    // the pass.
    CVNCGMovieItem::setShouldLoadThumbnail(false);
    item->setProject(&project_);
    item->setURL(path);
    // Real information does not arrive within setURL. The main loop has to run until it is there
    // and loading has ended, or the checks would see an unfinished item.
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return item->infoAvailable() && !item->loadingFileInfo(); },
                                                  "the media information"));
    EXPECT_EQ(item->validityStatus(), c.status);
    // Ten frames at 25 a second make 0.4 seconds. The margin of 0.05 is a little more than one
    // frame.
    EXPECT_NEAR(item->assetDuration(), 0.4, 0.05);
    EXPECT_EQ(item->naturalSize(), (foundation::Size{64, 36}));
    CVNCGMovieItem::setShouldLoadThumbnail(true);
  }
}

// Real clips read by the engine's readers and drawn on the engine's device, as
// on the output: clips convert their pictures with the engine's pipelines.
// No thumbnails are loaded meanwhile.
class MovieItemOnTheEngineDeviceTest : public MovieItemTest {
 protected:
  void SetUp() override {
    MovieItemTest::SetUp();
    // This device serves only to skip the test on a machine without one. Drawing uses the engine's
    // own device, fetched next, since the clips' textures and the item's drawing must share a
    // device.
    VZ_GPU_DEVICE_OR_SKIP(anyDevice);
    const auto engineDevice = engine::render::systemGpuDevice();
    ASSERT_TRUE(engineDevice);
    device_ = engineDevice->device();
    media::registerStandardAssetReaders();
    CVNCGMovieItem::setShouldLoadThumbnail(false);
  }
  // GoogleTest also calls this after a SetUp that skipped or failed, so the class-wide switch is
  // restored for later tests in every case.
  void TearDown() override { CVNCGMovieItem::setShouldLoadThumbnail(true); }

  // Plays `item`'s file once its media information is read, then gives it the device.
  void playOnceRead(CVNCGMovieItem& item) {
    // An item is played only after its information is complete, so the play below acts on a known,
    // valid file.
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return item.isValid() && !item.loadingFileInfo(); },
                                                  "the media information"));
    // The project's own status and the change reported to the item are set together, so the item
    // sees the same state whichever of them it consults.
    project_.playbackStatus_ = 2;
    item.projectChangedFromStatus(0, 2);
    // Comes last on purpose: playback has begun by now, so the clip has to cope with a device that
    // arrives late.
    item.renderer().setDevice(device_);
  }
  // Draws one field of the 64 × 36 `item` over `clear`: its centre pixel.
  std::array<int, 3> centreOfAField(CVNCGMovieItem& item, platform::gpu::ClearColor clear = {0, 0, 0, 1}) {
    engine::CVNGraphicContext context;
    testing::setUpOutputContext(context, 64, 36);
    // Made on first use and kept, so the fields of one test go through the same queue.
    if (!queue_) queue_ = device_->newCommandQueue("movie item");
    // Each field is prepared before it is drawn, as one step of playback. A clip still being
    // opened shows nothing yet, which is why drawUntilTheCentre repeats the whole function.
    item.prepareForTime(0);
    auto pass = testing::targetPass(*device_, 64, 36, clear);
    auto buffer = queue_->commandBuffer();
    GpuItemCommandBuffer items(buffer);
    item.render(&context, items, pass);
    const testing_support::RgbaImage image = testing::readBack(buffer, pass.colorAttachments[0].texture);
    // The middle of a 64 × 36 picture. It lies well away from the edges, so scaling or filtering
    // there cannot colour it.
    const std::uint8_t* p = image.pixel(32, 18);
    return {p[0], p[1], p[2]};
  }
  // Draws `item` over `clear` until its centre pixel, kept in `centre`, is `shown`; whether it was.
  bool drawUntilTheCentre(CVNCGMovieItem& item, platform::gpu::ClearColor clear,
                          const std::function<bool(const std::array<int, 3>&)>& shown, std::array<int, 3>& centre) {
    return testing_support::runMainLoopUntil(
        [&] {
          // Draws a new field on each check, because the picture arrives while the main loop runs.
          // The last pixel stays in `centre`, so a test that runs out of time can report what was
          // shown instead.
          centre = centreOfAField(item, clear);
          return shown(centre);
        },
        "the clip's picture in the item", testing_support::kGpuWorkLimit);
  }

  std::shared_ptr<platform::gpu::Device> device_;
  // Declared after the device it is made from, and so released before it.
  std::shared_ptr<platform::gpu::CommandQueue> queue_;
};

// The file is read before the item has a device (a project read before its
// renderer exists, an item drawn only once on air): its clip waits for the
// device, then plays into textures the item draws.
TEST_F(MovieItemOnTheEngineDeviceTest, AFileReadBeforeTheDeviceCameShowsItsPictureOnceDrawn) {
  const fs::path path = folder_.path() / "yellow.mov";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=yellow:s=64x36:d=2:r=25 -c:v mjpeg " +
                                          testing_support::shellQuoted(path)));
  auto item = CVNCGItem::createWithFrame<CVNCGMovieItem>({{0, 0}, {64, 36}});
  item->setProject(&project_);
  item->setURL(path);
  playOnceRead(*item);
  std::array<int, 3> centre{};
  // Yellow is accepted within wide bounds, since the colour has passed through a lossy Y'CbCr
  // codec and will not come back as exactly 255, 255, 0.
  const bool shown = drawUntilTheCentre(
      *item, {0, 0, 0, 1}, [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] < 60; }, centre);
  EXPECT_TRUE(shown) << "centre (" << centre[0] << ", " << centre[1] << ", " << centre[2] << ")";
  // The player's clip became ready, so the item is: the project's next play resumes that clip.
  EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return item->isReadyForPlayback(); }, "the item ready"));
}

// A drawn H.264 clip has the colours of ffmpeg's exact conversion for its
// matrix (BT.709 above 576 lines, BT.601 up to it, limited range), whether the
// decoder makes it RGB for an RGB output or the GPU does for a '2vuy' one.
// Compared where the bars are flat, so the chroma's placement plays no part.
TEST_F(MovieItemOnTheEngineDeviceTest, DrawnPicturesKeepTheColoursOfTheirMatrix) {
  struct Case {
    int width, height;
    const char* matrix;
    std::uint32_t output;
  } cases[] = {{1280, 720, "bt709", platform::media::kPixelFormat32BGRA},
               {720, 576, "bt601", platform::media::kPixelFormat32BGRA},
               {1280, 720, "bt709", platform::media::kPixelFormat422YpCbCr8}};
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + " into " + platform::media::fourCCString(c.output));
    const fs::path path = folder_.path() / ("bars" + size + ".mp4");
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i smptehdbars=s=" + size +
                                            ":d=1:r=25 -c:v libx264 -pix_fmt yuv420p " +
                                            testing_support::shellQuoted(path)));
    // The reference is the first frame as ffmpeg converts it, with the matrix named outright and
    // limited range expanded to full. It comes back as raw RGBA bytes on standard output.
    const std::string decoded = testing_support::commandOutput(
        "ffmpeg -v error -i " + testing_support::shellQuoted(path) + " -frames:v 1 -vf scale=in_color_matrix=" +
        c.matrix + ":in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int,format=rgba -f rawvideo -");
    // The reference is read by plain pointer arithmetic, so its length must be exact: 1280 × 720 ×
    // 4 is 3,686,400 bytes.
    ASSERT_EQ(decoded.size(), std::size_t(c.width) * c.height * 4);
    auto reference = [&](int x, int y) {
      return reinterpret_cast<const std::uint8_t*>(decoded.data()) + (y * c.width + x) * 4;
    };

    // The item is as large as the clip and fills the output, so a pixel of the drawing can be
    // compared with the reference pixel at the same place.
    auto item = CVNCGItem::createWithFrame<CVNCGMovieItem>({{0, 0}, {double(c.width), double(c.height)}});
    item->setProject(&project_);
    item->renderer().setOutputPixelFormat(c.output);
    item->setURL(path);
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return item->isValid() && !item->loadingFileInfo(); },
                                                  "the media information"));
    project_.playbackStatus_ = 2;
    item->projectChangedFromStatus(0, 2);
    item->renderer().setDevice(device_);
    engine::CVNGraphicContext context;
    testing::setUpOutputContext(context, c.width, c.height);
    const auto queue = device_->newCommandQueue("movie item colours");
    testing_support::RgbaImage image;
    // Repeats whole fields until the centre is no longer black. The last image drawn is kept and
    // is the one compared below.
    ASSERT_TRUE(testing_support::runMainLoopUntil(
        [&] {
          item->prepareForTime(0);
          auto pass = testing::targetPass(*device_, c.width, c.height, {0, 0, 0, 1});
          auto buffer = queue->commandBuffer();
          GpuItemCommandBuffer items(buffer);
          item->render(&context, items, pass);
          image = testing::readBack(buffer, pass.colorAttachments[0].texture);
          const std::uint8_t* centre = image.pixel(c.width / 2, c.height / 2);
          return centre[0] + centre[1] + centre[2] > 0;  // the bar there is not black
        },
        "the clip's picture in the item", testing_support::kGpuWorkLimit));
    int worst = 0, compared = 0;
    // Takes a point every 8 pixels and stays clear of the border, so the neighbours 8 pixels away
    // exist. With 720 lines the last row taken is 704, whose lower neighbour 712 is still inside.
    for (int y = 8; y <= c.height - 9; y += 8) {
      for (int x = 8; x <= c.width - 9; x += 8) {
        bool flat = true;
        // A point counts as flat when it and its eight neighbours 8 pixels away have the same
        // colour in the reference. Three bytes are compared, leaving out alpha.
        for (int d = -8; d <= 8 && flat; d += 8)
          for (int e = -8; e <= 8 && flat; e += 8)
            flat = std::memcmp(reference(x + d, y + e), reference(x, y), 3) == 0;
        if (!flat) continue;
        ++compared;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(image.pixel(x, y)[k] - reference(x, y)[k]));
      }
    }
    // Guards against passing with hardly anything compared. For 1280 × 720 more than 7200 points
    // must be flat, of the 158 × 88 = 13,904 visited.
    EXPECT_GT(compared, c.width * c.height / 64 / 2);
    // Two steps out of 255 leave room for rounding in the conversions; a wrong matrix or range
    // would be much further off in these saturated bars.
    EXPECT_LE(worst, 2);
    // The project is shared by the cases, so it is stopped here and the next item again goes from
    // 0 to 2.
    project_.playbackStatus_ = 0;
    item->projectChangedFromStatus(2, 0);
  }
}

// A clip with alpha (a colour at alpha 128 over the whole picture) drawn over
// grey on a BGRA output: with the flag, its colour times its alpha over the
// grey times one minus it; without, its colour taken as multiplied already,
// over the same.
TEST_F(MovieItemOnTheEngineDeviceTest, AClipsAlphaIsDrawnOnceOverWhatLiesBeneathAsItsFlagSays) {
  // Worked for the first channel: 100 × 128/255 is about 50.2, and the grey adds 112 × 127/255,
  // about 55.8. With the flag the pixel is therefore near 106, without it near 156. Multiplying
  // twice or not at all would miss by far more than the tolerance.
  constexpr double kGrey = 112, kAlpha = 128.0 / 255;
  constexpr double kColour[3] = {100, 60, 20};
  struct Codec {
    const char* name;
    const char* options;
    int tolerance;  // ProRes keeps its colours as 10-bit Y'CbCr
  };
  const Codec codecs[] = {{"ffv1", "-c:v ffv1 -pix_fmt bgra", 3},
                          {"prores4444", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le", 5}};
  for (const Codec& codec : codecs) {
    const fs::path path = folder_.path() / (std::string(codec.name) + ".mov");
    // 0x64, 0x3C and 0x14 are the 100, 60 and 20 of kColour, and 0x80 is the alpha of 128. The two
    // must be changed together.
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=0x643C14@0x80:s=64x36:d=1:r=25," +
                                            std::string("format=rgba ") + codec.options + " " +
                                            testing_support::shellQuoted(path)));
    for (const bool premultiply : {true, false}) {
      const std::string what = std::string(codec.name) + (premultiply ? ", multiplied" : ", as multiplied");
      auto item = CVNCGItem::createWithFrame<CVNCGMovieItem>({{0, 0}, {64, 36}});
      item->setProject(&project_);
      item->setShouldPremultiplyByAlpha(premultiply);
      item->renderer().setOutputPixelFormat(platform::media::kPixelFormat32BGRA);
      item->setURL(path);
      playOnceRead(*item);
      std::array<int, 3> centre{};
      // Black until the clip's first picture comes.
      const auto pictured = [](const std::array<int, 3>& c) {
        // Neither the bare grey background nor black counts as a picture. The expected results
        // have three different channels, so they cannot be mistaken for either.
        return c != std::array<int, 3>{int(kGrey), int(kGrey), int(kGrey)} && c != std::array<int, 3>{};
      };
      EXPECT_TRUE(drawUntilTheCentre(*item, {kGrey / 255, kGrey / 255, kGrey / 255, 1}, pictured, centre)) << what;
      for (int c = 0; c < 3; ++c) {
        const double colour = premultiply ? kColour[c] * kAlpha : kColour[c];
        EXPECT_NEAR(centre[c], colour + kGrey * (1 - kAlpha), codec.tolerance) << what << ", channel " << c;
      }
      project_.playbackStatus_ = 0;
      item->projectChangedFromStatus(2, 0);
    }
  }
}

// A clip's movie made ready when the engine takes the clip: the item plays
// the file's yellow reel, a clip sets another movie. Media information is
// scripted (counted), the clips are read and drawn by the engine.
class MovieForAClipTest : public MovieItemOnTheEngineDeviceTest {
 protected:
  void SetUp() override {
    MovieItemOnTheEngineDeviceTest::SetUp();
    // The base SetUp may have skipped or failed, but that ends only the base function. Without
    // this check the code below would go on with no device.
    if (IsSkipped() || HasFatalFailure()) return;
    item_ = CVNCGItem::createWithFrame<ScriptedMovieItem>({{0, 0}, {64, 36}});
    item_->setProject(&project_);
    // The movies last two seconds while a test may wait longer, so looping keeps the yellow one on
    // air throughout.
    item_->setLoop(true);
    item_->setURL(movie("yellow.mov", "yellow"));
    playOnceRead(*item_);
    std::array<int, 3> centre{};
    // Yellow must really be showing before a test begins; only then does another colour in the
    // next field prove that the clip's movie replaced it.
    ASSERT_TRUE(drawUntilTheCentre(*item_, {0, 0, 0, 1}, isYellow, centre));
  }
  // A 64 × 36 H.264 movie of two seconds of `colour`: its decoder holds pictures back on frame threads.
  fs::path movie(const std::string& name, const std::string& colour) {
    const fs::path path = folder_.path() / name;
    EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                                            ":s=64x36:d=2:r=25 -c:v libx264 -pix_fmt yuv420p " +
                                            testing_support::shellQuoted(path)));
    return path;
  }
  // Asks again and again while the main loop runs, since a preparation is completed there and not
  // within prepareFileForClip.
  bool readyWithin(const std::string& clipID) {
    return testing_support::runMainLoopUntil([&] { return item_->isFileReadyForClip(clipID); }, "the clip's movie",
                                             testing_support::kGpuWorkLimit);
  }
  // The three colour tests exclude one another and black, because each pair differs in a channel
  // that must be above 200 in one and below 60 in the other.
  static bool isYellow(const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] < 60; }
  static bool isCyan(const std::array<int, 3>& c) { return c[0] < 60 && c[1] > 200 && c[2] > 200; }
  static bool isMagenta(const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 60 && c[2] > 200; }
  static std::string describe(const std::array<int, 3>& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
  }

  // Hides the fixture's member of the same name. That one has the recording player, which gives no
  // pictures; this item is left with its own player.
  std::shared_ptr<ScriptedMovieItem> item_;
};

// The whole path of a clip: prepare under an ID, wait until ready, set the file under the same ID,
// and draw. The ID ties the steps together.
TEST_F(MovieForAClipTest, APreparedMovieIsReadyBeforeItsClipAndOnAirFromItsFirstField) {
  const fs::path cyan = movie("cyan.mov", "cyan");
  item_->prepareFileForClip("P1", cyan);
  EXPECT_FALSE(item_->isFileReadyForClip("P2")) << "a clip given nothing is never ready";
  ASSERT_TRUE(readyWithin("P1"));
  // Taken after the preparation, so the comparison below counts only what setting the file adds.
  const int loads = item_->infoRequests;
  item_->setFileURLForClip("P1", cyan);
  // Draws a single field without waiting, so the picture must already have been there when the
  // clip was taken.
  const std::array<int, 3> centre = centreOfAField(*item_);
  EXPECT_TRUE(isCyan(centre)) << "the clip's first field shows " << describe(centre);
  EXPECT_EQ(item_->infoRequests, loads) << "the prepared media information is taken, not loaded again";
  EXPECT_EQ(item_->fileURL(), cyan);
  EXPECT_FALSE(item_->isFileReadyForClip("P1")) << "a clip on air holds nothing more";
  // Set again by the next clip, the movie on air plays on.
  item_->prepareFileForClip("P2", cyan);
  ASSERT_TRUE(readyWithin("P2"));
  item_->setFileURLForClip("P2", cyan);
  EXPECT_TRUE(isCyan(centreOfAField(*item_)));
}

TEST_F(MovieForAClipTest, AReleasedClipsMovieIsNeverHandedToALaterClip) {
  const fs::path cyan = movie("cyan.mov", "cyan");
  item_->prepareFileForClip("P1", cyan);
  ASSERT_TRUE(readyWithin("P1"));
  // Gives up what was prepared under this ID. The ID is then no longer ready, and nothing is left
  // for P2, although it names the same file.
  item_->releaseFileForClip("P1");
  EXPECT_FALSE(item_->isFileReadyForClip("P1"));
  const int loads = item_->infoRequests;
  item_->setFileURLForClip("P2", cyan);
  EXPECT_EQ(item_->infoRequests, loads + 1) << "the file is opened anew for the clip";
  std::array<int, 3> centre{};
  // Waiting is allowed here, unlike after a preparation, because the file is being opened from the
  // start.
  EXPECT_TRUE(drawUntilTheCentre(*item_, {0, 0, 0, 1}, isCyan, centre)) << describe(centre);
}

TEST_F(MovieForAClipTest, AFileRewrittenSinceItsPreparationIsOpenedAnew) {
  const fs::path reel = movie("reel.mov", "cyan");
  item_->prepareFileForClip("P1", reel);
  ASSERT_TRUE(readyWithin("P1"));
  // The new date is counted from the old one, so it differs even if both versions are written
  // within one tick of the file system's clock.
  const auto written = fs::last_write_time(reel);
  movie("reel.mov", "magenta");
  fs::last_write_time(reel, written + std::chrono::seconds(5));
  // Asking compares the file's present date with the prepared one, so a preparation that was ready
  // a moment ago no longer counts.
  EXPECT_FALSE(item_->isFileReadyForClip("P1"));
  // There is no second call of prepareFileForClip: the clip keeps its claim on the file, and the
  // new version is prepared while the test waits.
  ASSERT_TRUE(readyWithin("P1"));
  item_->setFileURLForClip("P1", reel);
  const std::array<int, 3> centre = centreOfAField(*item_);
  EXPECT_TRUE(isMagenta(centre)) << "the clip's first field shows " << describe(centre);
}

// Clips naming one movie (one file, one date) share its preparation, and a clip naming the movie on air opens
// none: it plays on. Each preparation loads the file's media information once (counted); one clip naming the
// movie on air while another movie goes on air before it has the movie opened then.
TEST_F(MovieForAClipTest, ClipsOfOneMovieShareItsPreparationAndTheMovieOnAirOpensNone) {
  // Read from the item itself, so that P1 names precisely the movie on air.
  const fs::path yellow = *item_->fileURL();
  const fs::path cyan = movie("cyan.mov", "cyan");
  const fs::path magenta = movie("magenta.mov", "magenta");
  const int loads = item_->infoRequests;
  item_->prepareFileForClip("P1", yellow);
  // Asked at once, without running the main loop, because the playing movie needs no preparation.
  EXPECT_TRUE(item_->isFileReadyForClip("P1")) << "the movie on air has nothing to wait for";
  item_->prepareFileForClip("P2", cyan);
  item_->prepareFileForClip("P3", cyan);
  ASSERT_TRUE(readyWithin("P2"));
  ASSERT_TRUE(readyWithin("P3"));
  EXPECT_EQ(item_->infoRequests, loads + 1) << "one preparation for two clips of one movie, none for the one on air";

  item_->setFileURLForClip("P1", yellow);
  EXPECT_TRUE(isYellow(centreOfAField(*item_)));
  item_->setFileURLForClip("P2", cyan);
  std::array<int, 3> centre = centreOfAField(*item_);
  EXPECT_TRUE(isCyan(centre)) << "the clip's first field shows " << describe(centre);
  EXPECT_TRUE(item_->isFileReadyForClip("P3")) << "its movie is on air";
  item_->setFileURLForClip("P3", cyan);
  EXPECT_TRUE(isCyan(centreOfAField(*item_)));
  // Three clips have gone on air by now, at the cost of one load.
  EXPECT_EQ(item_->infoRequests, loads + 1);

  // Named while cyan is on air, P5's cyan is opened once magenta goes on air before it.
  item_->prepareFileForClip("P4", magenta);
  item_->prepareFileForClip("P5", cyan);
  ASSERT_TRUE(readyWithin("P4"));
  // Only magenta has been added to the count. P5 names cyan, which is still on air, and so has
  // opened nothing yet.
  EXPECT_EQ(item_->infoRequests, loads + 2);
  item_->setFileURLForClip("P4", magenta);
  EXPECT_TRUE(isMagenta(centreOfAField(*item_)));
  // Magenta has just taken cyan's place, so P5 can no longer rely on the movie on air. Its own
  // preparation begins and brings the count to three.
  ASSERT_TRUE(readyWithin("P5"));
  EXPECT_EQ(item_->infoRequests, loads + 3);
  item_->setFileURLForClip("P5", cyan);
  centre = centreOfAField(*item_);
  EXPECT_TRUE(isCyan(centre)) << "the clip's first field shows " << describe(centre);
}

// Nothing is to come of the file: the clip waits for nothing and the item shows its error.
TEST_F(MovieForAClipTest, AMissingOrInvalidMovieIsReadyAtOnceAndShowsItsError) {
  const fs::path notAMovie = folder_.path() / "notes.mov";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // item looks at the file.
  std::ofstream(notAMovie) << "not a movie";
  struct Case {
    const char* name;
    fs::path file;
    std::uint64_t status;
    const char* error;
  };
  // Both files get the same scripted answer, invalid. The difference between status 3 and status 4
  // comes from whether the file exists.
  const Case cases[] = {{"missing", folder_.path() / "gone.mov", 3, "The Movie file can not be found (offline)"},
                        {"not a movie", notAMovie, 4, "The Movie is in an unsupported format"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    item_->info = {{"itemIsValidMediaFile", false}};
    item_->prepareFileForClip(c.name, c.file);
    // Checked without running the main loop. A clip with a file that cannot play must not be held
    // back waiting for it.
    EXPECT_TRUE(item_->isFileReadyForClip(c.name));
    item_->setFileURLForClip(c.name, c.file);
    EXPECT_EQ(item_->validityStatus(), c.status);
    EXPECT_EQ(item_->errorDescription(), c.error);
  }
}

// A sound item shares the media handling but takes up no space in the picture, so setting a frame
// is ignored and the one it was made with stays.
TEST(SoundItemTest, HasNoPictureAndReadsTheAudioCodec) {
  testing::ScopedItemDefaults defaults;
  auto item = CVNCGItem::createWithFrame<CVNCGSoundItem>({{0, 0}, {10, 10}});
  const foundation::Rect before = item->frame();
  item->setFrame({{50, 50}, {300, 300}});
  EXPECT_EQ(item->frame(), before);
  EXPECT_EQ(item->formatDictionaryKey(), "itemAudioCodec");
  EXPECT_EQ(item->stringFromValidationStatus(3), "The file file can not be found (offline)");
  EXPECT_EQ(item->CGItemTypeKey(), "sound");
}

}  // namespace
}  // namespace graphics::items
