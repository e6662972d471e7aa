// The playlist window's decisions, headless: transport choices by node status,
// selection and A/B roll; row marks and the clip on air; auto-cue timing;
// counters across midnight; node answers read when they arrive.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/playlist/PlaylistWindowController.h"
#include "app/playlist/PlaylistWindowObservers.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "platform/dispatch/Clock.h"
#include "platform/application/Keychain.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/app/playlist/FakePlaylistNodeControl.h"
#include "tests/app/playlist/RecordingPlaylistView.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using app_testing::FakePlaylistNodeControl;
using app_testing::makeDocument;
using app_testing::nodeStatus;
using namespace std::chrono_literals;

// Turns an optional row into the selection the table reports: no row gives an empty set. The row
// must not be negative, because it is cast to an unsigned index.
std::set<std::size_t> rowSet(std::optional<std::int64_t> row) {
  if (!row) return {};
  return {static_cast<std::size_t>(*row)};
}

// Runs the real window controller against fake nodes, a recording view and a manual clock. A test
// sets the node statuses, opens the window, feeds it reports or button pushes, and then reads the
// commands sent and the state last given to the view.
class PlaylistWindowLogicTest : public ::testing::Test {
 protected:
  PlaylistWindowLogicTest() {
    // Auto-cue is on with a delay of 2 seconds; the tests that advance the clock to just before
    // and after a cue depend on this value.
    defaults_.registerDefaults({{"autoCue", platform::Value(true)}, {"autoCueDelay", platform::Value(2.0)}});
  }

  // Makes the window for a document of `rows` rows once the node statuses are set.
  app::PlaylistWindowController& open(int rows, bool abRoll) {
    // Each call replaces the document and the controller, so a reference returned by an earlier
    // call is no longer valid.
    document_ = makeDocument(rows, abRoll);
    controller_ = std::make_unique<app::PlaylistWindowController>(document_, nodes_, defaults_, keychain_);
    // The view has to be set before the window loads, because tests read the view's state straight
    // after opening.
    controller_->setView(&view_);
    controller_->windowDidLoad();
    return *controller_;
  }
  // Moving the clock only makes timers due; draining the main loop is what runs them. Both steps
  // are needed for a delayed action to be visible when this returns.
  void advance(platform::Clock::Duration by) {
    clock_.advance(by);
    platform::RunLoop::main().drainReadyTasks();
  }
  // Reads the marks from the view's last state, not from the document, so it also proves that the
  // controller passed a change on.
  std::vector<std::int32_t> rowStatuses() const {
    std::vector<std::int32_t> statuses;
    for (const auto& row : view_.last.rows) statuses.push_back(row.status);
    return statuses;
  }
  std::vector<std::string> alertTitles() const {
    std::vector<std::string> titles;
    for (const auto& alert : alerts_->alerts()) titles.push_back(alert.title);
    return titles;
  }

  // The clock and its override come before everything that may start a timer, and the controller
  // comes last. Members are destroyed in reverse, so the controller goes while the nodes,
  // defaults, keychain and view it was given still exist.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  platform::UserDefaults defaults_{std::filesystem::path()};
  platform::ScopedStandardUserDefaultsOverride defaultsOverride_{defaults_};
  std::shared_ptr<foundation::RecordingAlertPresenter> alerts_ = std::make_shared<foundation::RecordingAlertPresenter>();
  foundation::ScopedAlertPresenter alertOverride_{alerts_};
  FakePlaylistNodeControl nodes_;
  testing_support::TemporaryDirectory directory_;
  platform::Keychain keychain_{directory_.path() / "keychain"};
  app_testing::RecordingPlaylistView view_;
  std::shared_ptr<nodes::VideoPlaylistDocument> document_;
  std::unique_ptr<app::PlaylistWindowController> controller_;
};

// --- Play: node status x selection x A/B roll -> commands and view state ---

struct PlayCase {
  const char* name;
  bool abRoll;
  bool cueMode;
  // An empty value means that the node has no status at all, which differs from a node that
  // reports itself stopped.
  std::optional<platform::Dictionary> nodeA;
  std::optional<platform::Dictionary> nodeB;
  std::optional<std::int64_t> selection;
  // "play A" starts what node A already holds, while "send r2 play" sends the document and starts
  // it at row 2; ending in "cue", it makes that row ready without starting it.
  std::vector<std::string> expectedCommands;
  bool expectedRunning;
  // The row shown as on air, or -1 when no row is.
  std::int64_t expectedOnAirRow;
};

