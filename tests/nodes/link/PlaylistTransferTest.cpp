/*
 * Runs playlist transfers, playlist edits and thumbnail requests through a DataSource and checks
 * the lines a node receives and the state left behind. In PlaylistTransferTest, scripted servers
 * answer from replies_; a test sets the node's status, starts an action and calls pump to send
 * what is queued. A transfer queues one command and goes on after its reply, so its sequence needs
 * pump to advance. StandInTransferTest uses a separate node process instead, where the connection
 * polls by itself and the tests move a clock until the reported status matches.
 */
#include "nodes/link/PlaylistTransfer.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/alerts/RecordingAlertPresenter.h"
#include "nodes/link/DataSource.h"
#include "nodes/link/NodePollingHooks.h"
#include "nodes/media/TiffImage.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"
#include "platform/application/UserDefaults.h"
#include "tests/nodes/NodeStandinProcess.h"
#include "tests/nodes/ScriptedNodeServer.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/IsolatedOperatorTest.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace nodes {
namespace {

using namespace std::chrono_literals;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using testing_support::runMainLoopUntil;
using testing_support::ScriptedNodeServer;
using Reply = ScriptedNodeServer::Reply;
using Lines = std::vector<std::string>;
using Outcome = PlaylistTransfer::Outcome;

// The trailing blank belongs to the prefix: what follows it is the property list itself, so
// cutting off this length leaves text that can be parsed.
constexpr const char* kAddItems = "pladditems ";

// The other IDs derive from the playback ID: "r1" gives "clip-r1" and "media-r1". Points 0 and 30
// lie inside the 60 s duration, so the row plays for half of its media.
std::shared_ptr<PlaylistItem> nodeRow(const std::string& playbackID, const char* endBehaviour = kClipEndBehaviourNormal,
                                      const std::string& node = "node-a") {
  auto row = std::make_shared<PlaylistItem>();
  row->setPlaybackUniqueID(playbackID);
  row->setUniqueID("clip-" + playbackID);
  row->setMediaItemUniqueID("media-" + playbackID);
  row->setMediaFolderUniqueID("folder-1");
  row->setNodeUniqueID(node);
  row->setMediaItemDurationInSeconds(60.0);
  row->setInPointInSeconds(0.0);
  row->setOutPointInSeconds(30.0);
  row->setAttributes(Dictionary{{kClipEndBehaviourAttribute, Value(endBehaviour)}});
  return row;
}

// The ID "playlist-1" is what the tests put into a node's status to say that it already holds this
// playlist. Node B stays unset, so tests over two nodes must add it.
std::shared_ptr<VideoPlaylistDocument> makeDocument(VideoPlaylistDocument::Rows rows, std::string nodeA = "node-a") {
  auto document = std::make_shared<VideoPlaylistDocument>();
  document->setUniqueID("playlist-1");
  document->setNodeAUniqueID(std::move(nodeA));
  document->setPlaylist(std::move(rows));
  return document;
}

VideoPlaylistDocument::Rows threeRows() { return {nodeRow("r1"), nodeRow("r2"), nodeRow("r3")}; }

// The item list a "pladditems" line carries.
Array addedItems(const std::string& line) {
  // Another command, text that does not parse and a list that is not an array all give an empty
  // result, so a comparison with the expected rows fails instead of the helper.
  if (!line.starts_with(kAddItems)) return {};
  auto list = platform::readPropertyList(std::string_view(line).substr(std::string_view(kAddItems).size()));
  return list.ok() && list->array() ? *list->array() : Array{};
}

// An entry without a playback ID becomes "?", which keeps the count and the positions of the
// others intact.
std::vector<std::string> playbackIDs(const Array& items) {
  std::vector<std::string> ids;
  for (const Value& item : items) ids.push_back(item["clipInfoPlaybackUniqueID"].stringOr("?"));
  return ids;
}

// A fake node for each of node A and node B. It answers "version" 201 so
// that no polling thread runs: the test plays the polling thread's part
// (pump), and the node sees nothing but the commands under test.
class PlaylistTransferTest : public testing_support::IsolatedOperatorTest {
 protected:
  void SetUp() override {
    platform::RunLoop::main().attachCurrentThread();
    dataSource_ = DataSource::create();
  }
  // Runs before the members are destroyed, so the links are stopped while the servers and the
  // reply table still exist.
  void TearDown() override {
    for (const auto& connection : dataSource_->nodes()) connection->stopConnection();
  }

  // Replies are looked up by the command word alone: "plsetloopmode 1" is found under
  // "plsetloopmode". In a line without a blank, find gives npos and the whole line is the word.
  // Commands with no entry are answered "OK".
  Reply answer(const std::string& line) {
    if (line == "version") return Reply::text("201\r\n");
    std::lock_guard lock(mutex_);
    const auto found = replies_.find(line.substr(0, line.find(' ')));
    return found != replies_.end() ? found->second : Reply::text("OK\r\n");
  }
  // The reply stays in force for each later use of that command word, so a test that goes on must
  // set "OK" again.
  void setReply(const std::string& commandWord, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[commandWord] = std::move(reply);
  }

