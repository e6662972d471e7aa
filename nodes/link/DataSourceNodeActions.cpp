// The node actions of DataSource: one control command (or a short sequence)
// per operator action, queued on the node's connection; the replies come back
// on the main thread as the reply operations. Also the thumbnail requests and
// the base behaviour of the catalogue operations.

#include <cstdlib>

#include "nodes/link/DataSource.h"
#include "foundation/categories/NotificationCenterAdditions.h"
#include "nodes/link/LinkSystemLog.h"
#include "nodes/link/NodeCommandSeconds.h"
#include "nodes/link/NodePlaylistFill.h"
#include "nodes/link/PlaylistTransfer.h"
#include "platform/Diagnostics.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"

namespace nodes {
namespace {

using platform::Value;

// The status text that makes nodeControlPlaybackPlayUniqueIDToStart send a real pbinitialize. The
// match is exact, so any other status, including a missing one, takes the path that treats the
// node as already initialised.
constexpr const char* kNotInitializedStatus = "NOT_INITIALIZED";
constexpr const char* kVirtualMethodLine = "Virtual Method of dataSource called";

void writeVirtualMethodLine() { platform::reportDiagnostic(platform::DiagnosticLevel::Warning, kVirtualMethodLine); }

// An entry that is present but holds none counts as no schedule, the same as a missing key.
// nodeControlPlaybackPlay chooses its command by this, and nodeControlStopAndClearSchedule decides
// by it whether the scheduler commands are needed.
bool hasScheduleUniqueID(const platform::Dictionary& status) {
  const auto found = status.find(kNodeStatusScheduleUniqueIDKey);
  return found != status.end() && !found->second.isNone();
}

// The item's node dictionary as XML property-list text fit for one command
// line; none (logged) when it cannot be written.
std::optional<std::string> itemText(PlaylistItem& item) {
  auto text = nodeCommandPropertyListText(Value(item.dictionaryForNode()));
  if (!text) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                               "Playlist item not sent to the node: " + text.error().localizedDescription);
    return std::nullopt;
  }
  return std::move(text.value());
}

// Cuts at every single blank and drops nothing, so the result always has one part more than the
// text has blanks: "a b" gives two parts, "a  b" gives "a", "" and "b", and an empty text gives
// one empty part. receivedReplyToRequestThumbnail relies on that exact count.
std::vector<std::string> splitAtBlanks(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t blank; (blank = text.find(' ', start)) != std::string::npos; start = blank + 1)
    parts.push_back(text.substr(start, blank - start));
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

// Returns the queued command, or null when the text was refused; in that case nothing is sent and
// the reply operation never runs. The connection is used without a check, so callers must look it
// up and test it first. Commands given without a reply operation, such as pbplay, are sent with no
// action on their answer here.
std::shared_ptr<ControlCommand> DataSource::queueControlCommand(const NodeConnectionPtr& connection, std::string text,
                                                                const char* responseSelector, ReplyOperation reply,
                                                                bool requiresXMLResponse) {
  auto command = makeControlCommand(connection, std::move(text), responseSelector, reply, requiresXMLResponse);
  if (command) connection->addControlCommand(command);
  return command;
}

// Builds a command without queueing it, so that nodeControlPlaylistReplaceItemsAtIndexes can hand
// its commands over one by one while the other actions go through queueControlCommand.
std::shared_ptr<ControlCommand> DataSource::makeControlCommand(const NodeConnectionPtr& connection, std::string text,
                                                               const char* responseSelector, ReplyOperation reply,
                                                               bool requiresXMLResponse) {
  // A text that would break the line framing (a password or item text with a
  // line break) is never queued.
  if (!checkedNodeCommandText(text)) return nullptr;
  ControlCommand::ReplyHandler handler;
  if (reply) {
    // The handler holds only a weak pointer: a command still waiting in a queue does not keep the
    // data source alive, and a reply that arrives after its destruction is dropped. weak_from_this
    // also means the object must be owned by a shared_ptr, or no reply operation would ever be
    // called.
    handler = [weak = weak_from_this(), reply](const std::shared_ptr<ControlCommand>& command) {
      if (auto self = weak.lock()) ((*self).*reply)(command);
    };
  }
  // A null selector is turned into an empty string here, since building a std::string from a null
  // pointer is undefined.
  auto command = ControlCommand::make(std::move(text), responseSelector ? responseSelector : "", std::move(handler),
                                      requiresXMLResponse);
  // Must be set before the command is queued, because the reply operations find their node only
  // through command->nodeConnection().
  command->setNodeConnection(connection);
  return command;
}