TEST_F(PlaylistWindowLogicTest, PlayChoosesWhatToStartByNodeStatusSelectionAndABRoll) {
  // In A/B roll the lower row goes first. With A cued on row 2 and B on row 1, B is played. With
  // the two playing those rows, B will be free first, so one new row is cued: row 3, the first
  // after both.
  const std::vector<PlayCase> cases = {
      {"single: paused here resumes node A", false, false, nodeStatus("PAUSED", 1), {}, 2, {"play A"}, true, 1},
      {"single: cued here plays node A", false, false, nodeStatus("CUED", 2), {}, {}, {"play A"}, true, 2},
      {"single: idle node gets the document from the selection", false, false, nodeStatus("STOPPED"), {}, 2,
       {"send r2 play"}, true, -1},
      {"single: no selection starts from row 0", false, false, nodeStatus("STOPPED"), {}, {}, {"send r0 play"}, true,
       -1},
      {"single cue mode cues the selected row", false, true, nodeStatus("STOPPED"), {}, 3, {"send r3 cue"}, true, -1},
      {"single cue mode on the clip on air does nothing", false, true, nodeStatus("PLAYING", 1), {}, {}, {}, true, 1},
      {"A/B: node A paused here resumes node A only", true, false, nodeStatus("PAUSED", 0), nodeStatus("CUED", 1), {},
       {"play A"}, true, 0},
      {"A/B: both cued starts the earlier row, the other stays cued", true, false, nodeStatus("CUED", 2),
       nodeStatus("CUED", 1), {}, {"play B"}, true, 1},
      {"A/B: node A cued plays, idle node B is cued with its next row", true, false, nodeStatus("CUED", 0),
       nodeStatus("STOPPED"), {}, {"play A", "send r1 cue"}, true, 0},
      {"A/B: node A playing and node B idle without a clip: nothing", true, false, nodeStatus("PLAYING", 0),
       nodeStatus("STOPPED"), {}, {}, true, 0},
      {"A/B: both playing cues next on the node with the earlier row", true, false, nodeStatus("PLAYING", 2),
       nodeStatus("PLAYING", 1), {}, {"send r3 cue"}, true, 2},
      {"A/B: both idle sends from node B's row and cues node A", true, false, nodeStatus("STOPPED"),
       nodeStatus("STOPPED"), 1, {"send r1 play", "send r2 cue"}, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nodes_.statuses.clear();
    if (c.nodeA) nodes_.statuses["A"] = *c.nodeA;
    if (c.nodeB) nodes_.statuses["B"] = *c.nodeB;
    // The window is opened after the statuses are set, since it takes its first row marks from
    // them.
    auto& window = open(4, c.abRoll);
    document_->setCueMode(c.cueMode);
    window.tableSelectionDidChange(rowSet(c.selection));
    // Drops anything sent while opening and selecting, so that the comparison below covers the
    // Play button alone.
    nodes_.takeCommands();

    window.playButtonPushed();

    EXPECT_EQ(nodes_.takeCommands(), c.expectedCommands);
    EXPECT_EQ(window.isRunning(), c.expectedRunning);
    // The nodes may not be changed during a run, so the selectors are the exact opposite of the
    // running state.
    EXPECT_EQ(view_.last.nodeSelectorsEnabled, !c.expectedRunning);
    // A freshly sent playlist leaves this at -1: the row is marked when the node reports it, and
    // the fake node reports nothing by itself.
    EXPECT_EQ(view_.last.onAirRow, c.expectedOnAirRow);
    EXPECT_TRUE(view_.last.transportEnabled);
  }
  EXPECT_THAT(alertTitles(), IsEmpty());
}

TEST_F(PlaylistWindowLogicTest, OfflineStartRowIsNotSent) {
  nodes_.statuses["A"] = nodeStatus("STOPPED");
  auto& window = open(2, false);
  // The start row is checked when Play is pushed, so taking the clip offline after opening is
  // enough to block it.
  document_->clipAtIndex(1)->setOnline(false);
  window.tableSelectionDidChange({1});
  window.playButtonPushed();
  EXPECT_THAT(nodes_.commands, IsEmpty());
  EXPECT_FALSE(window.isRunning());
}

TEST_F(PlaylistWindowLogicTest, LockedNodesGetTheAuthenticationAlertAndNoCommand) {
  struct GateCase {
    const char* name;
    bool abRoll;
    std::set<std::string, std::less<>> unlocked;
    app::PasswordRequest expected;
  };
  const std::vector<GateCase> cases = {
      {"single node locked", false, {}, app::PasswordRequest::OneNode},
      {"A/B with node B locked", true, {"A"}, app::PasswordRequest::NodesAAndB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Node A is paused on a row of this playlist, so with the nodes unlocked Play would have had
    // something to resume; the lock is what holds the command back.
    nodes_.statuses = {{"A", nodeStatus("PAUSED", 0)}, {"B", nodeStatus("CUED", 1)}};
    nodes_.nodes = {{"A", "Node A", true, "", ""}, {"B", "Node B", true, "", ""}};
    nodes_.unlocked = c.unlocked;
    auto& window = open(2, c.abRoll);
    nodes_.takeCommands();
    // The alert is answered from this queue while Play is being handled, so the answer has to be
    // queued before the button is pushed.
    alerts_->queueResponse(foundation::kAlertFirstButtonReturn);  // "Authenticate"
    window.playButtonPushed();
    EXPECT_THAT(nodes_.commands, IsEmpty());
    // In A/B roll the panel asks for both passwords, even though node A is unlocked in that case.
    EXPECT_EQ(view_.last.passwordPanel.request, c.expected);
  }
  ASSERT_EQ(alerts_->alerts().size(), 2u);
  EXPECT_EQ(alerts_->alerts()[0].title, "Authentication Error !");
  EXPECT_EQ(alerts_->alerts()[0].message, "You must be authenticated to control a Node.");
  EXPECT_THAT(alerts_->alerts()[0].buttonTitles, ElementsAre("Authenticate", "Cancel"));
}

// --- Tracking ---

TEST_F(PlaylistWindowLogicTest, ABRowMarksFollowTheNodeThatOwnsEachRow) {
  nodes_.statuses = {{"A", nodeStatus("STOPPED")}, {"B", nodeStatus("STOPPED")}};
  auto& window = open(4, true);

  // Status 3 is playing and 2 is cued. With node A idle, a playing node B leads the counters.
  window.playbackStatusDidChange("B", nodeStatus("PLAYING", 1));
  EXPECT_EQ(window.currentlyPlayingNodeUniqueID(), "B");
  window.playbackStatusDidChange("A", nodeStatus("CUED", 2));
  // Node A's report leaves node B's row alone; a cued node A leads the counters.
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 3, 2, 0));
  EXPECT_EQ(window.currentlyPlayingNodeUniqueID(), "A");
  EXPECT_EQ(view_.last.onAirRow, 1);  // the last row playing or paused

  // Node B leaves row 1, which is cleared, and takes row 3; node A's cued row 2 must stay as it
  // was.
  window.playbackStatusDidChange("B", nodeStatus("CUED", 3));
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 0, 2, 2));
  EXPECT_EQ(window.currentlyPlayingOnNodeBClipIndex(), 3);
  EXPECT_EQ(window.currentlyPlayingNodeUniqueID(), "A");  // a cued node B does not lead
  EXPECT_EQ(view_.last.onAirRow, 2);                      // else the first row cued

  // Another playlist's reports, and node B's reports without A/B roll, change nothing.
  window.playbackStatusDidChange("A", nodeStatus("PLAYING", 0, 0.0, "other"));
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 0, 2, 2));
}

