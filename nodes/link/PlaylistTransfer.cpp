/*
 * Replaces the playlist held by one playout node and starts or cues it there, one text command at
 * a time. Control moves as a chain of replies: queue() sends a command with the member function
 * that is to handle its answer, replyArrived() filters out late or missing answers, and that
 * member function queues the next command. Failures, early ends and the final success meet in
 * finish(), which settles the busy mark, the document's dirty flag, the log, the alert and the
 * completion once. The destructor does a reduced form of that work for a transfer dropped midway.
 * sendAndStartPlaylistDocument() picks the node and decides between a full send and a bare start.
 */
#include "nodes/link/PlaylistTransfer.h"

#include <utility>

#include "foundation/alerts/CVNAlertUtilities.h"
#include "nodes/playlist/PlaylistItem.h"
#include "nodes/link/LinkSystemLog.h"
#include "nodes/link/NodeCommandSeconds.h"
#include "nodes/link/TelnetController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/plist/PropertyList.h"
#include "platform/dispatch/RunLoop.h"

namespace nodes {
namespace {

using platform::Value;

void showWarning(const std::string& title, const std::string& message) {
  foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(title, message, {foundation::kDefaultAlertButtonTitle});
}

// Folds an empty ID into "none", so that later tests of the optional alone are enough. Otherwise
// itemsToSend() would look up an empty ID instead of starting at row 0.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Without a space, find() gives npos and the whole text is returned: "plsetloopmode 1" gives
// "plsetloopmode", "plclearall" stays as it is.
std::string commandName(const std::string& text) { return text.substr(0, text.find(' ')); }

// A/B roll without a second node counts as a one-node document, which is then sent whole.
bool rollsOverTwoNodes(const VideoPlaylistDocument& document) { return document.abRoll() && document.hasNodeB(); }

std::string nodeName(const NodeConnectionPtr& connection) {
  return connection ? "\"" + connection->name() + "\" (" + connection->nodeUniqueID() + ")" : "(gone)";
}

}  // namespace

// ---- Helpers shared with the data source ----

std::string playbackStartCommandText(bool cue, std::string_view startClipUniqueID, double startClipOffset) {
  std::string text = cue ? "pbcueitem" : "pbplayitem";
  if (!startClipUniqueID.empty()) {
    text += ' ';
    text += startClipUniqueID;
    text += ' ';
    text += secondsText(startClipOffset);
  }
  return text;
}

// Two-node documents answer false at once, because sendAndStartPlaylistDocument() has already
// chosen the node by the start row. A clip for which no row is found also answers false, so it
// does not hold back the start command.
bool startClipBelongsToAnotherNode(const VideoPlaylistDocument* document, std::string_view startClipUniqueID,
                                   std::string_view nodeUniqueID) {
  if (!document || startClipUniqueID.empty() || rollsOverTwoNodes(*document)) return false;
  const auto row = document->clipAtIndex(document->clipIndexWithUniqueID(startClipUniqueID));
  return row && row->nodeUniqueID() != nodeUniqueID;
}

bool startClipBelongsToAnotherNode(const NodeConnection& connection) {
  // The locked pointer keeps the document alive while the raw pointer is in use. If the document
  // is gone, the pointer is null and the overload above answers false.
  const auto document = connection.playlistDocument().lock();
  return startClipBelongsToAnotherNode(document.get(), connection.startClipUniqueID(), connection.nodeUniqueID());
}

platform::Result<std::string> nodeCommandPropertyListText(const Value& value) {
  auto written = platform::writePropertyList(value);
  if (!written) return written.error();
  // The writer puts no carriage return between elements, so each one is
  // content; as a reference it survives parsing and can never form LF CR.
  // Most texts have none and are handed on without a copy.
  if (written->find('\r') == std::string::npos) return std::move(*written);
  std::string text;
  // A lower bound only: each carriage return grows from one character to five, so "a\rb" becomes
  // "a&#13;b".
  text.reserve(written->size());
  for (char c : *written) {
    if (c == '\r') {
      text += "&#13;";
    } else {
      text += c;
    }
  }
  return text;
}

bool checkedNodeCommandText(std::string_view text) {
  const platform::Status safe = TelnetController::checkCommandText(text);
  if (safe.ok()) return true;
  // The refusal names only the command word: arguments may be a password.
  systemLogWarning(safe.error().localizedDescription);
  return false;
}

// ---- PlaylistTransfer ----

PlaylistTransfer::PlaylistTransfer(const NodeConnectionPtr& connection, Request request, Completion completion)
    : connection_(connection),
      endpoint_(connection ? connection->endpoint() : std::string()),
      request_(std::move(request)),
      completion_(std::move(completion)) {}

// finish() cannot be used here: it may raise an alert and would run the completion in place,
// perhaps off the main thread and under the queue's lock. A transfer that has its outcome has
// settled all this already.
PlaylistTransfer::~PlaylistTransfer() {
  if (outcome_) return;
  // Dropped unanswered: the closing link emptied the connection's queue (the
  // caller may hold that queue's lock), or the connection went away. Only
  // thread-safe state is touched here; the report goes to the main thread.
  releaseBusyMark();
  if (!nodeHoldsPlaylist_ && request_.document) request_.document->setDirtyOnNode(request_.node, true);
  systemLogWarning("Playlist transfer to " + endpoint_ + " ended: the link closed before the node answered");
  // The lambda takes the completion with it and captures nothing of this object, which no longer
  // exists when the main queue runs it.
  if (completion_) platform::DispatchQueue::main().async([completion = std::move(completion_)] {
    completion(Outcome::LinkClosed);
  });
}

// The connection must not be null, as it is dereferenced at once. The first command can fail
// inside queue(), in which case the completion has run before the caller receives the pointer, and
// outcome() is already set.
std::shared_ptr<PlaylistTransfer> PlaylistTransfer::sendAndStart(const NodeConnectionPtr& connection,
                                                                 Request request, Completion completion) {
  request.startClipUniqueID = nonEmpty(request.startClipUniqueID);
  // The object has to belong to a shared_ptr before watchForLinkClose() and queue() run, because
  // they use weak_from_this() and shared_from_this(). That is why this work is not done in the
  // constructor.
  std::shared_ptr<PlaylistTransfer> transfer(
      new PlaylistTransfer(connection, std::move(request), std::move(completion)));
  transfer->storeRequestOnConnection(*connection);
  transfer->watchForLinkClose(connection);
  // Mark and flag are set before anything is queued, so that a failure within queue() finds them
  // and finish() clears the mark again.
  connection->setIsModifyingPlaylist(true);
  transfer->holdsBusyMark_ = true;
  transfer->queue("plclearall", kReceivedReplyToPlaylistClearAllSelector, &PlaylistTransfer::clearAllAnswered);
  return transfer;
}

std::shared_ptr<PlaylistTransfer> PlaylistTransfer::startOnly(const NodeConnectionPtr& connection, Request request,
                                                              Completion completion) {
  request.startClipUniqueID = nonEmpty(request.startClipUniqueID);
  std::shared_ptr<PlaylistTransfer> transfer(
      new PlaylistTransfer(connection, std::move(request), std::move(completion)));
  transfer->storeRequestOnConnection(*connection);
  transfer->watchForLinkClose(connection);
  // Must be set before the first step: with it, a refused initialise or start does not mark the
  // document dirty, and the next start need not send the list again.
  transfer->nodeHoldsPlaylist_ = true;
  transfer->initializeOrStart();
  return transfer;
}

// One completion is kept, so a call on a running transfer replaces the one given at the start or
// by an earlier call.
void PlaylistTransfer::whenFinished(Completion completion) {
  if (outcome_) {
    if (completion) completion(*outcome_);
    return;
  }
  completion_ = std::move(completion);
}

const char* PlaylistTransfer::outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Started: return "started";
    case Outcome::SentWithoutStart: return "sent, started on another node";
    case Outcome::EmptyPlaylist: return "empty playlist";
    case Outcome::StartClipNotFound: return "start clip not found";
    case Outcome::CommandNotWritable: return "command not writable";
    case Outcome::ItemsRefused: return "items refused";
    case Outcome::InitializeRefused: return "initialisation refused";
    case Outcome::StartRefused: return "start refused";
    case Outcome::LinkClosed: return "link closed";
  }
  // Reached only by a value outside the enumeration. With no default label, compilers can warn
  // when a new Outcome lacks its case.
  return "unknown";
}

