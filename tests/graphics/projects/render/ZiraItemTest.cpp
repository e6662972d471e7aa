// The live item on a registry of the test's own: it finds its source by
// name, drops it on removal, picks it up again when re-added, follows the
// input's state and rate, ignores pause, and reads both element names.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "graphics/items/media/CVNCGZiraItem.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

using pluginframework::CVNDisplayMode;
using pluginframework::FieldDominance;

// Modes differ only in their rate, so a change of status in these tests comes from the rate and
// not from the picture size.
std::shared_ptr<const CVNDisplayMode> modeAt(std::int32_t rate) {
  return std::make_shared<CVNDisplayMode>("1080p", 1, rate, 1920, 1080, FieldDominance::Progressive);
}

// An input whose mode the test sets; it runs from the start of capture on.
class SetInput final : public pluginframework::CVNVideoInput {
 public:
  std::string name() const override { return "Fake Input 1"; }
  std::string uniqueID() const override { return "fake-1"; }
  std::int32_t deviceType() const override { return 4; }
  bool isRunning() const override { return running_.load(); }
  // The mode is loaded and stored atomically, and running_ is atomic too, so the input can be
  // asked from one thread while a test changes it on another.
  std::shared_ptr<const CVNDisplayMode> selectedDisplayMode() const override { return std::atomic_load(&mode_); }
  void setSelectedDisplayMode(std::shared_ptr<const CVNDisplayMode> mode) override { std::atomic_store(&mode_, mode); }
  // The assignment is also the result: capture starts at once and reports success.
  bool startCapture(platform::Error*) override { return running_ = true; }
  void stopCapture() override { running_ = false; }
  platform::Dictionary settings() const override { return {}; }
  void setSettings(const platform::Dictionary&) override {}
  void setDelegate(pluginframework::CVNVideoInputDelegate*) override {}

 private:
  std::atomic<bool> running_{false};
  std::shared_ptr<const CVNDisplayMode> mode_ = modeAt(25);
};

// Counts the calls the item makes on its player. The counters are atomic so that a test can poll
// them while playback is started elsewhere.
class StartPauseCountingPlayer : public ItemQueuePlayer {
 public:
  engine::ClipLayers nextClipLayers(std::int32_t, engine::render::CommandBuffer*) override { return {}; }
  void startPlayback() override { ++starts; }
  void pause() override { ++pauses; }
  std::atomic<int> starts{0};
  std::atomic<int> pauses{0};
};

// Sets the reference rate: an input at 25 matches this project, one at 50 does not.
class ZiraProjectAt25 : public testing::FakeProject {
 public:
  std::shared_ptr<const CVNDisplayMode> displayMode() const override { return modeAt(25); }
};

// The registry is installed before the item is created, and the item is given its source name
// while the registry is still empty. Tests therefore begin without a source and attach one by
// adding it.
class ZiraItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVNCGZiraItem::setZiraSourceController(&registry_);
    item_ = CVNCGItem::createWithFrame<CVNCGZiraItem>({{1180, 600}, {640, 360}});
    item_->setProject(&project_);
    item_->setQueuePlayer(player_);
    item_->setZiraSourceName("Cam 1");
  }
  void TearDown() override {
    // The item goes first, while the static controller pointer still leads to a live registry. The
    // pointer is then cleared before registry_ itself is destroyed with the fixture.
    item_.reset();
    CVNCGZiraItem::setZiraSourceController(nullptr);
  }
  // Makes an enabled source. Pass an input to keep hold of it and change its mode later; otherwise
  // the source gets a fresh one at 25.
  std::shared_ptr<media::CVNZiraSource> source(const std::string& name, std::shared_ptr<SetInput> input = nullptr) {
    auto made = media::CVNZiraSource::createWithDictionary({{"displayName", name}, {"enabled", 1}});
    made->setInput(input ? input : std::make_shared<SetInput>());
    return made;
  }
  // The item takes up registry changes through the main loop, so tests wait for the effect. A
  // timeout is a fatal failure, but it leaves only this helper and the test body goes on.
  void waitFor(const std::function<bool()>& done, const char* what) {
    ASSERT_TRUE(testing_support::runMainLoopUntil(done, what));
  }

  testing::ScopedItemDefaults defaults_;
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults registryDefaults_{folder_.path() / "registry.plist"};
  // Holds a pointer to registryDefaults_, whose file lies in folder_, so these three members must
  // stay in this order.
  media::CVNZiraSourceController registry_{{&registryDefaults_, nullptr, nullptr}};
  ZiraProjectAt25 project_;
  std::shared_ptr<StartPauseCountingPlayer> player_ = std::make_shared<StartPauseCountingPlayer>();
  std::shared_ptr<CVNCGZiraItem> item_;
};

