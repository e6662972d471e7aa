// NodeConnection: the node commands, their replies and the status diff. All
// of it runs on the polling thread.

#include <utility>

#include "nodes/link/LinkSystemLog.h"
#include "nodes/link/NodeConnection.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/plist/PropertyList.h"

namespace nodes {
namespace {

// Callers pass an empty string when there was no reply, so a missing reply and an empty one give
// the same number.
std::uint64_t unsignedValueOfReply(const std::string& text) {
  return static_cast<std::uint64_t>(integerValueOfReply(text));
}

// An array of strings; none for anything else.
std::optional<std::vector<std::string>> stringArray(const platform::Value& value) {
  const platform::Array* array = value.array();
  if (!array) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const platform::Value& item : *array) {
    // Items that are not strings are dropped without notice, so the result can be shorter than the
    // array: ["a", 5, "b"] gives "a" and "b".
    if (const std::string* text = item.string()) strings.push_back(*text);
  }
  return strings;
}

// The string test of the status diff: a missing value on either side counts
// as a change.
bool stringsDiffer(const platform::Value& oldValue, const platform::Value& newValue) {
  const std::string* oldText = oldValue.string();
  const std::string* newText = newValue.string();
  return !oldText || !newText || *oldText != *newText;
}

// A missing value reads as 0.0, so a field that first appears with 0.0 is no change, while one
// that appears with 2.5 is.
bool doublesDiffer(const platform::Value& oldValue, const platform::Value& newValue) {
  return oldValue.realOr(0.0) != newValue.realOr(0.0);  // NaN counts as a change
}

// A missing value reads as false: absent against false is no change, absent against true is one.
bool booleansDiffer(const platform::Value& oldValue, const platform::Value& newValue) {
  return oldValue.booleanOr(false) != newValue.booleanOr(false);
}

}  // namespace

// The polling thread is held here until the telnet controller has dealt with the command. The
// command comes back whether or not a reply arrived, so the caller has to test hasResponse() or
// the parsed result.
std::shared_ptr<TelnetCommand> NodeConnection::sendCommandSynchronously(std::string text, ReplyForm form,
                                                                        std::int32_t priority) {
  auto command = std::make_shared<TelnetCommand>(std::move(text), priority, form == ReplyForm::XML);
  telnetController_.processCommandSynchronously(command);
  return command;
}

// Replies are made fit for the property lists they end up in (the saved node
// list, documents): one control character from a node must not make the
// operator's settings unwritable.
std::optional<std::string> NodeConnection::sendPlainQuery(std::string text, std::int32_t priority) {
  const auto command = sendCommandSynchronously(std::move(text), ReplyForm::Plain, priority);
  // None means that no reply came; a reply without text still comes back as an empty string.
  if (!command->hasResponse()) return std::nullopt;
  return platform::propertyListSafeText(command->responseString());
}

// A failed parse is returned with its error untouched, which lets callers put the reason in the
// log. A parsed reply is cleaned in place, so what callers take from it can go into a saved
// property list.
platform::Result<platform::Value> NodeConnection::sendXMLQuery(std::string text, std::int32_t priority) {
  platform::Result<platform::Value> reply =
      sendCommandSynchronously(std::move(text), ReplyForm::XML, priority)->responsePropertyList();
  if (reply.ok()) platform::makePropertyListSafe(*reply);
  return reply;
}

std::uint64_t NodeConnection::getVersion() { return unsignedValueOfReply(sendPlainQuery("version").value_or("")); }

// Asks the node and also sets the answer on the connection. Without a reply the empty string is
// both set and returned, so a caller recognises failure by an empty id.
std::string NodeConnection::getNodeUniqueID() {
  std::string uniqueID = sendPlainQuery("nodeuniqueid").value_or("");
  setNodeUniqueID(uniqueID);
  return uniqueID;
}

std::string NodeConnection::getNodeName() {
  std::string nodeName = sendPlainQuery("nodename").value_or("");
  setName(nodeName);
  return nodeName;
}

std::optional<std::vector<std::string>> NodeConnection::getMediaFolderUniqueIDs() {
  auto reply = sendXMLQuery("fmmediafoldersuniqueids");
  if (!reply.ok()) {
    systemLogWarning(endpoint() + ": Invalid Unique id XML received from Telnet: " +
                     reply.error().localizedDescription);
    return std::nullopt;
  }
  // A reply that parses but is not an array gives none without a warning. An empty array gives an
  // empty list, which callers can tell apart from a failed query.
  return stringArray(*reply);
}

