// The ATEM controller against the fake switcher driver: connecting, the
// failure reasons and their retries, the model, control, tally triggers,
// a lost connection, and driver events racing with disconnects.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/switchers/ATEMDeviceController.h"
#include "control/switchers/ATEMSwitcherDriver.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/control/switchers/FakeSwitcherDriverLink.h"
#include "tests/common/TemporaryDirectory.h"

namespace control {
namespace {

using testing_support::fakeSwitcher;

// Keeps the calls that the tests compare; the empty overrides are only there to complete the
// interface. Inputs and outputs are recorded by their index in the controller's lists, not by the
// switcher's identifiers.
class RecordingATEMDelegate : public ATEMDeviceController_Delegate {
 public:
  void ATEMDeviceDidConnect(ATEMDeviceController&) override { ++connects; }
  void ATEMDeviceDidDisconnect(ATEMDeviceController&) override {}
  void ATEMLabelOfDownstreamKeyerAtIndex(std::int32_t, const std::string& label, ATEMDeviceController&) override {
    keyerLabels.push_back(label);
  }
  void ATEMLabelOfInputAtIndex(std::int32_t index, const std::string& label, ATEMDeviceController&) override {
    // Index and label are joined, as in "1 Clip Player", so one comparison checks both the order
    // and the names.
    inputLabels.push_back(std::to_string(index) + " " + label);
  }
  void ATEMConfigurationDidChangeForDevice(ATEMDeviceController&) override {}
  void ATEMSelectedInput(std::int32_t input, std::int32_t output, ATEMDeviceController&) override {
    selections.emplace_back(input, output);
  }
  void ATEMExternalAudioInputDidChangeState(bool, ATEMDeviceController&) override {}
  void ATEMDownstreamKeyerAtIndex(std::int32_t, bool, ATEMDeviceController&) override {}
  void ATEMTriggeredPlaybackStartForDevice(ATEMDeviceController& device) override {
    ++starts;
    // The controller must already count the clip as playing when it makes this call, so that a
    // delegate asking back gets the new state.
    EXPECT_TRUE(device.isPlayingClip());
  }
  void ATEMTriggeredPlaybackStopForDevice(ATEMDeviceController&) override { ++stops; }

  int connects = 0;
  int starts = 0;
  int stops = 0;
  std::vector<std::string> inputLabels;
  std::vector<std::string> keyerLabels;
  std::vector<std::pair<std::int32_t, std::int32_t>> selections;
};

// Sets up a controller against the fake driver, with the test thread as the main thread. Driver
// events come from another thread and take effect only when the test runs the main loop, so a test
// changes the fake, calls deliver() or runUntil(), and then checks. The fake switcher is shared by
// all tests, so each one resets it first.
class ATEMDeviceControllerTest : public ::testing::Test {
 protected:
  ATEMDeviceControllerTest() {
    platform::RunLoop::main().attachCurrentThread();
    // The controller finds its driver through this default, so it has to be set before the first
    // connect.
    defaults_.setObject(platform::Value(std::string(VZ_FAKE_SWITCHER_DRIVER)), kATEMSwitcherSDKPathKey);
    fakeSwitcher().reset();
    // Camera 1 and the clip player, a source of another type, an aux bus and
    // an input without a name (watched, never listed).
    fakeSwitcher().addInput(1, "Camera 1", atem::kPortTypeExternal);
    // The order of these calls gives the list indices: identifiers 1, 2, 1000 and 8001 become
    // inputs 0, 1, 2 and 3. Tests use both kinds of number, so keep the order when adding an
    // input.
    fakeSwitcher().addInput(2, "Clip Player", atem::kPortTypeExternal);
    fakeSwitcher().addInput(1000, "Color Bars", atem::fourCharCode("blck"));
    fakeSwitcher().addInput(8001, "Aux 1", atem::kPortTypeAuxOutput);
    fakeSwitcher().addInput(99, "", atem::kPortTypeExternal);
    fakeSwitcher().setKeyerCount(2);
    fakeSwitcher().addMacro(4, "Intro");
    controller_ = std::make_unique<ATEMDeviceController>();
    controller_->setDelegate(&delegate_);
    controller_->setSwitcherIPAddress("127.0.0.1");
  }
  ~ATEMDeviceControllerTest() override {
    // The controller goes first, then the driver's events are waited out and the main queue is
    // emptied. This way late work still finds the clock, the defaults and the log, which are
    // destroyed after this body.
    controller_.reset();
    fakeSwitcher().waitForEvents();
    drain();
  }

