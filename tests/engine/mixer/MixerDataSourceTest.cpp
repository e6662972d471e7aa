#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/items/transitions/CVNShaderTransitionQueuePlayerItem.h"
#include "media/live/CVNZiraSource.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/mixer/MixerHarness.h"
#include "tests/media/live/LiveFakes.h"
#include "tests/common/RunLoopWait.h"

namespace mixer_tests {
namespace {

using engine::items::ItemDictionary;
using engine::mixer::engineStatusFromCVNPlaybackStatus;
using platform::Value;

ItemDictionary clip(const std::string& name) { return {{"itemDisplayName", Value(name)}}; }

struct LiveScript {
  double duration = 10.0;
  bool enabled = true;
  bool running = true;
  std::int32_t width = 64;
};

ItemDictionary live(const std::string& name, const LiveScript& script) {
  auto input = std::make_shared<media::testing::ScriptedInput>("Input", "input-1");
  input->setSelectedDisplayMode(mode(script.width, 36));
  auto source = std::make_shared<media::CVNZiraSource>();
  source->setInput(input);
  source->setIsEnabled(script.enabled);
  if (script.running)
    input->startCapture(nullptr);
  else
    input->stopCapture();
  return {{"itemDisplayName", Value(name)},
          {"itemIsZiraInput", Value(true)},
          {"itemDuration", Value(script.duration)},
          {"itemZiraSource", source}};
}

class MixerDataSourceTest : public MixerHarness {
 protected:
  // Asked as the player asks: on its queue, where the new item's session
  // reports (a live input may start reading before the item is handed back).
  std::shared_ptr<engine::items::CVNQueuePlayerItem> ask(platform::Dictionary* info = nullptr) {
    auto& player = *mixer->mainQueuePlayer();
    std::shared_ptr<engine::items::CVNQueuePlayerItem> item;
    EXPECT_TRUE(player.playerItemDelegateDispatchQueue()->sync(
        [&] { item = mixer->nextItemForQueuePlayer(player, nullptr, false, info); }, testing_support::kRealTimeLimit));
    return item;
  }
  const std::string* displayNameOf(const std::shared_ptr<engine::items::CVNQueuePlayerItem>& item) {
    return item ? engine::items::stringForKey(item->itemDictionary(), "itemDisplayName") : nullptr;
  }
};

TEST_F(MixerDataSourceTest, AcceptedItemsGetTheOutputKeys) {
  struct Case {
    std::int32_t width;
    std::int32_t height;
    bool force169;
    bool sdAspectRatio;
    std::int32_t displayWidth;  // the width items place their clips in
  };
  const Case cases[] = {{720, 576, true, true, 1024},
                        {720, 486, true, true, 854},
                        {720, 576, false, false, 720},
                        {1920, 1080, true, false, 1920}};
  for (const auto& c : cases) {
    auto fresh = engine::mixer::CVNVideoMixer::create();
    fresh->setRendererFactory([control = control](engine::queueplayer::CVNQueuePlayer&) {
      return std::make_unique<engine_host::NumberedFrameRenderer>(control);
    });
    auto out = std::make_shared<engine_host::TestOutput>(mode(c.width, c.height), kBGRA);
    out->forces169 = c.force169;
    fresh->setSelectedOutput(out);
    fresh->setMainQueueDelegate(&host);
    fresh->setDelegate(&engineSide);
    ASSERT_EQ(fresh->startMixer(), std::nullopt);
    host.script({clip("Clip")});
    const auto item = fresh->nextItemForQueuePlayer(*fresh->mainQueuePlayer(), nullptr, false, nullptr);
    ASSERT_NE(item, nullptr);
    const auto& dictionary = item->itemDictionary();
    EXPECT_EQ(engine::items::integerForKey(dictionary, "itemTimeScale"), 50000);
    EXPECT_EQ(engine::items::integerForKey(dictionary, "itemFrameDuration"), 1000);
    EXPECT_EQ(engine::items::integerForKey(dictionary, "itemOutputBufferFormat"), kBGRA);
    EXPECT_EQ(engine::items::integerForKey(dictionary, "itemSDAspectRatio").has_value(), c.sdAspectRatio) << c.width;
    ASSERT_NE(item->outputDisplayMode(), nullptr);
    EXPECT_EQ(item->outputDisplayMode()->displayWidth(), c.displayWidth) << c.height;
    EXPECT_EQ(item->outputDisplayMode()->width(), c.width);
    EXPECT_EQ(item->delegate(), fresh->mainQueuePlayer().get());
    fresh->stopMixer();
  }
}

TEST_F(MixerDataSourceTest, UnplayableLiveItemsAreSkippedAndTheNextIsAskedForWithTheErrorFlag) {
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  const std::pair<const char*, LiveScript> cases[] = {
      {"zero duration", {.duration = 0.0}},
      {"disabled", {.enabled = false}},
      {"not running", {.running = false}},
      {"other frame size", {.width = 32}},
  };
  for (const auto& [what, script] : cases) {
    const auto asked = host.count("nextItemAfterItem");
    host.script({live("Camera", script), clip("After")});
    const auto item = ask();
    ASSERT_NE(displayNameOf(item), nullptr) << what;
    EXPECT_EQ(*displayNameOf(item), "After") << what;
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), asked + 2) << what;
    EXPECT_FALSE(calls[asked].becauseOfError) << what;
    EXPECT_TRUE(calls[asked + 1].becauseOfError) << what;
  }
  host.script({live("Camera", {})});
  EXPECT_EQ(*displayNameOf(ask()), "Camera") << "a running source of the output's size plays";
}

