// PlaylistWindowController: creation, node identity, controls, lock and
// redundant mode, and the view state. Tracking is in
// PlaylistWindowTracking.cpp, the transport in PlaylistWindowTransport.cpp.

#include "app/playlist/PlaylistWindowController.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/playlist/ElapsedFormatter.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "platform/notifications/NotificationCenter.h"

namespace app {
namespace {

using nodes::VideoPlaylistDocument;

// A missing ID, an empty one and the kNoNodeUniqueID marker all mean that no node is chosen.
// Callers turn them into one form, the empty string.
bool isUnsetNode(const std::optional<std::string>& id) {
  return !id || id->empty() || *id == nodes::kNoNodeUniqueID;
}

}  // namespace

// The formatter gets its format before buildState, which writes the counters through it. The first
// state is only stored; a view receives one when setView renders.
PlaylistWindowController::PlaylistWindowController(std::shared_ptr<VideoPlaylistDocument> document,
                                                   PlaylistNodeControl& nodeControl, platform::UserDefaults& defaults,
                                                   platform::Keychain& keychain)
    : document_(std::move(document)),
      nodeControl_(nodeControl),
      defaults_(defaults),
      selection_(document_, nodeControl, keychain, defaults),
      editor_(document_, nodeControl, *this) {
  timeCodeFormatter_.setFormat(nodes::kTimeFormatTimeCode);
  document_->setDelegate(this);
  observeDocumentModes();
  state_ = buildState();
}

// Each mode switch reaches the node and switches the modes it excludes.
void PlaylistWindowController::observeDocumentModes() {
  // The inner callback copies the member pointer, because it lives on in documentObservations_
  // after this helper is gone. It also captures this, which is why the destructor has to clear the
  // observations.
  const auto observe = [this](const char* key, void (PlaylistEditor::*changed)()) {
    documentObservations_.push_back(document_->observeKey(key, [this, changed](const auto&...) {
      Change change(*this);
      (editor_.*changed)();
    }));
  };
  observe("loop", &PlaylistEditor::loopValueChanged);
  observe("chain", &PlaylistEditor::chainValueChanged);
  observe("cueMode", &PlaylistEditor::cueValueChanged);
  observe("abRoll", &PlaylistEditor::abRollValueChanged);
  // The window's title carries the edited mark.
  documentObservations_.push_back(document_->observeKey("documentEdited", [this](const auto&...) { Change change(*this); }));
  // A/B roll leaves the chain, loop and cue buttons to the pair of nodes.
  documentObservations_.push_back(document_->observeKey("abRoll", [this](const auto&...) {
    // This is a second observer on "abRoll": the one above passes the switch to the editor, this
    // one sets just the settings buttons.
    Change change(*this);
    if (document_->abRoll()) {
      disableSettingsControls();
    } else {
      enableSettingsControls();
    }
  }));
}

// The answer waits and the document observers hold callbacks that capture this, so they are ended
// before the members go. The delegate is reset only while it is still this controller, so one that
// has since taken its place stays connected.
PlaylistWindowController::~PlaylistWindowController() {
  for (auto& wait : answerWaits_) wait->cancel();
  delayed_.cancelAll();
  documentObservations_.clear();
  if (document_->delegate() == this) document_->setDelegate(nullptr);
}

// Rendering at once gives a newly attached view a full state without waiting for the next change.
// Null detaches the view; render and windowFrame both test for it.
void PlaylistWindowController::setView(PlaylistView* view) {
  view_ = view;
  render();
}

// --- Loading ---

void PlaylistWindowController::windowDidLoad() {
  // The order matters. Defaults come first, so that the pop-ups and the playback status are worked
  // out from the chosen nodes and modes. The change count is cleared after that, so that filling
  // in defaults does not leave a new document marked as edited.
  Change change(*this);
  if (document_->needDefaultValues()) setDefaultValues();
  populateNodePopUpButton();
  updatePlaybackStatusAfterAwakeFromNib();
  document_->updateChangeCount(VideoPlaylistDocument::DocumentChange::Cleared);
  showThumbnailsPushed(defaults_.boolForKey(kShowThumbnailsDefaultsKey));
}

void PlaylistWindowController::documentWasReverted() {
  // Reloaded content gets its bubble directions and start times worked out again before the node
  // steps that windowDidLoad also runs. Unlike there, no defaults are applied and the change count
  // is not cleared.
  Change change(*this);
  document_->updateBubbleDirections();
  document_->updatePlaylistMovieAndStartTimes();
  populateNodePopUpButton();
  updatePlaybackStatusAfterAwakeFromNib();
}

void PlaylistWindowController::setUntitledName(std::string name) {
  Change change(*this);
  untitledName_ = std::move(name);
}

void PlaylistWindowController::setDefaultValues() {
  // A/B roll is set last, so that whatever reacts to it finds both node IDs in place; isABActive,
  // for one, needs node B as well as the mode.
  Change change(*this);
  document_->setChain(defaults_.boolForKey(kChainModeDefaultsKey));
  document_->setCueMode(defaults_.boolForKey(kCueModeDefaultsKey));
  document_->setLoop(defaults_.boolForKey(kLoopModeDefaultsKey));
  document_->setNodeAUniqueID(defaults_.stringForKey(nodes::kDefaultNodeAUniqueIDKey));
  document_->setNodeBUniqueID(defaults_.stringForKey(nodes::kDefaultNodeBUniqueIDKey));
  document_->setAbRoll(defaults_.boolForKey(kABRollDefaultsKey));
}

// --- Node identity and readings ---

std::string PlaylistWindowController::nodeAUniqueID() const {
  const auto id = document_->nodeAUniqueID();
  return isUnsetNode(id) ? std::string() : *id;
}

std::string PlaylistWindowController::nodeBUniqueID() const {
  // Dereferencing the ID relies on hasNodeB being true only when one is present.
  return document_->hasNodeB() ? *document_->nodeBUniqueID() : std::string();
}

bool PlaylistWindowController::isABActive() const { return document_->abRoll() && document_->hasNodeB(); }

bool PlaylistWindowController::isForThisWindow(std::string_view nodeUniqueID) const {
  // This test has to come first: an unset node A also reads as empty, so an empty ID would
  // otherwise match it. Node B counts only while A/B roll is on.
  if (nodeUniqueID.empty()) return false;
  if (nodeUniqueID == nodeAUniqueID()) return true;
  return document_->abRoll() && nodeUniqueID == nodeBUniqueID();
}

// A node can go on reporting the ID the playlist had before a Save As, so former IDs count as this
// playlist too. An empty report never matches.
bool PlaylistWindowController::reportsThisPlaylist(const platform::Dictionary& dictionary) const {
  const std::string id = platform::Value(dictionary)[nodes::kNodeStatusPlaylistUniqueIDKey].stringOr("");
  return !id.empty() && (id == document_->uniqueID() || formerPlaylistUniqueIDs_.contains(id));
}

// Without an ID or a status the reading keeps its defaults with known unset, so callers should
// check known before they take the other values as the node's own. The clip index is looked up
// through the Save As map, so a clip reported under a former ID still finds its row.
PlaylistWindowController::NodeReading PlaylistWindowController::readNode(const std::string& nodeUniqueID) const {
  NodeReading reading;
  reading.nodeUniqueID = nodeUniqueID;
  if (nodeUniqueID.empty()) return reading;
  const auto dictionary = nodeControl_.nodeControlStatus(nodeUniqueID);
  if (!dictionary) return reading;
  const platform::Value status(*dictionary);
  reading.known = true;
  reading.status = VideoPlaylistDocument::statusWithString(status[nodes::kNodeStatusStatusKey].stringOr(""));
  reading.reportsThisPlaylist = reportsThisPlaylist(*dictionary);
  reading.clipUniqueID = status[nodes::kNodeStatusClipPlaybackUniqueIDKey].stringOr("");
  reading.clipIndex = clipIndexWithUniqueID(reading.clipUniqueID);
  reading.position = status[nodes::kNodeStatusPositionKey].realOr(0.0);
  reading.isAuthenticated = status[nodes::kNodeStatusIsAuthenticatedKey].booleanOr(false);
  return reading;
}

std::int64_t PlaylistWindowController::clipIndexWithUniqueID(std::string_view playbackUniqueID) const {
  if (playbackUniqueID.empty()) return nodes::kNoClipIndex;
  return document_->clipIndexWithUniqueID(currentPlaybackUniqueID(playbackUniqueID));
}

// The result points either into the caller's argument or into the map, so use it before either one
// changes.
std::string_view PlaylistWindowController::currentPlaybackUniqueID(std::string_view playbackUniqueID) const {
  const auto found = currentPlaybackUniqueIDs_.find(playbackUniqueID);
  return found == currentPlaybackUniqueIDs_.end() ? playbackUniqueID : std::string_view(found->second);
}

// The reverse of currentPlaybackUniqueID: it finds the ID under which the node knows a row. The
// present ID wins if the node lists it, then a former ID the node lists, and failing both the
// present one. With A and B both mapped to C and a node that lists only B, the row with C gives B.
std::optional<std::string> PlaylistWindowController::playbackUniqueIDOfRowOnNode(
    std::int64_t row, const std::string& nodeUniqueID) const {
  const auto item = document_->clipAtIndex(row);
  const std::optional<std::string> id = item ? item->playbackUniqueID() : std::nullopt;
  // Before any Save As there is nothing to translate, so the node is not asked for its list.
  if (!id || currentPlaybackUniqueIDs_.empty()) return id;
  const std::string& current = *id;
  const auto known = nodeControl_.nodePlaylistPlaybackUniqueIDs(nodeUniqueID);
  if (std::find(known.begin(), known.end(), current) != known.end()) return current;
  for (const auto& [former, now] : currentPlaybackUniqueIDs_) {
    if (now == current && std::find(known.begin(), known.end(), former) != known.end()) return former;
  }
  return current;
}

std::vector<std::pair<std::string, std::string>> PlaylistWindowController::playlistsOfWindowNodes() const {
  std::vector<std::pair<std::string, std::string>> reports;
  std::vector<std::string> windowNodes{nodeAUniqueID()};
  if (isABActive()) windowNodes.push_back(nodeBUniqueID());
  for (const std::string& node : windowNodes) {
    const auto status = node.empty() ? std::nullopt : nodeControl_.nodeControlStatus(node);
    // Nodes without a status, or with no playlist to report, are left out, so each pair returned
    // has a non-empty playlist ID.
    if (!status) continue;
    std::string reported = platform::Value(*status)[nodes::kNodeStatusPlaylistUniqueIDKey].stringOr("");
    if (!reported.empty()) reports.emplace_back(node, std::move(reported));
  }
  return reports;
}

void PlaylistWindowController::documentWasSavedAs(const SavedAsIdentities& identities) {
  Change change(*this);
  // Chains of Save As end on the rows' present IDs.
  for (auto& [former, current] : currentPlaybackUniqueIDs_) {
    // If A became B in one Save As and B becomes C in the next, the old entry A to B is rewritten
    // as A to C here. The insertion below then adds B to C, so one lookup is enough however many
    // saves there were.
    if (const auto renewed = identities.playbackUniqueIDs.find(current); renewed != identities.playbackUniqueIDs.end())
      current = renewed->second;
  }
  for (const auto& entry : identities.playbackUniqueIDs) currentPlaybackUniqueIDs_.insert(entry);
  // This has to happen before the loop below, which renames a node's playlist only if the reported
  // ID is in this set.
  if (!identities.formerPlaylistUniqueID.empty()) formerPlaylistUniqueIDs_.insert(identities.formerPlaylistUniqueID);

  for (const auto& [node, reported] : playlistsOfWindowNodes()) {
    // A node that already has the new ID needs nothing, and one that reports some unrelated
    // playlist must not be renamed.
    if (reported == document_->uniqueID() || !formerPlaylistUniqueIDs_.contains(reported)) continue;
    nodeControl_.nodeControlPlaylistSetUniqueID(node, document_->uniqueID());
    if (node == nodeAUniqueID()) {
      document_->setDirtyOnNodeA(true);
    } else {
      document_->setDirtyOnNodeB(true);
    }
  }
  // Only the clips the nodes last reported stay locked.
  unlockAllItems();
  // If no locked clips have been recorded yet, all rows stay unlocked.
  if (lastLockedClips_) {
    for (const auto& id : *lastLockedClips_) setItemLocked(id, true);
  }
}

// A row that does not exist, or has no A/B position, belongs to node A. The result is empty when
// the owning node is not chosen, so callers have to test for that.
std::string PlaylistWindowController::ownerNodeOfRow(std::int64_t row) const {
  const auto item = document_->clipAtIndex(row);
  if (item && item->abRollClipPosition() == nodes::ABRollClipPosition::NodeB) return nodeBUniqueID();
  return nodeAUniqueID();
}

// --- Table ---

std::shared_ptr<nodes::PlaylistItem> PlaylistWindowController::itemAtRow(std::size_t row) const {
  return document_->clipAtIndex(static_cast<std::int64_t>(row));
}

bool PlaylistWindowController::rowNodeOffersOverlayLogo(std::size_t row) const {
  const std::string node = ownerNodeOfRow(static_cast<std::int64_t>(row));
  return !node.empty() && nodeControl_.nodeOffersClipAttribute(node, "Overlay Logo");
}

void PlaylistWindowController::tableSelectionDidChange(const std::set<std::size_t>& selectedRows) {
  // The inspector is told to save while the old selection is still in place; after the switch, its
  // pending edits would meet the newly selected clips. Rows past the end are dropped first, and a
  // selection that comes out unchanged posts nothing.
  Change change(*this);
  std::set<std::size_t> indexes;
  for (const std::size_t row : selectedRows) {
    if (row < document_->clipCount()) indexes.insert(row);
  }
  if (indexes == document_->selectedClipIndexes()) return;
  postToClipInspector(kInvoqueInspectorSaveActionsForClipNotification);
  document_->setSelectedClipIndexes(std::move(indexes));
  updateClipInspectorContents();
}

void PlaylistWindowController::windowDidBecomeKey() {
  platform::NotificationCenter::defaultCenter().post(
      platform::Notification{kPlaylistWindowDidBecomeKeyNotification, this, document_, {}});
}

void PlaylistWindowController::updateClipInspectorContents() {
  postToClipInspector(kPlaylistSelectionChangedNotification);
}

void PlaylistWindowController::postToClipInspector(const char* name) {
  // Only the current document's window may speak to the inspector. If no check has been installed,
  // the notification is posted anyway.
  if (isCurrentDocument_ && !isCurrentDocument_()) return;
  platform::NotificationCenter::defaultCenter().post(platform::Notification{name, this, document_, {}});
}

std::optional<std::int64_t> PlaylistWindowController::selectedRow() const {
  // With several rows selected, the lowest one is returned. The bound is tested as well, since a
  // stored selection could reach past the end of the playlist.
  const auto selected = document_->selectedClipIndexes();
  if (selected.empty() || *selected.begin() >= document_->clipCount()) return std::nullopt;
  return static_cast<std::int64_t>(*selected.begin());
}

// --- Controls ---

void PlaylistWindowController::setIsRunning(bool running) {
  Change change(*this);
  isRunning_ = running;
}

bool PlaylistWindowController::isPaused() const {
  const auto item = document_->clipAtIndex(currentOnAirClipIndex_);
  // Having no clip on air counts as not paused.
  return item && item->playbackStatus() == nodes::kPlaybackStatusPaused;
}

// An unlocked node can be locked, a locked one unlocked (never the other way
// round, which would leave no way to lock a node from the window).
void PlaylistWindowController::enablePlaybackControls() {
  padLockEnabled_ = true;
  padUnlockEnabled_ = false;
  transportEnabled_ = true;
}

void PlaylistWindowController::disablePlaybackControls() {
  padLockEnabled_ = false;
  padUnlockEnabled_ = true;
  transportEnabled_ = false;
}

void PlaylistWindowController::enableSettingsControls() { settingsEnabled_ = true; }
void PlaylistWindowController::disableSettingsControls() { settingsEnabled_ = false; }

void PlaylistWindowController::updateUIPlaybackControlStatus() {
  Change change(*this);
  const NodeReading a = readNodeA();
  const NodeReading b = readNodeB();
  const bool mine = a.reportsThisPlaylist;
  selection_.refreshEnabledAndImages();
  if (document_->nodeAName().value_or("") == kLookingForNodesName) {
    padLockEnabled_ = false;
    padUnlockEnabled_ = false;
    transportEnabled_ = false;
  }
  // An A/B pair acts as one: a single unauthenticated node disables the transport for both and
  // drops the undo history. The early return leaves the settings buttons as the "abRoll" observer
  // set them.
  if (isABActive()) {
    if (a.isAuthenticated && b.isAuthenticated) {
      enablePlaybackControls();
    } else {
      disablePlaybackControls();
      document_->undoManager().removeAllActions();
    }
    return;
  }
  if (a.isAuthenticated) {
    enablePlaybackControls();
    // The settings buttons follow the lock only when the node reports this playlist. With A/B roll
    // on they stay off, even if no node B is chosen yet.
    if (mine && !document_->abRoll()) enableSettingsControls();
  } else {
    disablePlaybackControls();
    // A locked node that runs some other playlist leaves this document's undo history alone.
    if (mine) {
      disableSettingsControls();
      document_->undoManager().removeAllActions();
    }
  }
}

void PlaylistWindowController::authenticationDidChange() { updateUIPlaybackControlStatus(); }

// A node that has just answered can give the thumbnails asked for in vain
// while it was not there (a playlist reopened at start-up).
void PlaylistWindowController::nodeListDidChange() {
  populateNodePopUpButton();
  editor_.requestAllMissingThumbnails();
}

// --- Lock, unlock and redundant mode ---

void PlaylistWindowController::padLockButtonPushed() {
  const std::string a = nodeAUniqueID();
  // Node B is locked along with node A only while A/B roll is on and node B is chosen.
  if (!a.empty()) nodeControl_.nodeLock(a);
  if (document_->abRoll() && document_->hasNodeB()) nodeControl_.nodeLock(nodeBUniqueID());
}

void PlaylistWindowController::keepAnswerWait(std::shared_ptr<NodeAnswerWait> wait) {
  // Finished waits are cleared out here, when the next one is added. The new wait may itself be
  // finished already, if the node answered during the request, and is then not kept. Those that
  // are kept can be cancelled by the destructor.
  std::erase_if(answerWaits_, [](const auto& w) { return w->isFinished(); });
  if (!wait->isFinished()) answerWaits_.push_back(std::move(wait));
}

void PlaylistWindowController::enableSlaveMode() {
  const std::string a = nodeAUniqueID();
  if (a.empty()) return;
  // The wait is created before the request goes out, because the request needs its answer handler.
  // It expects one reply, at index 0.
  auto wait = NodeAnswerWait::start(
      1, [this](const NodeAnswerWait::Replies& replies) { checkIfSlaveModeOnSucceeded(replies); });
  nodeControl_.nodeControlSetSlaveMode(true, a, wait->answerHandler(0));
  keepAnswerWait(std::move(wait));
}

void PlaylistWindowController::disableSlaveMode() {
  const std::string a = nodeAUniqueID();
  if (a.empty()) return;
  auto wait = NodeAnswerWait::start(1, [this](const NodeAnswerWait::Replies&) { checkIfSlaveModeOffSucceeded(); });
  nodeControl_.nodeControlSetSlaveMode(false, a, wait->answerHandler(0));
  keepAnswerWait(std::move(wait));
}

void PlaylistWindowController::checkIfSlaveModeOnSucceeded(const NodeAnswerWait::Replies& replies) {
  // Either proof is enough: an OK reply, or the node itself showing that it is in the mode. So a
  // missing or different reply still counts as success if the switch took effect. Success goes on
  // to lock the node.
  const bool accepted = !replies.empty() && replies.front() == std::string(kNodeReplyOK);
  if (accepted || nodeControl_.isNodeInSlaveMode(nodeAUniqueID())) {
    padLockButtonPushed();
    return;
  }
  const std::string message = "We could not enable the redundant mode on " + document_->nodeAName().value_or("") +
                              ". Check your settings and that the Main Node is running...";
  if (foundation::CVNAlertUtilities::runCriticalAlertPanelWithTitle("Error", message, {"Try Again", "Cancel"}) ==
      foundation::kAlertFirstButtonReturn) {
    // Trying again starts a whole new request with its own wait, so the question returns after
    // each failure until the operator cancels or the node accepts.
    enableSlaveMode();
  }
}

bool PlaylistWindowController::contextualMenuForButton() const {
  const std::string a = nodeAUniqueID();
  // The menu is offered only for a chosen node that is unlocked and not yet in redundant mode.
  return !a.empty() && nodeControl_.isNodeUnlocked(a) && !nodeControl_.isNodeInSlaveMode(a);
}

// Nothing follows from the answer; the lock images read the node's state.
void PlaylistWindowController::checkIfSlaveModeOffSucceeded() { (void)nodeControl_.isNodeInSlaveMode(nodeAUniqueID()); }

// --- Document delegate and view ---

void PlaylistWindowController::updateTableView() {
  // The guard is the whole body: creating and releasing it is what makes the table update.
  Change change(*this);
}

std::optional<nodes::WindowFrame> PlaylistWindowController::windowFrame() const {
  return view_ ? view_->windowFrame() : std::nullopt;
}

double PlaylistWindowController::autoCueDelaySeconds() const {
  const platform::Value value = defaults_.objectForKey(kAutoCueDelayDefaultsKey);
  // The key is tested for presence first, so that a stored delay of 0 is kept and not replaced by
  // the registered default.
  return value.isNone() ? kRegisteredAutoCueDelaySeconds : defaults_.doubleForKey(kAutoCueDelayDefaultsKey);
}

void PlaylistWindowController::render() {
  // The request to centre a row goes into this state and is then cleared, so the next render does
  // not scroll again. Clearing it before showState also covers a view that causes another render
  // while it draws. With no view attached, the request is used up all the same.
  state_ = buildState();
  rowToCentre_.reset();
  if (view_) view_->showState(state_);
}

PlaylistViewState PlaylistWindowController::buildState() const {
  PlaylistViewState state;
  // Only the last extension is cut off: a file named "Show.v2.xyz" is titled "Show.v2".
  state.title = document_->fileURL() ? document_->fileURL()->stem().string() : untitledName_;
  state.edited = document_->isDocumentEdited();
  for (const auto& item : document_->playlist()) {
    const auto fields = item->fields();
    PlaylistRowState row;
    row.name = fields.displayName;
    row.startTime = fields.relativeStartTimeAsString.value_or("");
    row.duration = item->durationToDisplay();
    row.status = fields.playbackStatus;
    row.owner = fields.abRollClipPosition == nodes::ABRollClipPosition::NodeB ? RowOwner::NodeB : RowOwner::NodeA;
    row.abRollMarked = fields.abRollClipPosition != nodes::ABRollClipPosition::None;
    row.online = fields.online;
    row.locked = fields.locked;
    row.thumbnail = fields.thumbnail;
    state.rows.push_back(std::move(row));
  }
  state.onAirRow = currentOnAirClipIndex_;
  state.rowToCentre = rowToCentre_;

  state.transportEnabled = transportEnabled_;
  state.padLockEnabled = padLockEnabled_;
  state.padUnlockEnabled = padUnlockEnabled_;
  state.settingsEnabled = settingsEnabled_;
  // The nodes cannot be switched while the playlist is running.
  state.nodeSelectorsEnabled = !isRunning_;
  state.chainOn = document_->chain();
  state.loopOn = document_->loop();
  state.cueModeOn = document_->cueMode();
  state.abRollOn = document_->abRoll();
  state.nodeAName = document_->nodeAName().value_or("");
  if (document_->abRoll()) state.nodeBName = document_->nodeBName().value_or("");

  const auto text = [this](double seconds) { return timeCodeFormatter_.stringForObjectValue(seconds); };
  const auto big = [](double seconds) {
    CounterText counter{ElapsedFormatter::stringForObjectValue(seconds), 0};
    // The dimmed count is taken from the finished text, so the two always match. Both big counters
    // show playlist times, not those of the current clip.
    counter.dimmedCharacters = ElapsedFormatter::dimmedLeadingCharacterCount(counter.text);
    return counter;
  };
  state.itemElapsed = text(counters_.itemElapsed);
  state.itemRemaining = text(counters_.itemRemaining);
  state.itemTotal = text(counters_.itemTotal);
  state.playlistElapsed = text(counters_.playlistElapsed);
  state.playlistRemaining = text(counters_.playlistRemaining);
  // The total comes straight from the document rather than from the counters, so it follows edits
  // to the playlist even when nothing is playing.
  state.playlistTotal = text(document_->playlistDurationInSeconds());
  state.bigElapsed = big(counters_.playlistElapsed);
  state.bigRemaining = big(counters_.playlistRemaining);
  state.itemProgress = counters_.itemProgress;
  state.playlistProgress = counters_.playlistProgress;
  state.passwordPanel = passwordPanel_;
  state.showThumbnails = showThumbnails_;
  state.nodeMenus = selection_.menus();
  const bool abRoll = document_->abRoll();
  // Node A's title changes only when A/B roll is on and the node can be reached, while node B's
  // depends on the mode alone.
  state.nodeAPopUpFieldTitle = abRoll && isNodeReachable(nodeAUniqueID()) ? "Node A" : "Selected Node";
  state.nodeBPopUpFieldTitle = abRoll ? "Node B" : "";
  state.clipCountText = editor_.clipCountText();
  return state;
}

}  // namespace app
