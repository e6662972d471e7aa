// The playlist window's node choice and unlock flow: pop-ups in the view
// state, running schedules, unreachable nodes, redundant mode, passwords
// from the keychain or the panel, and the layout of the node controls.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/playlist/PlaylistWindowController.h"
#include "app/playlist/PlaylistWindowLayout.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "nodes/link/NodePasswordKeychain.h"
#include "platform/dispatch/Clock.h"
#include "platform/application/Keychain.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/app/playlist/FakePlaylistNodeControl.h"
#include "tests/app/playlist/RecordingPlaylistView.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using app::PasswordRequest;
using app_testing::nodeStatus;

// Each test drives a window controller the way the interface would, against a fake node control.
// Button, key and change calls go in; what comes out is checked in three places: commands recorded
// by nodes_, the latest state held by view_, and alerts collected by alerts_. Commands stay
// unanswered until a test calls reply(), so the state between sending and answering can be checked
// too. Responses to alerts must be queued before the call that raises them.
class PlaylistWindowNodesTest : public ::testing::Test {
 protected:
  // Builds a fresh three-row document and controller, then throws away the commands that loading
  // sent, so a test sees only those it causes. Anything in nodes_ or the keychain that loading
  // should see must be set first. The returned reference dies with the next open(), which replaces
  // the controller; nodes_, alerts_ and the keychain carry over.
  app::PlaylistWindowController& open(bool abRoll) {
    document_ = app_testing::makeDocument(3, abRoll);
    controller_ = std::make_unique<app::PlaylistWindowController>(document_, nodes_, defaults_, keychain_);
    controller_->setView(&view_);
    controller_->windowDidLoad();
    nodes_.takeCommands();
    return *controller_;
  }
  // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper, not the
  // calling test.
  void store(const std::string& node, const std::string& password) {
    ASSERT_EQ(nodes::StoreKeychainPasswordForService(password, nodes::nodePasswordServiceName(node), keychain_), 0);
  }
  std::optional<std::string> stored(const std::string& node) {
    return nodes::KeychainPasswordForService(nodes::nodePasswordServiceName(node), keychain_);
  }
  // Titles pile up over the whole test, because open() does not clear the recorder.
  std::vector<std::string> alertTitles() const {
    std::vector<std::string> titles;
    for (const auto& alert : alerts_->alerts()) titles.push_back(alert.title);
    return titles;
  }
  // Answers one command, in the order they were sent, then drains the main run loop so that the
  // handlers have finished before the next check. Two pending unlocks need two replies.
  void reply(const std::string& text) {
    nodes_.answer(text);
    platform::RunLoop::main().drainReadyTasks();
  }

  platform::ManualClock clock_;
  // Declared after clock_, which it refers to, so it is destroyed first and the override never
  // outlives its clock.
  platform::ScopedClockOverride clockOverride_{clock_};
  platform::UserDefaults defaults_{std::filesystem::path()};
  std::shared_ptr<foundation::RecordingAlertPresenter> alerts_ = std::make_shared<foundation::RecordingAlertPresenter>();
  foundation::ScopedAlertPresenter alertOverride_{alerts_};
  testing_support::TemporaryDirectory directory_;
  // The path comes from directory_, which therefore has to be declared above. Every test gets its
  // own fixture, so no password leaks from one test into another.
  platform::Keychain keychain_{directory_.path() / "keychain"};
  app_testing::FakePlaylistNodeControl nodes_ = [] {
    app_testing::FakePlaylistNodeControl fake;
    // Node B is the one the window shows by address and port, and C is the one whose link is down,
    // though all three ids are in connections.
    fake.nodes = {{"A", "Node A", true, "10.0.0.1", "7000"},
                  {"B", "", true, "10.0.0.2", "7001"},
                  {"C", "Node C", false, "10.0.0.3", "7002"}};
    fake.connections = {"A", "B", "C"};
    fake.statuses = {{"A", nodeStatus("STOPPED")}, {"B", nodeStatus("STOPPED")}};
    // All nodes start locked. Tests add ids to unlocked by hand to play the part of a node that
    // accepted its password.
    fake.unlocked.clear();
    return fake;
  }();
  app_testing::RecordingPlaylistView view_;
  std::shared_ptr<nodes::VideoPlaylistDocument> document_;
  // Declared last so that it is destroyed first, while the nodes, defaults, keychain and view it
  // was given still exist.
  std::unique_ptr<app::PlaylistWindowController> controller_;
};