// Node A's clip ends and A is given its next row (the playlist is sent again,
// so A reports no playlist for a moment): node B still reports its row cued,
// and that row keeps its mark.
TEST_F(PlaylistWindowLogicTest, ABTheOtherNodesCuedRowKeepsItsMarkAcrossAClipEnd) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", 0)}, {"B", nodeStatus("CUED", 1)}};
  auto& window = open(4, true);
  EXPECT_THAT(rowStatuses(), ElementsAre(3, 2, 0, 0));

  // The clip has run its full 60 seconds, so this is a normal end and not an operator's stop.
  window.playbackStatusDidChange("A", nodeStatus("STOPPED", 0, 60.0));
  // No playlist and row -1. The three calls below deliver the same cleared status as separate
  // reports, and none of them may touch a row that node A does not own.
  const platform::Dictionary cleared = nodeStatus("STOPPED", -1, 0.0, "");
  window.clipUniqueIDDidChange("A", cleared);
  window.clipPositionDidChange("A", cleared);
  window.playlistUniqueIDDidChange("A", cleared);
  EXPECT_EQ(rowStatuses()[1], 2) << "node B's cued row lost its mark";
  EXPECT_NE(rowStatuses()[0], 3);

  // Node A gets row 2, not row 1, because node B already has row 1 cued.
  window.playbackStatusDidChange("A", nodeStatus("CUED", 2));
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 2, 2, 0));
  window.playbackStatusDidChange("B", nodeStatus("PLAYING", 1));
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 3, 2, 0));
}

TEST_F(PlaylistWindowLogicTest, LockedClipsReportedByTheNodeLockTheirRowsAndUnlockTheOthers) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", 0)}};
  auto& window = open(3, false);
  // Asks the document's items directly, since the lock is kept on the clip itself.
  auto locks = [&] {
    std::vector<bool> locked;
    for (const auto& item : document_->playlist()) locked.push_back(item->locked());
    return locked;
  };

  platform::Dictionary status = nodeStatus("PLAYING", 0);
  // Rows are named by their playback IDs, r0 and r2. The list is the node's complete set of locked
  // clips, not an addition to an earlier one.
  status[nodes::kNodeStatusLockedClipsKey] = platform::Value(platform::Array{platform::Value("r0"), platform::Value("r2")});
  window.lockedClipsChanged("A", status);
  EXPECT_THAT(locks(), ElementsAre(true, false, true));

  // Now just r1 is listed, so rows 0 and 2 must be unlocked in the same pass that locks row 1.
  status[nodes::kNodeStatusLockedClipsKey] = platform::Value(platform::Array{platform::Value("r1")});
  window.lockedClipsChanged("A", status);
  EXPECT_THAT(locks(), ElementsAre(false, true, false));
}

TEST_F(PlaylistWindowLogicTest, PositionsOfTheNodeNotLeadingChangeNoCounter) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", 0)}, {"B", nodeStatus("CUED", 1)}};
  auto& window = open(4, true);
  ASSERT_EQ(window.currentlyPlayingNodeUniqueID(), "A");

  // If this report counted, 30 of 60 seconds would show as a progress of 0.5; it has to stay at 0.
  window.clipPositionDidChange("B", nodeStatus("CUED", 1, 30.0));
  EXPECT_EQ(view_.last.itemProgress, 0.0);
  window.clipPositionDidChange("A", nodeStatus("PLAYING", 0, 15.0));
  // 15 of 60 seconds is 0.25, and the remaining text shows the other 45 seconds.
  EXPECT_DOUBLE_EQ(view_.last.itemProgress, 0.25);
  EXPECT_EQ(view_.last.itemElapsed, "00:00:15:00");
  EXPECT_EQ(view_.last.itemRemaining, "00:00:45:00");
  EXPECT_EQ(view_.last.bigElapsed.text, "00:00:15");
}