  static void drain() {
    // Several passes, because a task may queue another one that only a later pass runs.
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().drainReadyTasks();
  }
  bool runUntil(const std::function<bool()>& done) { return platform::RunLoop::main().runUntil(done); }
  void connectAndWait() {
    controller_->connect();
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // after a connection that did not come.
    ASSERT_TRUE(runUntil([&] { return controller_->isConnected().get(); }));
  }
  // Lets driver events reach the main thread and run there.
  void deliver() {
    fakeSwitcher().waitForEvents();
    drain();
  }

  // The order of the members matters, as they are destroyed from the last to the first: the
  // controller before the delegate it points to, and both before the log, the defaults and the
  // clock.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  platform::ScopedStandardUserDefaultsOverride defaultsOverride_{defaults_};
  testing_support::CapturedTechnicalLog log_{defaults_};
  RecordingATEMDelegate delegate_;
  std::unique_ptr<ATEMDeviceController> controller_;
};

TEST_F(ATEMDeviceControllerTest, WithoutADriverFailsOnceAndNeverRetries) {
  // One absolute path with no file behind it and one relative path: both must end as a driver that
  // is not installed.
  for (const char* path : {"/nonexistent/switcher-driver.so", "relative/driver.so"}) {
    defaults_.setObject(platform::Value(std::string(path)), kATEMSwitcherSDKPathKey);
    // The log is kept over both rounds, so each counts from what it finds: 0 lines before the
    // first and 1 before the second.
    const std::size_t before = log_.linesWith("could not connect to ATEM switcher (ATEM Drivers not installed)");
    controller_->connect();
    ASSERT_TRUE(runUntil([&] {
      return log_.linesWith("could not connect to ATEM switcher (ATEM Drivers not installed)") == before + 1;
    }));
    // Goes well past the retry delay and then runs the loop for a while, so that a retry scheduled
    // by mistake would have time to log a second line.
    clock_.advance(kATEMRetryDelay * 3);
    platform::RunLoop::main().runFor(std::chrono::milliseconds(0), std::chrono::milliseconds(200));
    EXPECT_EQ(log_.linesWith("ATEM Drivers not installed"), before + 1) << path;
    EXPECT_FALSE(controller_->isConnecting().get());
  }
  EXPECT_EQ(fakeSwitcher().connectAttempts(), 0);
}

// A failure is logged and its text kept as the error string. All reasons but the incompatible
// firmware lead to another attempt after kATEMRetryDelay, again and again until disconnect() is
// called.
TEST_F(ATEMDeviceControllerTest, ConnectionFailuresAreRetriedUnlessTheFirmwareDoesNotFit) {
  struct Case {
    atem::FourCharCode reason;
    const char* text;
    bool retried;
  };
  const Case cases[] = {
      {atem::kConnectFailureNoResponse, kATEMNoResponse, true},
      {atem::kConnectFailureIncompatibleFirmware, kATEMIncompatibleFirmware, false},
      {atem::fourCharCode("what"), kATEMUnknownFailure, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Puts the attempt count back to zero for this case. The reset also drops the inputs, which
    // are not needed as no connection succeeds here.
    fakeSwitcher().reset();
    fakeSwitcher().setConnectFailure(c.reason);
    controller_ = std::make_unique<ATEMDeviceController>();
    controller_->connect();
    ASSERT_TRUE(runUntil([&] { return fakeSwitcher().connectAttempts() == 1 && log_.linesWith(c.text) > 0; }));
    EXPECT_EQ(controller_->connectionErrorString().get(), c.text);
    for (int retry = 1; retry <= 2; ++retry) {
      // The retry has to be scheduled before the clock moves. If its scheduling still sat on the
      // main queue, its delay would start from the later time and this step would miss it.
      drain();
      clock_.advance(kATEMRetryDelay);
      if (c.retried) {
        // The failure's log line comes with the next retry's scheduling.
        ASSERT_TRUE(runUntil([&] {
          // The first attempt counts too: after the second retry there are three attempts and
          // three log lines.
          return fakeSwitcher().connectAttempts() == 1 + retry && log_.linesWith(c.text) == 1u + retry;
        }));
      } else {
        platform::RunLoop::main().runFor(std::chrono::milliseconds(0), std::chrono::milliseconds(200));
        // Without a retry the count stays at the first attempt, however far the clock goes.
        EXPECT_EQ(fakeSwitcher().connectAttempts(), 1);
      }
    }
    // Disconnecting also ends the cycle of retries and clears the error text. The controller is
    // idle before the clock moves once more and the next case begins.
    controller_->disconnect();
    EXPECT_EQ(controller_->connectionErrorString().get(), "");
    ASSERT_TRUE(runUntil([&] { return !controller_->isConnecting().get(); }));
    clock_.advance(kATEMRetryDelay);
    drain();
    controller_.reset();
  }
  // Counted over the whole test: one attempt with this firmware error, so one line.
  EXPECT_EQ(log_.linesWith(kATEMIncompatibleFirmware), 1u);
}

TEST_F(ATEMDeviceControllerTest, ConnectingReadsTheModel) {
  connectAndWait();
  EXPECT_FALSE(controller_->isConnecting().get());
  EXPECT_EQ(controller_->switcherName(), "Fake Switcher");
  EXPECT_EQ(delegate_.connects, 1);

  const std::vector<ATEMInput> inputs = controller_->availableInputs().get();
  ASSERT_EQ(inputs.size(), 4u);  // the input without a name is left out
  // The arguments are name, port type and identifier; the input's index, 1 here, is only its place
  // in the list.
  EXPECT_EQ(inputs[1], ATEMInput("Clip Player", atem::kPortTypeExternal, 2));
  EXPECT_TRUE(inputs[1].isExternal());
  EXPECT_FALSE(inputs[2].isExternal());
  EXPECT_EQ(delegate_.inputLabels,
            (std::vector<std::string>{"0 Camera 1", "1 Clip Player", "2 Color Bars", "3 Aux 1"}));

  const std::vector<ATEMOutput> outputs = controller_->availableOutputs();
  // Program and preview come first and the aux buses follow. "Aux 1" is therefore in both lists,
  // as input 3 and as output 2.
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].name, "Program Output");
  EXPECT_EQ(outputs[1].identifier, kATEMPreviewOutputIdentifier);
  EXPECT_TRUE(outputs[2].isAux);
  EXPECT_EQ(outputs[2].identifier, 8001);
  EXPECT_EQ(controller_->indexOfOutputWithName("Aux 1"), 2);
  // Index 3 is one past the last output and gives no name instead of a wrong one.
  EXPECT_EQ(controller_->nameOfOutputAtIndex(3), std::nullopt);
  EXPECT_EQ(delegate_.keyerLabels, (std::vector<std::string>{"Downstream Keyer 1", "Downstream Keyer 2"}));