TEST_F(ZiraItemTest, StartsWithoutASourceAsNotAvailable) {
  // In these tests status 1 is valid, 2 is a warning and 3 an error. The error reason is 12
  // without a source, 13 for a disabled source and 14 when capture is not running.
  EXPECT_EQ(item_->validityStatus(), 3u);
  EXPECT_EQ(item_->validationErrorReason(), 12);
  EXPECT_EQ(item_->errorDescription(), "Vovi source is not available");
  EXPECT_TRUE(item_->stayForever());
  EXPECT_FALSE(item_->isFileAsset());
  EXPECT_FALSE(item_->nextClipSettings());
}

TEST_F(ZiraItemTest, FollowsTheRegistryByNameThroughRemovalAndReAdding) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto first = source("Cam 1");
  // "Cam 1" sits second, so the item must have matched it by name and not by position.
  registry_.insertZiraSources({source("Cam 2"), first}, 0);
  waitFor([&] { return item_->ziraSource() == first; }, "the source attached");
  EXPECT_EQ(item_->validityStatus(), 1u);
  // Its pictures are textures of the item's device: the input starts when that comes.
  EXPECT_EQ(player_->starts.load(), 0);
  item_->renderer().setDevice(device);
  waitFor([&] { return player_->starts.load() >= 1; }, "the start the device brings");
  const auto settings = item_->nextClipSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(engine::items::boolForKey(*settings, "itemIsZiraInput"), true);
  EXPECT_EQ(engine::items::numberForKey(*settings, "itemDuration"), -1.0);
  EXPECT_EQ(*engine::items::stringForKey(*settings, "itemDisplayName"), "Cam 1");
  EXPECT_TRUE(engine::items::objectForKey<std::shared_ptr<media::CVNZiraSource>>(*settings, "itemZiraSource"));
  EXPECT_TRUE(item_->nextClipSettings()) << "a live item keeps handing out clips";

  // Takes out one source at index 1, which is "Cam 1"; "Cam 2" stays registered and must not be
  // picked up in its place.
  registry_.removeZiraSources(1, 1);
  waitFor([&] { return item_->ziraSource() == nullptr; }, "the source dropped");
  EXPECT_EQ(item_->validityStatus(), 3u);
  EXPECT_EQ(item_->validationErrorReason(), 12);
  // The name outlives the source. It is what lets the item find the source when it is added again.
  EXPECT_EQ(item_->ziraSourceName(), "Cam 1");

  // Playback may have been started more than once by now, so the check below compares with this
  // count instead of a fixed number. The device is already set, so attaching the source is enough
  // to start again.
  const int startsBefore = player_->starts.load();
  const auto again = source("Cam 1");
  registry_.insertZiraSources({again}, 1);
  waitFor([&] { return item_->ziraSource() == again; }, "the source attached again");
  EXPECT_GT(player_->starts.load(), startsBefore);
}

TEST_F(ZiraItemTest, ARenamedSourceIsAnsweredByItsNewName) {
  const auto cam = source("Cam 1");
  registry_.setZiraSources({cam});
  waitFor([&] { return item_->ziraSource() == cam; }, "the source attached");
  cam->setDisplayName("Studio");
  // Once attached, the item answers with the source's current name, not with the "Cam 1" it was
  // given in SetUp.
  EXPECT_EQ(item_->ziraSourceName(), "Studio");
}

TEST_F(ZiraItemTest, InputStateAndRateDecideTheStatus) {
  const auto input = std::make_shared<SetInput>();
  const auto cam = source("Cam 1", input);
  registry_.setZiraSources({cam});
  waitFor([&] { return item_->validityStatus() == 1; }, "valid at 25");

  input->setSelectedDisplayMode(modeAt(50));
  // SetInput ignores its delegate and announces nothing, so the test reports the new format to the
  // source itself.
  cam->inputFormatDidChange();
  waitFor([&] { return item_->validityStatus() == 2; }, "another rate");
  EXPECT_EQ(item_->framesPerSeconds(), 50.0);
  EXPECT_EQ(item_->warningDescription(), "The Movie uses a different fps than the project");
  // A differing rate is only a warning: the item still hands out its clip.
  EXPECT_TRUE(item_->nextClipSettings());

  cam->stopCaptureWithReason("test");
  waitFor([&] { return item_->validationErrorReason() == 14; }, "capture stopped");
  EXPECT_EQ(item_->errorDescription(), "Vovi capture not started");
  // Capture is still stopped here, so both faults apply at once and being disabled takes
  // precedence: the reason goes from 14 to 13. The status is updated by a direct call, so no wait
  // is needed.
  cam->setIsEnabled(false);
  item_->updateValidityStatus();
  EXPECT_EQ(item_->validationErrorReason(), 13);
}