  // A connection of the data source to `server`, open, known as `uniqueID`.
  NodeConnectionPtr connectNode(ScriptedNodeServer& server, const std::string& uniqueID) {
    StaticNodeInfo info;
    info.setIpAdress("127.0.0.1");
    info.setPortNumber(std::to_string(server.port()));
    dataSource_->addStaticNodeInfoInCache(info);
    // Taking the last node relies on the one just added being at the end of the list.
    NodeConnectionPtr connection = dataSource_->nodes().back();
    connection->setNodeUniqueID(uniqueID);
    connection->setName(uniqueID + " name");
    open(connection, server);
    return connection;
  }
  void open(const NodeConnectionPtr& connection, ScriptedNodeServer& server) {
    // Counted before the start, because a server that is reopened has already seen "version" from
    // the earlier link. Without the count, the wait below could end on that old line.
    const std::size_t versions = server.countLines("version");
    // A link thread still ending would refuse the new link.
    ASSERT_TRUE(runMainLoopUntil([&] { return !connection->telnetController().communicationsThreadIsRunning(); },
                                 "the previous link thread to end"));
    connection->startConnection();
    // Waits for the handshake as well as the connection. Once "version" has arrived and the
    // connection is not running, the queue is left to the test and pump is its sole sender.
    EXPECT_TRUE(runMainLoopUntil(
        [&] { return connection->isConnected() && server.countLines("version") > versions && !connection->isRunning(); },
        "the link to open"));
  }

  // The polling thread's part: sends the queued control commands from a
  // worker thread and runs their reply handlers, until nothing is queued.
  void pump(const NodeConnectionPtr& connection) {
    // A full transfer is up to eight commands, each queued after the previous reply, so 40 rounds
    // are ample even at one command a round. The cap turns an endless sequence into a failure
    // instead of a hang.
    for (int round = 0; round < 40; ++round) {
      platform::RunLoop::main().drainReadyTasks();
      // Checked after the main-loop tasks have run, since these may queue the next command. A
      // closed link also ends the loop, because its commands can no longer be sent.
      if (!connection->hasQueuedControlCommands() || !connection->isConnected()) return;
      std::atomic<bool> done{false};
      platform::Thread worker("test.polling", [&](std::stop_token) {
        connection->processControlCommandsAndUpdateStatus();
        done = true;
      });
      // The main loop keeps running while the worker waits for replies, so work that the worker
      // hands to the main thread can be done meanwhile.
      ASSERT_TRUE(runMainLoopUntil([&] { return done.load(); }, "a control-command run"));
    }
    ADD_FAILURE() << "the commands never ran out";
  }

  // What the node received since `from`, "version" left out.
  static Lines received(const ScriptedNodeServer& server, std::size_t from = 0) {
    // An item line is cut to its bare word, so the order of commands can be compared without the
    // long property list. The items themselves are checked through addedItems.
    Lines lines;
    const Lines all = server.lines();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i] != "version") lines.push_back(all[i].starts_with(kAddItems) ? "pladditems" : all[i]);
    return lines;
  }
  static std::string lastAddItemsLine(const ScriptedNodeServer& server) {
    // Searches from the end, so when a server has taken several transfers the newest one is found.
    // With none, the empty string becomes an empty list in addedItems.
    const Lines all = server.lines();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->starts_with(kAddItems)) return *it;
    return {};
  }

  std::vector<std::string> alertTitles() const {
    std::vector<std::string> titles;
    for (const auto& alert : alerts_->alerts()) titles.push_back(alert.title);
    return titles;
  }

  testing_support::CapturedDiagnostics diagnostics_;
  // The lock and the reply table are declared before the servers, whose callbacks use them through
  // answer. They are therefore constructed first and destroyed after the servers.
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;  // guarded by mutex_
  ScriptedNodeServer serverA_{[this](const std::string& line) { return answer(line); }};
  ScriptedNodeServer serverB_{[this](const std::string& line) { return answer(line); }};
  std::shared_ptr<DataSource> dataSource_;
};

// ---- The sequence ----

struct OrderCase {
  const char* name;
  // Set as the node's status just before the send; the transfer decides from it which steps can be
  // left out.
  Dictionary status;
  // Without a value the start command carries no arguments, as in "pbcueitem". With "r2" and an
  // offset of 5 it ends in "r2 5.000000".
  std::optional<std::string> startClip;
  double offset;
  bool cue;
  bool loop, chain, cueMode, dirty;
  Lines expected;
};