// --- Queries ---

std::optional<platform::Dictionary> DataSource::nodeControlStatus(std::string_view nodeUniqueID) const {
  // None means the node is not known, which a caller can tell apart from a known node whose status
  // dictionary is empty.
  const auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return std::nullopt;
  return connection->currentStatus();
}

// An unknown node reads as locked, so a false result does not prove that the node exists.
bool DataSource::isNodeUnlocked(std::string_view nodeUniqueID) const {
  const auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  return connection && connection->isAuthenticated();
}

// False covers both a node outside slave mode and one that has no connection.
bool DataSource::isNodeInSlaveMode(std::string_view nodeUniqueID) const {
  const auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  return connection && connection->isInSlaveMode();
}

// --- Actions ---

void DataSource::nodeLock(std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "lock", "receivedReplyToLock:", &DataSource::receivedReplyToLock);
}

// The password goes into the command line as given. One that the text check refuses leaves nothing
// queued, so receivedReplyToUnlockWithPassword is not called and the caller gets no sign of it.
void DataSource::nodeUnlock(std::string_view nodeUniqueID, std::string_view password) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "unlock " + std::string(password), "receivedReplyToUnlockWithPassword:",
                        &DataSource::receivedReplyToUnlockWithPassword);
}

void DataSource::nodeControlSetSlaveMode(bool slaveMode, std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, slaveMode ? "setslavemode 1" : "setslavemode 0",
                        "receivedReplyToRequestSetSlaveMode:", &DataSource::receivedReplyToRequestSetSlaveMode);
}

// This does more than initialise: on an OK reply receivedReplyToPlaybackInitialize goes on to
// start playback, using whatever cue flag, start clip and offset are stored on the connection at
// that moment.
void DataSource::nodeControlPlaybackInitialize(std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "pbinitialize", "receivedReplyToPlaybackInitialize:",
                        &DataSource::receivedReplyToPlaybackInitialize);
}

void DataSource::nodeControlPlaybackClose(std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "pbclose", "receivedReplyToPlaybackClose:", &DataSource::receivedReplyToPlaybackClose);
}

void DataSource::nodeControlPlaybackPause(std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "pbpause", "replyReceivedFromPlaybackPause:",
                        &DataSource::replyReceivedFromPlaybackPause);
}

// First half of a two-step stop. pbstop is queued by the reply operation and not here, so it
// cannot go out before the node has answered pbstopscheduler.
void DataSource::nodeControlPlaybackStopScheduler(std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "pbstopscheduler", "replyReceivedFromPlaybackStopScheduler:",
                        &DataSource::replyReceivedFromPlaybackStopScheduler);
}

// The response is not examined, so pbstop follows whatever the node answered. If the connection
// has gone in the meantime, the sequence ends here.
void DataSource::replyReceivedFromPlaybackStopScheduler(const std::shared_ptr<ControlCommand>& command) {
  if (auto connection = command->nodeConnection().lock())
    queueControlCommand(connection, "pbstop", "replyReceivedFromPlaybackStop:",
                        &DataSource::replyReceivedFromPlaybackStop);
}

// A plain stop that leaves the scheduler alone. Its reply goes to receivedReplyToPlaybackStop, a
// different operation from the replyReceivedFromPlaybackStop that ends the scheduler sequence
// above.
void DataSource::nodeControlPlaybackStop(std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "pbstop", "receivedReplyToPlaybackStop:", &DataSource::receivedReplyToPlaybackStop);
}

void DataSource::nodeControlPlaybackPlay(std::string_view nodeUniqueID) {
  auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  // With a schedule in the status pbplay is sent and its answer is not followed up; without one
  // the scheduler is started and replyReceivedFromStartScheduler carries on from the reply.
  if (hasScheduleUniqueID(connection->currentStatus())) {
    queueControlCommand(connection, "pbplay");
  } else {
    queueControlCommand(connection, "pbstartscheduler", "replyReceivedFromStartScheduler:",
                        &DataSource::replyReceivedFromStartScheduler);
  }
}