TEST_F(PlaylistWindowNodesTest, PopUpsListTheNodesAndChoosingNoneInBEndsABRoll) {
  auto& window = open(true);
  const auto& menus = view_.last.nodeMenus;
  // An assertion, since the checks below index up to 4. Two entries precede the nodes, so A, B and
  // C sit at 2, 3 and 4.
  ASSERT_EQ(menus.a.size(), 5u);
  EXPECT_EQ(menus.a[3].title, "10.0.0.2:7001");
  EXPECT_EQ(menus.selectedA, 2u);
  EXPECT_EQ(menus.selectedB, 3u);
  EXPECT_FALSE(menus.a[3].enabled) << "node B is not a choice for A";
  EXPECT_FALSE(menus.a[4].enabled) << "its link is down";
  EXPECT_EQ(menus.a[2].image, app::kLockedImage);
  EXPECT_EQ(view_.last.nodeAPopUpFieldTitle, "Node A");

  // Entry 0 is the choice of no node; picking it for B turns A/B off in the document as well as in
  // the view.
  window.nodeBPopUpButtonPushed(0);
  EXPECT_FALSE(document_->abRoll());
  EXPECT_FALSE(document_->hasNodeB());
  EXPECT_FALSE(view_.last.abRollOn);
  EXPECT_EQ(view_.last.nodeAPopUpFieldTitle, "Selected Node");
}

TEST_F(PlaylistWindowNodesTest, StoredPasswordUnlocksWithoutThePanel) {
  store("A", "secret");
  auto& window = open(false);
  window.padUnlockButtonPushed();
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("unlock A secret"));
  EXPECT_EQ(view_.last.passwordPanel.request, PasswordRequest::None);
  // Set before the reply, so that handlers run by reply() find the node already unlocked.
  nodes_.unlocked.insert("A");
  reply("OK");
  EXPECT_THAT(alertTitles(), IsEmpty());
}

// One missing password holds back both unlocks: nothing is sent for A although its password is
// stored, and the panel opens with A filled in and B blank.
TEST_F(PlaylistWindowNodesTest, PanelPasswordsAreRememberedUnderEachNodesOwnService) {
  store("A", "alpha");
  auto& window = open(true);
  window.padUnlockButtonPushed();
  EXPECT_THAT(nodes_.commands, IsEmpty()) << "node B has no stored password";
  const auto& panel = view_.last.passwordPanel;
  EXPECT_EQ(panel.request, PasswordRequest::NodesAAndB);
  EXPECT_EQ(panel.nodeANameField, "\"Node A\"");
  EXPECT_EQ(panel.nodeAPassword, "alpha");
  EXPECT_EQ(panel.nodeBPassword, "");

  // Each password is followed by its remember flag. B's is set, so beta is stored once the node
  // accepts it; A's is clear, which leaves the entry already in the keychain untouched.
  window.nodePasswordsOKButtonPushed({"alpha", false, "beta", true});
  EXPECT_EQ(view_.last.passwordPanel.request, PasswordRequest::None);
  // Checked before any reply: the unlock button stays disabled while the commands are pending.
  EXPECT_FALSE(view_.last.padUnlockEnabled);
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("unlock A alpha", "unlock B beta"));
  nodes_.unlocked = {"A", "B"};
  reply("OK");
  reply("OK");
  EXPECT_EQ(stored("B"), "beta");
  EXPECT_EQ(stored("A"), "alpha");
}

// A accepts and B refuses, yet the panel returns for both nodes. It keeps A's text and blanks B's,
// and B's set remember flag has no effect because storing waits for acceptance.
TEST_F(PlaylistWindowNodesTest, FailedUnlockReopensThePanelWithTheFailedFieldCleared) {
  auto& window = open(true);
  alerts_->queueResponse(foundation::kAlertFirstButtonReturn);  // "OK"
  window.nodePasswordsOKButtonPushed({"alpha", false, "wrong", true});
  nodes_.unlocked = {"A"};
  reply("OK");
  reply("ERROR");
  EXPECT_THAT(alertTitles(), ElementsAre("Node B Unlock Error !"));
  EXPECT_EQ(view_.last.passwordPanel.request, PasswordRequest::NodesAAndB);
  EXPECT_EQ(view_.last.passwordPanel.nodeAPassword, "alpha");
  EXPECT_EQ(view_.last.passwordPanel.nodeBPassword, "");
  EXPECT_EQ(stored("B"), std::nullopt) << "a refused password is never kept";
}

