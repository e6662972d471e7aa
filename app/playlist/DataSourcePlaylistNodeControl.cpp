/*
 * Passes playlist window requests to the data source that the provider returns at that moment, so
 * no data source is stored here and a call made without one yields an empty result or does
 * nothing. Requests that need a node's connection look it up by unique ID first and end the same
 * way when there is none. Unlocking and slave mode take another path: they share
 * queueAnsweredCommand, which builds a command, queues it on the node's connection and passes the
 * reply to the data source and then to the window's handler.
 */
#include "app/playlist/DataSourcePlaylistNodeControl.h"

#include <utility>

#include "nodes/media/ClipInfoKeys.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/Diagnostics.h"

namespace app {
namespace {

// The playlist transfer is the data source's; until its build offers it, a
// window's request to send a playlist is reported instead of sent.
template <typename DataSourceType>
void sendAndStart(DataSourceType& dataSource, const std::shared_ptr<nodes::VideoPlaylistDocument>& document,
                  const std::optional<std::string>& startClip, double offset, bool cue) {
  // The test is on a template parameter, so the branch not taken is never instantiated and the
  // file compiles against a DataSource without this member. It also checks the argument types: a
  // member with incompatible parameters selects the warning branch.
  if constexpr (requires { dataSource.nodeControlSendAndStartPlaylistDocument(document, startClip, offset, cue); }) {
    dataSource.nodeControlSendAndStartPlaylistDocument(document, startClip, offset, cue);
  } else {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                               "Sending a playlist to a node is not available in this build");
  }
}

}  // namespace

DataSourcePlaylistNodeControl::DataSourcePlaylistNodeControl(DataSourceProvider dataSource)
    : dataSource_(std::move(dataSource)) {}

// The lambda owns only a weak pointer, so this object does not keep the data source alive between
// calls; once it is gone, lock() returns null and calls take the path for no data source.
DataSourcePlaylistNodeControl::DataSourcePlaylistNodeControl(std::weak_ptr<nodes::DataSource> dataSource)
    : dataSource_([weak = std::move(dataSource)] { return weak.lock(); }) {}

std::optional<platform::Dictionary> DataSourcePlaylistNodeControl::nodeControlStatus(
    std::string_view nodeUniqueID) const {
  // The local shared_ptr keeps the data source alive until the call returns, even if its owner
  // lets go meanwhile. The other methods rely on the same pattern.
  const auto dataSource = currentDataSource();
  return dataSource ? dataSource->nodeControlStatus(nodeUniqueID) : std::nullopt;
}

bool DataSourcePlaylistNodeControl::isNodeUnlocked(std::string_view nodeUniqueID) const {
  const auto dataSource = currentDataSource();
  // With no data source a node counts as locked, so a caller that checks this before acting is
  // held back.
  return dataSource && dataSource->isNodeUnlocked(nodeUniqueID);
}

bool DataSourcePlaylistNodeControl::isNodeInSlaveMode(std::string_view nodeUniqueID) const {
  const auto dataSource = currentDataSource();
  return dataSource && dataSource->isNodeInSlaveMode(nodeUniqueID);
}

bool DataSourcePlaylistNodeControl::hasNodeConnection(std::string_view nodeUniqueID) const {
  const auto dataSource = currentDataSource();
  // Only the existence of a connection object is tested, not whether the link is up; nodeList
  // takes that from isConnected().
  return dataSource && dataSource->nodeConnectionWithNodeUniqueID(nodeUniqueID) != nullptr;
}

// A node entered by address that has not answered yet (it may refuse every
// connection) is listed under the identity saved for that address, so the
// operator sees it, unreachable, where the playlist names it.
std::vector<PlaylistNodeIdentity> DataSourcePlaylistNodeControl::nodeList() const {
  std::vector<PlaylistNodeIdentity> list;
  const auto dataSource = currentDataSource();
  if (!dataSource) return list;
  // Read at most once per call, and only when a node lacks an identity; a list of identified nodes
  // does not ask for it.
  std::optional<platform::Array> saved;
  for (const auto& node : dataSource->nodes()) {
    // Filled by position, so the order must follow the members of PlaylistNodeIdentity.
    PlaylistNodeIdentity identity{node->nodeUniqueID(), node->name(),    node->isConnected(),
                                  node->address(),      node->portNumber(), node->telnetController().linkStatus()};
    // A connected node keeps its empty ID: the saved identity stands in only while the node is
    // both unidentified and not connected.
    if (identity.uniqueID.empty() && !node->isConnected()) {
      if (!saved) saved = dataSource->savedNodeList();
      for (const auto& entry : *saved) {
        const std::string id = entry[nodes::kSavedNodeUniqueIDKey].stringOr("");
        const platform::Value& port = entry[nodes::kSavedNodePortNumberKey];
        // The saved port may be a number or a string; both become text to compare with
        // identity.portNumber, so 8000 and "8000" match alike.
        const std::string portText = port.isNumber() ? std::to_string(port.integerOr(0)) : port.stringOr("");
        // Address and port must both agree, so two nodes at one address on different ports stay
        // apart. An entry without an ID is passed over, as it could not identify the node. The
        // first match wins.
        if (id.empty() || entry[nodes::kSavedNodeIPAdressKey].stringOr("") != identity.address ||
            portText != identity.portNumber) {
          continue;
        }
        identity.uniqueID = id;
        // The saved name replaces the node's own even when the entry has none, which leaves the
        // name empty.
        identity.name = entry[nodes::kSavedNodeNameKey].stringOr("");
        break;
      }
    }
    // Added with or without a match, so callers can receive an identity whose uniqueID is empty.
    list.push_back(std::move(identity));
  }
  return list;
}