  // The fake is told the identifier, 1, while the delegate hears the index, 0. The list must have
  // the new name as well.
  fakeSwitcher().renameInput(1, "Studio Camera");
  deliver();
  EXPECT_EQ(controller_->availableInputs().get()[0].name, "Studio Camera");
  EXPECT_EQ(delegate_.inputLabels.back(), "0 Studio Camera");

  fakeSwitcher().setProgramInput(2);
  deliver();
  EXPECT_EQ(controller_->programOutput()->selectedSource, 2);
  // Identifier 2 is at index 1 and the program output is output 0, which makes the pair (1, 0).
  EXPECT_EQ(delegate_.selections.back(), std::make_pair(1, 0));
}

TEST_F(ATEMDeviceControllerTest, ControlOperations) {
  // Before a connection, control calls answer false and do nothing.
  EXPECT_FALSE(controller_->selectInputAtIndex(0, 0));  // not connected
  EXPECT_FALSE(controller_->runMacroWithName("Intro"));
  connectAndWait();

  EXPECT_TRUE(controller_->selectInputAtIndex(1, 1));  // preview
  // Input index 1 has to reach the switcher as its identifier, 2.
  EXPECT_EQ(fakeSwitcher().previewInput(), 2);
  EXPECT_TRUE(controller_->selectInputAtIndex(0, 2));  // aux: accepted, nothing changes
  EXPECT_EQ(fakeSwitcher().auxSource(8001), 0);
  // The first index past each list is refused: there are four inputs, 0 to 3, and three outputs, 0
  // to 2.
  EXPECT_FALSE(controller_->selectInputAtIndex(4, 0));
  EXPECT_FALSE(controller_->selectInputAtIndex(0, 3));

  // This call takes identifiers, not indices: source 1, "Camera 1", goes to aux bus 8001. It does
  // change the bus, unlike selectInputAtIndex above.
  EXPECT_TRUE(controller_->setAuxOutputWithIdentifier(8001, 1));
  EXPECT_EQ(fakeSwitcher().auxSource(8001), 1);
  EXPECT_EQ(controller_->outputWithIdentifier(8001)->selectedSource, 1);
  // The delegate gets the same change as indices, input 0 on output 2. There is no deliver()
  // before these checks, so the model and the delegate must be up to date without a run of the
  // main loop.
  EXPECT_EQ(delegate_.selections.back(), std::make_pair(0, 2));
  EXPECT_FALSE(controller_->setAuxOutputWithIdentifier(1, 2));  // not an aux bus

  EXPECT_TRUE(controller_->setKeyState(true, 1));
  EXPECT_TRUE(controller_->keyStateForDownstreamKeyerAtIndex(1));
  EXPECT_FALSE(controller_->keyStateForDownstreamKeyerAtIndex(0));
  // There are two keyers, so index 2 is the first one refused.
  EXPECT_FALSE(controller_->setKeyState(true, 2));

  EXPECT_TRUE(controller_->runMacroWithName("Intro"));
  // Macros are chosen by name and run by their number in the switcher, 4 for "Intro".
  EXPECT_EQ(fakeSwitcher().macroRuns(4), 1);
  EXPECT_FALSE(controller_->runMacroWithName("Outro"));
  EXPECT_TRUE(controller_->isBackgroundEnabledForTransitions());
}

// Only the tally of the chosen input counts: identifier 1 going on and off changes nothing. The
// last step repeats "on" without an "off" between and still gives a third start, so each "on"
// event triggers, not just a change of level.
TEST_F(ATEMDeviceControllerTest, ProgramTallyOfTheClipPlayerInputTriggersPlayback) {
  controller_->setIndexOfClipPlayerInput(1);  // "Clip Player", identifier 2
  connectAndWait();
  struct Step {
    std::int64_t identifier;
    bool onProgram;
    int starts;
    int stops;
  };
  const Step steps[] = {
      {2, true, 1, 0}, {2, false, 1, 1}, {1, true, 1, 1}, {1, false, 1, 1}, {2, true, 2, 1}, {2, true, 3, 1},
  };
  for (const Step& step : steps) {
    fakeSwitcher().setProgramTally(step.identifier, step.onProgram);
    // The tally arrives on the driver's side; the counts move only after its event has run on the
    // main thread.
    deliver();
    EXPECT_EQ(delegate_.starts, step.starts) << step.identifier << " " << step.onProgram;
    EXPECT_EQ(delegate_.stops, step.stops) << step.identifier << " " << step.onProgram;
  }
}

// The unset index is -1. If a search for an unlisted input also gave -1, the two would match and
// input 99 would start playback.
TEST_F(ATEMDeviceControllerTest, AnUnsetClipPlayerInputIgnoresInputsOutsideTheList) {
  ASSERT_EQ(controller_->indexOfClipPlayerInput(), -1);
  connectAndWait();
  fakeSwitcher().setProgramTally(99, true);  // watched, but not in the list
  fakeSwitcher().setProgramTally(99, false);
  deliver();
  EXPECT_EQ(delegate_.starts, 0);
  EXPECT_EQ(delegate_.stops, 0);
}

TEST_F(ATEMDeviceControllerTest, ALostConnectionClearsTheNameBeforeTheRetry) {
  connectAndWait();
  fakeSwitcher().dropConnection();
  ASSERT_TRUE(runUntil([&] { return log_.linesWith("ATEMPlugin: lost connection to the ATEM switcher") == 1; }));
  drain();
  EXPECT_EQ(controller_->switcherName(), "");
  EXPECT_FALSE(controller_->isConnected().get());
  // The clock has not moved since the loss, so the retry is still waiting. The lost connection's
  // callbacks must already be unregistered.
  EXPECT_EQ(fakeSwitcher().connectAttempts(), 1);
  EXPECT_EQ(fakeSwitcher().registeredCallbacks(), 0);

  clock_.advance(kATEMRetryDelay);
  ASSERT_TRUE(runUntil([&] { return controller_->isConnected().get(); }));
  EXPECT_EQ(fakeSwitcher().connectAttempts(), 2);
  EXPECT_EQ(controller_->switcherName(), "Fake Switcher");
  // The delegate is told of the new connection as well, not only of the first.
  EXPECT_EQ(delegate_.connects, 2);
}

// The switcher answers, but a part needed for watching it is refused. The controller must then
// undo what it has registered, report an unknown failure and try again later like after a failed
// connection.
TEST_F(ATEMDeviceControllerTest, AMonitoringThatCannotStartIsGivenUpAndRetried) {
  fakeSwitcher().setRefuseMacroPool(true);
  controller_->connect();
  ASSERT_TRUE(runUntil([&] { return log_.linesWith("Could not get the IID_IBMDSwitcherMacroPool") == 1; }));
  ASSERT_TRUE(runUntil([&] { return !controller_->isConnecting().get(); }));
  EXPECT_EQ(log_.linesWith(kATEMUnknownFailure), 1u);
  EXPECT_EQ(fakeSwitcher().registeredCallbacks(), 0);

  fakeSwitcher().setRefuseMacroPool(false);
  clock_.advance(kATEMRetryDelay);
  ASSERT_TRUE(runUntil([&] { return controller_->isConnected().get(); }));
  // The given-up attempt counts as the first, so the retry that succeeds is the second.
  EXPECT_EQ(fakeSwitcher().connectAttempts(), 2);
}

TEST_F(ATEMDeviceControllerTest, DriverEventsDuringRepeatedDisconnectsEndInBoundedTime) {
  controller_->setIndexOfClipPlayerInput(1);
  connectAndWait();
  for (int round = 0; round < 20; ++round) {
    // The events are caused just before disconnect(), so they can arrive while the connection is
    // being taken down. The tally alternates between on and off, and the program input goes
    // through 0, 1 and 2, so that there is something new to report.
    fakeSwitcher().setProgramTally(2, round % 2 == 0);
    fakeSwitcher().setProgramInput(round % 3);
    controller_->disconnect();
    controller_->connect();
  }
  controller_->disconnect();
  deliver();
  // A connect() from the loop may still be in progress at the last disconnect(); both states have
  // to settle on false.
  ASSERT_TRUE(runUntil([&] { return !controller_->isConnecting().get() && !controller_->isConnected().get(); }));
  controller_.reset();
  // The last disconnect's unregistrations may still be on their way from the driver's thread.
  EXPECT_TRUE(runUntil([&] {
    // Each check waits for the driver's events and runs the main queue again, since an
    // unregistration may need both before the count can reach 0.
    deliver();
    return fakeSwitcher().registeredCallbacks() == 0;
  }));
}

TEST(ATEMDeviceControllerHelpers, FourCharacterCodesAndAddresses) {
  EXPECT_EQ(ATEMDeviceController::stringWithOSType(atem::kPortTypeExternal), "extn");
  // The code is read from its highest byte down: 0x6F, 0x6E, 0x61 and 0x43 are the letters o, n, a
  // and C.
  EXPECT_EQ(ATEMDeviceController::stringWithOSType(0x6F6E6143), "onaC");
  EXPECT_TRUE(ATEMDeviceController::validateIPAddress("10.0.0.1"));
  // Exactly 7 characters long, so this is the shortest length accepted.
  EXPECT_TRUE(ATEMDeviceController::validateIPAddress("fe80::1"));
  EXPECT_FALSE(ATEMDeviceController::validateIPAddress("::1"));  // under 7 characters
  // Long enough, but a host name is not taken for an address.
  EXPECT_FALSE(ATEMDeviceController::validateIPAddress("switcher.local"));
}

}  // namespace
}  // namespace control