TEST_F(PlaylistWindowNodesTest, RunningScheduleIsStoppedOnlyWhenTheOperatorAgrees) {
  store("A", "secret");
  nodes_.statuses["A"][nodes::kNodeStatusScheduleUniqueIDKey] = platform::Value("S1");
  auto& window = open(false);

  // Responses go by button position, not meaning: Cancel is the first button here but the second
  // in the redundant mode alert.
  alerts_->queueResponse(foundation::kAlertFirstButtonReturn);  // "Cancel"
  window.padUnlockButtonPushed();
  EXPECT_THAT(nodes_.takeCommands(), IsEmpty());
  EXPECT_EQ(alerts_->alerts().back().title, "Node A is currently running a Schedule.");
  EXPECT_THAT(alerts_->alerts().back().buttonTitles, ElementsAre("Cancel", "Stop Playback"));

  alerts_->queueResponse(foundation::kAlertSecondButtonReturn);  // "Stop Playback"
  window.padUnlockButtonPushed();
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("unlock A secret"));
  nodes_.unlocked.insert("A");
  reply("OK");
  // Agreeing does not stop the schedule at once. The unlock goes out first, and the stop follows
  // only after its OK.
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("stopschedule A"));
}

TEST_F(PlaylistWindowNodesTest, UnreachableNodesStopTheFlowWithTheirAlert) {
  struct Case {
    const char* name;
    bool abRoll;
    std::vector<std::string> down;
    const char* title;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"single", false, {"A"}, "Nodes Connection Error !",
       "Node Node A could not be reached. Please select another Node or try again later."},
      {"A down", true, {"A"}, "Node Connection Error !",
       "Node Node A could not be reached. Please select another Node or try again later."},
      {"B down", true, {"B"}, "Node Connection Error !",
       "10.0.0.2:7001 could not be reached. Please select another Node or try again later."},
      {"both down", true, {"A", "B"}, "Nodes Connection Error !",
       "Nodes Node A & 10.0.0.2:7001 could not be reached. Please select other Nodes or try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& window = open(c.abRoll);
    // The link is cut after open(), so the window loads with every node connected and meets the
    // loss when the button is pressed.
    for (const auto& node : c.down) nodes_.connections.erase(node);
    // Alerts from earlier cases are still recorded, so the check is for exactly one more.
    const std::size_t before = alerts_->alerts().size();
    window.padUnlockButtonPushed();
    ASSERT_EQ(alerts_->alerts().size(), before + 1);
    EXPECT_EQ(alerts_->alerts().back().title, c.title);
    EXPECT_EQ(alerts_->alerts().back().message, c.message);
    EXPECT_THAT(nodes_.takeCommands(), IsEmpty());
    // No password is stored, so a flow that went on past the connection check would have opened
    // the panel.
    EXPECT_EQ(view_.last.passwordPanel.request, PasswordRequest::None);
    // open() does not reset connections; without this the next case would start with nodes still
    // down.
    nodes_.connections = {"A", "B", "C"};
  }
}

TEST_F(PlaylistWindowNodesTest, RedundantNodeIsUnlockedOnlyAfterConfirmation) {
  nodes_.inSlaveMode.insert("A");
  auto& window = open(false);
  alerts_->queueResponse(foundation::kAlertSecondButtonReturn);  // "Cancel"
  window.padUnlockButtonPushed();
  EXPECT_THAT(alertTitles(), ElementsAre("Warning !"));
  EXPECT_EQ(view_.last.passwordPanel.request, PasswordRequest::None);

  alerts_->queueResponse(foundation::kAlertFirstButtonReturn);  // "Disable Redundant Mode"
  window.padUnlockButtonPushed();
  // With consent the flow moves on to the password step, and as nothing is stored for A the panel
  // asks for that one node.
  EXPECT_EQ(view_.last.passwordPanel.request, PasswordRequest::OneNode);
}