// The GPU path scales a live picture into the raster, so the size rule is the CPU path's only.
// The live input still starts as the fixture stops the mixer and goes: its player
// may then call nothing of the mixer's (the address sanitizer caught it once).
TEST_F(MixerDataSourceTest, OnTheGpuPathALiveInputOfAnotherFrameSizePlays) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  mixer->setMetalAPIEnabled(true);
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  host.script({live("Camera", {.width = 32}), clip("After")});
  const auto item = ask();
  ASSERT_NE(displayNameOf(item), nullptr);
  EXPECT_EQ(*displayNameOf(item), "Camera");
}

// The fault behind the test above, shown every time: a host still asked for an
// item on the player's queue as the mixer stops. The stop returns only once that
// call has ended, and from then on the player asks neither the mixer nor the host.
TEST_F(MixerDataSourceTest, StopWaitsForThePlayersCallUnderWayAndEndsItsCalls) {
  struct HoldingHost final : engine::CVNEngineDelegate {
    std::optional<ItemDictionary> nextItemAfterItem(const ItemDictionary*, bool, platform::Dictionary*) override {
      ++asked;
      entered.raise();
      release.waitFor();
      endedBeforeTheStop = !stopped.load();
      return std::nullopt;
    }
    std::atomic<int> asked{0};
    testing_support::Signal entered;
    testing_support::Signal release;
    std::atomic<bool> stopped{false};
    bool endedBeforeTheStop = false;
  } holding;
  wireUp();
  mixer->setMainQueueDelegate(&holding);
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  const auto player = mixer->mainQueuePlayer();
  player->claimNextItem();
  ASSERT_TRUE(holding.entered.waitFor());
  std::thread stopper([&] {
    mixer->stopMixer();
    holding.stopped = true;
  });
  // Released once the stop waits on the clock with its run gone, that is for the call.
  EXPECT_TRUE(testing_support::waitForCondition(
      [&] { return (!mixer->mainQueuePlayer() && clock.waiterCount() > 0) || holding.stopped; }, "the stop to wait"));
  holding.release.raise();
  stopper.join();
  EXPECT_TRUE(holding.endedBeforeTheStop) << "the stop returned while the player was calling the host";
  const int askedAtTheStop = holding.asked;
  player->claimNextItem();
  ASSERT_TRUE(player->playerItemDelegateDispatchQueue()->sync([] {}, std::chrono::seconds(10)));
  EXPECT_EQ(holding.asked, askedAtTheStop);
}

// A looping playlist of disabled sources would recurse without end: the
// data source gives up after a bounded number of skips, with a reason.
TEST_F(MixerDataSourceTest, ALoopOfDisabledSourcesEndsWithNoItemAndAReason) {
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  host.setRepeat(live("Camera", {.enabled = false}));
  platform::Dictionary info;
  EXPECT_EQ(ask(&info), nullptr);
  EXPECT_EQ(host.count("nextItemAfterItem"), static_cast<std::size_t>(engine::mixer::kMaxSkippedLiveItems));
  EXPECT_TRUE(info.count(engine::queueplayer::kPlaybackControllerNoNextItemReasonKey));
}

// What the mixer asks of the graphics layer for each clip of its main player.
class RecordingSeam final : public engine::GraphicsSeam {
 public:
  std::shared_ptr<engine::OutputCompositor> outputCompositor() const override { return nullptr; }
  void prepareSettingsForClip(const std::string& clipID, const engine::items::ItemDictionary&) override {
    calls.push_back("prepare " + clipID);
  }
  bool areSettingsReadyForClip(const std::string&) override { return true; }
  void clipLeft(const std::string& clipID) override { calls.push_back("left " + clipID); }
  void applySettingsForPlayerItem(const std::string& clipID, const engine::items::ItemDictionary&, double) override {
    calls.push_back(clipID.empty() ? "apply now" : "apply " + clipID);
  }
  void mainPlayerStopped() override { calls.push_back("player stopped"); }
  void stopAllProjects() override { calls.push_back("stop all"); }
  std::vector<std::string> calls;
};

