// The playlist window unlocking a stand-in node on 127.0.0.1 through the data
// source: the node's own answer ("ERROR", "OK") decides, whenever it comes.

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/playlist/DataSourcePlaylistNodeControl.h"
#include "app/playlist/PlaylistWindowController.h"
#include "app/playlist/PlaylistWindowObservers.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "nodes/link/DataSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/app/playlist/FakePlaylistNodeControl.h"
#include "tests/app/playlist/RecordingPlaylistView.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/IsolatedOperatorTest.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/UnusedLoopbackPort.h"

namespace {

using namespace std::chrono_literals;

// The node is started with this ID and later looked up by it, so the two must agree.
constexpr const char* kNodeUniqueID = "stand-in-uid";

// Starts a separate node process for each test and drives the application side with a clock the
// test moves by hand.
class DataSourcePlaylistNodeControlTest : public testing_support::IsolatedOperatorTest {
 protected:
  void SetUp() override {
    // Without the built program the test is skipped, not failed. GTEST_SKIP() returns from
    // SetUp(), so nothing below runs.
    const auto program = testing_support::standInNodeProgram();
    if (!program) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    std::filesystem::create_directories(folder_ / "media");
    std::string error;
    // The password given to the node here is the one that the second unlock attempt has to send.
    auto node = testing_support::startStandInNode(*program, folder_ / "media", "Stand-in", kNodeUniqueID, 0,
                                                  {"--password", "secret"}, {}, &error);
    ASSERT_TRUE(node) << error;
    node_ = std::move(*node);
  }

  // Moves the clock in polling ticks, running the main loop briefly at each.
  bool advanceUntil(const std::function<bool()>& done, int maxSteps = 250) {
    return testing_support::advanceClockUntil(clock_, nodes::NodeConnection::kPollingTick, done, maxSteps);
  }

  testing_support::StandInNode node_;
};

TEST_F(DataSourcePlaylistNodeControlTest, UnlockOutcomeComesFromTheNodesAnswer) {
  auto dataSource = nodes::DataSource::create();
  nodes::StaticNodeInfo info;
  info.setIpAdress("127.0.0.1");
  info.setPortNumber(std::to_string(node_.port));
  dataSource->createStaticNodeInPreferenceWithStaticNodeInfo(info);
  // The timer starts once the node is registered, and moving the clock by one reconnect interval
  // then makes it attempt the connection.
  dataSource->startTimerConnection();
  clock_.advance(nodes::DataSource::kReconnectInterval);
  // The connection itself depends on a real process, so this wait runs the main loop and leaves
  // the clock alone.
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] { return dataSource->nodeConnectionWithNodeUniqueID(kNodeUniqueID) != nullptr; }, "the node to connect"));
  // Being connected does not mean that a status has arrived. value_or() turns a missing one into
  // an empty dictionary, so the lookup simply fails until the first answer is in.
  ASSERT_TRUE(advanceUntil([&] {
    return dataSource->nodeControlStatus(kNodeUniqueID).value_or(platform::Dictionary{}).contains("status");
  }));

  // The control gets a weak pointer, so the local dataSource is what keeps the source alive for
  // the whole test.
  app::DataSourcePlaylistNodeControl control{std::weak_ptr<nodes::DataSource>(dataSource)};
  auto document = app_testing::makeDocument(2, false);
  document->setNodeAUniqueID(kNodeUniqueID);
  app::PlaylistWindowController window(document, control, defaults_);
  app::PlaylistWindowObservers observers(window);
  app_testing::RecordingPlaylistView view;
  // The view is attached before windowDidLoad(), so it records the state the window shows on
  // loading.
  window.setView(&view);
  window.windowDidLoad();
  // The node is connected but still locked, so a later enabled transport can only come from the
  // unlocking.
  ASSERT_FALSE(view.last.transportEnabled);

  // Queued ahead of the push, so an answer is ready when the alert comes up.
  alerts_->queueResponse(foundation::kAlertSecondButtonReturn);  // "Cancel"
  const auto sent = clock_.now();
  window.nodePasswordsOKButtonPushed({"wrong", false, std::nullopt, false});
  ASSERT_TRUE(advanceUntil([&] { return !alerts_->alerts().empty(); }));
  EXPECT_EQ(alerts_->alerts().front().title, "Nodes A Unlock Error !");
  // clock_ is the clock that advanceUntil() moves, so the difference measures simulated time and
  // does not depend on the speed of the machine.
  EXPECT_LT(clock_.now() - sent, app::kNodeAnswerTimeLimit) << "decided by the answer, not the time limit";

  window.nodePasswordsOKButtonPushed({"secret", false, std::nullopt, false});
  ASSERT_TRUE(advanceUntil([&] { return view.last.transportEnabled; }));
  EXPECT_TRUE(dataSource->isNodeUnlocked(kNodeUniqueID));
  // Still the one alert from the wrong password: the successful attempt adds none.
  EXPECT_EQ(alerts_->alerts().size(), 1u);
}