TEST_F(PlaylistWindowLogicTest, NodeMovingToAnotherPlaylistEndsTheRun) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", 1)}};
  auto& window = open(3, false);
  // Finding node A already playing this playlist at load is enough for the window to count as
  // running.
  ASSERT_TRUE(window.isRunning());
  // The node still plays, but something else: the window gives up the run, clears its marks and
  // frees the node selectors without regarding the node as stopped.
  window.playlistUniqueIDDidChange("A", nodeStatus("PLAYING", -1, 0.0, "other"));
  EXPECT_FALSE(window.isRunning());
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 0, 0));
  EXPECT_TRUE(view_.last.nodeSelectorsEnabled);
}

// Play sends a whole playlist before its start: the node's reports until it
// takes the start still say stopped. They neither end the run nor make the
// window stop the node; once the node has played, a stopped report is an end
// again, and a start never reported ends the run after the wait.
TEST_F(PlaylistWindowLogicTest, StoppedReportsBeforeTheNodeTakesTheStartStopNothing) {
  auto& window = open(3, false);
  window.playButtonPushed();
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("send r0 play"));
  // The fake's status and the report are changed together, so the window sees the same state
  // whether it uses the report or asks the node.
  nodes_.statuses["A"] = nodeStatus("STOPPED");
  window.playlistUniqueIDDidChange("A", nodes_.statuses["A"]);
  window.playlistDidChange("A");
  // The report comes twice, because a repeated stop must be as harmless as the first one.
  for (int report = 0; report < 2; ++report) window.playbackStatusDidChange("A", nodes_.statuses["A"]);
  EXPECT_THAT(nodes_.takeCommands(), IsEmpty());
  EXPECT_TRUE(window.isRunning());

  // The playing report settles the pending start. From here the same kind of stopped report, now
  // on the last row, ends the run.
  nodes_.statuses["A"] = nodeStatus("PLAYING", 0);
  window.playbackStatusDidChange("A", nodes_.statuses["A"]);
  nodes_.statuses["A"] = nodeStatus("STOPPED", 2);
  window.playbackStatusDidChange("A", nodes_.statuses["A"]);
  EXPECT_FALSE(window.isRunning());

  // A start the node refused.
  window.playButtonPushed();
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("send r0 play"));
  // One second short of the wait the run still stands; the next second reaches the limit exactly
  // and ends it.
  advance(app::kStartReportWait - 1s);
  EXPECT_TRUE(window.isRunning());
  advance(1s);
  EXPECT_FALSE(window.isRunning());
}

// --- Auto-cue ---

TEST_F(PlaylistWindowLogicTest, ClipHoldingItsLastFrameCuesTheNextRowAfterTheDelay) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", 0)}};
  auto& window = open(3, false);
  // Holding the last frame is enough to bring on the auto-cue, although the document is not in cue
  // mode.
  document_->clipAtIndex(0)->setAttributeValue(nodes::kClipEndBehaviourAttribute, nodes::kClipEndBehaviourHoldLastFrame);
  nodes_.takeCommands();

  nodes_.statuses["A"] = nodeStatus("STOPPED", 0);
  window.playbackStatusDidChange("A", nodes_.statuses["A"]);
  // The frame is still on screen, so the row is marked as ended or waiting instead of being
  // cleared.
  EXPECT_EQ(rowStatuses()[0], nodes::kPlaybackStatusEndedOrWaiting);
  // The delay is 2 seconds: nothing may be sent at 1.9, and at 2.1 the next row is cued.
  advance(1900ms);
  EXPECT_THAT(nodes_.commands, IsEmpty());
  advance(200ms);
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("send r1 cue"));
}

TEST_F(PlaylistWindowLogicTest, ClipEndingNormallyOutsideCueModeSchedulesNothing) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", 0)}};
  auto& window = open(3, false);
  // Auto-cue is switched on in the defaults, but with neither cue mode nor a held frame the end
  // clears the row and starts no timer.
  window.playbackStatusDidChange("A", nodeStatus("STOPPED", 0));
  EXPECT_EQ(rowStatuses()[0], 0);
  EXPECT_EQ(window.pendingDelayedMessageCount(), 0u);
}

TEST_F(PlaylistWindowLogicTest, StopCancelsAPendingAutoCue) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", 0)}};
  auto& window = open(3, false);
  // In cue mode a clip end schedules the auto-cue whatever the clip's end behaviour, so this clip
  // needs no attribute.
  document_->setCueMode(true);
  nodes_.statuses["A"] = nodeStatus("STOPPED", 0);
  window.playbackStatusDidChange("A", nodes_.statuses["A"]);
  // Without this check the test would also pass if no cue had been scheduled in the first place.
  ASSERT_EQ(window.pendingDelayedMessageCount(), 1u);
  window.stopButtonPushed();
  nodes_.takeCommands();
  // Far beyond the 2-second delay, so a cue that survived the stop would have been sent by now.
  advance(5s);
  EXPECT_THAT(nodes_.commands, IsEmpty());
}

// --- Counters ---