// The start position is stored on the connection rather than passed along, because the start
// command is only built later, in receivedReplyToPlaybackInitialize. The three setters must
// therefore run before either branch below. A second call before the reply arrives replaces the
// stored clip and offset, and the first reply then starts the newer one.
void DataSource::nodeControlPlaybackPlayUniqueIDToStart(std::string_view nodeUniqueID, std::string_view clipUniqueID,
                                                        std::uint64_t offsetFromStartInSeconds) {
  auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  // Clears a cue flag left by an earlier start, which would otherwise go into the text of the
  // start command.
  connection->setCue(false);
  connection->setStartClipUniqueID(std::string(clipUniqueID));
  connection->setStartClipOffset(static_cast<double>(offsetFromStartInSeconds));
  const Value status(connection->currentStatus());
  // A missing status entry reads as an empty text, which differs from the constant, so the node is
  // then treated as initialised.
  if (status[kNodeStatusStatusKey].stringOr("") == kNotInitializedStatus) {
    queueControlCommand(connection, "pbinitialize", "receivedReplyToPlaybackInitialize:",
                        &DataSource::receivedReplyToPlaybackInitialize);
    return;
  }
  // The node needs no initialising, so this command is never queued. It only carries the
  // connection and an OK response into the reply operation, which makes both cases share one
  // continuation. Here that continuation runs at once, inside this call, instead of after a round
  // trip to the node.
  auto command = ControlCommand::make("pbinitialize", "receivedReplyToPlaybackInitialize:");
  command->setNodeConnection(connection);
  command->setResponse(kOKReply);
  receivedReplyToPlaybackInitialize(command);
}

// Second step of starting playback, reached from a real pbinitialize reply or from the prepared
// one above. It reads the start position from the connection, not from the command.
void DataSource::receivedReplyToPlaybackInitialize(const std::shared_ptr<ControlCommand>& command) {
  auto connection = command->nodeConnection().lock();
  if (!connection) return;
  if (command->response() != kOKReply) {
    // The start sequence ends here, and receivedReplyToPlaybackPlay, which clears the flag when
    // the start command fails, will not be reached.
    connection->setIsModifyingPlaylist(false);
    systemLogInfo("Error while trying to initialize the node for playback (" + command->response() + ")");
    return;
  }
  const std::string startClip = connection->startClipUniqueID();
  std::string text = playbackStartCommandText(connection->cue(), startClip, connection->startClipOffset());
  // When the stored clip belongs to another node, this node is not sent the start command; the
  // step is answered locally with OK, and receivedReplyToPlaybackPlay then returns at once. An
  // empty start clip skips the test, so the command is sent.
  if (!startClip.empty() && startClipBelongsToAnotherNode(*connection)) {
    auto answered = ControlCommand::make(std::move(text), "receivedReplyToPlaybackPlay:");
    answered->setNodeConnection(connection);
    answered->setResponse(kOKReply);
    receivedReplyToPlaybackPlay(answered);
    return;
  }
  queueControlCommand(connection, std::move(text), "receivedReplyToPlaybackPlay:",
                      &DataSource::receivedReplyToPlaybackPlay);
}

void DataSource::receivedReplyToPlaybackPlay(const std::shared_ptr<ControlCommand>& command) {
  // On success nothing is changed, and the modifying flag keeps its value; only a failed start
  // clears it below.
  if (command->response() == kOKReply) return;
  systemLogInfo("Error in pbplay (" + command->response() + ")");
  if (auto connection = command->nodeConnection().lock()) connection->setIsModifyingPlaylist(false);
}

bool DataSource::startClipBelongsToAnotherNode(const NodeConnection& connection) const {
  // The nodes:: qualifier is required. Without it the name would resolve to this member, which
  // hides the free function of the same name.
  return nodes::startClipBelongsToAnotherNode(connection);
}

std::shared_ptr<PlaylistTransfer> DataSource::nodeControlSendAndStartPlaylistDocument(
    const std::shared_ptr<VideoPlaylistDocument>& document, const std::optional<std::string>& startClipUniqueID,
    double startClipOffset, bool cue) {
  // No node is named in the arguments, so the transfer is given a lookup by node unique ID instead
  // of a connection.
  return sendAndStartPlaylistDocument(
      [this](std::string_view nodeUniqueID) { return nodeConnectionWithNodeUniqueID(nodeUniqueID); }, document,
      startClipUniqueID, startClipOffset, cue);
}

