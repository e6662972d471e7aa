/*
 * Gives window tests a playlist document and a node control that answer from memory. makeDocument
 * names its rows by the same "r<row>" pattern that nodeStatus writes into a status, so a status
 * can point at a row by its number. Queries on the fake read public containers that a test fills
 * directly, while actions other than setPlaylistDocument append a text to one command list in call
 * order. Commands with an answer handler also queue that handler, and it runs when the test calls
 * answer(). takeCommands() empties the list, so a test can check one step at a time.
 */
#pragma once
// A PlaylistNodeControl for window tests: node statuses set by the test, and
// every node action recorded as a short text ("play A r1", "send r2 cue",
// "stop B", ...). Answers to unlock and redundant-mode commands are held
// until the test delivers them.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/playlist/PlaylistNodeControl.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/playlist/VideoPlaylistDocument.h"

namespace app_testing {

// Shared by makeDocument and the default argument of nodeStatus, so a status built without a
// playlist argument reports the document under test. Pass another ID to describe a node that holds
// a different playlist.
inline constexpr const char* kPlaylistID = "PL";

// A "pbstatus" dictionary: the status word, this playlist (or `playlist`),
// the clip of row `row` ("r<row>", none for a negative row) and a position.
inline platform::Dictionary nodeStatus(const std::string& word, int row = -1, double position = 0.0,
                                       const std::string& playlist = kPlaylistID) {
  platform::Dictionary status{{nodes::kNodeStatusStatusKey, platform::Value(word)},
                              {nodes::kNodeStatusPlaylistUniqueIDKey, platform::Value(playlist)},
                              {nodes::kNodeStatusPositionKey, platform::Value(position)},
                              {nodes::kNodeStatusIsAuthenticatedKey, platform::Value(true)}};
  // A negative row leaves the key out altogether instead of storing an empty text, so readers see
  // a status without a clip. Row 2 gives "r2", the ID that makeDocument gives its third row.
  if (row >= 0) status[nodes::kNodeStatusClipPlaybackUniqueIDKey] = platform::Value("r" + std::to_string(row));
  return status;
}

// A document "PL" with `count` online rows "r0".."r<count-1>" of 60 s each
// (a display name "Clip <n>"), node A "A" and node B "B"; with A/B roll the
// rows alternate between the nodes (no row chains) and each row's node is
// the one of its position.
inline std::shared_ptr<nodes::VideoPlaylistDocument> makeDocument(int count, bool abRoll,
                                                                  double secondsPerRow = 60.0) {
  auto document = std::make_shared<nodes::VideoPlaylistDocument>();
  document->setUniqueID(kPlaylistID);
  document->setNodeAUniqueID("A");
  document->setNodeAName("Node A");
  document->setNodeBUniqueID("B");
  document->setNodeBName("Node B");
  document->setNeedDefaultValues(false);
  document->setAbRoll(abRoll);
  nodes::VideoPlaylistDocument::Rows rows;
  for (int i = 0; i < count; ++i) {
    auto item = std::make_shared<nodes::PlaylistItem>();
    item->update([&](nodes::PlaylistItemFields& fields) {
      fields.playbackUniqueID = "r" + std::to_string(i);
      fields.displayName = "Clip " + std::to_string(i);
      fields.mediaItemDurationInSeconds = secondsPerRow;
      fields.framesPerSecond = 25.0;
      fields.online = true;
      // Each row starts on node A, even with A/B roll; the loop further down moves rows to B once
      // their positions are known.
      fields.nodeUniqueID = "A";
    });
    rows.push_back(std::move(item));
  }
  document->setPlaylist(std::move(rows));
  // Must come before the loop below, which reads the A/B roll position of each row to decide
  // whether the row belongs to node B.
  document->updateBubbleDirections();
  for (const auto& item : document->playlist()) {
    if (item->abRollClipPosition() == nodes::ABRollClipPosition::NodeB) item->setNodeUniqueID("B");
  }
  // Runs last, when the rows, their durations and their nodes are final, so the times are worked
  // out from the finished playlist.
  document->updatePlaylistMovieAndStartTimes();
  return document;
}

class FakePlaylistNodeControl final : public app::PlaylistNodeControl {
 public:
  // The transparent comparator std::less<> lets the queries look up a std::string_view directly,
  // without building a std::string for each call.
  std::map<std::string, platform::Dictionary, std::less<>> statuses;
  // Both nodes start unlocked, and connected further down, so a test for a locked or missing node
  // erases the name, while a test of plain edits needs no setup.
  std::set<std::string, std::less<>> unlocked{"A", "B"};
  std::set<std::string, std::less<>> inSlaveMode;
  std::set<std::string, std::less<>> connections{"A", "B"};
  std::vector<app::PlaylistNodeIdentity> nodes;
  // The inner sets use the default comparator, unlike the maps around them, which is why
  // nodeOffersClipAttribute has to turn the name into a std::string before it can search.
  std::map<std::string, std::set<std::string>, std::less<>> offeredAttributes;
  std::map<std::string, std::shared_ptr<nodes::PlaylistItem>, std::less<>> catalogue;
  std::map<std::string, std::vector<std::string>, std::less<>> nodePlaylists;  // playback IDs by node
  std::vector<std::string> commands;
  std::vector<AnswerHandler> pendingAnswers;  // in the order the commands were sent

