/*
 * Takes a whole engine through its checks, start, pulls and stop, then looks at what it reports to
 * its host. A start validates the delegate, output and audio format before anything runs, and a
 * stop has to detach the output and wait for a pull in progress before it frees what that pull
 * uses. Two tests therefore pull on a thread of their own while the engine stops. Status changes
 * reach the host on the main queue, so those tests drain it before they look. The last tests cover
 * status names, error objects and the switch that turns the GPU path off.
 */
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "engine/mixer/CVNVideoMixer.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/engine/lib/EngineHarness.h"

namespace engine_lib_tests {
namespace {

using engine::CVNDozirIvizurLib;

class EngineStartTest : public EngineHarness {};

// A host's graphics without a compositor, counting the projects' stops.
class CountingGraphics : public engine::GraphicsSeam {
 public:
  std::shared_ptr<engine::OutputCompositor> outputCompositor() const override { return nullptr; }
  void prepareSettingsForClip(const std::string&, const engine::items::ItemDictionary&) override {}
  bool areSettingsReadyForClip(const std::string&) override { return true; }
  void clipLeft(const std::string&) override {}
  void applySettingsForPlayerItem(const std::string&, const engine::items::ItemDictionary&, double) override {}
  void mainPlayerStopped() override {}
  // Counted rather than flagged, so that a stop sent twice would show.
  void stopAllProjects() override { ++stops; }
  int stops = 0;
};

// Each row breaks one thing in an engine that is otherwise ready to start. The first row breaks
// two and expects the delegate's text, which fixes the order of those two checks.
TEST_F(EngineStartTest, ChecksFailWithTheirTextsAndStartNothing) {
  struct Case {
    const char* what;
    std::function<void(CVNDozirIvizurLib&, engine_host::TestOutput&)> setUp;
    const char* expected;
  };
  const Case cases[] = {
      {"no delegate, no output", [](auto& e, auto&) { e.setDelegate(nullptr); e.setSelectedOutput(nullptr); },
       "Error: Engine delegate not set"},
      {"no output", [](auto& e, auto&) { e.setSelectedOutput(nullptr); },
       "Error: No video output selected. Check that your video device is connected and drivers are up to date."},
      {"inactive output", [](auto&, auto& o) { o.connectionAvailable = false; },
       "Error: Output Test Output (UID: test-output) is 'inactive'. Change the connector mapping, or use another device."},
      {"running output", [](auto&, auto& o) { o.running = true; },
       "Error: Output needs to be stopped before starting it again"},
      {"no display mode", [](auto&, auto& o) { o.setSelectedDisplayMode(nullptr); }, "Invalid output display mode"},
      {"engine audio format never set", [](auto& e, auto&) { e.setEngineASBD({}); },
       "Error: Engine audio format not set (setEngineASBD was not called)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows alter the output, so each begins with a new one. It has to be replaced before
    // wiredEngine, which selects the current one.
    output = makeOutput();
    const auto engine = wiredEngine();
    c.setUp(*engine, *output);
    EXPECT_FALSE(engine->startEngine());
    // Messages from earlier rows stay in the log. That does no harm, because each row expects a
    // text that no other row produces.
    EXPECT_TRUE(shown.waitFor(c.expected));
    EXPECT_FALSE(engine->videoMixer()->isRunning());
    EXPECT_EQ(engine->enginePlaybackStatus(), 0);
  }
}

TEST_F(EngineStartTest, StartRunsTheOutputAndStopClosesIt) {
  const auto projects = std::make_shared<CountingGraphics>();
  const auto engine = wiredEngine(projects);
  ASSERT_TRUE(engine->startEngine());
  EXPECT_TRUE(output->isRunning());
  EXPECT_EQ(engine->enginePlaybackStatusString(), "Stopped");
  std::shared_ptr<platform::media::PixelBuffer> picture;
  // The output pulls through the engine, which is its delegate since the start, and the first
  // picture is numbered 0.
  ASSERT_TRUE(output->pull(960, &picture));
  EXPECT_EQ(engine_host::frameNumberOf(*picture), 0);

  // The refused start must not disturb the running one: the mixer still runs afterwards.
  EXPECT_FALSE(engine->startEngine()) << "a second start";
  EXPECT_TRUE(shown.waitFor("Error: Output needs to be stopped before starting it again"));
  EXPECT_TRUE(engine->videoMixer()->isRunning());

  EXPECT_TRUE(engine->stopEngine());
  EXPECT_FALSE(output->isRunning());
  EXPECT_FALSE(engine->videoMixer()->isRunning());
  EXPECT_EQ(engine->enginePlaybackStatus(), 0);
  // One start and one stop give a single call to the projects. The refused second start adds none.
  EXPECT_EQ(projects->stops, 1);
  EXPECT_FALSE(output->pull(960)) << "the output's delegate is cleared";
}

// Here the checks pass and the output itself refuses. The mixer must end up stopped, and the
// failed pull shows that the output is not left with a working delegate.
TEST_F(EngineStartTest, AnOutputThatFailsToStartLeavesEverythingStopped) {
  output->startError = "no reference signal";
  const auto engine = wiredEngine();
  EXPECT_FALSE(engine->startEngine());
  EXPECT_TRUE(shown.waitFor("Failed to start Playback on output Test Output. Error: no reference signal"));
  EXPECT_FALSE(engine->videoMixer()->isRunning());
  EXPECT_EQ(engine->enginePlaybackStatus(), 0);
  EXPECT_FALSE(output->pull(960));
}

TEST_F(EngineStartTest, StopWhileTheOutputPullsInALoop) {
  // Output audio in another format, so the pull converts into the ring the stop frees.
  output->audioFormat = pcm16(4);
  const auto engine = wiredEngine();
  ASSERT_TRUE(engine->startEngine());
  // These are shared between the test and the device thread, hence atomic.
  std::atomic<bool> stopped{false};
  std::atomic<bool> done{false};
  std::atomic<int> pulls{0};
  std::atomic<int> attemptsAfterTheStop{0};
  std::atomic<int> pullsBegunAfterTheStop{0};
  std::thread device([&] {
    while (!done) {
      // A pull that began before the stop returned may still deliver its frame.
      const bool afterTheStop = stopped.load();
      // The flag was read before this pull, so a pull counted as after the stop did begin after
      // it. Reading it afterwards would also count pulls that merely ended late.
      const bool pulled = output->pull(960);
      if (pulled) ++pulls;
      if (afterTheStop) {
        ++attemptsAfterTheStop;
        if (pulled) ++pullsBegunAfterTheStop;
      }
    }
  });
  // Makes sure the loop is really delivering frames, so that the stop meets a busy output.
  EXPECT_TRUE(testing_support::waitForCondition([&] { return pulls.load() >= 20; }, "pulls"));
  engine->stopEngine();
  // Set only once stopEngine has returned, so the promise tested is about what happens after the
  // return.
  stopped = true;
  EXPECT_TRUE(
      testing_support::waitForCondition([&] { return attemptsAfterTheStop.load() >= 20; }, "pulls after the stop"));
  // Must come before the join, as the device thread leaves its loop on this flag alone.
  done = true;
  device.join();
  EXPECT_EQ(pullsBegunAfterTheStop.load(), 0) << "no frame after the stop";
  EXPECT_FALSE(engine->videoMixer()->isRunning());
}

// Sets up a pull that is stuck inside the mixer, starts a stop against it, and then lets the pull
// run out. Its audio goes through the conversion, so freeing that too early would hit a pull still
// using it.
TEST_F(EngineStartTest, StopWaitsForThePullInProgressBeforeFreeingWhatItUses) {
  output->audioFormat = pcm16(4);
  const auto engine = wiredEngine();
  ASSERT_TRUE(engine->startEngine());
  {
    // The renderer reads the flag on another thread, so it is changed under the control's mutex.
    const std::lock_guard lock(control->mutex);
    control->stalling = true;
  }
  // The first pulls take the primed frames; the one after them waits in the mixer for a render that stalls.
  const int primed = engine::mixer::primedFramesFor(*output->selectedDisplayMode());
  std::thread device([&] {
    // The bound is inclusive: with three primed frames, say, this makes four pulls, and the fourth
    // finds nothing ready.
    for (int i = 0; i <= primed; ++i) output->pull(960);
  });
  // Both conditions are needed: the index shows that the last pull has been reached, the count
  // that it has not returned.
  testing_support::waitForCondition(
      [&] { return output->nextFrameIndex == primed + 1 && output->pullsInProgress == 1; }, "the waiting pull");
  // Read before the stopper starts, so that any increase seen later comes from this stop.
  const int asked = output->delegateChangesAsked;
  // The stop has to wait for the stuck pull, so on the test's own thread it would block the clock
  // steps that release that pull.
  std::thread stopper([&] { engine->stopEngine(); });
  testing_support::waitForCondition([&] { return output->delegateChangesAsked > asked; }, "the stop to reach the output");
  // The waiting pull gives up with black after two frame durations and converts its audio.
  testing_support::advanceClockUntil(clock, std::chrono::milliseconds(20), [&] { return output->pullsInProgress == 0; },
                                     10);
  device.join();
  {
    // Lifts the stall and wakes the waiting render before the stopper is joined, since the stop
    // may itself be waiting for that render.
    const std::lock_guard lock(control->mutex);
    control->stalling = false;
    control->changed.notify_all();
  }
  stopper.join();
  EXPECT_FALSE(engine->videoMixer()->isRunning());
}

// The setting takes hold in both engines, as the idle one's mixer and graphic context show, but it
// must not start an engine that was not running.
TEST_F(EngineStartTest, DebugKeyOnlyRestartsOnlyARunningEngine) {
  const auto idle = wiredEngine();
  idle->setDebugOutputKeyOnly(true);
  EXPECT_FALSE(output->isRunning()) << "an engine never started stays stopped";
  EXPECT_FALSE(idle->videoMixer()->isRunning());
  EXPECT_TRUE(idle->videoMixer()->debugOutputKeyOnly());
  EXPECT_TRUE(idle->graphicContext().isTransparent());
  EXPECT_FALSE(idle->graphicContext().shouldRenderTiledBackground());
  // Both engines use the fixture's one output, so the idle engine lets go of it before the second
  // is wired to it.
  idle->setSelectedOutput(nullptr);

  const auto running = wiredEngine();
  ASSERT_TRUE(running->startEngine());
  running->setDebugOutputKeyOnly(true);
  // Whatever the change does in between, the output and mixer run again when it returns, and the
  // status is back at 1.
  EXPECT_TRUE(output->isRunning());
  EXPECT_TRUE(running->videoMixer()->isRunning());
  EXPECT_EQ(running->enginePlaybackStatus(), 1);
}

class EngineDelegateTest : public EngineHarness {};

// Starts and stops from other threads, then checks which of the host's methods were called, on
// which thread, and whether in the timestamped form.
TEST_F(EngineDelegateTest, EachVersionGetsItsOwnCallsOnTheMainThread) {
  struct Case {
    const char* what;
    bool version2;
    bool timestamps;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"version 2", true, false, {"itemsOrStatusChanged 1", "itemsOrStatusChanged 0"}},
      {"version 1", false, false, {"playbackStatusDidChange 1", "playbackStatusDidChange 0"}},
      {"version 1 with timestamps", false, true, {"playbackStatusDidChange 1", "playbackStatusDidChange 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_host::ScriptedHostDelegate delegate;
    delegate.setVersion2(c.version2);
    delegate.setTimestamps(c.timestamps);
    // A new output for each row, selected by hand because the row uses its own delegate instead of
    // the fixture's host.
    output = makeOutput();
    const auto engine = makeEngine();
    engine->setDelegate(&delegate);
    engine->setSelectedOutput(output);
    // The status changes come from another thread, as the mixer's do; a
    // status call reads the status when it runs, so each is let through.
    std::thread([&] { EXPECT_TRUE(engine->startEngine()); }).join();
    drainMainQueue();
    std::thread([&] { engine->stopEngine(); }).join();
    drainMainQueue();
    EXPECT_EQ(delegate.callNames(), c.expected);
    for (const auto& call : delegate.calls()) {
      // The test runs on the main thread, so its own id is the one to expect.
      EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.name;
      EXPECT_EQ(call.timestamped, c.timestamps) << call.name;
    }
    // The delegate dies with this pass of the loop, while the fixture keeps the engine to the end
    // of the test. Without this line the engine would be left pointing at a dead object.
    engine->setDelegate(nullptr);
  }
}

TEST_F(EngineDelegateTest, ARepeatedStatusNotifiesOnce) {
  const auto engine = wiredEngine();
  std::vector<std::string> observed;
  // The returned observation is held in a variable so that it lasts for the calls below.
  const auto observation = engine->observeKey("enginePlaybackStatusString", [&](const platform::Value& old,
                                                                              const platform::Value& now) {
    // Also asks the engine for its status inside the callback. The expected "Closed -> Playing
    // (Playing)" shows that the new value is already in place when observers hear of it.
    observed.push_back(old.stringOr("?") + " -> " + now.stringOr("?") + " (" + engine->enginePlaybackStatusString() + ")");
  });
  // The status 2 arrives three times, twice by this call and once from the mixer, and gives one
  // host call and one observation.
  engine->itemsOrStatusChanged(2, nullptr, nullptr, nullptr);
  engine->itemsOrStatusChanged(2, nullptr, nullptr, nullptr);
  engine->videoMixerStatusDidChange(2);
  engine->videoMixerStatusDidChange(1);  // waiting: no engine status
  drainMainQueue();
  EXPECT_EQ(host.callNames(), std::vector<std::string>{"playbackStatusDidChange 2"});
  EXPECT_EQ(engine->enginePlaybackStatus(), 2);
  EXPECT_EQ(observed, std::vector<std::string>{"Closed -> Playing (Playing)"});
}

TEST_F(EngineDelegateTest, ConnectionChangesAlertThroughThePresenter) {
  const auto alerts = std::make_shared<foundation::RecordingAlertPresenter>();
  // Replaces the presenter for the length of this test, so alerts are recorded and not shown.
  foundation::ScopedAlertPresenter presenter(alerts);
  const auto engine = wiredEngine();
  output->connectionDescription().set("SDI 1");
  output->connectionDescription().set("SDI 2");
  // The alerts are raised through the main queue, so they can be counted only after it has
  // drained.
  drainMainQueue();
  const auto shownAlerts = alerts->alerts();
  // Two changes give two alerts: setting the first description already counts as one.
  ASSERT_EQ(shownAlerts.size(), 2u);
  const auto& last = shownAlerts.back();
  EXPECT_EQ(last.style, foundation::AlertStyle::Critical);
  EXPECT_EQ(last.title, "Test Output");
  EXPECT_EQ(last.message, "Ouput Connection changed from: SDI 1 to SDI 2");

  engine->setSelectedOutput(nullptr);
  output->connectionDescription().set("SDI 3");
  drainMainQueue();
  EXPECT_EQ(alerts->alerts().size(), 2u) << "a deselected output is no longer watched";
}

// Numbers outside the known range read as "Undefined", and unknown names map to 8. The match is
// exact, so "playing" in lower case is unknown as well.
TEST(EngineStatusNames, NamesAndValues) {
  const std::pair<std::int32_t, const char*> names[] = {
      {0, "Closed"}, {2, "Playing"}, {7, "External Input Paused"}, {8, "Undefined"}, {-1, "Undefined"}};
  for (const auto& [status, name] : names) EXPECT_EQ(CVNDozirIvizurLib::stringFromEnginePlaybackStatus(status), name);
  const std::pair<const char*, std::int32_t> values[] = {{"Hold First Frame", 5}, {"playing", 8}, {"", 8}};
  for (const auto& [name, status] : values) EXPECT_EQ(CVNDozirIvizurLib::enginePlaybackStatusFromString(name), status) << name;
}

// Both the class and the description are required: if either is empty, no error is made. The class
// becomes the domain, and the text goes under "Description" in the user info.
TEST(EngineErrors, ErrorsCarryTheClassAndDescription) {
  EXPECT_FALSE(CVNDozirIvizurLib::errorFromClass("", "text"));
  EXPECT_FALSE(CVNDozirIvizurLib::errorFromClass("CVNDozirIvizurLib", ""));
  const auto error = CVNDozirIvizurLib::errorFromClass("CVNDozirIvizurLib", "It failed");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "CVNDozirIvizurLib");
  EXPECT_EQ(error->code, 0);
  // Asserted first because the next line dereferences the string.
  ASSERT_TRUE(error->userInfo.at("Description").string());
  EXPECT_EQ(*error->userInfo.at("Description").string(), "It failed");

}

TEST(EngineGpuPath, TurnedOffTheGpuPathGivesTheReasonOnOneLineAndTheCpuPath) {
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults(folder / "defaults.plist");
  // Set up before the first compatibility check, so the count at the end covers the whole test.
  testing_support::CapturedTechnicalLog log(defaults);
  ::setenv("CVN_GPU_DISABLE", "1", 1);
  std::string message;
  EXPECT_FALSE(CVNDozirIvizurLib::isHardwareCompatible(&message));
  EXPECT_EQ(message, "Device is not compatible with Metal (the GPU path is turned off (CVN_GPU_DISABLE=1))");
  const auto engine = CVNDozirIvizurLib::initWithBundle(nullptr);
  // Called while the variable is still set. The request is refused, so both the engine and its
  // mixer stay on the CPU path.
  engine->setEnableMetalAPI(true);
  ::unsetenv("CVN_GPU_DISABLE");
  EXPECT_FALSE(engine->metalAPIEnabled());
  EXPECT_FALSE(engine->videoMixer()->metalAPIEnabled());
  // The direct check and the refused switch together leave a single line: asking for the reason
  // and trying to turn the path on do not each log it.
  EXPECT_EQ(log.linesWith("Device is not compatible with Metal"), 1u);
}

}  // namespace
}  // namespace engine_lib_tests