TEST_F(PlaylistTransferTest, CommandsGoInOrderEachAfterTheReplyToThePrevious) {
  const Dictionary notInitialized{{"status", Value("NOT_INITIALIZED")}};
  const Dictionary stopped{{"status", Value("STOPPED")}};
  const Dictionary holding{{"status", Value("STOPPED")}, {"playlistUniqueID", Value("playlist-1")}};
  const Dictionary holdingNotInitialized{{"status", Value("NOT_INITIALIZED")}, {"playlistUniqueID", Value("playlist-1")}};
  // Two separate decisions are covered. The playlist is sent unless the status names "playlist-1"
  // and the document is not dirty; "pbinitialize" is sent when the status is NOT_INITIALIZED or
  // missing. A node that holds the playlist but is not initialised thus gets two commands,
  // "pbinitialize" and the start.
  const std::vector<OrderCase> cases = {
      {"play from a clip on a node that is not initialised", notInitialized, "r2", 5.0, false, true, false, false, false,
       {"plclearall", "plsetuniqueid playlist-1", "plsetloopmode 1", "plsetchainmode 0", "plsetcuemode 0", "pladditems",
        "pbinitialize", "pbplayitem r2 5.000000"}},
      {"cue from the top on a stopped node", stopped, std::nullopt, 0.0, true, false, true, true, false,
       {"plclearall", "plsetuniqueid playlist-1", "plsetloopmode 0", "plsetchainmode 1", "plsetcuemode 1", "pladditems",
        "pbcueitem"}},
      {"a node whose status is not known yet is initialised", {}, "r1", 0.0, false, false, true, false, false,
       {"plclearall", "plsetuniqueid playlist-1", "plsetloopmode 0", "plsetchainmode 1", "plsetcuemode 0", "pladditems",
        "pbinitialize", "pbplayitem r1 0.000000"}},
      {"the node holds this playlist: only the start", holding, "r3", 2.0, false, false, true, false, false,
       {"pbplayitem r3 2.000000"}},
      {"the node holds it but is not initialised", holdingNotInitialized, "r1", 0.0, true, false, true, false, false,
       {"pbinitialize", "pbcueitem r1 0.000000"}},
      {"the node holds it but it is dirty: sent in full", holding, "r1", 0.0, false, false, true, false, true,
       {"plclearall", "plsetuniqueid playlist-1", "plsetloopmode 0", "plsetchainmode 1", "plsetcuemode 0", "pladditems",
        "pbplayitem r1 0.000000"}},
  };
  // The cases share one connection and its server, so each remembers where its own lines begin and
  // sets every flag and status it depends on.
  const NodeConnectionPtr node = connectNode(serverA_, "node-a");
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = makeDocument(threeRows());
    document->setLoop(c.loop);
    document->setChain(c.chain);
    document->setCueMode(c.cueMode);
    document->setDirtyOnNodeA(c.dirty);
    node->setCurrentStatus(c.status);
    const std::size_t from = serverA_.lines().size();

    auto transfer = dataSource_->nodeControlSendAndStartPlaylistDocument(document, c.startClip, c.offset, c.cue);
    ASSERT_NE(transfer, nullptr);
    // Before pump runs, just the first step may be waiting. Queueing the whole sequence at once
    // would send later steps even after a refusal.
    EXPECT_EQ(node->controlCommands().size(), 1u) << "a step is queued only once the previous one is answered";
    pump(node);

    EXPECT_EQ(received(serverA_, from), c.expected);
    EXPECT_EQ(transfer->outcome(), Outcome::Started);
    EXPECT_FALSE(node->isModifyingPlaylist());
    EXPECT_FALSE(document->dirtyOnNodeA());
    // Short runs have one or two commands and carry no items; full ones have seven or eight. Above
    // three there must be an item line from this very case.
    if (c.expected.size() > 3) {
      EXPECT_EQ(playbackIDs(addedItems(lastAddItemsLine(serverA_))), (std::vector<std::string>{"r1", "r2", "r3"}));
    }
  }
  EXPECT_TRUE(alerts_->alerts().empty());
}

TEST_F(PlaylistTransferTest, RefusedItemsStopTheTransferAndTheNextStartSendsAgainInFull) {
  const NodeConnectionPtr node = connectNode(serverA_, "node-a");
  node->setCurrentStatus({{"status", Value("NOT_INITIALIZED")}});
  auto document = makeDocument(threeRows());
  // Only the item step is refused. The five commands before it are still answered "OK", which
  // shows exactly where the sequence stops.
  setReply("pladditems", Reply::text("ERROR\r\n"));

  auto refused = dataSource_->nodeControlSendAndStartPlaylistDocument(document, "r1", 0.0, false);
  pump(node);
  EXPECT_EQ(received(serverA_), (Lines{"plclearall", "plsetuniqueid playlist-1", "plsetloopmode 0", "plsetchainmode 1",
                                       "plsetcuemode 0", "pladditems"}))
      << "no initialisation or start on a playlist the node did not take";
  EXPECT_EQ(refused->outcome(), Outcome::ItemsRefused);
  EXPECT_EQ(diagnostics_.count("Error in pladditem (ERROR)"), 1u);
  EXPECT_EQ(alertTitles(), std::vector<std::string>{kPlaylistTransferErrorTitle});
  EXPECT_FALSE(node->isModifyingPlaylist());
  // This flag carries the failure over to the next start, as the transfer object itself is
  // finished.
  EXPECT_TRUE(document->dirtyOnNodeA());

  // The node now reports this playlist's ID over whatever it kept: the next
  // start must not trust it.
  node->setCurrentStatus({{"status", Value("STOPPED")}, {"playlistUniqueID", Value("playlist-1")}});
  // The status now looks like that of a node holding the playlist, which on its own would lead to
  // a bare start. The dirty flag left by the refusal is what brings "plclearall" first.
  setReply("pladditems", Reply::text("OK\r\n"));
  const std::size_t from = serverA_.lines().size();
  auto second = dataSource_->nodeControlSendAndStartPlaylistDocument(document, "r1", 0.0, false);
  pump(node);
  EXPECT_EQ(received(serverA_, from).front(), "plclearall");
  EXPECT_EQ(second->outcome(), Outcome::Started);
}