// Rows 0-2 chain into one block that starts at 23:59:00 and runs past
// midnight; row 3 starts the next block.
TEST_F(PlaylistWindowLogicTest, BlockCountersCountFromTheBlockStartAcrossMidnight) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", 0)}};
  auto& window = open(4, false);
  // With the document's own chain setting off, the attributes on rows 0 and 1 alone join rows: row
  // 0 runs into 1 and 1 into 2.
  document_->setChain(false);
  for (int row : {0, 1})
    document_->clipAtIndex(row)->setAttributeValue(nodes::kClipEndBehaviourAttribute, nodes::kClipEndBehaviourChain);
  // 86340 seconds is 23:59:00, so with clips of 60 seconds row 1 starts exactly at midnight.
  document_->setAbsoluteStartTime(86340.0);
  // Start times are recomputed here, after the attributes and the absolute start have been set.
  document_->updatePlaylistMovieAndStartTimes();

  struct CounterCase {
    int row;
    double position;
    double blockElapsed;
    double blockRemaining;
    const char* bigElapsed;
  };
  // The first block lasts 3 * 60 = 180 seconds. At 10 seconds into row 1 the elapsed time is 60 +
  // 10 = 70 and the remaining time 180 - 70 = 110.
  const std::vector<CounterCase> cases = {
      {0, 10.0, 10.0, 170.0, "00:00:10"},
      {1, 10.0, 70.0, 110.0, "00:01:10"},
      {2, 30.0, 150.0, 30.0, "00:02:30"},  // its start time wrapped to 00:01:00
      {3, 5.0, 5.0, 55.0, "00:00:05"},     // a new block starts from zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const auto status = nodeStatus("PLAYING", c.row, c.position);
    nodes_.statuses["A"] = status;
    // The clip report comes first, so that the position after it is counted from the row it
    // belongs to.
    window.clipUniqueIDDidChange("A", status);
    window.clipPositionDidChange("A", status);
    EXPECT_DOUBLE_EQ(window.elapsedTimeInSeconds(), c.blockElapsed);
    EXPECT_DOUBLE_EQ(window.remainingTimeInSeconds(), c.blockRemaining);
    EXPECT_EQ(view_.last.bigElapsed.text, c.bigElapsed);
    // A start time that wrapped past midnight is smaller than the playlist's start; subtracting
    // the two carelessly would give a negative progress.
    EXPECT_GE(view_.last.playlistProgress, 0.0);
  }
}

// Three chained 5 s clips: when the last one ends, the node reports it
// stopped at its end. Whether the end position comes with the stop or just
// before it, the window shows the whole playlist played.
TEST_F(PlaylistWindowLogicTest, TheEndOfAPlaylistReadsAsAllPlayed) {
  struct EndCase {
    const char* name;
    bool positionBeforeStop;
  };
  for (const EndCase c : {EndCase{"end position with the stop", false}, EndCase{"end position before it", true}}) {
    SCOPED_TRACE(c.name);
    // Just short of the end, so that neither order of reports starts from counters that are
    // already full.
    nodes_.statuses = {{"A", nodeStatus("PLAYING", 2, 4.96)}};
    // Built by hand because open() has no parameter for the clip length; the steps are otherwise
    // the same.
    document_ = makeDocument(3, false, 5.0);
    controller_ = std::make_unique<app::PlaylistWindowController>(document_, nodes_, defaults_, keychain_);
    controller_->setView(&view_);
    controller_->windowDidLoad();
    auto& window = *controller_;
    ASSERT_TRUE(window.isRunning());
    if (c.positionBeforeStop) {
      nodes_.statuses["A"] = nodeStatus("PLAYING", 2, 5.0);
      window.clipPositionDidChange("A", nodes_.statuses["A"]);
    }
    nodes_.statuses["A"] = nodeStatus("STOPPED", 2, 5.0);
    window.playbackStatusDidChange("A", nodes_.statuses["A"]);
    // Here the position arrives after the run has ended, and it must still bring the counters to
    // the end.
    if (!c.positionBeforeStop) window.clipPositionDidChange("A", nodes_.statuses["A"]);

    EXPECT_FALSE(window.isRunning());
    // Three clips of 5 seconds make 15. The item counters below cover the last clip alone and so
    // stop at 5.
    EXPECT_EQ(view_.last.playlistElapsed, "00:00:15:00");
    EXPECT_EQ(view_.last.playlistRemaining, "00:00:00:00");
    EXPECT_EQ(view_.last.playlistTotal, "00:00:15:00");
    EXPECT_EQ(view_.last.bigElapsed.text, "00:00:15");
    EXPECT_EQ(view_.last.bigRemaining.text, "00:00:00");
    EXPECT_EQ(view_.last.itemElapsed, "00:00:05:00");
    EXPECT_EQ(view_.last.itemRemaining, "00:00:00:00");
    EXPECT_EQ(view_.last.itemTotal, "00:00:05:00");
    EXPECT_DOUBLE_EQ(view_.last.playlistProgress, 1.0);
  }
}