void PlaylistTransfer::storeRequestOnConnection(NodeConnection& connection) const {
  connection.setCue(request_.cue);
  connection.setPlaylistDocument(request_.document);
  // No start clip is stored as an empty ID, which startClipBelongsToAnotherNode() reads as "no
  // clip" and answers with false.
  connection.setStartClipUniqueID(request_.startClipUniqueID.value_or(""));
  connection.setStartClipOffset(request_.startClipOffset);
}

// The handler holds the transfer weakly. A strong pointer would form a ring, as the transfer owns
// the observer token, and the destructor would not run when the queue drops its command.
void PlaylistTransfer::watchForLinkClose(const NodeConnectionPtr& connection) {
  // The close empties the connection's queue: the steps waiting there are
  // gone, whoever still holds this transfer.
  linkClosedObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kNodeConnectionDidCloseNotification, connection.get(),
      [weak = weak_from_this(), connection = std::weak_ptr<NodeConnection>(connection)](const platform::Notification&) {
        // The locked pointer keeps the transfer alive until finish() returns, even if the
        // completion lets go of the last other owner.
        if (const auto self = weak.lock())
          self->finish(Outcome::LinkClosed, "Playlist transfer to " + nodeName(connection.lock()) + " (" +
                                                self->endpoint_ + ") ended: the link closed");
      });
}