std::optional<std::vector<std::string>> NodeConnection::getPossibleClipAttributeNames() {
  auto reply = sendXMLQuery("atattributenames");
  if (!reply.ok()) {
    systemLogWarning(endpoint() + ": Invalid Unique id XML received from Telnet: " +
                     reply.error().localizedDescription);
    return std::nullopt;
  }
  return stringArray(*reply);
}

std::optional<std::string> NodeConnection::getMediaFolderPathForFolderWithUniqueID(std::string_view folderUniqueID,
                                                                                   bool* caseSensitive) {
  auto reply = sendXMLQuery("fmmediafolderinfo " + std::string(folderUniqueID));
  if (!reply.ok() || !reply->isDictionary()) return std::nullopt;
  // Written before the path is checked, so the flag may be set even when the result is none. It is
  // left alone if the reply is no dictionary, and a caller that does not need it can pass null.
  if (caseSensitive) *caseSensitive = (*reply)["caseSensitive"].booleanOr(false);
  const std::string* path = (*reply)["absolutePath"].string();
  if (!path) return std::nullopt;
  return *path;
}

std::uint64_t NodeConnection::getLastChangeNumberForClipAttributes() {
  return unsignedValueOfReply(sendPlainQuery("atlastchangenumber").value_or(""));
}

std::uint64_t NodeConnection::getLastChangeNumberForPlaylist() {
  return unsignedValueOfReply(sendPlainQuery("pllastchangenumber").value_or(""));
}

std::uint64_t NodeConnection::getLastChangeNumberForMediaFolder(std::string_view folderUniqueID) {
  return unsignedValueOfReply(sendPlainQuery("fmlastchangenumber " + std::string(folderUniqueID)).value_or(""));
}

// None means the listing failed and says nothing about the folder; an empty list means the node
// answered with no item ids. The two must not be treated alike where missing items are marked as
// gone.
std::optional<std::vector<std::string>> NodeConnection::getMediaItemUniqueIDsForMediaFolderUniqueID(
    std::string_view folderUniqueID) {
  auto reply = sendXMLQuery("fmmediaitemsuniqueids " + std::string(folderUniqueID));
  if (!reply.ok()) return std::nullopt;
  return stringArray(*reply);
}

std::optional<platform::Array> NodeConnection::getCurrentPlaylist() {
  auto reply = sendXMLQuery("plplaylist");
  if (!reply.ok() || !reply->isArray()) return std::nullopt;
  // Moved out of the local reply to avoid copying the list. The entries are not checked here, only
  // that the reply is an array.
  return std::move(*reply->array());
}

// The item travels as property list text in the command line itself. An item that cannot be
// written is logged and dropped, and the node's reply is not looked at.
void NodeConnection::addItemToPlaylist(const platform::Dictionary& item) {
  auto text = platform::writePropertyList(platform::Value(item));
  if (!text.ok()) {
    systemLogWarning(description() + " (" + endpoint() + "): playlist item not sent: " +
                     text.error().localizedDescription);
    return;
  }
  sendCommandSynchronously("pladditem " + *text, ReplyForm::Plain, kTelnetPriorityControl);
}

void NodeConnection::checkForPlaylistChanges() {
  // The number is read before the playlist. With 7 stored and 8 read, a change made between the
  // two queries gives a newer playlist stored under 8; the next check then reads 9 and fetches
  // again. In the opposite order that change would be missed.
  const std::uint64_t number = getLastChangeNumberForPlaylist();
  if (number <= playlistLastChangeNumber()) return;
  auto playlist = getCurrentPlaylist();
  // Without the playlist the number is kept, so the next check asks again.
  if (!playlist) return;
  // Playlist and number are both stored before the delegate is told, so it finds the new state on
  // the connection.
  setCurrentPlaylist(std::move(*playlist));
  setPlaylistLastChangeNumber(number);
  if (auto delegate = lockedDelegate()) delegate->nodePlaylistDidChangeForNode(shared_from_this());
}