bool DataSource::nodeControlFillDocument(VideoPlaylistDocument& document, std::string_view nodeUniqueID) {
  return fillDocumentWithCurrentPlaylistFromNode(*this, document, nodeUniqueID);
}

// Takes the connection itself rather than a node ID, so the caller does the lookup; a null
// connection is ignored. No reply operation is attached.
void DataSource::nodeControlPlaybackScrubToTime(double seconds, const NodeConnectionPtr& connection) {
  if (connection) queueControlCommand(connection, "pbscrubtotime " + secondsText(seconds));
}

// Builds one of three texts. An empty clip gives "pbcue" and the offset is ignored; clip "A" with
// offset 0 gives "pbcueitem A"; clip "A" with offset 90 gives "pbcueitem A 90". The start clip and
// cue flag stored on the connection are neither read nor changed.
void DataSource::nodeControlPlaybackCue(std::string_view nodeUniqueID, std::string_view clipUniqueID,
                                        std::uint64_t offsetFromStartInSeconds) {
  auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  std::string text = "pbcue";
  if (!clipUniqueID.empty()) {
    text = "pbcueitem " + std::string(clipUniqueID);
    if (offsetFromStartInSeconds != 0) text += " " + std::to_string(offsetFromStartInSeconds);
  }
  queueControlCommand(connection, std::move(text), "receivedReplyToPlaybackCue:",
                      &DataSource::receivedReplyToPlaybackCue);
}

void DataSource::nodeControlPlaybackSkipToNext(std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "pbskiptonext", "replyReceivedFromSkipToNext:",
                        &DataSource::replyReceivedFromSkipToNext);
}

// This and the loop, chain and cue mode setters below attach no reply operation, so a refusal by
// the node is not acted on here.
void DataSource::nodeControlPlaylistSetUniqueID(std::string_view nodeUniqueID, std::string_view playlistUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "plsetuniqueid " + std::string(playlistUniqueID));
}

void DataSource::nodeControlPlaylistSetLoopMode(std::string_view nodeUniqueID, bool loop) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, loop ? "plsetloopmode 1" : "plsetloopmode 0");
}

void DataSource::nodeControlPlaylistSetChainMode(std::string_view nodeUniqueID, bool chain) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, chain ? "plsetchainmode 1" : "plsetchainmode 0");
}

void DataSource::nodeControlPlaylistSetCueMode(std::string_view nodeUniqueID, bool cue) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, cue ? "plsetcuemode 1" : "plsetcuemode 0");
}

void DataSource::nodeControlPlaylistInsertItem(PlaylistItem& item, std::uint64_t index,
                                               std::string_view nodeUniqueID) {
  auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  // The item is written out before anything is queued, so one that cannot be written leaves the
  // node's playlist untouched. For index 3 the command is "plinsertitematindex 3 " followed by the
  // item text.
  const auto text = itemText(item);
  if (!text) return;
  queueControlCommand(connection, "plinsertitematindex " + std::to_string(index) + " " + *text);
}

void DataSource::nodeControlPlaylistReplaceItemAtIndex(std::uint64_t index, PlaylistItem& item,
                                                       std::string_view nodeUniqueID) {
  // The one-element list lives until the call returns, and it holds a pointer to the caller's
  // item, not a copy.
  nodeControlPlaylistReplaceItemsAtIndexes({{index, &item}}, nodeUniqueID);
}

// Each pair holds the playlist index and the item to put there. The item pointers are dereferenced
// unchecked, so none may be null, and they must stay valid during the call. The builder below
// captures its surroundings by reference and may therefore only run while this method is still
// active.
void DataSource::nodeControlPlaylistReplaceItemsAtIndexes(
    const std::vector<std::pair<std::uint64_t, PlaylistItem*>>& items, std::string_view nodeUniqueID) {
  auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  // Each command is queued as soon as it is made: the link may send the
  // first while the rest are still being serialised.
  connection->addControlCommands(items.size(), [&](std::size_t position) -> std::shared_ptr<ControlCommand> {
    // The position counts through the list passed in, while the index is the place in the node's
    // playlist. With pairs for indexes 4 and 7, position 1 yields "plreplaceitematindex 7 " and
    // that item's text.
    const auto& [index, item] = items[position];
    const auto text = itemText(*item);
    // An item that cannot be written yields no command for its position; itemText has already
    // logged the reason.
    if (!text) return nullptr;
    std::string command = "plreplaceitematindex " + std::to_string(index) + " " + *text;
    systemLogInfo(command);
    return makeControlCommand(connection, std::move(command), nullptr, nullptr, false);
  });
}