// Each path either leaves one command waiting, whose handler owns the transfer, or ends the
// transfer through finish(). Callers therefore return right after it and must not queue a second
// command, or two chains would run side by side.
void PlaylistTransfer::queue(std::string text, const char* selector, Step step) {
  const auto connection = connection_.lock();
  if (!connection) {
    finish(Outcome::LinkClosed, "Playlist transfer to " + endpoint_ + " ended: the node is gone");
    return;
  }
  if (!checkedNodeCommandText(text)) {
    finish(Outcome::CommandNotWritable);
    return;
  }
  // The handler owns the transfer until the reply comes (or the queue drops
  // the command).
  auto command = ControlCommand::make(
      std::move(text), selector,
      [self = shared_from_this(), step](const std::shared_ptr<ControlCommand>& answered) {
        self->replyArrived(step, answered);
      });
  command->setNodeConnection(connection);
  connection->addControlCommand(std::move(command));
}

void PlaylistTransfer::replyArrived(Step step, const std::shared_ptr<ControlCommand>& command) {
  // The close notification may have ended the transfer while this command was still waiting. Going
  // on would queue further commands for a finished transfer.
  if (outcome_) return;
  const std::string response = command->response();
  if (response.empty()) {
    // No reply: on a closed link the rest would wait in the queue and reach
    // the node only after it reconnected, out of context.
    const auto connection = connection_.lock();
    // An empty reply on a link that is still up goes on to the step. The setup steps ignore the
    // text of their reply, while the steps that compare it with kOKReply treat an empty one as a
    // refusal.
    if (!connection || !connection->isConnected()) {
      finish(Outcome::LinkClosed, "Playlist transfer to " + nodeName(connection) +
                                      " ended: the link closed before \"" + commandName(command->command()) +
                                      "\" was answered");
      return;
    }
  }
  (this->*step)(response);
}

void PlaylistTransfer::clearAllAnswered(const std::string&) {
  // The check comes after "plclearall", so sending an empty document still clears the node's list.
  // finish() then marks the document dirty, because the node does not hold it.
  if (request_.document->playlist().empty()) {
    finish(Outcome::EmptyPlaylist, kEmptyPlaylistLine);
    return;
  }
  queue("plsetuniqueid " + request_.document->uniqueID(), kReceivedReplyToPlaylistSetUniqueIDSelector,
        &PlaylistTransfer::setUniqueIDAnswered);
}

void PlaylistTransfer::setUniqueIDAnswered(const std::string&) {
  // Loop, chain and cue modes are read from the document when their command is built, so a change
  // made while an earlier reply was awaited is still sent.
  queue(request_.document->loop() ? "plsetloopmode 1" : "plsetloopmode 0", kReceivedReplyToPlaylistSetLoopModeSelector,
        &PlaylistTransfer::setLoopModeAnswered);
}

void PlaylistTransfer::setLoopModeAnswered(const std::string&) {
  queue(request_.document->chain() ? "plsetchainmode 1" : "plsetchainmode 0",
        kReceivedReplyToPlaylistSetChainModeSelector, &PlaylistTransfer::setChainModeAnswered);
}

void PlaylistTransfer::setChainModeAnswered(const std::string&) {
  queue(request_.document->cueMode() ? "plsetcuemode 1" : "plsetcuemode 0", kReceivedReplyToPlaylistSetCueModeSelector,
        &PlaylistTransfer::setCueModeAnswered);
}