// A node entered by address that refuses every connection: the window lists
// it under its saved name, unreachable, and says so when asked to use it.
class UnreachableStaticNodeTest : public testing_support::IsolatedOperatorTest {};

TEST_F(UnreachableStaticNodeTest, TheWindowListsItAndSaysItCannotBeReached) {
  const std::uint16_t unused = testing_support::unusedLoopbackPort();
  // 0 would mean that no port was found, and the rest of the test needs a real one that nobody
  // listens on.
  ASSERT_NE(unused, 0);
  const std::string port = std::to_string(unused);
  // The saved list must be written before connectStaticNodeFromPref() reads it. The ID and name
  // come from here alone, as the node never answers to report its own.
  defaults_.setObject(platform::Value(platform::Array{platform::Value(platform::Dictionary{
                          {nodes::kSavedNodeUniqueIDKey, platform::Value("studio-z")},
                          {nodes::kSavedNodeNameKey, platform::Value("Studio Z")},
                          {nodes::kSavedNodeIPAdressKey, platform::Value("127.0.0.1")},
                          {nodes::kSavedNodePortNumberKey, platform::Value(port)},
                          {"discoveredByNetServices", platform::Value(false)}})}),
                      "discoveredNodes");
  auto dataSource = nodes::DataSource::create();
  dataSource->connectStaticNodeFromPref();
  dataSource->startTimerConnection();
  clock_.advance(nodes::DataSource::kReconnectInterval);  // its connection is refused

  app::DataSourcePlaylistNodeControl control{std::weak_ptr<nodes::DataSource>(dataSource)};
  // A node that could not be reached stays in the list and is merely marked as not connected.
  const auto list = control.nodeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].uniqueID, "studio-z");
  EXPECT_EQ(list[0].name, "Studio Z");
  EXPECT_FALSE(list[0].connected);

  auto document = app_testing::makeDocument(2, false);
  // Assigned before the window loads, so the first refresh already has to find a name and menu
  // entry for it.
  document->setNodeAUniqueID("studio-z");
  app::PlaylistWindowController window(document, control, defaults_);
  app_testing::RecordingPlaylistView view;
  window.setView(&view);
  window.windowDidLoad();
  EXPECT_EQ(view.last.nodeAName, "Studio Z");
  const auto& menu = view.last.nodeMenus.a;
  // The selected index is optional and must be present before it is dereferenced below.
  ASSERT_TRUE(view.last.nodeMenus.selectedA);
  EXPECT_EQ(menu[*view.last.nodeMenus.selectedA].title, "Studio Z");
  // The entry is selected yet disabled: the window shows which node is assigned without offering
  // it for use.
  EXPECT_FALSE(menu[*view.last.nodeMenus.selectedA].enabled);

  alerts_->queueResponse(foundation::kAlertFirstButtonReturn);  // "Authenticate"
  window.playButtonPushed();
  // One push leads to two alerts in sequence. Choosing to authenticate in the first runs into the
  // missing connection, which the second reports using the saved name.
  ASSERT_EQ(alerts_->alerts().size(), 2u);
  EXPECT_EQ(alerts_->alerts()[0].title, "Authentication Error !");
  EXPECT_EQ(alerts_->alerts()[1].title, "Nodes Connection Error !");
  EXPECT_EQ(alerts_->alerts()[1].message,
            "Node Studio Z could not be reached. Please select another Node or try again later.");
}

}  // namespace
