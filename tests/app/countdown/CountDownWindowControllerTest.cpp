/*
 * Drives a real countdown window controller against a recording view, a small clip catalogue,
 * defaults kept in a temporary folder and a manual clock. A test sets up nodes and catalogue rows,
 * opens the window with or without a saved record, then changes a node and posts a notification,
 * or calls the controller as the operator's action would. The outcome is read from the view's
 * members, the controller's playlist and the records in the defaults. State must be in place
 * before the notification goes out, because the controller reacts to the post.
 */
#include "app/countdown/CountDownWindowController.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "nodes/link/NodeConnection.h"
#include "nodes/media/ClipInfoKeys.h"
#include "nodes/media/StaticNodeInfo.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/app/countdown/RecordingCountDownView.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace app::countdown {
namespace {

using namespace std::chrono_literals;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// One clip of the catalogue: a media item (and path) on one node.
struct CatalogueClip {
  std::string mediaItem;
  std::string node;
  std::string path;
  std::string name;
  // Tests that leave this out count against 60 s, so position 50.5 leaves 9.5 s.
  double duration = 60.0;
};

// The catalogue queries the window makes, answered from a small table.
class CatalogueDataSource : public nodes::DataSource {
 public:
  // No node means that clips of all nodes match. The third argument is ignored, and an unknown
  // item gives an empty list rather than no value.
  std::optional<PlaylistItems> clipsWithMediaItemUniqueID(const std::string& mediaItem,
                                                          const std::optional<std::string>& node,
                                                          const std::optional<std::string>&) override {
    return matching([&](const CatalogueClip& c) { return c.mediaItem == mediaItem && (!node || c.node == *node); });
  }
  std::optional<PlaylistItems> clipsWithMediaItemAbsolutePath(const std::string& path,
                                                              const std::optional<std::string>& node) override {
    return matching([&](const CatalogueClip& c) { return c.path == path && (!node || c.node == *node); });
  }

  // Matches come back in row order, so a test can place another node's clip first to show that the
  // node filter decides.
  std::vector<CatalogueClip> catalogue;

 private:
  template <typename Match>
  PlaylistItems matching(Match match) const {
    PlaylistItems items;
    for (const CatalogueClip& c : catalogue) {
      if (!match(c)) continue;
      // Fresh items are built for each query with just name, duration and frame rate. Playback and
      // node identifiers seen on the controller's clips must therefore have been filled in by the
      // controller.
      auto item = std::make_shared<nodes::PlaylistItem>();
      item->setDisplayName(c.name);
      item->setMediaItemDurationInSeconds(c.duration);
      item->setFramesPerSecond(25.0);
      items.push_back(item);
    }
    return items;
  }
};

// One playlist entry as a node reports it. The path stays empty unless the test is about finding
// the clip by its path.
Value entry(const std::string& mediaItem, const std::string& playbackID, const std::string& path = "") {
  return Value(Dictionary{{nodes::clipinfo::kMediaItemUniqueID, Value(mediaItem)},
                          {nodes::clipinfo::kPlaybackUniqueID, Value(playbackID)},
                          {nodes::clipinfo::kAbsolutePathToMediaItem, Value(path)}});
}

// Serves both as the user info of a notification and as a node's current status. Chain and loop
// are numbers, 0 for off and 1 for on.
Dictionary status(const std::string& state, const std::string& playbackID, double position, int chain, int loop) {
  return {{nodes::kNodeStatusStatusKey, Value(state)},
          {nodes::kNodeStatusClipPlaybackUniqueIDKey, Value(playbackID)},
          {nodes::kNodeStatusPositionKey, Value(position)},
          {nodes::kNodeStatusChainModeKey, Value(chain)},
          {nodes::kNodeStatusLoopModeKey, Value(loop)}};
}

class CountDownWindowControllerTest : public ::testing::Test {
 protected:
  CountDownWindowControllerTest() {
    // The test thread acts as the main run loop's thread, so the tests can run its tasks
    // themselves. UTC makes the clock texts equal the wall time a test sets, whatever the
    // machine's zone.
    platform::RunLoop::main().attachCurrentThread();
    (void)platform::setCurrentTimeZoneForTesting("UTC");
  }
  ~CountDownWindowControllerTest() override {
    // The controller goes first, while the test time zone and the objects it was given are still
    // in place.
    controller_.reset();
    (void)platform::setCurrentTimeZoneForTesting("");
  }