// An A/B run whose last rows have ended on both nodes: the window stops
// running by itself; only a row whose node still holds its last frame keeps
// the mark.
TEST_F(PlaylistWindowLogicTest, AnABRunEndsOnceBothNodesHaveNothingLeftToPlay) {
  struct EndCase {
    const char* name;
    bool lastRowHoldsItsLastFrame;
    std::vector<std::int32_t> expectedRows;
  };
  const std::vector<EndCase> cases = {
      {"ended rows are cleared", false, {0, 0, 0, 0}},
      {"a held last frame stays marked", true, {0, 0, 0, nodes::kPlaybackStatusEndedOrWaiting}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nodes_.statuses = {{"A", nodeStatus("STOPPED", 2, 60.0)}, {"B", nodeStatus("PLAYING", 3, 59.0)}};
    auto& window = open(4, true);
    // Cue mode makes the end of node B's clip schedule an auto-cue, and it is that cue, finding no
    // row after 3, that ends the run.
    document_->setCueMode(true);
    if (c.lastRowHoldsItsLastFrame) {
      document_->clipAtIndex(3)->setAttributeValue(nodes::kClipEndBehaviourAttribute,
                                                    nodes::kClipEndBehaviourHoldLastFrame);
    }
    // Leaves the mark of a clip that ended earlier on node A, so the test can see whether the end
    // of the run clears it.
    document_->clipAtIndex(2)->setPlaybackStatus(nodes::kPlaybackStatusEndedOrWaiting);
    ASSERT_TRUE(window.isRunning());
    ASSERT_FALSE(view_.last.nodeSelectorsEnabled);

    // Row 3 is the last row, and from now on neither node has anything playing or cued.
    nodes_.statuses["B"] = nodeStatus("STOPPED", 3, 60.0);
    window.playbackStatusDidChange("B", nodes_.statuses["B"]);
    EXPECT_TRUE(window.isRunning()) << "over before the auto-cue looked for a next row";
    nodes_.takeCommands();
    // Exactly the auto-cue delay: the cue fires, has no row to send and closes the run.
    advance(2s);

    EXPECT_THAT(nodes_.commands, IsEmpty());
    EXPECT_FALSE(window.isRunning());
    EXPECT_TRUE(view_.last.nodeSelectorsEnabled);
    // Row 2 is cleared in both cases; row 3 keeps its mark only when its clip holds the last
    // frame.
    EXPECT_EQ(rowStatuses(), c.expectedRows);
  }
}

// --- Stop and Pause in A/B roll ---

TEST_F(PlaylistWindowLogicTest, StopAndPauseInABRollReachNodeBWhenOnlyNodeBHasThePlaylist) {
  struct Case {
    const char* name;
    void (app::PlaylistWindowController::*action)();
    std::vector<std::string> expected;
    bool runningAfter;
  };
  const std::vector<Case> cases = {
      {"stop", &app::PlaylistWindowController::stopButtonPushed, {"stop B"}, false},
      {"pause", &app::PlaylistWindowController::pauseButtonPushed, {"pause B"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Node A has moved on to another playlist; node B has row 1 on air.
    nodes_.statuses = {{"A", nodeStatus("STOPPED", -1, 0.0, "other")}, {"B", nodeStatus("PLAYING", 1)}};
    auto& window = open(3, true);
    // Node A is busy with a different playlist, so the lead has to pass to node B before a button
    // is pushed.
    ASSERT_EQ(window.currentlyPlayingNodeUniqueID(), "B");
    nodes_.takeCommands();
    (window.*c.action)();
    // Node A gets no command, because a stop or pause there would hit a playlist that this window
    // does not own.
    EXPECT_EQ(nodes_.takeCommands(), c.expected);
    // A pause keeps the run alive so that Play can resume it; a stop ends it and clears the marks.
    EXPECT_EQ(window.isRunning(), c.runningAfter);
    if (!c.runningAfter) {
      EXPECT_THAT(rowStatuses(), ElementsAre(0, 0, 0));
    }
  }
}

TEST_F(PlaylistWindowLogicTest, StopWhileNodeAPlaysAnotherPlaylistSendsNothingButClearsTheRows) {
  nodes_.statuses = {{"A", nodeStatus("PLAYING", -1, 0.0, "other")}};
  auto& window = open(2, false);
  // A leftover mark set by hand, since node A reports no row of this playlist.
  document_->clipAtIndex(1)->setPlaybackStatus(nodes::kPlaybackStatusCued);
  nodes_.takeCommands();
  window.stopButtonPushed();
  // Stopping is held back because node A has another playlist on air; the window's own marks are
  // cleared all the same.
  EXPECT_THAT(nodes_.commands, IsEmpty());
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 0));
}

// --- Skips (single node) ---

TEST_F(PlaylistWindowLogicTest, SkipsStepThroughTheRowsOfNodeA) {
  struct SkipCase {
    const char* name;
    bool next;
    platform::Dictionary status;
    bool loop;
    std::vector<std::string> expected;
  };
  // The limit belongs to the step back: at 2.0 seconds the row before is taken, at 2.5 the clip
  // restarts. A playing node plays the target row, while a paused or cued one cues it. The ends of
  // the list wrap only with loop on.
  const std::vector<SkipCase> cases = {
      {"previous past 2 s restarts the clip", false, nodeStatus("PLAYING", 1, 2.5), false, {"play A r1"}},
      {"previous within 2 s goes to the row before", false, nodeStatus("PLAYING", 1, 2.0), false, {"play A r0"}},
      {"previous while paused cues", false, nodeStatus("PAUSED", 1, 1.0), false, {"cue A r0"}},
      {"previous on row 0 without loop does nothing", false, nodeStatus("PLAYING", 0, 1.0), false, {}},
      {"previous on row 0 with loop wraps to the last row", false, nodeStatus("PLAYING", 0, 1.0), true, {"play A r2"}},
      {"next while playing plays the next row", true, nodeStatus("PLAYING", 0), false, {"play A r1"}},
      {"next while cued cues the next row", true, nodeStatus("CUED", 1), false, {"cue A r2"}},
      {"next on the last row without loop does nothing", true, nodeStatus("PLAYING", 2), false, {}},
      {"next on the last row with loop goes to row 0", true, nodeStatus("PLAYING", 2), true, {"play A r0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nodes_.statuses = {{"A", c.status}};
    auto& window = open(3, false);
    document_->setLoop(c.loop);
    nodes_.takeCommands();
    if (c.next) {
      window.skipToNextButtonPushed();
    } else {
      window.skipToPreviousButtonPushed();
    }
    EXPECT_EQ(nodes_.takeCommands(), c.expected);
  }
}

TEST_F(PlaylistWindowLogicTest, SkipToPreviousInABRollCuesTheFirstRowOfTheChainedBlock) {
  nodes_.statuses = {{"A", nodeStatus("STOPPED")}, {"B", nodeStatus("STOPPED")}};
  auto& window = open(4, true);
  // Row 1 chains into row 2, so the two form a block whose first row is 1.
  document_->clipAtIndex(1)->setAttributeValue(nodes::kClipEndBehaviourAttribute, nodes::kClipEndBehaviourChain);
  // The mark is set by hand while both nodes report stopped; the skip has to work from the row
  // mark.
  document_->clipAtIndex(2)->setPlaybackStatus(nodes::kPlaybackStatusPlaying);
  nodes_.takeCommands();
  window.skipToPreviousButtonPushed();
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("send r1 cue"));
}

TEST_F(PlaylistWindowLogicTest, ForceCueCuesAfterTheCuedRowWhereAutoCueDoesNothing) {
  nodes_.statuses = {{"A", nodeStatus("CUED", 0)}, {"B", nodeStatus("STOPPED")}};
  auto& window = open(4, true);
  nodes_.takeCommands();
  // Node A already has row 0 cued, so the automatic way leaves it alone.
  window.autoCueNode("A");
  EXPECT_THAT(nodes_.commands, IsEmpty());
  // The forced way goes on to row 2. Row 1 is passed over, as in A/B roll it would be node B's
  // turn.
  window.forceCueNode("A");
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("send r2 cue"));
}

// --- Node answers (unlock, redundant mode) ---

// A busy node answers after a second; the outcome is read from its answer.
TEST_F(PlaylistWindowLogicTest, RedundantModeIsJudgedByTheNodesAnswerNotAfterAFixedSecond) {
  nodes_.statuses = {{"A", nodeStatus("STOPPED")}};
  auto& window = open(2, false);
  nodes_.takeCommands();

  window.enableSlaveMode();
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("slavemode A 1"));
  // Three seconds without an answer are neither success nor failure: no alert and no further
  // command yet.
  advance(3s);
  EXPECT_THAT(alertTitles(), IsEmpty());
  EXPECT_THAT(nodes_.commands, IsEmpty());
  // Acceptance is what sends the lock command, so that command must not have appeared before this
  // point.
  nodes_.answer("OK");
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("lock A"));
  EXPECT_THAT(alertTitles(), IsEmpty());

  // Refused: told at once. Cancel ends it.
  alerts_->queueResponse(foundation::kAlertSecondButtonReturn);
  window.enableSlaveMode();
  // Any wait is unnecessary here: the refusal itself raises the alert without the clock moving.
  nodes_.answer("LOCKED");
  EXPECT_THAT(alertTitles(), ElementsAre("Error"));
  EXPECT_EQ(alerts_->alerts()[0].message,
            "We could not enable the redundant mode on Node A. Check your settings and that the Main Node is running...");

  // Silent: told at the time limit; "Try Again" asks the node again.
  nodes_.takeCommands();
  alerts_->queueResponse(foundation::kAlertFirstButtonReturn);
  window.enableSlaveMode();
  nodes_.takeCommands();
  // One second short of the limit the count is still 1, the alert from the refusal above.
  advance(app::kNodeAnswerTimeLimit - 1s);
  EXPECT_EQ(alertTitles().size(), 1u);
  advance(1s);
  EXPECT_EQ(alertTitles().size(), 2u);
  // The queued first button answered the alert, and the same command goes out again without a new
  // call from the test.
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("slavemode A 1"));
}