// ---- The busy mark ----

struct EndingCase {
  const char* name;
  VideoPlaylistDocument::Rows rows;
  std::string failingCommand;  // its reply is `reply`
  Reply reply;
  Outcome outcome;
  // Tells whether the items were accepted, not whether playback began. A refused start still
  // counts as taken, so the document need not be sent again.
  bool nodeTookThePlaylist;
  // A null pointer means that no log line is checked for the case.
  const char* logLine;
};

TEST_F(PlaylistTransferTest, TheBusyMarkEndsAtEveryEndOfTheTransfer) {
  // Each case ends the transfer at a different point: before any command, at the items, at the
  // start, in the middle by a closed link, or normally. The busy mark must be gone after each, or
  // the node would refuse later sends.
  const std::vector<EndingCase> cases = {
      {"started", threeRows(), "", Reply::text("OK\r\n"), Outcome::Started, true, nullptr},
      {"empty playlist", {}, "", Reply::text("OK\r\n"), Outcome::EmptyPlaylist, false, kEmptyPlaylistLine},
      {"items refused", threeRows(), "pladditems", Reply::text("LOCKED\r\n"), Outcome::ItemsRefused, false,
       "Error in pladditem (LOCKED)"},
      {"start refused", threeRows(), "pbplayitem", Reply::text("ERROR\r\n"), Outcome::StartRefused, true,
       "Error in pbplay (ERROR)"},
      {"link drops while a step waits for its reply", threeRows(), "plsetloopmode", Reply::drop(), Outcome::LinkClosed,
       false, "ended: the link closed"},
  };
  const NodeConnectionPtr node = connectNode(serverA_, "node-a");
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that drops the link leaves the node unconnected, and a following case needs it open
    // again.
    if (!node->isConnected()) open(node, serverA_);
    node->setCurrentStatus({{"status", Value("STOPPED")}});
    if (!c.failingCommand.empty()) setReply(c.failingCommand, c.reply);
    auto document = makeDocument(c.rows);

    auto transfer = dataSource_->nodeControlSendAndStartPlaylistDocument(document, std::nullopt, 0.0, false);
    // The mark is set within the send call, before any command goes out, so a second send cannot
    // slip in between. It is set for the empty playlist too.
    EXPECT_TRUE(node->isModifyingPlaylist());
    pump(node);
    // After a dropped link pump returns early, and the outcome may arrive later through the main
    // loop, hence the wait.
    ASSERT_TRUE(runMainLoopUntil([&] { return transfer->outcome().has_value(); }, "the end of the transfer"));

    EXPECT_EQ(transfer->outcome(), c.outcome);
    EXPECT_FALSE(node->isModifyingPlaylist());
    EXPECT_EQ(document->dirtyOnNodeA(), !c.nodeTookThePlaylist) << "sent again in full next time";
    if (c.logLine) {
      // Captured messages add up over the cases, so a count of one works because each case looks
      // for a different text.
      EXPECT_EQ(diagnostics_.count(c.logLine), 1u);
    }
    if (c.outcome == Outcome::LinkClosed) {  // the line names the node's host and port
      EXPECT_EQ(diagnostics_.count("(127.0.0.1:" + std::to_string(serverA_.port()) + ") ended: the link closed"), 1u);
    }
    // The table outlives the case: with "pladditems" still answering "LOCKED", the next case would
    // stop at the items and never reach its refused start.
    if (!c.failingCommand.empty()) setReply(c.failingCommand, Reply::text("OK\r\n"));
  }
}

TEST_F(PlaylistTransferTest, ALinkThatClosesWithStepsQueuedFreesTheNodeAndABusyNodeIsRefused) {
  const NodeConnectionPtr node = connectNode(serverA_, "node-a");
  node->setCurrentStatus({{"status", Value("STOPPED")}});
  auto document = makeDocument(threeRows());
  PlaylistTransfer::Outcome reported{};
  // Calls the function beneath the data source directly, because it takes a lookup and a
  // completion callback, and the test wants to see the outcome reported as well as stored.
  auto transfer = sendAndStartPlaylistDocument(
      [&](std::string_view id) { return dataSource_->nodeConnectionWithNodeUniqueID(id); }, document, std::nullopt, 0.0,
      false, [&](Outcome outcome) { reported = outcome; });
  ASSERT_TRUE(node->isModifyingPlaylist());

  // A second send while the first one replaces the playlist.
  EXPECT_EQ(dataSource_->nodeControlSendAndStartPlaylistDocument(makeDocument(threeRows()), std::nullopt, 0.0, false),
            nullptr);
  EXPECT_EQ(alertTitles(), std::vector<std::string>{kNodeBusyErrorTitle});

  serverA_.dropClient();  // "plclearall" still waits in the connection's queue
  // No pump runs in this test, so the close itself has to end the transfer, empty the queue and
  // release the node.
  ASSERT_TRUE(runMainLoopUntil([&] { return transfer->outcome().has_value(); }, "the close to end the transfer"));
  EXPECT_EQ(reported, Outcome::LinkClosed);
  EXPECT_FALSE(node->isModifyingPlaylist());
  EXPECT_TRUE(document->dirtyOnNodeA());
  EXPECT_FALSE(node->hasQueuedControlCommands());
  EXPECT_EQ(received(serverA_), Lines{}) << "nothing of the transfer reached the node";
}