  nodes::NodeConnectionPtr addNode(const std::string& id, const std::string& name, const std::string& port) {
    nodes::StaticNodeInfo info;
    info.setIpAdress("127.0.0.1");
    info.setPortNumber(port);
    dataSource_->addStaticNodeInfoInCache(info);
    // Relies on the data source appending the new node at the end of its list. The tests give
    // their nodes different ports, since the address is the same for all.
    nodes::NodeConnectionPtr node = dataSource_->nodes().back();
    node->setNodeUniqueID(id);
    node->setName(name);
    return node;
  }

  // Without a record the window opens as a new one; with a record it is restored. The reference
  // stays valid until the next call or the end of the test, since the fixture owns the controller.
  CountDownWindowController& open(const std::optional<Dictionary>& record = std::nullopt) {
    // The lambdas read the fixture when they are called, so changing terminating_ after opening
    // still takes effect.
    CountDownWindowController::Services services{defaults_, center_, [this] { return dataSource_; },
                                                 [this] { return terminating_; }};
    controller_ = std::make_unique<CountDownWindowController>(std::move(services), record);
    // The view is attached before awakeFromNib, so that what the controller sets up there has a
    // view to go to.
    controller_->setView(&view_);
    controller_->awakeFromNib();
    return *controller_;
  }

  void post(const char* name, const nodes::NodeConnectionPtr& node, Dictionary userInfo = {}) {
    // The node travels as a NodeConnectionPtr inside the any. Passing nullptr still stores a
    // pointer of that type, a null one, rather than leaving the any empty.
    center_.post(platform::Notification{name, nullptr, std::any(node), std::move(userInfo)});
  }

  // The saved records, as dictionaries.
  std::vector<Dictionary> records() const {
    std::vector<Dictionary> out;
    // A key that was not written yet counts as no records, and entries that are not dictionaries
    // are left out.
    for (const Value& value : defaults_.arrayForKey(kCountDownWindowPositionsKey).value_or(Array{})) {
      if (const Dictionary* record = value.dictionary()) out.push_back(*record);
    }
    return out;
  }