TEST_F(ZiraItemTest, PauseIsIgnoredAndAlwaysActiveRendersOutsideItsTiming) {
  registry_.setZiraSources({source("Cam 1")});
  waitFor([&] { return item_->isValid(); }, "the source attached");
  item_->projectChangedFromStatus(2, 3);
  EXPECT_EQ(player_->pauses.load(), 0);

  item_->setBeginTime(10);
  // A live item stays forever by default, which would hide the timing. With this off, the begin
  // time of 10 and the hold of 1 put time 0 before the item's span and time 100 well after it.
  item_->setStayForever(false);
  item_->setHoldDuration(1);
  EXPECT_FALSE(item_->shouldRenderAtTime(0));
  item_->setAlwaysActive(true);
  EXPECT_TRUE(item_->shouldRenderAtTime(0));
  EXPECT_TRUE(item_->shouldRenderAtTime(100));
}

TEST_F(ZiraItemTest, ReadsBothElementNamesAndWritesLive) {
  const auto cam = source("Cam 1");
  // The source is registered before the element is read, so the item attaches while it is being
  // created and can be checked without a wait.
  registry_.setZiraSources({cam});
  for (const char* name : {"live", "zira"}) {
    pugi::xml_document document;
    pugi::xml_node element = document.append_child(name);
    element.append_child("ziraSourceName").text() = "Cam 1";
    element.append_child("alwaysActive").text() = "true";
    auto read = CVNCGItem::createWithXMLElement<CVNCGZiraItem>(element, &project_);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(read) << name;
    EXPECT_EQ((*read)->ziraSource(), cam) << name;
    EXPECT_TRUE((*read)->alwaysActive()) << name;
    EXPECT_FALSE((*read)->fileURL()) << name;

    pugi::xml_document written;
    // The element is named by the item's own type key, so an item read from "zira" is written back
    // as "live".
    pugi::xml_node out = written.append_child((*read)->CGItemTypeKey().c_str());
    (*read)->writeXMLChildren(out);
    EXPECT_STREQ(out.name(), "live");
    EXPECT_STREQ(out.child("ziraSourceName").text().get(), "Cam 1");
    EXPECT_FALSE(out.child("moviePath"));
  }
}

TEST(ZiraSourceRegistryTest, ChangesCarryTheirKindAndValues) {
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults{folder.path() / "registry.plist"};
  media::CVNZiraSourceController registry({&defaults, nullptr, nullptr});
  std::vector<media::ZiraSourcesChange> heard;
  // The observer is called during each change, so heard can be checked without running the main
  // loop.
  auto token = registry.observeZiraSources([&](const media::ZiraSourcesChange& change) { heard.push_back(change); });
  const auto a = std::make_shared<media::CVNZiraSource>();
  const auto b = std::make_shared<media::CVNZiraSource>();
  registry.setZiraSources({a});
  registry.insertZiraSources({b}, 1);
  registry.removeZiraSources(0, 1);
  using Kind = media::ZiraSourcesChange::Kind;
  ASSERT_EQ(heard.size(), 3u);
  // The first list of a change holds what left the registry, the second what came in. An insertion
  // carries only the new source, not the whole list.
  EXPECT_EQ(heard[0], (media::ZiraSourcesChange{Kind::Setting, {}, {a}}));
  EXPECT_EQ(heard[1], (media::ZiraSourcesChange{Kind::Insertion, {}, {b}}));
  EXPECT_EQ(heard[2], (media::ZiraSourcesChange{Kind::Removal, {a}, {}}));
  // The list went from {a} to {a, b}, and removing one source at index 0 leaves {b}.
  EXPECT_EQ(registry.ziraSources(), std::vector<std::shared_ptr<media::CVNZiraSource>>{b});
}

}  // namespace
}  // namespace graphics::items