// ---- Choosing the node ----

TEST_F(PlaylistTransferTest, WithTwoNodesTheStartRowsNodeGetsTheChainedRunAndOnlyItsDirtyFlagIsTaken) {
  const NodeConnectionPtr nodeA = connectNode(serverA_, "node-a");
  const NodeConnectionPtr nodeB = connectNode(serverB_, "node-b");
  nodeB->setCurrentStatus({{"status", Value("STOPPED")}});
  // A/B positions by end behaviour: 1, 2, 2, 2, 1.
  auto document = makeDocument({nodeRow("r0"), nodeRow("r1", kClipEndBehaviourChain, "node-b"),
                                nodeRow("r2", kClipEndBehaviourChain, "node-b"), nodeRow("r3", kClipEndBehaviourLoop, "node-b"),
                                nodeRow("r4")});
  document->setNodeBUniqueID("node-b");
  document->setAbRoll(true);
  // Run once the rows, node B and A/B roll are set, since the positions follow from the rows' end
  // behaviours.
  document->updateBubbleDirections();
  document->setDirtyOnNodeA(true);
  document->setDirtyOnNodeB(true);

  auto transfer = dataSource_->nodeControlSendAndStartPlaylistDocument(document, "r1", 0.0, false);
  pump(nodeB);
  EXPECT_EQ(transfer->outcome(), Outcome::Started);
  // The run begins at the start row and goes on as long as rows chain: r1 and r2 chain to the
  // next, and r3 loops, which ends it. r0 and r4 lie at position 1 and are left out, so three of
  // the five rows are sent.
  EXPECT_EQ(playbackIDs(addedItems(lastAddItemsLine(serverB_))), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(received(serverB_).back(), "pbplayitem r1 0.000000");
  EXPECT_EQ(received(serverA_), Lines{});
  // The flags are kept per node. Clearing both would make a later start trust a copy on node A
  // that was never updated.
  EXPECT_FALSE(document->dirtyOnNodeB());
  EXPECT_TRUE(document->dirtyOnNodeA()) << "node A's copy still has to be sent";

  // Rolling over two nodes, a busy node is skipped without an alert.
  nodeB->setIsModifyingPlaylist(true);
  // With a single node the same situation raises the busy alert; here the null result is the one
  // sign the caller gets.
  EXPECT_EQ(dataSource_->nodeControlSendAndStartPlaylistDocument(document, "r2", 0.0, false), nullptr);
  EXPECT_FALSE(nodeB->hasQueuedControlCommands());
  EXPECT_TRUE(alerts_->alerts().empty());
}

TEST_F(PlaylistTransferTest, AnUnknownNodeOrStartClipIsRefusedAndKeepsTheDirtyFlag) {
  // The node is known as "node-a", so the first case fails on its lookup, while the second gets
  // past it and fails on the clip.
  connectNode(serverA_, "node-a");
  struct Case {
    const char* name;
    std::string nodeA;
    std::optional<std::string> startClip;
    const char* alertTitle;
  };
  const std::vector<Case> cases = {
      {"node not on the network", "node-x", std::nullopt, kNodeConnectionErrorTitle},
      {"start clip not in the playlist", "node-a", "gone", kPlaylistTransferErrorTitle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = makeDocument(threeRows(), c.nodeA);
    document->setDirtyOnNodeA(true);
    // Alerts pile up over the cases, so each one compares with the count it started from.
    const std::size_t alertsBefore = alerts_->alerts().size();
    EXPECT_EQ(dataSource_->nodeControlSendAndStartPlaylistDocument(document, c.startClip, 0.0, false), nullptr);
    ASSERT_EQ(alerts_->alerts().size(), alertsBefore + 1);
    EXPECT_EQ(alerts_->alerts().back().title, c.alertTitle);
    EXPECT_TRUE(document->dirtyOnNodeA());
  }
  // The cases run in the order listed, so the first alert is the one for the unknown node.
  EXPECT_EQ(alerts_->alerts().front().message, kNodeNotFoundMessage);
}

// ---- Line safety ----

TEST_F(PlaylistTransferTest, PasswordsAndItemTextsNeverBreakTheCommandLine) {
  const NodeConnectionPtr node = connectNode(serverA_, "node-a");
  // Mixes "\r\n" with the reverse "\n\r", so a conversion that normalised line ends would change
  // the text and be noticed at the read-back.
  const std::string twoLines = "first line\r\nsecond\n\rthird";
  struct Case {
    const char* name;
    std::function<void()> action;
    // False means that the command was refused before it reached the queue. Blanks and tabs in a
    // password are allowed, as are line breaks in item text; other control characters are not.
    bool queued;
  };
  auto rowWithTitle = [](const std::string& title) {
    auto row = nodeRow("t1");
    row->setAttributes(Dictionary{{"Title", Value(title)}});
    return row;
  };
  const std::vector<Case> cases = {
      {"password with a line end", [&] { dataSource_->nodeUnlock("node-a", "pass\n\rword"); }, false},
      {"password with a control character", [&] { dataSource_->nodeUnlock("node-a", "pass\x01word"); }, false},
      {"password with a blank and a tab", [&] { dataSource_->nodeUnlock("node-a", "pass word\there"); }, true},
      {"item text with line breaks", [&] { dataSource_->nodeControlPlaylistInsertItem(*rowWithTitle(twoLines), 0, "node-a"); },
       true},
      {"item text with a control character",
       [&] { dataSource_->nodeControlPlaylistReplaceItemAtIndex(0, *rowWithTitle("bell\x07"), "node-a"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.action();
    EXPECT_EQ(node->hasQueuedControlCommands(), c.queued);
    for (const auto& command : node->controlCommands())
      EXPECT_TRUE(TelnetController::checkCommandText(command->command()).ok());
    // Empties the queue, so the next case's check sees nothing but its own command.
    pump(node);
  }
  // All the passwords used here begin with "pass", so one search covers them. It looks at every
  // captured message, including those about refused passwords, and would also trip on the plain
  // word "password".
  for (const std::string& message : diagnostics_.messages()) EXPECT_EQ(message.find("pass"), std::string::npos) << message;

  // The line breaks arrive inside the one command line, and read back whole.
  const Lines lines = serverA_.lines();
  // Searches with the index included, and the same prefix is cut off below to leave the item's
  // property list.
  const auto inserted = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("plinsertitematindex 0 ");
  });
  ASSERT_NE(inserted, lines.end());
  auto item = platform::readPropertyList(std::string_view(*inserted).substr(std::string_view("plinsertitematindex 0 ").size()));
  ASSERT_TRUE(item.ok()) << item.error().localizedDescription;
  // Equality with the original text shows that the breaks were encoded for the line and restored
  // on reading, not dropped or replaced.
  EXPECT_EQ((*item)["clipInfoAttributes"]["Title"].stringOr(""), twoLines);

  // The same through a whole transfer.
  auto document = makeDocument({rowWithTitle(twoLines)});
  node->setCurrentStatus({{"status", Value("STOPPED")}});
  auto transfer = dataSource_->nodeControlSendAndStartPlaylistDocument(document, std::nullopt, 0.0, false);
  pump(node);
  EXPECT_EQ(transfer->outcome(), Outcome::Started);
  const Array items = addedItems(lastAddItemsLine(serverA_));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["clipInfoAttributes"]["Title"].stringOr(""), twoLines);
}

// ---- Thumbnails ----

TEST_F(PlaylistTransferTest, AThumbnailRequestDroppedByAClosedLinkCanBeAskedForAgain) {
  // Two pixels in one row, red and then blue, both opaque. Differing pixels make a swapped order
  // or channel visible in the final comparison.
  const RGBAImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  setReply("fmmediaitemthumbnail",
           Reply::text(platform::writePropertyList(Value(tiffDataFromImage(image).value())).value()));
  std::vector<platform::Notification> delivered;
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      kNewThumbnailIsAvailableNotification, nullptr, [&](const platform::Notification& n) { delivered.push_back(n); });
  const NodeConnectionPtr node = connectNode(serverA_, "node-a");
  // The command text doubles as the key of a pending request. Folder, item and position are all in
  // it, so a request for another position would be a different one.
  const std::string text = "fmmediaitemthumbnail folder-1 media-1 2.500000";

  dataSource_->requestThumbnailForMediaItemWithUniqueID("media-1", "folder-1", "node-a", 2.5);
  dataSource_->requestThumbnailForMediaItemWithUniqueID("media-1", "folder-1", "node-a", 2.5);
  EXPECT_EQ(node->controlCommands().size(), 1u) << "a pending request is not repeated";

  // The link is dropped before any pump, so the request is lost while queued and the server has
  // not seen it.
  serverA_.dropClient();
  ASSERT_TRUE(runMainLoopUntil([&] { return !node->isConnected() && !node->hasQueuedControlCommands(); },
                               "the close to drop the request"));
  // The pending mark has to go with the dropped command. If it stayed, the next request would be
  // taken for a repeat and the thumbnail could never be fetched.
  EXPECT_FALSE(dataSource_->isThumbnailRequestPending(text));
  // Made while the link is down: the command is queued all the same and goes out once the link is
  // open again.
  dataSource_->requestThumbnailForMediaItemWithUniqueID("media-1", "folder-1", "node-a", 2.5);
  EXPECT_EQ(node->controlCommands().size(), 1u) << "asked for again";

  open(node, serverA_);
  pump(node);
  ASSERT_TRUE(runMainLoopUntil([&] { return !delivered.empty(); }, "the thumbnail"));
  // Three requests so far led to one line at the server: the second was a repeat and the first was
  // lost with the link.
  EXPECT_EQ(serverA_.countLines(text), 1u);
  // The pointer form of any_cast gives null on a different type instead of throwing. The type must
  // match exactly, including the const image.
  const auto* delivered0 = std::any_cast<std::shared_ptr<const RGBAImage>>(&delivered.front().object);
  ASSERT_NE(delivered0, nullptr);
  EXPECT_EQ(**delivered0, image);
  EXPECT_EQ(delivered.front().userInfo.at("position"), Value("2.500000"));
  EXPECT_FALSE(dataSource_->isThumbnailRequestPending(text));

  // Answered from the cache now.
  dataSource_->requestThumbnailForMediaItemWithUniqueID("media-1", "folder-1", "node-a", 2.5);
  // The second delivery comes without a queued command and without pump, so the node is not
  // involved.
  ASSERT_TRUE(runMainLoopUntil([&] { return delivered.size() == 2; }, "the cached thumbnail"));
  EXPECT_FALSE(node->hasQueuedControlCommands());
}

// ---- Against the stand-in node ----

// Asks the node for its first media folder and item once the link opens.
class MediaProbe final : public NodePollingHooks {
 public:
  // The node is asked before the lock is taken, so folderAndItem does not have to wait for its
  // replies. With no folder yet, the fields stay as they are and a later check can fill them.
  void checkForMediaFolderChanges(NodeConnection& connection) override {
    const auto folders = connection.getMediaFolderUniqueIDs();
    if (!folders || folders->empty()) return;
    const auto items = connection.getMediaItemUniqueIDsForMediaFolderUniqueID(folders->front());
    std::lock_guard lock(mutex_);
    folder_ = folders->front();
    if (items && !items->empty()) item_ = items->front();
  }
  void checkForAttributeChanges(NodeConnection&) override {}
  // Both values are copied under one lock, so they belong to the same check.
  std::pair<std::string, std::string> folderAndItem() const {
    std::lock_guard lock(mutex_);
    return {folder_, item_};
  }

 private:
  mutable std::mutex mutex_;
  std::string folder_;  // guarded by mutex_
  std::string item_;    // guarded by mutex_
};

class StandInTransferTest : public PlaylistTransferTest {
 protected:
  void SetUp() override {
    PlaylistTransferTest::SetUp();
    // Skipping in SetUp keeps the test body from running, but TearDown still does. It needs the
    // data source, which the base SetUp has already created.
    if (!testing_support::NodeStandinProcess::findBinary())
      GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    const auto media = folder_ / "media";
    std::filesystem::create_directories(media);
    // A still image the node makes thumbnails of.
    const RGBAImage still{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 200)};
    // The image is 4 by 2 pixels with four bytes each, 32 bytes in all.
    const platform::Data tiff = tiffDataFromImage(still).value();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the node starts.
    std::ofstream(media / "still.tif", std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()),
                                                                static_cast<std::streamsize>(tiff.size()));
    // The rows name media the node lacks; its clock plays them for their points' length, an engine would pass them.
    const std::string failure = process_.start(
        {"--media", media.string(), "--name", "Transfer Node", "--uid", "transfer-node", "--no-engine"});
    ASSERT_EQ(failure, "");

    // Installed before the connection starts, so the first media check already reaches the probe.
    dataSource_->setNodePollingHooks(probe_);
    StaticNodeInfo info;
    info.setIpAdress("127.0.0.1");
    info.setPortNumber(std::to_string(process_.port()));
    dataSource_->addStaticNodeInfoInCache(info);
    node_ = dataSource_->nodes().back();
    node_->startConnection();
    // The item arrives after the identity, and the thumbnail test needs it, so both are awaited
    // here.
    ASSERT_TRUE(runMainLoopUntil([&] { return node_->isRunning() && !probe_->folderAndItem().second.empty(); },
                                 "the node's identity and media"));
    // Gives the tests a common starting point: the node's status is known and it still has to be
    // initialised by the first transfer.
    ASSERT_TRUE(advanceUntil([&] { return status("status") == "NOT_INITIALIZED"; }));
  }

  // A missing key gives an empty text, which matches none of the states waited for, so a wait
  // simply goes on until the status arrives.
  std::string status(const char* key) const { return Value(node_->currentStatus())[key].stringOr(""); }

  // Moves the clock a polling tick at a time (each step also runs the main
  // loop for a moment) until `done` holds.
  bool advanceUntil(const std::function<bool()>& done, int maxSteps = 400) {
    // False after maxSteps ticks without success, so a state that never comes fails the test
    // instead of hanging it.
    return testing_support::advanceClockUntil(clock_, NodeConnection::kPollingTick, done, maxSteps);
  }

  // Rows of media the node does not have: it plays them for the 30 s their
  // points give.
  static std::shared_ptr<PlaylistItem> row(const std::string& playbackID) {
    // The node ID must equal the "--uid" the process was started with, as must the document's node
    // A.
    return nodeRow(playbackID, kClipEndBehaviourNormal, "transfer-node");
  }

  std::vector<std::string> nodePlaylistIDs() const {
    // Keeps the node's order, so comparing the list also checks where each edit was applied.
    std::vector<std::string> ids;
    for (const Value& entry : node_->currentPlaylist()) ids.push_back(entry["clipInfoPlaybackUniqueID"].stringOr("?"));
    return ids;
  }

  testing_support::NodeStandinProcess process_;
  std::shared_ptr<MediaProbe> probe_ = std::make_shared<MediaProbe>();
  NodeConnectionPtr node_;
};

