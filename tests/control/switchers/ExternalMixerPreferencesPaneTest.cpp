// The external mixer pane's decisions with stand-in switcher states: the
// status image and progress by brand, connection and trigger default, and the
// source menus from the ATEM switcher's external inputs only.

#include <gtest/gtest.h>

#include "control/switchers/ExternalMixerPreferencesPane.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/TemporaryDirectory.h"

namespace control {
namespace {

// Tests the preferences pane without a user interface: recording outlets keep what the pane last
// drew, and hand-set observables play the two switchers. A test writes defaults and switcher
// states, calls makePane to build and load the pane, then changes more of them and checks the
// outlets. Those later changes go to the defaults or observables and not through the pane, so they
// also test that it watches them. Checks can follow a change directly, except for the connecting
// limit, which needs the fixture's clock and run loop.
class RecordingOutlets : public ExternalMixerPreferencesOutlets {
 public:
  void showStatusImage(const std::string& name, bool visible) override {
    image = name;
    imageVisible = visible;
  }
  void showProgress(bool isAnimating, bool visible) override {
    animating = isAnimating;
    progressVisible = visible;
  }
  void showStatusText(const std::string& newText) override { text = newText; }
  void setSourceMenuItems(const std::vector<ExternalMixerSourceItem>& newItems) override {
    items = newItems;
    // Counts calls rather than changes, so a refill with the same items still shows.
    ++menuFills;
  }
  std::string image;
  bool imageVisible = false;
  bool animating = false;
  bool progressVisible = false;
  std::string text;
  std::vector<ExternalMixerSourceItem> items;
  int menuFills = 0;
};

class ExternalMixerPreferencesPaneTest : public ::testing::Test {
 protected:
  // The two external inputs stand first and last with other port types between them, so a menu of
  // exactly 1 and 2 proves both the filter and the kept order.
  ExternalMixerPreferencesPaneTest() {
    atemInputs_.set({ATEMInput("Camera 1", atem::kPortTypeExternal, 1), ATEMInput("Bars", atem::fourCharCode("blck"), 1000),
                     ATEMInput("Player", atem::fourCharCode("mpst"), 3010), ATEMInput("Aux", atem::kPortTypeAuxOutput, 8001),
                     ATEMInput("Clips", atem::kPortTypeExternal, 2)});
  }
  // viewDidLoad runs in here, so a state the pane should find at load must be set before the call.
  ExternalMixerPreferencesPane& makePane() {
    pane_ = std::make_unique<ExternalMixerPreferencesPane>(
        defaults_, ExternalMixerSwitchers{atemConnected_, atemConnecting_, atemInputs_, triCasterConnected_,
                                          triCasterConnecting_, atemError_, triCasterError_},
        outlets_);
    pane_->viewDidLoad();
    return *pane_;
  }
  void set(const char* key, platform::Value value) { defaults_.setObject(std::move(value), key); }

  // Moving the clock is not enough by itself: the drain runs the main loop's ready tasks, so work
  // that has just come due is done before the test checks.
  void advance(platform::Clock::Duration by) {
    clock_.advance(by);
    platform::RunLoop::main().drainReadyTasks();
  }