// A clip's graphics are made ready for it as the data source makes its item (the first clip of a playback
// too) and again when it is edited before it starts, on the main queue as the host's calls; off the GPU path
// its values are taken when it starts, no field coming to name it, and nothing holds it back. Taken out of
// the player, the clip lets go of what was made ready for it, after its preparation.
TEST_F(MixerDataSourceTest, AClipsGraphicsAreMadeReadyForItWhenTakenOrEditedAndLetGoWhenItLeaves) {
  const auto seam = std::make_shared<RecordingSeam>();
  mixer->setGraphicsSeam(seam);
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  host.setRepeat(clip("Clip"));
  const auto item = ask();
  ASSERT_TRUE(item);
  const std::string id = item->uniqueID();
  const auto player = mixer->mainQueuePlayer();
  mixer->queuePlayerDidUpdateItem(*player, item);
  EXPECT_TRUE(mixer->queuePlayerItemMayGoOnAir(*player, *item, false));
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return seam->calls.size() == 2; }));
  mixer->queuePlayerDidStartItem(*player, item);
  item->setDidLogItemStarted(true);
  mixer->queuePlayerDidUpdateItem(*player, item);
  mixer->queuePlayerDidRemoveItem(*player, item);
  platform::DispatchQueue::main().async([&] { seam->calls.push_back("main queue"); });
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return seam->calls.size() == 5; }));
  EXPECT_EQ(seam->calls,
            (std::vector<std::string>{"prepare " + id, "prepare " + id, "apply now", "left " + id, "main queue"}));
  mixer->stopMixer();
}

// The main player's stop has the graphics layer let go of what the stopped show's clips held, a clip kept for
// its playlist entry too: on the main queue after every one of their preparations, before any of the next
// show's. Both roads: the stop command, which a play or cue can overtake before the player has a frame to stop
// on, and the player's status, as a playlist runs out. A pause or a play lets go of nothing.
TEST_F(MixerDataSourceTest, TheMainPlayersStopLetsGoOfTheStoppedShowsGraphicsBeforeTheNextShowsAreMadeReady) {
  const auto seam = std::make_shared<RecordingSeam>();
  mixer->setGraphicsSeam(seam);
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  host.setRepeat(clip("Clip"));
  auto& player = *mixer->mainQueuePlayer();
  const std::pair<const char*, std::function<void()>> stops[] = {
      {"the stop command", [&] { mixer->stopPlayback(); }},
      {"the player's status",
       [&] {
         ASSERT_TRUE(player.playerItemDelegateDispatchQueue()->sync(
             [&] {
               for (const std::uint64_t status : {engine::queueplayer::kQueuePlayerPlaying,
                                                  engine::queueplayer::kQueuePlayerPaused,
                                                  engine::queueplayer::kQueuePlayerStopped}) {
                 mixer->queuePlayerStatusDidChange(player, status);
               }
             },
             testing_support::kRealTimeLimit));
       }},
  };
  for (const auto& [road, stop] : stops) {
    SCOPED_TRACE(road);
    seam->calls.clear();
    const auto stopped = ask();
    ASSERT_TRUE(stopped);
    stop();
    const auto next = ask();
    ASSERT_TRUE(next);
    platform::DispatchQueue::main().async([&] { seam->calls.push_back("main queue"); });
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return !seam->calls.empty() && seam->calls.back() == "main queue"; }));
    EXPECT_EQ(seam->calls, (std::vector<std::string>{"prepare " + stopped->uniqueID(), "player stopped",
                                                     "prepare " + next->uniqueID(), "main queue"}));
  }
  mixer->stopMixer();
}

// The engine's stop lets go of what every clip held (the projects' stop after the mixer's): a preparation
// posted to the main queue before the stop and run after it, the run still held by a render the stop gave
// up waiting for, must not make anything ready that nothing would let go of until the next stop.
TEST_F(MixerDataSourceTest, AClipsPreparationPostedBeforeAStopHoldsNothingAfterIt) {
  const auto seam = std::make_shared<RecordingSeam>();
  mixer->setGraphicsSeam(seam);
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  {
    const std::lock_guard lock(control->mutex);
    control->stalling = true;
  }
  const std::size_t primedRenders = rendersBegun();
  engine::mixer::MixerFrame frame;
  ASSERT_TRUE(mixer->copyNextPixelBuffer(&frame, engine::mixer::FrameWait::UntilSlot));
  ASSERT_TRUE(testing_support::waitForCondition([&] { return rendersBegun() > primedRenders; }, "a stalled render"));
  host.setRepeat(clip("Clip"));
  ASSERT_TRUE(ask());
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    mixer->stopMixer();
    stopped = true;
  });
  // The stop gives up on the stalled render at its drain limits; the main queue waits meanwhile.
  while (!stopped) {
    if (!testing_support::waitForCondition([&] { return stopped.load() || clock.waiterCount() > 0; }, "the stop"))
      break;
    clock.advance(engine::mixer::kStopDrainTimeout);
  }
  stopper.join();
  seam->stopAllProjects();
  platform::DispatchQueue::main().async([&] { seam->calls.push_back("main queue"); });
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return !seam->calls.empty() && seam->calls.back() == "main queue"; }));
  EXPECT_EQ(seam->calls, (std::vector<std::string>{"stop all", "main queue"}));
  releaseStall();
}