TEST_F(StandInTransferTest, SendsThreeClipsAndPlaysTheFirst) {
  auto document = makeDocument({row("s1"), row("s2"), row("s3")}, "transfer-node");
  auto transfer = dataSource_->nodeControlSendAndStartPlaylistDocument(document, std::nullopt, 0.0, false);
  ASSERT_NE(transfer, nullptr);
  // The connection polls on its own here, so moving the clock takes the place of pump.
  ASSERT_TRUE(advanceUntil([&] { return transfer->outcome().has_value(); }));
  EXPECT_EQ(transfer->outcome(), Outcome::Started);
  EXPECT_FALSE(node_->isModifyingPlaylist());
  ASSERT_TRUE(advanceUntil([&] { return status("status") == "PLAYING"; })) << platform::writePropertyList(Value(node_->currentStatus())).value();
  // No start clip was given, so playback has to begin at the first row.
  EXPECT_EQ(status("clipPlaybackUniqueID"), "s1");
  EXPECT_EQ(status("playlistUniqueID"), "playlist-1");
}

TEST_F(StandInTransferTest, TransportEditsLockSlaveModeAndThumbnailsReachTheNode) {
  auto document = makeDocument({row("s1"), row("s2")}, "transfer-node");
  // Cueing "s2" leads to CUED on the second row instead of playing from the top.
  auto transfer = dataSource_->nodeControlSendAndStartPlaylistDocument(document, "s2", 0.0, true);
  ASSERT_TRUE(advanceUntil([&] { return transfer->outcome().has_value(); }));
  ASSERT_TRUE(advanceUntil([&] { return status("status") == "CUED" && status("clipPlaybackUniqueID") == "s2"; }));

  dataSource_->nodeControlPlaybackPlayUniqueIDToStart("transfer-node", "s1", 0);
  // Each transport command waits for its state to be reported before the next is given, so the
  // pause meets a playing node and the stop a paused one.
  ASSERT_TRUE(advanceUntil([&] { return status("status") == "PLAYING" && status("clipPlaybackUniqueID") == "s1"; }));
  dataSource_->nodeControlPlaybackPause("transfer-node");
  ASSERT_TRUE(advanceUntil([&] { return status("status") == "PAUSED"; }));
  dataSource_->nodeControlPlaybackStop("transfer-node");
  ASSERT_TRUE(advanceUntil([&] { return status("status") == "STOPPED"; }));

  auto added = row("s3");
  auto replacement = row("s4");
  // The indexes depend on this order. From s1, s2 the insertion at 2 gives s1, s2, s3; replacing 0
  // gives s4, s2, s3; removing 1 leaves s4, s3. Removing first would shift the later positions.
  dataSource_->nodeControlPlaylistInsertItem(*added, 2, "transfer-node");
  dataSource_->nodeControlPlaylistReplaceItemAtIndex(0, *replacement, "transfer-node");
  dataSource_->nodeControlPlaylistRemoveItemAtIndex(1, "transfer-node");
  ASSERT_TRUE(advanceUntil([&] { return nodePlaylistIDs() == std::vector<std::string>{"s4", "s3"}; }, 800));

  dataSource_->nodeLock("transfer-node");
  // The status must also be filled, so a moment without any status does not pass for a reported
  // lock.
  ASSERT_TRUE(advanceUntil([&] { return !dataSource_->isNodeUnlocked("transfer-node") && !node_->currentStatus().empty(); }));
  dataSource_->nodeUnlock("transfer-node", "any word");
  dataSource_->nodeControlSetSlaveMode(true, "transfer-node");
  ASSERT_TRUE(advanceUntil([&] {
    // Both must hold at once: slave mode is requested right after the unlock, without a wait in
    // between.
    return dataSource_->isNodeUnlocked("transfer-node") && dataSource_->isNodeInSlaveMode("transfer-node");
  }));

  std::shared_ptr<const RGBAImage> thumbnail;
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      kNewThumbnailIsAvailableNotification, nullptr, [&](const platform::Notification& n) {
        // A notification carrying another type is ignored, and the wait below goes on.
        if (const auto* image = std::any_cast<std::shared_ptr<const RGBAImage>>(&n.object)) thumbnail = *image;
      });
  const auto [folder, item] = probe_->folderAndItem();
  // Asks for the still found by the probe, because the rows "s1" to "s4" name media for which the
  // node has no picture.
  dataSource_->requestThumbnailForMediaItemWithUniqueID(item, folder, "transfer-node", 0.0);
  ASSERT_TRUE(advanceUntil([&] { return thumbnail != nullptr; }));
  EXPECT_GT(thumbnail->width, 0u);
  EXPECT_LE(thumbnail->width, 160u);
}

}  // namespace
}  // namespace nodes