bool DataSourcePlaylistNodeControl::nodeOffersClipAttribute(std::string_view nodeUniqueID,
                                                            std::string_view attributeName) const {
  const auto dataSource = currentDataSource();
  const auto connection = dataSource ? dataSource->nodeConnectionWithNodeUniqueID(nodeUniqueID) : nullptr;
  if (!connection) return false;
  for (const auto& attribute : connection->possibleClipAttributes()) {
    if (attribute && attribute->name() == attributeName) return true;
  }
  return false;
}

std::shared_ptr<nodes::PlaylistItem> DataSourcePlaylistNodeControl::catalogueClipWithUniqueID(
    std::string_view clipUniqueID) const {
  const auto dataSource = currentDataSource();
  return dataSource ? dataSource->clipWithUniqueID(std::string(clipUniqueID)) : nullptr;
}

void DataSourcePlaylistNodeControl::nodeControlSendAndStartPlaylistDocument(
    const std::shared_ptr<nodes::VideoPlaylistDocument>& document, const std::optional<std::string>& startClipUniqueID,
    double startClipOffset, bool cue) {
  if (const auto dataSource = currentDataSource()) sendAndStart(*dataSource, document, startClipUniqueID, startClipOffset, cue);
}

void DataSourcePlaylistNodeControl::nodeControlPlaybackPlayUniqueIDToStart(
    std::string_view nodeUniqueID, const std::optional<std::string>& clipUniqueID,
    std::uint64_t offsetFromStartInSeconds) {
  // An absent clip ID is sent on as an empty string, so the data source cannot tell the two apart.
  if (const auto dataSource = currentDataSource())
    dataSource->nodeControlPlaybackPlayUniqueIDToStart(nodeUniqueID, clipUniqueID.value_or(""),
                                                       offsetFromStartInSeconds);
}

void DataSourcePlaylistNodeControl::nodeControlPlaybackCue(std::string_view nodeUniqueID, std::string_view clipUniqueID,
                                                           std::uint64_t offsetFromStartInSeconds) {
  if (const auto dataSource = currentDataSource())
    dataSource->nodeControlPlaybackCue(nodeUniqueID, clipUniqueID, offsetFromStartInSeconds);
}

void DataSourcePlaylistNodeControl::nodeControlPlaybackPause(std::string_view nodeUniqueID) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeControlPlaybackPause(nodeUniqueID);
}

void DataSourcePlaylistNodeControl::nodeControlPlaybackStop(std::string_view nodeUniqueID) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeControlPlaybackStop(nodeUniqueID);
}

void DataSourcePlaylistNodeControl::setPlaylistDocument(std::string_view nodeUniqueID,
                                                        const std::shared_ptr<nodes::VideoPlaylistDocument>& document) {
  // The document is set on the node's connection, not through a data source action; with no
  // connection nothing is set and the caller is not told.
  const auto dataSource = currentDataSource();
  if (!dataSource) return;
  if (const auto connection = dataSource->nodeConnectionWithNodeUniqueID(nodeUniqueID))
    connection->setPlaylistDocument(document);
}

void DataSourcePlaylistNodeControl::nodeControlPlaybackScrubToTime(std::string_view nodeUniqueID, double seconds) {
  const auto dataSource = currentDataSource();
  if (!dataSource) return;
  // The data source wants the connection object here rather than the ID, and takes the seconds
  // first.
  if (const auto connection = dataSource->nodeConnectionWithNodeUniqueID(nodeUniqueID))
    dataSource->nodeControlPlaybackScrubToTime(seconds, connection);
}

std::vector<std::string> DataSourcePlaylistNodeControl::nodePlaylistPlaybackUniqueIDs(
    std::string_view nodeUniqueID) const {
  std::vector<std::string> ids;
  const auto dataSource = currentDataSource();
  const auto connection = dataSource ? dataSource->nodeConnectionWithNodeUniqueID(nodeUniqueID) : nullptr;
  if (!connection) return ids;
  // One ID is added per entry, an empty string where the entry has none, so that position i here
  // is position i in the node's playlist. Skipping such entries would shift the later ones.
  for (const auto& entry : connection->currentPlaylist())
    ids.push_back(entry[nodes::clipinfo::kPlaybackUniqueID].stringOr(""));
  return ids;
}