TEST_F(MixerDataSourceTest, HostCallsArriveOnTheMainThreadInOrder) {
  for (const bool timestamps : {false, true}) {
    engine_host::ScriptedHostDelegate recorder;
    recorder.setTimestamps(timestamps);
    wireUp();
    mixer->setMainQueueDelegate(&recorder);
    ASSERT_EQ(mixer->startMixer(), std::nullopt);
    auto item = engine::items::CVNMediaQueuePlayerItem::create();
    item->applySettingsFromDictionary(clip("Clip"));
    const auto player = mixer->mainQueuePlayer();
    std::thread queueThread([&] {
      mixer->queuePlayerDidInitializeValidItem(*player, item);
      mixer->queuePlayerDidStartItem(*player, item);
      mixer->queuePlayerDidStopItem(*player, item);
      mixer->queuePlayerLockedClipsChanged(*player, {});
    });
    queueThread.join();
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return recorder.calls().size() == 4; }));
    EXPECT_EQ(recorder.callNames(),
              (std::vector<std::string>{"itemWillChange", "itemDidChange", "itemDidStop", "queuedItemsDidChange"}));
    for (const auto& call : recorder.calls()) {
      EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.name;
      if (call.name == "itemDidChange" || call.name == "itemDidStop") {
        EXPECT_EQ(call.timestamped, timestamps);
      }
    }
    mixer->stopMixer();
  }
}

TEST(MixerEngineStatus, QueuePlayerStatusesMapToEngineStatuses) {
  const std::pair<std::uint64_t, std::int32_t> cases[] = {{0, 1}, {1, 8}, {2, 2}, {3, 3}, {4, 4},
                                                          {5, 5}, {6, 8}, {99, 8}};
  for (const auto& [queuePlayerStatus, engineStatus] : cases)
    EXPECT_EQ(engineStatusFromCVNPlaybackStatus(queuePlayerStatus), engineStatus) << queuePlayerStatus;
}

TEST_F(MixerDataSourceTest, EventsOfAnotherQueuePlayerAreIgnored) {
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  const auto other = engine::queueplayer::CVNQueuePlayer::create("Other");
  host.script({clip("Clip")});
  EXPECT_EQ(mixer->nextItemForQueuePlayer(*other, nullptr, false, nullptr), nullptr);
  mixer->itemsOrStatusChangedForQueuePlayer(*other, 2, nullptr, nullptr, nullptr);
  mixer->itemsOrStatusChangedForQueuePlayer(*mixer->mainQueuePlayer(), 2, nullptr, nullptr, nullptr);
  EXPECT_EQ(engineSide.engineStatuses(), std::vector<std::int32_t>{2});
  EXPECT_EQ(host.count("nextItemAfterItem"), 0u);
}

// A host counts how much of a clip played from these reports: the item that
// ran out is reported with its time, and the host keeps it.
TEST_F(MixerDataSourceTest, ReportsCarryTheItemsTimes) {
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  auto item = std::make_shared<engine::items::CVNShaderTransitionQueuePlayerItem>(
      std::make_shared<engine::CVNShaderTransition>());
  item->setOutputDisplayMode(mode(64, 36));
  item->setPlaybackDuration(0.5);
  item->startReading();
  for (int frame = 0; frame < 10; ++frame) item->nextPixelBufferByAllowingItemToDequeue(true, 2);
  mixer->itemsOrStatusChangedForQueuePlayer(*mixer->mainQueuePlayer(), 2, nullptr, item, nullptr);
  mixer->itemsOrStatusChangedForQueuePlayer(*mixer->mainQueuePlayer(), 0, nullptr, nullptr, nullptr);
  const auto reports = engineSide.currentItems();
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_TRUE(reports[0]);
  const Value current(*reports[0]);
  EXPECT_DOUBLE_EQ(current["elapsedTime"].realOr(-1), 0.2);
  EXPECT_DOUBLE_EQ(current["remainingTime"].realOr(-1), 0.3);
  EXPECT_DOUBLE_EQ(current["itemDuration"].realOr(-1), 0.5);
  EXPECT_FALSE(reports[1]);
}

}  // namespace
}  // namespace mixer_tests