TEST_F(PlaylistWindowLogicTest, UnlockIsJudgedByTheNodesAnswer) {
  nodes_.statuses = {{"A", nodeStatus("STOPPED")}};
  // The lock state is set in two places, the node's status and the fake's set of unlocked nodes;
  // both have to agree.
  nodes_.statuses["A"][nodes::kNodeStatusIsAuthenticatedKey] = platform::Value(false);
  nodes_.unlocked.clear();
  auto& window = open(2, false);
  EXPECT_FALSE(view_.last.transportEnabled);
  nodes_.takeCommands();

  // The remember flag is false and node B has no password, so a single command goes out, for node
  // A.
  window.nodePasswordsOKButtonPushed({"secret", false, std::nullopt, false});
  EXPECT_THAT(nodes_.takeCommands(), ElementsAre("unlock A secret"));
  advance(2s);
  nodes_.answer("OK");
  EXPECT_THAT(alertTitles(), IsEmpty());

  // Queued before the refusal arrives, because the alert is answered while the node's reply is
  // being handled.
  alerts_->queueResponse(foundation::kAlertFirstButtonReturn);  // "OK": ask again
  window.nodePasswordsOKButtonPushed({"wrong", false, std::nullopt, false});
  nodes_.answer("ERROR");
  EXPECT_THAT(alertTitles(), ElementsAre("Nodes A Unlock Error !"));
  // Confirming the alert opens the password panel again, so a mistyped password can be corrected
  // at once.
  EXPECT_EQ(view_.last.passwordPanel.request, app::PasswordRequest::OneNode);
}