void DataSourcePlaylistNodeControl::nodeControlPlaylistInsertItem(nodes::PlaylistItem& item, std::uint64_t index,
                                                                  std::string_view nodeUniqueID) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeControlPlaylistInsertItem(item, index, nodeUniqueID);
}

void DataSourcePlaylistNodeControl::nodeControlPlaylistReplaceItemAtIndex(std::uint64_t index,
                                                                          nodes::PlaylistItem& item,
                                                                          std::string_view nodeUniqueID) {
  if (const auto dataSource = currentDataSource())
    dataSource->nodeControlPlaylistReplaceItemAtIndex(index, item, nodeUniqueID);
}

void DataSourcePlaylistNodeControl::nodeControlPlaylistRemoveItemAtIndex(std::uint64_t index,
                                                                         std::string_view nodeUniqueID) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeControlPlaylistRemoveItemAtIndex(index, nodeUniqueID);
}

void DataSourcePlaylistNodeControl::nodeControlPlaylistSetUniqueID(std::string_view nodeUniqueID,
                                                                   std::string_view playlistUniqueID) {
  if (const auto dataSource = currentDataSource())
    dataSource->nodeControlPlaylistSetUniqueID(nodeUniqueID, playlistUniqueID);
}

void DataSourcePlaylistNodeControl::nodeControlPlaylistSetLoopMode(std::string_view nodeUniqueID, bool loop) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeControlPlaylistSetLoopMode(nodeUniqueID, loop);
}

void DataSourcePlaylistNodeControl::nodeControlPlaylistSetChainMode(std::string_view nodeUniqueID, bool chain) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeControlPlaylistSetChainMode(nodeUniqueID, chain);
}

void DataSourcePlaylistNodeControl::nodeControlPlaylistSetCueMode(std::string_view nodeUniqueID, bool cue) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeControlPlaylistSetCueMode(nodeUniqueID, cue);
}

void DataSourcePlaylistNodeControl::nodeControlStopAndClearSchedule(std::string_view nodeUniqueID) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeControlStopAndClearSchedule(nodeUniqueID);
}

void DataSourcePlaylistNodeControl::requestThumbnail(std::string_view mediaItemUniqueID,
                                                     std::string_view mediaFolderUniqueID,
                                                     std::string_view nodeUniqueID, double positionInSeconds) {
  if (const auto dataSource = currentDataSource())
    dataSource->requestThumbnailForMediaItemWithUniqueID(mediaItemUniqueID, mediaFolderUniqueID, nodeUniqueID,
                                                         positionInSeconds);
}

void DataSourcePlaylistNodeControl::nodeLock(std::string_view nodeUniqueID) {
  if (const auto dataSource = currentDataSource()) dataSource->nodeLock(nodeUniqueID);
}

void DataSourcePlaylistNodeControl::nodeUnlock(std::string_view nodeUniqueID, std::string_view password,
                                               AnswerHandler answer) {
  // The selector string and the member pointer name the same reply operation; change them
  // together.
  queueAnsweredCommand(nodeUniqueID, "unlock " + std::string(password), "receivedReplyToUnlockWithPassword:",
                       &nodes::DataSource::receivedReplyToUnlockWithPassword, std::move(answer));
}

void DataSourcePlaylistNodeControl::nodeControlSetSlaveMode(bool slaveMode, std::string_view nodeUniqueID,
                                                            AnswerHandler answer) {
  queueAnsweredCommand(nodeUniqueID, slaveMode ? "setslavemode 1" : "setslavemode 0",
                       "receivedReplyToRequestSetSlaveMode:", &nodes::DataSource::receivedReplyToRequestSetSlaveMode,
                       std::move(answer));
}

// An unknown node never answers; the window's time limit covers it.
void DataSourcePlaylistNodeControl::queueAnsweredCommand(std::string_view nodeUniqueID, std::string text,
                                                         const char* responseSelector, ReplyOperation reply,
                                                         AnswerHandler answer) {
  const auto dataSource = currentDataSource();
  if (!dataSource) return;
  const auto connection = dataSource->nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  // The handler captures a weak pointer and not this, so a queued command neither prolongs the
  // data source's life nor depends on this object still existing.
  std::weak_ptr<nodes::DataSource> weak = dataSource;
  auto command = nodes::ControlCommand::make(
      std::move(text), responseSelector,
      [weak, reply, answer = std::move(answer)](const std::shared_ptr<nodes::ControlCommand>& answered) {
        // The data source takes the reply first, so a window handler that calls isNodeUnlocked or
        // isNodeInSlaveMode asks after the reply has been dealt with.
        if (auto self = weak.lock()) ((*self).*reply)(answered);
        // Runs even if the data source is gone, so the window still gets its reply; an empty
        // handler is allowed and skipped.
        if (answer) answer(answered->response());
      });
  // Must come before the next line, whose move gives the command away.
  command->setNodeConnection(connection);
  connection->addControlCommand(std::move(command));
}

}  // namespace app