TEST_F(PlaylistWindowNodesTest, NodeControlsMoveWithABRoll) {
  const app::PlaylistNodeControlsFrames start{{6, 18, 160, 28}, {0, 16, 290, 30}, {0, 16, 164, 30}, {0, 18, 100, 28}};
  const auto on = app::layoutNodeControls(start, 836, true);
  EXPECT_EQ(on.nodeAPopUp, (app::LayoutRect{6, 18, 100, 28}));
  EXPECT_EQ(on.pbControlView, (app::LayoutRect{120, 16, 290, 30}));
  EXPECT_EQ(on.optionsContentView.x, 836 - 275.0);
  EXPECT_EQ(on.nodeBPopUp, (app::LayoutRect{730, 18, 100, 28}));
  EXPECT_TRUE(on.nodeBFieldShown);
  // Takes the previous result as input, not the start frames, so switching back must restore the
  // wide pop-up and centred transport from an A/B layout.
  const auto off = app::layoutNodeControls(on, 836, false);
  EXPECT_EQ(off.nodeAPopUp.width, 160.0);
  EXPECT_EQ(off.pbControlView.x, 418.0 - 145.0);
  EXPECT_EQ(off.optionsContentView.x, 836 - 170.0);
  EXPECT_EQ(off.nodeBPopUp.x, 836.0) << "out of sight";
  EXPECT_FALSE(off.nodeBFieldShown);
}