// Lock is offered while the node is unlocked, Unlock while it is locked.
TEST_F(PlaylistWindowLogicTest, AuthenticationReportEnablesTheTransportAndLockTheRightWayRound) {
  nodes_.statuses = {{"A", nodeStatus("STOPPED")}};
  nodes_.statuses["A"][nodes::kNodeStatusIsAuthenticatedKey] = platform::Value(false);
  auto& window = open(2, false);
  EXPECT_FALSE(view_.last.transportEnabled);
  EXPECT_TRUE(view_.last.padUnlockEnabled);
  EXPECT_FALSE(view_.last.padLockEnabled);
  nodes_.statuses["A"][nodes::kNodeStatusIsAuthenticatedKey] = platform::Value(true);
  // The call carries no status, so the window has to read it from the node; the fake must be
  // changed first.
  window.authenticationDidChange();
  EXPECT_TRUE(view_.last.transportEnabled);
  EXPECT_TRUE(view_.last.padLockEnabled);
  EXPECT_FALSE(view_.last.padUnlockEnabled);
  nodes_.statuses["A"][nodes::kNodeStatusIsAuthenticatedKey] = platform::Value(false);
  window.authenticationDidChange();
  EXPECT_TRUE(view_.last.padUnlockEnabled);
  EXPECT_FALSE(view_.last.padLockEnabled);
}

TEST_F(PlaylistWindowLogicTest, TransportContextMenuOnlyForAnUnlockedNodeNotYetRedundant) {
  nodes_.statuses = {{"A", nodeStatus("STOPPED")}};
  auto& window = open(2, false);
  EXPECT_TRUE(window.contextualMenuForButton());
  nodes_.inSlaveMode.insert("A");
  EXPECT_FALSE(window.contextualMenuForButton());
  // Redundant mode is removed before the lock is tested, so that each reason alone is shown to
  // hide the menu.
  nodes_.inSlaveMode.clear();
  nodes_.unlocked.clear();
  EXPECT_FALSE(window.contextualMenuForButton());
}

// --- Notifications reach the window by the sender's node ---

TEST_F(PlaylistWindowLogicTest, NodeNotificationsAreForwardedByTheSendersNodeID) {
  nodes_.statuses = {{"A", nodeStatus("STOPPED")}};
  auto& window = open(2, false);
  platform::NotificationCenter center;
  // Declared after the window and the center it is built from, so it is destroyed before the
  // center.
  app::PlaylistWindowObservers observers(window, center);
  auto connectionA = nodes::NodeConnection::create();
  connectionA->setNodeUniqueID("A");
  auto connectionC = nodes::NodeConnection::create();
  connectionC->setNodeUniqueID("C");

  nodes_.statuses["A"] = nodeStatus("PLAYING", 1);
  // Node C is not part of this document. Its report names row 0, so a wrongly forwarded one would
  // show up as a mark there.
  center.post(platform::Notification{"playbackStatusDidChange", connectionC.get(),
                                     nodes::NodeConnectionPtr(connectionC), nodeStatus("PLAYING", 0)});
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 0));
  // The same kind of report from node A passes, and row 1 becomes both marked and on air.
  center.post(platform::Notification{"playbackStatusDidChange", connectionA.get(),
                                     nodes::NodeConnectionPtr(connectionA), nodeStatus("PLAYING", 1)});
  EXPECT_THAT(rowStatuses(), ElementsAre(0, 3));
  EXPECT_EQ(view_.last.onAirRow, 1);
}

// At start-up the playlist's node has not answered yet; its thumbnails are
// asked for again once it has.
TEST_F(PlaylistWindowLogicTest, ThumbnailsAreAskedForOnceTheNodeIsThere) {
  document_ = makeDocument(2, false);
  // Gives each row a media item ID, such as m-r0, before the window loads; this is why open() is
  // not used here.
  for (const auto& item : document_->playlist()) item->setMediaItemUniqueID("m-" + *item->playbackUniqueID());
  controller_ = std::make_unique<app::PlaylistWindowController>(document_, nodes_, defaults_, keychain_);
  controller_->setView(&view_);
  controller_->windowDidLoad();
  // Drops whatever was requested during loading, so that only requests made after the node
  // appeared are counted.
  nodes_.takeCommands();

  nodes_.nodes = {{"A", "Node A", true, "", ""}};
  controller_->nodeListDidChange();
  const auto commands = nodes_.takeCommands();
  // Counts by prefix because other commands may be sent as well; 2 means one request for each row.
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& command) { return command.rfind("thumbnail A ", 0) == 0; }),
            2);
}

TEST_F(PlaylistWindowLogicTest, NodeAIsTheFirstConnectedNodeWhenTheDocumentNamesNone) {
  // The offline node is listed first, so simply taking the first entry would give X.
  nodes_.nodes = {{"X", "Offline", false, "", ""}, {"Y", "Studio 2", true, "", ""}};
  document_ = makeDocument(1, false);
  // The ID has to be cleared before the window loads, since that is when the missing node is
  // filled in.
  document_->setNodeAUniqueID(std::nullopt);
  controller_ = std::make_unique<app::PlaylistWindowController>(document_, nodes_, defaults_, keychain_);
  controller_->setView(&view_);
  controller_->windowDidLoad();
  // The choice is written into the document and not just shown in the view.
  EXPECT_EQ(document_->nodeAUniqueID(), "Y");
  EXPECT_EQ(view_.last.nodeAName, "Studio 2");
}

}  // namespace