  std::optional<platform::Dictionary> nodeControlStatus(std::string_view node) const override {
    const auto found = statuses.find(node);
    // A node without an entry has no status at all, which differs from a status with the word
    // "STOPPED". Node B is in this state unless a test gives it a status.
    if (found == statuses.end()) return std::nullopt;
    return found->second;
  }
  bool isNodeUnlocked(std::string_view node) const override { return unlocked.contains(node); }
  bool isNodeInSlaveMode(std::string_view node) const override { return inSlaveMode.contains(node); }
  bool hasNodeConnection(std::string_view node) const override { return connections.contains(node); }
  std::vector<app::PlaylistNodeIdentity> nodeList() const override { return nodes; }
  bool nodeOffersClipAttribute(std::string_view node, std::string_view name) const override {
    const auto found = offeredAttributes.find(node);
    return found != offeredAttributes.end() && found->second.contains(std::string(name));
  }
  std::shared_ptr<nodes::PlaylistItem> catalogueClipWithUniqueID(std::string_view clip) const override {
    const auto found = catalogue.find(clip);
    return found == catalogue.end() ? nullptr : found->second;
  }

  void nodeControlSendAndStartPlaylistDocument(const std::shared_ptr<nodes::VideoPlaylistDocument>&,
                                               const std::optional<std::string>& clip, double,
                                               bool cue) override {
    // An absent clip is written as "-", so the text keeps three words. The document and the start
    // position are not recorded, so a test cannot check them through the commands.
    commands.push_back("send " + clip.value_or("-") + (cue ? " cue" : " play"));
  }
  void nodeControlPlaybackPlayUniqueIDToStart(std::string_view node, const std::optional<std::string>& clip,
                                              std::uint64_t) override {
    // Without a clip the text ends after the node, as in "play A", with no trailing space. The
    // numeric argument is dropped here and in the cue command.
    commands.push_back("play " + std::string(node) + (clip ? " " + *clip : std::string()));
  }
  void nodeControlPlaybackCue(std::string_view node, std::string_view clip, std::uint64_t) override {
    commands.push_back("cue " + std::string(node) + " " + std::string(clip));
  }
  void nodeControlPlaybackPause(std::string_view node) override { commands.push_back("pause " + std::string(node)); }
  void nodeControlPlaybackStop(std::string_view node) override { commands.push_back("stop " + std::string(node)); }
  // Leaves no trace in the command list, so tests that compare the whole list are not affected by
  // how often the document is handed over.
  void setPlaylistDocument(std::string_view, const std::shared_ptr<nodes::VideoPlaylistDocument>&) override {}
  void nodeControlPlaybackScrubToTime(std::string_view node, double seconds) override {
    // The cast cuts the fraction, so a scrub to 12.9 s is recorded as 12. Tests cannot tell
    // positions within the same second apart.
    commands.push_back("scrub " + std::string(node) + " " + std::to_string(static_cast<int>(seconds)));
  }
  std::vector<std::string> nodePlaylistPlaybackUniqueIDs(std::string_view node) const override {
    const auto found = nodePlaylists.find(node);
    return found == nodePlaylists.end() ? std::vector<std::string>{} : found->second;
  }
  // Edits of the node's playlist name the item by its playback unique ID.
  void nodeControlPlaylistInsertItem(nodes::PlaylistItem& item, std::uint64_t index, std::string_view node) override {
    commands.push_back("insert " + std::string(node) + " " + std::to_string(index) + " " +
                       item.playbackUniqueID().value_or("-"));
  }
  void nodeControlPlaylistReplaceItemAtIndex(std::uint64_t index, nodes::PlaylistItem& item,
                                             std::string_view node) override {
    commands.push_back("replace " + std::string(node) + " " + std::to_string(index) + " " +
                       item.playbackUniqueID().value_or("-"));
  }
  void nodeControlPlaylistRemoveItemAtIndex(std::uint64_t index, std::string_view node) override {
    commands.push_back("remove " + std::string(node) + " " + std::to_string(index));
  }
  void nodeControlPlaylistSetUniqueID(std::string_view node, std::string_view playlist) override {
    commands.push_back("setuniqueid " + std::string(node) + " " + std::string(playlist));
  }
  void nodeControlPlaylistSetLoopMode(std::string_view node, bool on) override {
    commands.push_back("loop " + std::string(node) + (on ? " 1" : " 0"));
  }
  void nodeControlPlaylistSetChainMode(std::string_view node, bool on) override {
    commands.push_back("chain " + std::string(node) + (on ? " 1" : " 0"));
  }
  void nodeControlPlaylistSetCueMode(std::string_view node, bool on) override {
    commands.push_back("cuemode " + std::string(node) + (on ? " 1" : " 0"));
  }
  void nodeControlStopAndClearSchedule(std::string_view node) override {
    commands.push_back("stopschedule " + std::string(node));
  }
  void requestThumbnail(std::string_view item, std::string_view folder, std::string_view node,
                        double position) override {
    // std::to_string writes a double with six decimals, so 30 s appears as "30.000000". Expected
    // texts in tests must be spelled that way.
    commands.push_back("thumbnail " + std::string(node) + " " + std::string(folder) + "/" + std::string(item) + " " +
                       std::to_string(position));
  }
  void nodeLock(std::string_view node) override { commands.push_back("lock " + std::string(node)); }
  void nodeUnlock(std::string_view node, std::string_view password, AnswerHandler answer) override {
    commands.push_back("unlock " + std::string(node) + " " + std::string(password));
    // The handler is kept, not called, so a test can look at the state between the command and its
    // reply. Unlock and redundant-mode handlers share this one queue.
    pendingAnswers.push_back(std::move(answer));
  }
  void nodeControlSetSlaveMode(bool on, std::string_view node, AnswerHandler answer) override {
    commands.push_back("slavemode " + std::string(node) + (on ? " 1" : " 0"));
    pendingAnswers.push_back(std::move(answer));
  }

  // Delivers the reply to the oldest command still waiting for one.
  void answer(const std::string& reply) {
    // The handler is moved out and its entry erased before the call, because the handler may send
    // another command and so append to this vector while it runs. The queue must not be empty:
    // front() on an empty vector is undefined.
    auto handler = std::move(pendingAnswers.front());
    pendingAnswers.erase(pendingAnswers.begin());
    handler(reply);
  }
  // Returns the texts and leaves an empty list in one step, so the next check sees just the
  // commands sent after this one.
  std::vector<std::string> takeCommands() { return std::exchange(commands, {}); }
};

}  // namespace app_testing
