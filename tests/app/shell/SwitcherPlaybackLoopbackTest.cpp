// A production switcher putting the playout input on air starts the front
// playlist on its node: the fake switcher driver, the application delegate
// with its own ATEM controller and data source, real playlist window
// controllers, and the stand-in node on 127.0.0.1. What the node plays is
// asked of the node itself, over a link of the test's own.

#include <gtest/gtest.h>

#include <string>

#include "app/shell/ApplicationDelegate.h"
#include "app/shell/RegisteredDefaults.h"
#include "control/switchers/ATEMSwitcherDriver.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/app/shell/NodeLoopbackTest.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/control/switchers/FakeSwitcherDriverLink.h"
#include "tests/common/RunLoopWait.h"

namespace app {
namespace {

using platform::Value;
using testing_support::fakeSwitcher;

constexpr const char* kSwitcherNodeUniqueID = "switcher-loopback-node";
// The switcher's inputs in list order; the clip player is the second.
constexpr std::int64_t kCameraInput = 1;
constexpr std::int64_t kClipPlayerInput = 2;
constexpr const char* kClipPlayerListIndex = "1";
// Polling ticks after which a trigger that was acted on has the node playing.
constexpr int kQuietTicks = 50;

class SwitcherPlaybackLoopbackTest : public app_testing::NodeLoopbackTest {
 protected:
  void SetUp() override {
    startNode("Switcher Node", kSwitcherNodeUniqueID);
    if (IsSkipped() || HasFatalFailure()) return;
    fakeSwitcher().reset();
    fakeSwitcher().addInput(kCameraInput, "Camera 1", atem::kPortTypeExternal);
    fakeSwitcher().addInput(kClipPlayerInput, "Clip Player", atem::kPortTypeExternal);
    defaults_.setObject(Value(std::string(VZ_FAKE_SWITCHER_DRIVER)), control::kATEMSwitcherSDKPathKey);
    defaults_.setObject(Value("127.0.0.1"), kExternalMixerIPAddressKey);
    defaults_.setObject(Value(kClipPlayerListIndex), kExternalMixerVideoSourceIdentifierKey);
  }

  void TearDown() override {
    NodeLoopbackTest::TearDown();
    // Unregistrations may still be on their way from the driver's thread.
    fakeSwitcher().waitForEvents();
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().drainReadyTasks();
  }

  void connectSwitcher() {
    ASSERT_TRUE(testing_support::runMainLoopUntil(
        [&] { return delegate_->atemDeviceController().isConnected().get(); }, "the switcher to connect"));
  }

  void setProgramTally(std::int64_t input, bool onProgram) {
    fakeSwitcher().setProgramTally(input, onProgram);
    fakeSwitcher().waitForEvents();
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().drainReadyTasks();
  }

  // Polls run until the application sees `status`; then the node itself must say so.
  bool nodeReaches(const char* status, int maxTicks = 250) {
    const bool seen = advanceUntil(
        [&] {
          const auto reported = delegate_->dataSource()->nodeControlStatus(kSwitcherNodeUniqueID);
          return reported && Value(*reported)[nodes::kNodeStatusStatusKey] == Value(status);
        },
        maxTicks);
    return seen && nodeStatus()[nodes::kNodeStatusStatusKey] == Value(status);
  }

  testing_support::CapturedTechnicalLog log_{defaults_};
};

TEST_F(SwitcherPlaybackLoopbackTest, ProgramTallyOnTheClipPlayerStartsTheFrontPlaylistAndTallyOffStopsIt) {
  defaults_.setObject(Value(true), kUseExternalMixerToTriggerPlaybackKey);
  defaults_.setObject(Value(kExternalMixerBrandATEM), kExternalMixerBrandKey);
  launch();
  newPlaylist("back");
  const auto front = newPlaylist("front");
  connectSwitcher();

  // Another input on air is no trigger.
  setProgramTally(kCameraInput, true);
  EXPECT_FALSE(nodeReaches("PLAYING", kQuietTicks));

  setProgramTally(kClipPlayerInput, true);
  EXPECT_EQ(log_.linesWith("ATEM Control - START Playback"), 1u);
  ASSERT_TRUE(nodeReaches("PLAYING"));
  const Value playing = nodeStatus();
  EXPECT_EQ(playing[nodes::kNodeStatusPlaylistUniqueIDKey].stringOr(""), front->uniqueID()) << "the front playlist, not the one behind";
  EXPECT_EQ(playing[nodes::kNodeStatusClipPlaybackUniqueIDKey].stringOr(""), "front-row0");

  setProgramTally(kClipPlayerInput, false);
  EXPECT_EQ(log_.linesWith("ATEM Control - STOP Playback"), 1u);
  EXPECT_TRUE(nodeReaches("STOPPED"));
}

TEST_F(SwitcherPlaybackLoopbackTest, WithTriggeringOffTheTallyIsOnlyLogged) {
  launch();
  newPlaylist("only");
  // A new brand connects its switcher whether or not triggering is on.
  defaults_.setObject(Value(kExternalMixerBrandATEM), kExternalMixerBrandKey);
  connectSwitcher();

  setProgramTally(kClipPlayerInput, true);
  EXPECT_EQ(log_.linesWith("ATEM Control - START Playback"), 1u);
  EXPECT_FALSE(nodeReaches("PLAYING", kQuietTicks));

  // Turning triggering on keeps the connection; the next tally plays.
  defaults_.setObject(Value(true), kUseExternalMixerToTriggerPlaybackKey);
  setProgramTally(kClipPlayerInput, true);
  EXPECT_TRUE(nodeReaches("PLAYING"));
}

}  // namespace
}  // namespace app