// One step sends queued commands, oldest first, up to a marker, lastCommandOfStep_. With A, B and
// C queued the marker is C. A batch queued meanwhile can move the marker on, and the outer loop
// then runs again up to the new one.
void NodeConnection::processControlCommandsAndUpdateStatus() {
  // Up to the newest command queued when the step began, or the newest of a
  // batch queued meanwhile; a reply handler that queues the next step of a
  // chain is served at the next tick.
  {
    std::lock_guard lock(controlCommandsMutex_);
    controlCommandStepRunning_ = true;
    lastCommandOfStep_ = controlCommands_.empty() ? nullptr : controlCommands_.back();
  }
  for (;;) {
    std::shared_ptr<ControlCommand> last;
    {
      // Read afresh in each round, since the marker may have moved while the previous commands
      // were being sent without the lock.
      std::lock_guard lock(controlCommandsMutex_);
      last = lastCommandOfStep_;
    }
    while (last) {
      const auto sent = isConnected() ? sendOldestControlCommand() : nullptr;
      // Either the link is down or the queue is empty, for example after a close. The marker can
      // then no longer be reached, so the step ends here; commands still queued stay there.
      if (!sent) return endControlCommandStep();
      if (sent == last) break;
    }
    std::unique_lock lock(controlCommandsMutex_);
    // While a batch is open the thread waits for its commands instead of leaving them to the next
    // tick. It goes on when the marker moves or the last open batch ends. With an empty queue at
    // the start, last is null and the same wait applies.
    controlCommandsChanged_.wait(lock, [&] { return lastCommandOfStep_ != last || openControlCommandBatches_ == 0; });
    if (lastCommandOfStep_ == last) {
      // With the lock: a batch queuing from now on wakes the thread instead.
      controlCommandStepRunning_ = false;
      lastCommandOfStep_ = nullptr;
      return;
    }
  }
}

// Takes controlCommandsMutex_ itself, so it must be called without that lock held.
void NodeConnection::endControlCommandStep() {
  std::lock_guard lock(controlCommandsMutex_);
  controlCommandStepRunning_ = false;
  lastCommandOfStep_ = nullptr;
}

std::shared_ptr<ControlCommand> NodeConnection::sendOldestControlCommand() {
  std::shared_ptr<ControlCommand> control;
  {
    std::lock_guard lock(controlCommandsMutex_);
    if (controlCommands_.empty()) return nullptr;
    // The command stays at the front of the queue while it is being sent and is removed after the
    // reply. One polling thread does the sending, so it is not sent twice.
    control = controlCommands_.front();
  }
  // Sent without the queue's lock: queuing from the main thread never waits
  // for a reply.
  auto command = std::make_shared<TelnetCommand>(control->command(), kTelnetPriorityControl,
                                                 control->requiresXMLResponse());
  const std::string selector = control->responseSelector();
  command->setResponseSelector(selector);
  telnetController_.processCommandSynchronously(command);

  // Cleared first, so that a thumbnail reply that is missing or cannot be read leaves no image
  // rather than an earlier one.
  control->setResponseImage(nullptr);
  if (selector != kReceivedReplyToRequestThumbnailSelector) {
    control->setResponse(platform::propertyListSafeText(command->responseString()));
  } else if (command->hasResponse() && command->responseString().starts_with("<?xml ")) {
    // The picture comes as TIFF bytes inside a property list data value. If a stage fails the
    // image stays null, and the reply handler still runs.
    if (auto reply = command->responsePropertyList(); reply.ok() && reply->isData()) {
      if (auto image = imageFromTiffData(*reply->data()); image.ok()) {
        control->setResponseImage(std::make_shared<const RGBAImage>(std::move(*image)));
      }
    }
  }
  if (auto handler = control->replyHandler()) {
    // Posted once the response is in place, without waiting for the main thread. The captured
    // pointer keeps the command alive after it has left the queue.
    platform::DispatchQueue::main().async([handler = std::move(handler), control] { handler(control); });
  }
  std::lock_guard lock(controlCommandsMutex_);
  // By identity: the queue may have been emptied by a close meanwhile.
  std::erase(controlCommands_, control);
  return control;
}

// Compares position by position, so order counts: ["a", "b"] against ["b", "a"] is a change.
// Anything that is not an array is taken as empty, which makes a missing list equal to an empty
// one.
bool NodeConnection::checkIfLockedItemsArrayHasChanged(const platform::Value& oldLockedClips,
                                                       const platform::Value& newLockedClips) {
  static const platform::Array kNone;
  const platform::Array& oldArray = oldLockedClips.array() ? *oldLockedClips.array() : kNone;
  const platform::Array& newArray = newLockedClips.array() ? *newLockedClips.array() : kNone;
  if (oldArray.size() != newArray.size()) return true;
  for (std::size_t i = 0; i < oldArray.size(); ++i) {
    if (stringsDiffer(oldArray[i], newArray[i])) return true;
  }
  return false;
}

void NodeConnection::checkPlaybackStatus() {
  reportPlaybackStatusReply(*sendCommandSynchronously("pbstatus", ReplyForm::XML, kTelnetPriorityControl));
}

void NodeConnection::reportPlaybackStatusReply(const TelnetCommand& reply) {
  auto status = reply.responsePropertyList();
  // An unusable reply leaves the stored status as it was, so the next good reply is compared with
  // the last good one.
  if (!status.ok() || !status->isDictionary()) return;
  platform::makePropertyListSafe(*status);
  reportStatusDifferences(currentStatus(), std::move(*status->dictionary()));
}