// Long node names widen the pop-ups into the free room between the transport
// and the mode buttons, never below the classic widths and never so far that
// the groups meet.
TEST_F(PlaylistWindowNodesTest, PopUpsWidenForLongNamesAsFarAsTheBarAllows) {
  // The room is shared as extra width over the classic 100. When A wants 400 and B 120, B takes 20
  // of the 143 and A the other 123, giving 223. When both want 400, each gets 71.5. Without A/B
  // the transport starts at 418 - 145 = 273, so A may reach 265, 8 short of it: 265 - 6 = 259.
  struct Case {
    const char* what;
    double windowWidth;
    bool abRoll;
    app::NodePopUpWidthsWanted wanted;
    double nodeAWidth;
    double nodeBWidth;
  };
  // At 836 px with a 290 px transport the A/B bar has 561 - 410 - 8 = 143 px to spare.
  const Case cases[] = {
      {"short names keep the classic widths", 836, true, {60, 80}, 100, 100},
      {"both names fit", 836, true, {150, 160}, 150, 160},
      {"a long A name leaves B what it needs", 836, true, {400, 120}, 223, 120},
      {"a long B name leaves A what it needs", 836, true, {130, 400}, 130, 213},
      {"two long names share the room", 836, true, {400, 400}, 171.5, 171.5},
      {"a bar with no room to spare", 600, true, {400, 400}, 100, 100},
      {"without A/B node A grows up to the centred transport", 836, false, {400, 0}, 259, 100},
      {"without A/B a short name keeps 160 px", 836, false, {90, 0}, 160, 100},
  };
  const app::PlaylistNodeControlsFrames start{{6, 18, 160, 28}, {0, 16, 290, 30}, {0, 16, 164, 30}, {0, 18, 100, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto frames = app::layoutNodeControls(start, c.windowWidth, c.abRoll, c.wanted);
    EXPECT_DOUBLE_EQ(frames.nodeAPopUp.width, c.nodeAWidth);
    EXPECT_DOUBLE_EQ(frames.nodeBPopUp.width, c.nodeBWidth);
    EXPECT_GE(frames.pbControlView.x, frames.nodeAPopUp.x + frames.nodeAPopUp.width) << "node A meets the transport";
    // Without A/B, node B's pop-up is parked beyond the right edge, so the checks on its position
    // do not apply.
    if (!c.abRoll) continue;
    EXPECT_DOUBLE_EQ(frames.nodeBPopUp.x + frames.nodeBPopUp.width, c.windowWidth - 6) << "node B keeps its right edge";
    EXPECT_LE(frames.optionsContentView.x + frames.optionsContentView.width, frames.nodeBPopUp.x);
    // At 600 the options would start at 600 - 275 = 325, left of the transport's classic right
    // edge at 410, so no gap can be demanded there.
    if (c.windowWidth >= 700) {
      EXPECT_GE(frames.optionsContentView.x - (frames.pbControlView.x + frames.pbControlView.width),
                app::kNodeControlsMinimumGap);
    }
  }
}

TEST_F(PlaylistWindowNodesTest, NodePlaylistChangeMarksTheClipOnAir) {
  auto& window = open(false);
  // Node A reports itself stopped on row 1. Together with that clip's hold behaviour this counts
  // as ended or waiting, and the change is only read, with no command sent back.
  nodes_.statuses["A"] = nodeStatus("STOPPED", 1);
  auto attributes = platform::Dictionary{{"Clip End Behaviour", platform::Value("Hold Last Frame")}};
  document_->clipAtIndex(1)->setAttributes(attributes);
  window.playlistDidChange("A");
  EXPECT_THAT(nodes_.takeCommands(), IsEmpty());
  EXPECT_EQ(document_->clipAtIndex(1)->playbackStatus(), nodes::kPlaybackStatusEndedOrWaiting);
  EXPECT_EQ(window.currentlyPlayingOnNodeAClipIndex(), 1);

  window.playlistDidChange("C");  // not this window's node
  EXPECT_THAT(nodes_.takeCommands(), IsEmpty());
}

TEST_F(PlaylistWindowNodesTest, NodePlaylistChangeKeepsTheRowsAndTheirUndo) {
  auto& window = open(false);
  nodes_.unlocked = {"A"};
  window.editor().didDepositRow(2, 0, false);
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("remove A 2", "insert A 0 r2"));
  // The same order the move of row 2 to the top produced, so the node's report matches the
  // document and leaves it unmarked.
  nodes_.nodePlaylists["A"] = {"r2", "r0", "r1"};
  window.playlistDidChange("A");
  EXPECT_THAT(nodes_.takeCommands(), IsEmpty());
  EXPECT_FALSE(document_->dirtyOnNodeA()) << "the node followed our own edit";

  window.undo();
  EXPECT_EQ(document_->clipAtIndex(2)->playbackUniqueID(), "r2");
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("remove A 0", "insert A 2 r2"));

  // This list matches no edit of ours. The three rows and the redo step survive, and the document
  // is marked dirty instead of taking over the node's single row.
  nodes_.nodePlaylists["A"] = {"r1"};  // changed elsewhere
  window.playlistDidChange("A");
  EXPECT_THAT(nodes_.takeCommands(), IsEmpty());
  EXPECT_EQ(document_->clipCount(), 3u);
  EXPECT_TRUE(document_->dirtyOnNodeA()) << "the next start sends the rows in full";
  EXPECT_TRUE(document_->undoManager().canRedo());
}

TEST_F(PlaylistWindowNodesTest, ScrubbingWithCommandMovesNodeAAndResumesWhatPlayed) {
  auto& window = open(false);
  nodes_.statuses["A"] = nodeStatus("PLAYING", 1, 12.0);  // rows are 60 s long
  window.mouseDownInProgressView(nullptr, true);
  // A quarter of a 60 s row is 15 s, hence "scrub A 15". Play follows because A was playing when
  // the drag began.
  window.setMoviePosition(0.25f, nullptr);
  window.mouseUpInProgressView(nullptr, true);
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("scrub A 15", "play A"));

  nodes_.statuses["A"] = nodeStatus("PLAYING", 1, 12.0, "OTHER");  // another playlist on air
  window.setMoviePosition(0.5f, nullptr);
  EXPECT_THAT(nodes_.takeCommands(), IsEmpty());
}

TEST_F(PlaylistWindowNodesTest, KeysDriveTheTransportAndTheLock) {
  auto& window = open(false);
  nodes_.unlocked = {"A"};
  using Kind = app::PlaylistKey::Kind;
  window.keyDown({Kind::Character, U'l', true, false});
  window.keyDown({Kind::Character, U'K', false, false});
  window.keyDown({Kind::RightArrow, 0, false, false});  // no Option: nothing
  // No reply is given in between, so stop is sent without waiting for the lock to be answered.
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("lock A", "stop A"));
}

}  // namespace