  // The order of these members matters: the override needs clock_, and defaults_ needs folder_.
  // Members are destroyed in reverse, so what is used outlives its user.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_ / "defaults.plist"};
  platform::NotificationCenter center_;
  std::shared_ptr<CatalogueDataSource> dataSource_ = std::make_shared<CatalogueDataSource>();
  bool terminating_ = false;
  RecordingCountDownView view_;
  std::unique_ptr<CountDownWindowController> controller_;
};

TEST_F(CountDownWindowControllerTest, NodeListNamesNodesByNameOrAddressAndANewWindowTakesTheDefaultNode) {
  addNode("node-a", "Studio A", "7000");
  addNode("node-b", "", "7001");
  // Must be set before the window opens, because a window without a record takes its node from
  // here.
  defaults_.setObject(Value("node-b"), kDefaultNodeAUniqueIDKey);

  CountDownWindowController& window = open();
  window.showWindow();

  // Two entries without a node come first, so nodes start at index 2 and node-b is at index 3.
  // Having no name, node-b is listed by address and port.
  const std::vector<NodeListItem> expected = {
      {"<none>", std::nullopt, false}, {"", std::nullopt, true}, {"Studio A", "node-a", false},
      {"127.0.0.1:7001", "node-b", false}};
  EXPECT_EQ(view_.items, expected);
  EXPECT_EQ(view_.selected, 3u);
  EXPECT_EQ(window.nodeUniqueID(), "node-b");
  EXPECT_EQ(view_.type, 1);
  ASSERT_EQ(records().size(), 1u) << "a window is saved as it opens";
  EXPECT_EQ(records()[0].at("NodeUniqueID"), Value("node-b"));

  // Index 0 is the entry for no node. The choice is saved as an empty identifier, so the key stays
  // in the record.
  window.nodeListPopUpPushed(0);
  EXPECT_EQ(window.nodeUniqueID(), "");
  EXPECT_EQ(records()[0].at("NodeUniqueID"), Value(""));
}

TEST_F(CountDownWindowControllerTest, CountersFollowTheWindowNodesClipAndModes) {
  auto node = addNode("node-a", "Studio A", "7000");
  auto other = addNode("node-b", "Studio B", "7001");
  dataSource_->catalogue = {{"m1", "node-a", "", "Opening"}, {"m2", "node-a", "", "News"},
                            {"m3", "node-a", "", "Weather"}};
  node->setCurrentPlaylist(Array{entry("m1", "p1"), entry("m2", "p2"), entry("m3", "p3")});
  // The record has no counter type, and the window falls back to type 1, the clip's time left.
  open(Dictionary{{"UniqueID", Value("w")}, {"NodeUniqueID", Value("node-a")}});
  ASSERT_EQ(controller_->grabedPlaylist().size(), 3u);

  struct Case {
    Dictionary status;
    TimeCountDisplay counter;
    std::string current, next;
  };
  // The modes in the status decide the next clip. After p3, the last one, chaining gives nothing
  // without loop and Opening with it; p1 with loop alone is followed by itself. A paused clip
  // still counts, 60 - 1 = 59 s, while a stopped one blanks the counter and both names.
  const std::vector<Case> cases = {
      {status("PLAYING", "p2", 50.5, 1, 0), {"00:00:09", TimeCountColour::Red}, "News", "Weather"},
      {status("PLAYING", "p3", 31, 1, 0), {"00:00:29", TimeCountColour::Orange}, "Weather", "<none>"},
      {status("PLAYING", "p3", 29, 1, 1), {"00:00:31", TimeCountColour::Green}, "Weather", "Opening"},
      {status("PLAYING", "p1", 0, 0, 1), {"00:01:00", TimeCountColour::Green}, "Opening", "Opening"},
      {status("PAUSED", "p2", 1, 0, 0), {"00:00:59", TimeCountColour::Green}, "News", "<none>"},
      {status("STOPPED", "p2", 1, 1, 1), {"--:--:--", TimeCountColour::White}, "<none>", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Value(c.status).describe());
    post(nodes::kPlaybackClipPositionDidChangeNotification, node, c.status);
    EXPECT_EQ(view_.timeCount, c.counter);
    EXPECT_EQ(view_.current, c.current);
    EXPECT_EQ(view_.next, c.next);
  }
  // Another node's clips change nothing.
  post(nodes::kPlaybackClipUniqueIDDidChangeNotification, other, status("PLAYING", "p1", 5, 1, 0));
  EXPECT_EQ(view_.current, "<none>");
}

TEST_F(CountDownWindowControllerTest, ASingleClipCountsWhateverPlaybackIDTheNodeReports) {
  auto node = addNode("node-a", "Studio A", "7000");
  dataSource_->catalogue = {{"m1", "node-a", "", "Only", 20.0}};
  node->setCurrentPlaylist(Array{entry("m1", "p1")});
  CountDownWindowController& window = open(Dictionary{{"UniqueID", Value("w")}, {"NodeUniqueID", Value("node-a")}});
  window.timeCountTypePopUpPushed(2);

  // The identifier matches no entry, yet with a single clip there is no doubt which one plays.
  // Type 2 then shows the reported position, 12 s.
  post(nodes::kPlaybackClipPositionDidChangeNotification, node, status("PLAYING", "unknown", 12, 0, 0));

  EXPECT_EQ(view_.timeCount, (TimeCountDisplay{"00:00:12", TimeCountColour::Green}));
  EXPECT_EQ(window.currentClipIndex(), 0);
}

TEST_F(CountDownWindowControllerTest, ThePlaylistIsReadFromTheWindowsNodeFirstThenAnyNodeThenByPath) {
  auto node = addNode("node-a", "Studio A", "7000");
  // The row from node-z stands before the one from node-a, so Here can come first only if the
  // window's own node is asked before the others. The two rows with a path are ordered the same
  // way for the same reason.
  dataSource_->catalogue = {{"m1", "node-z", "", "Elsewhere"},
                            {"m1", "node-a", "", "Here"},
                            {"m2", "node-z", "", "Only elsewhere"},
                            {"", "node-z", "/media/c.mov", "Other node's path"},
                            {"", "node-a", "/media/c.mov", "By path"}};
  // m9 is in no row and is found by its path. m8 has no path either and must be dropped: looking
  // up an empty path would match the rows that have none. The plain string is skipped because it
  // is not a dictionary.
  node->setCurrentPlaylist(Array{entry("m1", "p1"), entry("m2", "p2"), entry("m9", "p3", "/media/c.mov"),
                                 entry("m8", "p4"), Value("not a clip")});
  CountDownWindowController& window = open(Dictionary{{"UniqueID", Value("w")}, {"NodeUniqueID", Value("node-a")}});

  std::vector<std::string> names;
  for (const auto& clip : window.grabedPlaylist()) names.push_back(clip->displayName());
  EXPECT_EQ(names, (std::vector<std::string>{"Here", "Only elsewhere", "By path"}));
  // The playback identifier comes from the node's entry and the node identifier from the window's
  // node, as the catalogue supplies neither.
  EXPECT_EQ(window.grabedPlaylist()[0]->playbackUniqueID(), "p1");
  EXPECT_EQ(window.grabedPlaylist()[0]->nodeUniqueID(), "node-a");
}

TEST_F(CountDownWindowControllerTest, AStoppedNodeEmptiesThePlaylistOnChange) {
  auto node = addNode("node-a", "Studio A", "7000");
  dataSource_->catalogue = {{"m1", "node-a", "", "One"}, {"m2", "node-a", "", "Two"}};
  node->setCurrentPlaylist(Array{entry("m1", "p1")});
  CountDownWindowController& window = open(Dictionary{{"UniqueID", Value("w")}, {"NodeUniqueID", Value("node-a")}});

  node->setCurrentPlaylist(Array{entry("m1", "p1"), entry("m2", "p2")});
  // The post below carries no user info, so the state and the chain mode have to come from the
  // node's own status.
  node->setCurrentStatus(status("PLAYING", "p2", 1, 1, 0));
  post(nodes::kPlaylistDidChangeNotification, node);
  EXPECT_EQ(window.grabedPlaylist().size(), 2u);
  EXPECT_EQ(view_.current, "Two");
  // With chain mode 1 both clips form one block, and the second starts after the first one's 60 s.
  EXPECT_EQ(window.grabedPlaylist()[1]->relativeStartTimeInSeconds(), 60.0) << "chained from the node's status";

  // The node still lists two clips, so it is the stopped state that empties the window's playlist.
  node->setCurrentStatus(status("STOPPED", "", 0, 1, 0));
  post(nodes::kPlaylistDidChangeNotification, node);
  EXPECT_TRUE(window.grabedPlaylist().empty());
  EXPECT_EQ(view_.timeCount.text, "--:--:--");
}

TEST_F(CountDownWindowControllerTest, TheLocalClockTicksEveryHalfSecondAndTheNodeClockShowsTheNodesDate) {
  clock_.setWallTime(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 12h + 34min + 56s);
  auto node = addNode("node-a", "Studio A", "7000");
  CountDownWindowController& window = open(Dictionary{{"UniqueID", Value("w")}, {"NodeUniqueID", Value("node-a")}});

  // Choosing the local clock shows no time at once; the first text comes with the first tick, half
  // a second later.
  window.timeCountTypePopUpPushed(5);
  EXPECT_EQ(view_.timeCount.text, "--:--:--");
  // The wall time is now 12:34:56.5, shown as 56. Another 1.5 s makes it 12:34:58.
  clock_.advance(500ms);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return view_.timeCount.text == "12:34:56"; }, "a tick"));
  clock_.advance(1500ms);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return view_.timeCount.text == "12:34:58"; }, "more ticks"));

  window.timeCountTypePopUpPushed(6);
  // A clock still ticking would now show 12:35:00. Draining the loop gives a leftover tick its
  // chance to run before the check.
  clock_.advance(2s);
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_EQ(view_.timeCount.text, "12:34:58") << "the local clock stopped";
  // Far from the local time, so that a match can come only from the node.
  const platform::Date nodeTime = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 21h + 5min + 7s;
  struct Case {
    Value currentDateTime;
    std::string expected;
  };
  // The value must be a date. A string that looks like the right time gives the blank counter,
  // which also shows that the earlier time does not linger.
  for (const Case& c : {Case{Value(nodeTime), "21:05:07"}, Case{Value("21:05:07"), "--:--:--"}}) {
    node->setCurrentStatus(Dictionary{{nodes::kNodeStatusCurrentDateTimeKey, c.currentDateTime}});
    post(nodes::kCurrentDateTimeDidChangeNotification, node);
    EXPECT_EQ(view_.timeCount.text, c.expected);
    EXPECT_EQ(view_.current, "-");
  }
}