void DataSource::nodeControlPlaylistRemoveItemAtIndex(std::uint64_t index, std::string_view nodeUniqueID) {
  if (auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID))
    queueControlCommand(connection, "plremoveitematindex " + std::to_string(index));
}

// Queues its commands in one go without waiting for replies, unlike
// nodeControlPlaybackStopScheduler. With a schedule the order is pbstopscheduler, pbstop,
// plclearschedule, so the schedule is cleared after the stop commands; without one only pbstop is
// queued.
void DataSource::nodeControlStopAndClearSchedule(std::string_view nodeUniqueID) {
  auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  if (hasScheduleUniqueID(connection->currentStatus()))
    queueControlCommand(connection, "pbstopscheduler", "receivedReplyToStopScheduler:",
                        &DataSource::receivedReplyToStopScheduler);
  queueControlCommand(connection, "pbstop", "receivedReplyToPlaybackStop:", &DataSource::receivedReplyToPlaybackStop);
  // The status is read again rather than remembered from the first test, so the two decisions are
  // independent of each other.
  if (hasScheduleUniqueID(connection->currentStatus()))
    queueControlCommand(connection, "plclearschedule", "receivedReplyToClearSchedule:",
                        &DataSource::receivedReplyToClearSchedule);
}

// --- Thumbnails ---

bool DataSource::isThumbnailRequestPending(std::string_view commandText) const {
  // The table holds weak pointers, so an entry whose command was destroyed without a reply counts
  // as not pending. A lost request therefore does not block the same thumbnail from being asked
  // for again.
  const auto found = requestedThumbnails_.find(commandText);
  return found != requestedThumbnails_.end() && !found->second.expired();
}

void DataSource::requestThumbnailForMediaItemWithUniqueID(std::string_view mediaItemUniqueID,
                                                          std::string_view mediaFolderUniqueID,
                                                          std::string_view nodeUniqueID, double positionInSeconds) {
  // This text is both the command sent and the key in requestedThumbnails_, so equal folder, item
  // and position text count as the same request. The folder comes before the item, the reverse of
  // the parameter order, and receivedReplyToRequestThumbnail reads the parts back by position, so
  // the two must change together.
  std::string text = "fmmediaitemthumbnail " + std::string(mediaFolderUniqueID) + " " +
                     std::string(mediaItemUniqueID) + " " + secondsText(positionInSeconds);
  if (isThumbnailRequestPending(text)) return;
  auto connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  // A cached image is wrapped in a command that is never queued and passed straight to the reply
  // operation. Listeners get the same notification as for a fetched image, and the caller needs no
  // separate path for a cache hit.
  if (auto cached = connection->thumbnailForMediaItemWithUniqueID(mediaItemUniqueID, mediaFolderUniqueID,
                                                                  positionInSeconds)) {
    auto command = ControlCommand::make(std::move(text), {}, {}, true);
    command->setNodeConnection(connection);
    command->setResponseImage(std::move(cached));
    receivedReplyToRequestThumbnail(command);
    return;
  }
  // The text is passed as a copy because it is still needed as the key afterwards. Only a command
  // that was really queued is recorded; a refused text leaves no entry.
  if (auto queued = queueControlCommand(connection, text, kReceivedReplyToRequestThumbnailSelector,
                                        &DataSource::receivedReplyToRequestThumbnail, true))
    requestedThumbnails_[std::move(text)] = queued;
}