void PlaylistTransfer::setCueModeAnswered(const std::string&) {
  // The rows are also read only now, which is why itemsToSend() tests for an empty playlist again:
  // it may have been emptied since the first check. With no items, finish() has already run.
  std::optional<platform::Array> items = itemsToSend();
  if (!items) return;
  auto text = nodeCommandPropertyListText(Value(std::move(*items)));
  if (!text) {
    finish(Outcome::CommandNotWritable,
           "The playlist could not be written for the node (" + text.error().localizedDescription + ")");
    return;
  }
  queue("pladditems " + *text, kReceivedReplyToPlaylistAddItemsSelector, &PlaylistTransfer::addItemsAnswered);
}

std::optional<platform::Array> PlaylistTransfer::itemsToSend() {
  const VideoPlaylistDocument::Rows rows = request_.document->playlist();
  if (rows.empty()) {
    finish(Outcome::EmptyPlaylist, kEmptyPlaylistLine);
    return std::nullopt;
  }
  platform::Array items;
  if (!rollsOverTwoNodes(*request_.document)) {
    items.reserve(rows.size());
    for (const auto& row : rows) items.emplace_back(row->dictionaryForNode());
    return items;
  }
  // Two nodes: this node gets the start row and the rows it chains into.
  const std::int64_t start =
      request_.startClipUniqueID ? request_.document->clipIndexWithUniqueID(*request_.startClipUniqueID) : 0;
  // Tested before the cast below, since the marker for "not found" is no usable row index.
  if (start == kNoClipIndex) {
    finish(Outcome::StartClipNotFound, kStartClipNotFoundLine);
    return std::nullopt;
  }
  // A row is added before its end behaviour is tested, so the row that ends the chain is sent too.
  // Starting at row 1, with rows 1 and 2 set to Chain and row 3 not, rows 1, 2 and 3 are sent and
  // row 4 is left out.
  for (std::size_t i = static_cast<std::size_t>(start); i < rows.size(); ++i) {
    items.emplace_back(rows[i]->dictionaryForNode());
    if (rows[i]->clipEndBehaviour() != ClipEndBehaviour::Chain) break;
  }
  return items;
}

void PlaylistTransfer::addItemsAnswered(const std::string& response) {
  if (response != kOKReply) {
    // The node may hold part of the list, or none: never start on it.
    finish(Outcome::ItemsRefused, "Error in pladditem (" + response + ")");
    return;
  }
  // From here on a failure concerns playback only: finish() no longer marks the document dirty.
  // The busy mark goes now, not at the end, because the list is no longer being replaced while
  // initialise and start are pending.
  nodeHoldsPlaylist_ = true;
  releaseBusyMark();
  initializeOrStart();
}

void PlaylistTransfer::initializeOrStart() {
  const auto connection = connection_.lock();
  if (!connection) {
    finish(Outcome::LinkClosed, "Playlist transfer to " + endpoint_ + " ended: the node is gone");
    return;
  }
  // No status yet (a link that opened moments ago) counts as not
  // initialised: a start command would be refused by such a node.
  const std::string status = Value(connection->currentStatus())[kNodeStatusStatusKey].stringOr("");
  if (status == kNodeStatusNotInitialized || status.empty()) {
    queue("pbinitialize", kReceivedReplyToPlaybackInitializeSelector, &PlaylistTransfer::initializeAnswered);
    return;
  }
  start();
}

void PlaylistTransfer::initializeAnswered(const std::string& response) {
  if (response != kOKReply) {
    finish(Outcome::InitializeRefused, "Error while trying to initialize the node for playback (" + response + ")");
    return;
  }
  start();
}

// The connection is looked up anew, since it may have gone while "pbinitialize" was awaited.
void PlaylistTransfer::start() {
  const auto connection = connection_.lock();
  if (!connection) {
    finish(Outcome::LinkClosed, "Playlist transfer to " + endpoint_ + " ended: the node is gone");
    return;
  }
  const std::string startClip = request_.startClipUniqueID.value_or("");
  if (startClipBelongsToAnotherNode(request_.document.get(), startClip, connection->nodeUniqueID())) {
    finish(Outcome::SentWithoutStart);
    return;
  }
  queue(playbackStartCommandText(request_.cue, startClip, request_.startClipOffset),
        kReceivedReplyToPlaybackPlaySelector, &PlaylistTransfer::startAnswered);
}