// Most reports go out before the new status is stored: the delegate gets the new dictionary as an
// argument while the connection still holds the old one. The schedule and authentication reports
// follow the store.
void NodeConnection::reportStatusDifferences(const platform::Dictionary& oldStatus, platform::Dictionary newStatus) {
  // Looked up in place: a status poll copies neither dictionary.
  static const platform::Value& none = *new platform::Value();
  const auto in = [](const platform::Dictionary& status, const char* key) -> const platform::Value& {
    const auto found = status.find(std::string_view(key));
    return found == status.end() ? none : found->second;
  };
  const auto o = [&](const char* key) -> const platform::Value& { return in(oldStatus, key); };
  const auto n = [&](const char* key) -> const platform::Value& { return in(newStatus, key); };
  const auto delegate = lockedDelegate();
  const auto self = shared_from_this();
  const auto report = [&](void (NodeConnectionDelegate::*operation)(const platform::Dictionary&,
                                                                    const NodeConnectionPtr&)) {
    // Without a delegate the reports are skipped, but the new status is still stored below.
    if (delegate) (delegate.get()->*operation)(newStatus, self);
  };

  // An old status without a date gives no report, so the first date received is stored silently.
  if (const auto oldDate = o(kNodeStatusCurrentDateTimeKey).date();
      oldDate && oldDate != n(kNodeStatusCurrentDateTimeKey).date()) {
    report(&NodeConnectionDelegate::nodeCurrentDateTimeChanged);
  }
  if (doublesDiffer(o(kNodeStatusSchedulerDelayKey), n(kNodeStatusSchedulerDelayKey))) {
    report(&NodeConnectionDelegate::nodeCurrentDelayChanged);
  }
  if (checkIfLockedItemsArrayHasChanged(o(kNodeStatusLockedClipsKey), n(kNodeStatusLockedClipsKey))) {
    report(&NodeConnectionDelegate::nodeLockedClipsChanged);
  }
  if (stringsDiffer(o(kNodeStatusPlaylistUniqueIDKey), n(kNodeStatusPlaylistUniqueIDKey))) {
    report(&NodeConnectionDelegate::nodePlaybackPlaylistUniqueIDChanged);
  }
  if (stringsDiffer(o(kNodeStatusClipPlaybackUniqueIDKey), n(kNodeStatusClipPlaybackUniqueIDKey))) {
    report(&NodeConnectionDelegate::nodePlaybackClipUniqueIDChanged);
  }
  if (booleansDiffer(o(kNodeStatusLoopModeKey), n(kNodeStatusLoopModeKey))) {
    report(&NodeConnectionDelegate::nodePlaybackLoopModeChanged);
  }
  if (booleansDiffer(o(kNodeStatusChainModeKey), n(kNodeStatusChainModeKey))) {
    report(&NodeConnectionDelegate::nodePlaybackChainModeChanged);
  }
  if (booleansDiffer(o(kNodeStatusCueModeKey), n(kNodeStatusCueModeKey))) {
    report(&NodeConnectionDelegate::nodePlaybackCueModeChanged);
  }
  // Leaving CLOSED is not reported here, but entering it is: "PLAYING" to "CLOSED" reports,
  // "CLOSED" to "PLAYING" does not. A missing old status reads as empty text and therefore
  // reports.
  if (stringsDiffer(o(kNodeStatusStatusKey), n(kNodeStatusStatusKey)) &&
      o(kNodeStatusStatusKey).stringOr("") != "CLOSED") {
    report(&NodeConnectionDelegate::nodePlaybackStatusChanged);
  }
  if (doublesDiffer(o(kNodeStatusPositionKey), n(kNodeStatusPositionKey))) {
    report(&NodeConnectionDelegate::nodePlaybackClipPositionChanged);
  }
  const platform::Value newScheduleID = n(kNodeStatusScheduleUniqueIDKey);
  // Needs a string in the new status: an id that disappears is not reported, while one that
  // appears for the first time is.
  const bool scheduleChanged = newScheduleID.isString() && o(kNodeStatusScheduleUniqueIDKey) != newScheduleID;
  const bool authenticationChanged = booleansDiffer(o(kNodeStatusIsAuthenticatedKey), n(kNodeStatusIsAuthenticatedKey));
  // Stored before the last two reports, so a delegate that reads the connection's status during
  // them sees the new one.
  setCurrentStatus(newStatus);
  if (scheduleChanged && delegate) delegate->nodeScheduleUniqueIDDidChange(*newScheduleID.string(), self);
  if (authenticationChanged) report(&NodeConnectionDelegate::nodeAuthenticationChanged);
}

}  // namespace nodes