void DataSource::receivedReplyToRequestThumbnail(const std::shared_ptr<ControlCommand>& command) {
  const std::string text = command->command();
  const std::vector<std::string> parts = splitAtBlanks(text);
  const auto image = command->responseImage();
  const auto connection = command->nodeConnection().lock();
  // The request is recovered from the command text: "fmmediaitemthumbnail F1 M7 12" splits into
  // four parts, with folder F1, item M7 and position 12. A blank inside an ID would give more
  // parts, and then nothing is cached or announced. A reply without an image, or one whose
  // connection has gone, is skipped in the same way.
  if (parts.size() == 4 && image && connection) {
    const std::string& folderID = parts[1];
    const std::string& itemID = parts[2];
    // The cache takes the position as a number, while the notification below passes on the text
    // exactly as it stood in the command.
    connection->addThumbnailToCache(image, itemID, folderID, std::strtod(parts[3].c_str(), nullptr));
    platform::Notification notification{kNewThumbnailIsAvailableNotification, this, image,
                                        {{"mediaFolderUniqueID", Value(folderID)},
                                         {"mediaItemUniqueID", Value(itemID)},
                                         {"position", Value(parts[3])}}};
    foundation::postNotificationOnMainThread(platform::NotificationCenter::defaultCenter(), std::move(notification));
  }
  // Runs for failed replies too, so that the thumbnail can be requested again. After a cache hit
  // there may be no entry, and erasing a missing key does nothing.
  requestedThumbnails_.erase(text);
}

// --- Catalogue operations: base behaviour ---

std::optional<platform::Array> DataSource::clips() {
  // The base version of each catalogue operation only writes the diagnostic and reports that it
  // has no result. None is distinct from an empty array, so a caller can tell an operation that is
  // not provided from a catalogue without clips.
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<DataSource::PlaylistItems> DataSource::clipsWithUniqueIDs(const std::vector<std::string>&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<platform::Array> DataSource::clipsLanguages() {
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<platform::Array> DataSource::clipsAttributes() {
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<DataSource::PlaylistItems> DataSource::clipsForNodeUniqueID(const std::string&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<DataSource::PlaylistItems> DataSource::clipsWithMediaItemUniqueID(const std::string&,
                                                                                const std::optional<std::string>&,
                                                                                const std::optional<std::string>&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<DataSource::PlaylistItems> DataSource::clipsWithMediaItemAbsolutePath(const std::string&,
                                                                                    const std::optional<std::string>&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

// Null is returned whatever the ID, so callers must test the pointer before using it.
std::shared_ptr<PlaylistItem> DataSource::clipWithUniqueID(const std::optional<std::string>&) {
  writeVirtualMethodLine();
  return nullptr;
}

std::optional<DataSource::PlaylistItemsByKey> DataSource::playlistItemsWithAbsolutePaths(
    const std::vector<std::string>&, const std::string&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<DataSource::PlaylistItemsByKey> DataSource::playlistItemsWithMediaItemUniqueIDs(
    const std::vector<std::string>&, const std::string&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

// The bool reference is left untouched, so a caller has to initialise it before the call to have a
// defined value afterwards.
std::optional<DataSource::PlaylistItems> DataSource::playlistItemsFromPaths(const std::vector<std::filesystem::path>&,
                                                                            const std::string&, bool&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<DataSource::PlaylistItems> DataSource::clipsWithMediaItemAtPath(const std::filesystem::path&,
                                                                              const std::string&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

std::optional<DataSource::PlaylistItems> DataSource::playlistItemsArrayFromDict(const platform::Dictionary&,
                                                                                const std::string&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

// Export and import return an error instead of none, with the same text as the diagnostic, so a
// caller that checks the status does not take the call for a finished export.
platform::Status DataSource::exportAllDataToFolder(const std::filesystem::path&) {
  writeVirtualMethodLine();
  return platform::Error("DataSourceErrorDomain", 1, kVirtualMethodLine);
}

platform::Status DataSource::importAllDataFromFolder(const std::filesystem::path&, bool) {
  writeVirtualMethodLine();
  return platform::Error("DataSourceErrorDomain", 1, kVirtualMethodLine);
}

std::optional<platform::Dictionary> DataSource::exportInfosFromFolder(const std::filesystem::path&) {
  writeVirtualMethodLine();
  return std::nullopt;
}

// With no return value, the diagnostic is the only sign that nothing was duplicated; the same
// holds for loadPlaylistsInfos.
void DataSource::duplicateClip(const std::shared_ptr<PlaylistItem>&) { writeVirtualMethodLine(); }

void DataSource::loadPlaylistsInfos() { writeVirtualMethodLine(); }

}  // namespace nodes