void PlaylistTransfer::startAnswered(const std::string& response) {
  if (response != kOKReply) {
    // The node keeps its list after a refused start, so this is logged without the transfer alert
    // and without marking the document dirty.
    finish(Outcome::StartRefused, "Error in pbplay (" + response + ")");
    return;
  }
  finish(Outcome::Started);
}

// Safe to reach more than once: the first outcome stands and later calls return at once. The
// outcome is set before anything else, so a call that comes back in through the alert or the
// completion has no effect.
void PlaylistTransfer::finish(Outcome outcome, const std::string& logLine) {
  if (outcome_) return;
  outcome_ = outcome;
  linkClosedObserver_.reset();
  releaseBusyMark();
  if (!nodeHoldsPlaylist_) request_.document->setDirtyOnNode(request_.node, true);
  if (!logLine.empty()) systemLogWarning(logLine);
  if (outcome == Outcome::ItemsRefused || outcome == Outcome::CommandNotWritable) {
    showWarning(kPlaylistTransferErrorTitle,
                "The Node " + nodeName(connection_.lock()) +
                    " did not take the playlist, so playback was not started." +
                    (logLine.empty() ? std::string() : " (" + logLine + ")"));
  }
  // Comes last, so the completion sees the busy mark released and the dirty flag settled, and may
  // start another send itself. Moving it to a local first keeps it alive during the call, whatever
  // it does to this transfer.
  if (auto completion = std::move(completion_)) completion(outcome);
}

// Clears the mark only if this transfer set it and has not cleared it yet. finish() calls this
// again after addItemsAnswered() did; by then another transfer may have marked the same connection
// busy, and that mark must stay. A transfer from startOnly() never holds it.
void PlaylistTransfer::releaseBusyMark() {
  if (!holdsBusyMark_) return;
  holdsBusyMark_ = false;
  if (const auto connection = connection_.lock()) connection->setIsModifyingPlaylist(false);
}

// ---- The operator's entry ----

std::shared_ptr<PlaylistTransfer> sendAndStartPlaylistDocument(const ConnectionLookup& lookup,
                                                               const std::shared_ptr<VideoPlaylistDocument>& document,
                                                               const std::optional<std::string>& startClipUniqueID,
                                                               double startClipOffset, bool cue,
                                                               PlaylistTransfer::Completion completion) {
  if (!document) return nullptr;
  const std::optional<std::string> startClip = nonEmpty(startClipUniqueID);
  const std::optional<PlaylistNode> node = document->nodeForStartClip(startClip);
  if (!node) {
    systemLogWarning(kStartClipNotFoundLine);
    showWarning(kPlaylistTransferErrorTitle, "The clip to start is not in the playlist any more.");
    return nullptr;
  }
  const bool twoNodes = rollsOverTwoNodes(*document);
  const std::string nodeUniqueID = document->nodeUniqueID(*node).value_or("");
  // A document without an ID for the chosen node is not looked up at all and ends in the same
  // alert as a node that has no connection.
  const NodeConnectionPtr connection = nodeUniqueID.empty() || !lookup ? nullptr : lookup(nodeUniqueID);
  // The node's dirty flag stays set until its playlist is really sent.
  if (!connection) {
    showWarning(kNodeConnectionErrorTitle, kNodeNotFoundMessage);
    return nullptr;
  }
  PlaylistTransfer::Request request{document, startClip, startClipOffset, cue, *node};
  const bool dirty = *node == PlaylistNode::A ? document->dirtyOnNodeA() : document->dirtyOnNodeB();
  const std::string nodePlaylist = Value(connection->currentStatus())[kNodeStatusPlaylistUniqueIDKey].stringOr("");
  // Two-node documents never take this shortcut. Their node gets only a chained run of rows, yet
  // under the ID of the whole document: after a send of rows 1 to 3, a start at row 5 would find
  // the ID matching but the row absent.
  if (!twoNodes && !dirty && nodePlaylist == document->uniqueID()) {
    return PlaylistTransfer::startOnly(connection, std::move(request), std::move(completion));
  }
  if (connection->isModifyingPlaylist()) {
    if (!twoNodes) showWarning(kNodeBusyErrorTitle, kNodeBusyMessage);
    return nullptr;
  }
  // Taken after the last refusal, so a busy or absent node leaves the flag as it was, and before
  // the first command. finish() only ever sets the flag, so a change that marks the document dirty
  // during the transfer is not wiped out by its success.
  document->takeDirtyFlag(*node);
  return PlaylistTransfer::sendAndStart(connection, std::move(request), std::move(completion));
}

}  // namespace nodes