  // Comes before the override that refers to it, since members are built in this order and
  // destroyed in reverse.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  platform::Observable<bool> atemConnected_{false};
  platform::Observable<bool> atemConnecting_{false};
  platform::Observable<std::vector<ATEMInput>> atemInputs_;
  platform::Observable<bool> triCasterConnected_{false};
  platform::Observable<bool> triCasterConnecting_{false};
  platform::Observable<std::string> atemError_;
  platform::Observable<std::string> triCasterError_;
  RecordingOutlets outlets_;
  // Stays the last member so that it is destroyed first, while the defaults, observables and
  // outlets it was given still exist.
  std::unique_ptr<ExternalMixerPreferencesPane> pane_;
};

TEST_F(ExternalMixerPreferencesPaneTest, TheStatusFollowsTheChosenSwitcherWhileTheTriggerIsOn) {
  set(kExternalMixerPaneTriggerKey, platform::Value(true));
  atemConnected_.set(true);
  // The two switchers now differ, ATEM connected and TriCaster connecting, so a change of brand
  // alone has to change what is shown.
  triCasterConnecting_.set(true);
  ExternalMixerPreferencesPane& pane = makePane();
  // No brand: "Red", whatever the controllers say.
  EXPECT_EQ(outlets_.image, "Red");
  EXPECT_TRUE(outlets_.imageVisible);
  EXPECT_FALSE(outlets_.progressVisible);
  EXPECT_TRUE(outlets_.items.empty());

  set(kExternalMixerPaneBrandKey, platform::Value("ATEM"));
  EXPECT_EQ(outlets_.image, "Green");
  EXPECT_EQ(pane.externalMixerBrand(), std::optional<std::string>("ATEM"));
  atemConnected_.set(false);
  EXPECT_EQ(outlets_.image, "Red");

  set(kExternalMixerPaneBrandKey, platform::Value("TriCaster"));
  EXPECT_TRUE(outlets_.animating);
  EXPECT_TRUE(outlets_.progressVisible);
  EXPECT_FALSE(outlets_.imageVisible);
  triCasterConnecting_.set(false);
  triCasterConnected_.set(true);
  EXPECT_EQ(outlets_.image, "Green");
  EXPECT_FALSE(outlets_.progressVisible);
  EXPECT_FALSE(outlets_.animating);

  // Trigger off: neither control shows, connecting or not.
  set(kExternalMixerPaneTriggerKey, platform::Value(false));
  triCasterConnecting_.set(true);
  EXPECT_FALSE(outlets_.progressVisible);
  // The trigger decides visibility, not animation: the indicator goes on following the connecting
  // state while hidden.
  EXPECT_TRUE(outlets_.animating);
  EXPECT_FALSE(outlets_.imageVisible);
  EXPECT_FALSE(pane.useExternalMixerToTriggerPlayback());
}

TEST_F(ExternalMixerPreferencesPaneTest, TheMenusListOnlyTheATEMSwitchersExternalInputs) {
  set(kExternalMixerPaneBrandKey, platform::Value("ATEM"));
  makePane();
  const std::vector<ExternalMixerSourceItem> external = {{"Camera 1", 1}, {"Clips", 2}};
  EXPECT_EQ(outlets_.items, external);
  atemInputs_.set({ATEMInput("Camera 2", atem::kPortTypeExternal, 7)});
  EXPECT_EQ(outlets_.items, (std::vector<ExternalMixerSourceItem>{{"Camera 2", 7}}));
  set(kExternalMixerPaneBrandKey, platform::Value("TriCaster"));
  // The ATEM list still holds Camera 2 here, so it is the brand that empties the menu.
  EXPECT_TRUE(outlets_.items.empty());
  // A default set to the value the pane already holds changes nothing.
  const int fills = outlets_.menuFills;
  set(kExternalMixerPaneBrandKey, platform::Value("TriCaster"));
  set(kExternalMixerPaneSourceAKey, platform::Value("7"));
  // Of the two writes above, the repeated brand adds no fill and the new source A adds one.
  EXPECT_EQ(outlets_.menuFills, fills + 1);
  EXPECT_EQ(pane_->externalMixerVideoSourceAIdentifier(), std::optional<std::string>("7"));
}

// A switcher that never answers stays "connecting" in its controller; the
// pane gives up waiting and shows it not connected.
TEST_F(ExternalMixerPreferencesPaneTest, ASwitcherThatNeverAnswersEndsInTheFailureState) {
  set(kExternalMixerPaneTriggerKey, platform::Value(true));
  set(kExternalMixerPaneBrandKey, platform::Value("TriCaster"));
  triCasterConnecting_.set(true);
  makePane();
  EXPECT_TRUE(outlets_.progressVisible);
  // Stops one second short of the limit and then adds that second, which pins the change to the
  // limit itself.
  advance(kExternalMixerConnectingLimit - std::chrono::seconds(1));
  EXPECT_TRUE(outlets_.progressVisible);
  advance(std::chrono::seconds(1));
  EXPECT_FALSE(outlets_.progressVisible);
  EXPECT_FALSE(outlets_.animating);
  EXPECT_EQ(outlets_.image, "Red");
  EXPECT_TRUE(outlets_.imageVisible);
  // No address default and no controller error are set in this test, hence "(no address)" and the
  // pane's own reason, "no answer".
  EXPECT_EQ(outlets_.text, "TriCaster switcher at (no address) could not be reached: no answer");

  // Another address is a new attempt, waited for anew; an answer ends the wait.
  set(kExternalMixerPaneIPAddressKey, platform::Value("10.0.0.9"));
  // The connecting state has stayed true all along, so the new address alone must restart the
  // wait.
  EXPECT_TRUE(outlets_.progressVisible);
  triCasterConnecting_.set(false);
  triCasterConnected_.set(true);
  EXPECT_EQ(outlets_.image, "Green");
  EXPECT_EQ(outlets_.text, "");
  // Passes a full limit after the answer: a wait that was still running would end here and turn
  // the image red.
  advance(kExternalMixerConnectingLimit);
  EXPECT_EQ(outlets_.image, "Green");
}

// A failed attempt is told at once with the chosen switcher, its address and
// the reason, while the controller goes on trying; the other brand's failure
// is not this one's.
TEST_F(ExternalMixerPreferencesPaneTest, AFailedAttemptSaysWhichSwitcherAtWhichAddressAndWhy) {
  set(kExternalMixerPaneTriggerKey, platform::Value(true));
  set(kExternalMixerPaneBrandKey, platform::Value("TriCaster"));
  set(kExternalMixerPaneIPAddressKey, platform::Value("192.0.2.7"));
  triCasterConnecting_.set(true);
  makePane();
  atemError_.set("No response from Switcher");
  EXPECT_TRUE(outlets_.progressVisible);
  EXPECT_EQ(outlets_.text, "");

  // Connecting is still true at this point, so the reported error has to win over the progress
  // indicator.
  triCasterError_.set("Connection refused");
  EXPECT_FALSE(outlets_.progressVisible);
  EXPECT_EQ(outlets_.image, "Red");
  EXPECT_EQ(outlets_.text, "TriCaster switcher at 192.0.2.7 could not be reached: Connection refused");

  set(kExternalMixerPaneBrandKey, platform::Value("ATEM"));
  // The ATEM error was set while TriCaster was chosen and is not set again, so the pane must take
  // up its current value on the change of brand. Both brands use the same address default.
  EXPECT_EQ(outlets_.text, "ATEM switcher at 192.0.2.7 could not be reached: No response from Switcher");
  set(kExternalMixerPaneTriggerKey, platform::Value(false));
  EXPECT_EQ(outlets_.text, "") << "nothing is shown while the trigger is off";
}

}  // namespace
}  // namespace control