TEST_F(CountDownWindowControllerTest, TheRecordFollowsEveryChangeAndGoesWhenTheOperatorCloses) {
  addNode("node-a", "Studio A", "7000");
  CountDownWindowController& window = open(Dictionary{{"UniqueID", Value("w1")},
                                                      {"x", Value(10)},
                                                      {"y", Value(20)},
                                                      {"w", Value(500)},
                                                      {"h", Value(300)},
                                                      {"NodeUniqueID", Value("node-a")},
                                                      {"TimeCountType", Value(3)},
                                                      {"FullScreen", Value(true)}});
  // Before the frame is applied the saved one stands, so a kill now loses nothing.
  ASSERT_EQ(records().size(), 1u);
  // The view still has its own frame, 400 wide, so 500 shows that the record was not overwritten
  // from the view.
  EXPECT_EQ(records()[0].at("w"), Value(500));
  EXPECT_EQ(records()[0].at("FullScreen"), Value(true));

  window.loadAssignedWindowFrame();
  EXPECT_EQ(view_.windowFrame, (WindowFrame{10, 20, 500, 300}));
  EXPECT_TRUE(view_.fullScreen);
  // The button's image stands for what a press would do next: leave full screen while it is on,
  // enter it while it is off.
  EXPECT_EQ(view_.buttonImage, "exitFullScreen.tiff");

  window.toogleFullScreen();
  EXPECT_EQ(view_.buttonImage, "enterFullScreen.tiff");
  // Plays the operator's resize: the view's frame changes first, and windowDidResize then makes
  // the controller read and save it.
  view_.windowFrame = {40, 50, 640, 360};
  window.windowDidResize();
  window.timeCountTypePopUpPushed(2);
  const Dictionary expected{{"x", Value(40)},           {"y", Value(50)},           {"w", Value(640)},
                            {"h", Value(360)},          {"UniqueID", Value("w1")},  {"NodeUniqueID", Value("node-a")},
                            {"TimeCountType", Value(2)}, {"FullScreen", Value(false)}};
  // Comparing the whole list shows that the changes updated the one record under w1 and added no
  // other.
  EXPECT_EQ(records(), std::vector<Dictionary>{expected});

  // The same close call is made twice, and only the answer of the terminating service differs.
  // When quitting, the record must survive so that the window can be restored.
  terminating_ = true;
  window.windowWillClose();
  EXPECT_EQ(records().size(), 1u) << "closed by quitting: kept";
  terminating_ = false;
  window.windowWillClose();
  EXPECT_TRUE(records().empty()) << "closed by the operator: gone";
}

TEST_F(CountDownWindowControllerTest, AWindowWhoseNodeIsNotFoundYetKeepsItAndReadsItWhenItComes) {
  dataSource_->catalogue = {{"m1", "node-a", "", "One"}};
  // No node is known at this point. The window must keep the identifier from its record, or the
  // saved choice would be lost before the node appears.
  CountDownWindowController& window = open(Dictionary{{"UniqueID", Value("w")}, {"NodeUniqueID", Value("node-a")}});
  EXPECT_EQ(window.nodeUniqueID(), "node-a");
  EXPECT_EQ(records()[0].at("NodeUniqueID"), Value("node-a"));

  auto node = addNode("node-a", "Studio A", "7000");
  node->setCurrentPlaylist(Array{entry("m1", "p1")});
  // Names no node: the window finds its own again by the identifier it kept, and reads that node's
  // playlist without any action by the operator.
  post(nodes::kNodeListDidChangeNotification, nullptr);
  EXPECT_EQ(view_.selected, 2u);
  EXPECT_EQ(window.grabedPlaylist().size(), 1u);
}

}  // namespace
}  // namespace app::countdown
