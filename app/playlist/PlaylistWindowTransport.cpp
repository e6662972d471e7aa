// PlaylistWindowController: the transport (play, pause, stop, cue, skips,
// double click), the A/B roll rules and auto-cue.

#include "app/playlist/PlaylistWindowController.h"

#include "app/playlist/AuthenticationAlert.h"
#include "foundation/alerts/CVNAlertUtilities.h"

namespace app {

// --- Helpers ---

std::int64_t PlaylistWindowController::startRow() const { return selectedRow().value_or(0); }

// Gives nullopt for a row outside the document, which sendDocumentFromRow takes as nothing to
// send.
std::optional<std::string> PlaylistWindowController::playbackUniqueIDOfRow(std::int64_t row) const {
  const auto item = document_->clipAtIndex(row);
  if (!item) return std::nullopt;
  return item->playbackUniqueID();
}

// Play asks for both nodes to be unlocked as soon as the document has A/B roll and names a node B;
// the other gates ask for that only while isABActive() holds. The result is false even when the
// operator chooses to authenticate, so the caller drops its action and the button has to be pushed
// again after unlocking.
bool PlaylistWindowController::passesAuthenticationGate(Gate gate) {
  const bool bothNodes = gate == Gate::Play ? document_->abRoll() && !document_->nodeBName().value_or("").empty()
                                            : isABActive();
  const bool unlocked = bothNodes ? nodeControl_.isNodeUnlocked(nodeAUniqueID()) &&
                                        nodeControl_.isNodeUnlocked(nodeBUniqueID())
                                  : nodeControl_.isNodeUnlocked(nodeAUniqueID());
  if (unlocked) return true;
  if (operatorChoosesToAuthenticate()) tryUnlockingNodes();
  return false;
}

// A clipUniqueID of nullopt names no clip; playButtonPushed passes it to go on with what a paused
// or cued node already holds.
void PlaylistWindowController::playlistPlaybackPlay(const std::string& nodeUniqueID,
                                                    const std::optional<std::string>& clipUniqueID) {
  awaitStart();
  nodeControl_.nodeControlPlaybackPlayUniqueIDToStart(nodeUniqueID, clipUniqueID, 0);
}

// A start reaches the node after the commands queued before it (a whole
// playlist, an initialisation): the reports in between still say stopped,
// and taken as the end of the run they made the window send a stop that
// ended the start.
void PlaylistWindowController::awaitStart() {
  startAwaitedSince_ = platform::Clock::current().now();
  // Each new start replaces the callback of the one before, so the on-air row is updated a full
  // wait after the latest start.
  startWait_.cancelAll();
  startWait_.perform(kStartReportWait, [this] { updateCurrentOnAirClipIndex(); });
}

// Turns false by itself once kStartReportWait has passed, even if no report ever came;
// stopButtonPushed ends it sooner by resetting the time.
bool PlaylistWindowController::awaitsStart() const {
  return startAwaitedSince_ && platform::Clock::current().now() - *startAwaitedSince_ < kStartReportWait;
}

void PlaylistWindowController::sendDocumentFromRow(std::int64_t row, bool cue) {
  const auto clip = playbackUniqueIDOfRow(row);
  if (!clip) return;
  sendAndStartDocument(clip, cue);
}

// A node that reports this playlist but holds other rows (an A/B block, the
// rows before a Save As, another window's edits) would start its own copy:
// the document's rows go to it in full instead.
void PlaylistWindowController::sendAndStartDocument(const std::optional<std::string>& clip, bool cue) {
  if (!document_->abRoll()) {
    // The dirty mark has to be set before the send below, or the node would be treated as already
    // holding the document's rows. With A/B roll this comparison is skipped.
    const NodeReading a = readNodeA();
    if (a.reportsThisPlaylist && !nodePlaylistMatchesRows(a.nodeUniqueID)) document_->setDirtyOnNodeA(true);
  }
  // The wait begins for a cue as well as for a start.
  awaitStart();
  nodeControl_.nodeControlSendAndStartPlaylistDocument(document_, clip, 0.0, cue);
}

// After Play, Cue or a double click with A/B roll: the other node gets its
// next row, at once, or once the clip it plays has had time to start.
void PlaylistWindowController::followUp(const std::string& nodeUniqueID, std::int32_t status) {
  // The status is the one read before the caller sent its commands. A cued node already has its
  // next row and is left alone; a stopped or paused one is cued at once.
  if (status == nodes::kPlaybackStatusCued) return;
  if (status == nodes::kPlaybackStatusPlaying) {
    scheduleAutoCue(nodeUniqueID);
    return;
  }
  autoCueNode(nodeUniqueID);
}

// --- Play ---

void PlaylistWindowController::playButtonPushed() {
  Change change(*this);
  // Both nodes are read before any command goes out, so every choice below rests on the state at
  // the moment of the push.
  const NodeReading a = readNodeA();
  const NodeReading b = readNodeB();
  if (document_->clipCount() == 0) return;
  if (!passesAuthenticationGate(Gate::Play)) return;

  const bool ab = isABActive();
  // Resuming a paused node comes before everything else, cue mode included; node A is asked first,
  // then node B if A/B roll is active.
  if (a.status == nodes::kPlaybackStatusPaused && a.reportsThisPlaylist) {
    playlistPlaybackPlay(a.nodeUniqueID, std::nullopt);
    return;
  }
  if (ab && b.status == nodes::kPlaybackStatusPaused && b.reportsThisPlaylist) {
    playlistPlaybackPlay(b.nodeUniqueID, std::nullopt);
    return;
  }

  if (!ab) {
    if (a.status == nodes::kPlaybackStatusCued && a.reportsThisPlaylist) {
      playlistPlaybackPlay(a.nodeUniqueID, std::nullopt);
      return;
    }
    if (document_->cueMode()) {
      // In cue mode the row is the one node A plays or has paused, else the one after a held last
      // frame, else the selection, else row 0. With a frame held on row 4 and row 5 next, k is 5;
      // if nothing follows, k stays negative and the selection decides.
      std::int64_t k = -1;
      if (nodes::isPlayingOrPaused(a.status) && a.clipIndex >= 0) {
        k = a.clipIndex;
      } else if (const auto hold = document_->holdLastFrameClipIndexForNodeUniqueID(a.nodeUniqueID); hold >= 0) {
        k = document_->nextClipIndexAfterIndex(hold, a.nodeUniqueID);
      }
      if (k < 0) k = selectedRow().value_or(0);
      // The row on air is not cued over itself: with row 3 playing and recorded as on air, the
      // push does nothing.
      if (k == currentOnAirClipIndex_) return;
      cueClipAtIndex(k);
      setIsRunning(true);
      return;
    }
    const auto item = document_->clipAtIndex(startRow());
    if (!item || !item->online()) return;
    sendAndStartDocument(item->playbackUniqueID(), false);
    setIsRunning(true);
    return;
  }

  // A/B roll: start whichever node waits cued, the one whose row comes first.
  const bool cuedA = a.status == nodes::kPlaybackStatusCued;
  const bool cuedB = b.status == nodes::kPlaybackStatusCued;
  std::optional<bool> aFirst;
  if (cuedA && cuedB) {
    // On equal rows node A goes first. With A cued on row 6 and B on row 5, B starts and A is the
    // one followed up.
    aFirst = a.clipIndex <= b.clipIndex;
  } else if (cuedA) {
    aFirst = true;
  } else if (cuedB) {
    aFirst = false;
  }
  if (aFirst) {
    const NodeReading& first = *aFirst ? a : b;
    const NodeReading& other = *aFirst ? b : a;
    playlistPlaybackPlay(first.nodeUniqueID, std::nullopt);
    // Without auto-cue, a run in progress starts only the waiting node. When nothing runs yet, the
    // other node is still prepared, so the run begins with both loaded.
    if (!defaults_.boolForKey(kAutoCueDefaultsKey) && isRunning_) return;
    followUp(other.nodeUniqueID, other.status);
    return;
  }

  // A node counts as busy while it plays or pauses this playlist, and also when it has stopped
  // during a run but still names a clip.
  const auto busy = [this](const NodeReading& node) {
    return (nodes::isPlayingOrPaused(node.status) && node.reportsThisPlaylist) ||
           (!node.clipUniqueID.empty() && node.status == nodes::kPlaybackStatusStopped && isRunning_);
  };
  const bool busyA = busy(a);
  const bool busyB = busy(b);
  if (busyA && busyB) {
    // The node on the earlier row gets its next clip: with A on row 7 and B on row 6, B is cued.
    // Equal rows pick B.
    autoCueNode(a.clipIndex >= b.clipIndex ? b.nodeUniqueID : a.nodeUniqueID);
    return;
  }
  if (busyA || busyB) return;
  // While running there is no start row to take from the table; the
  // selection (or row 0) is the sensible place to start again.
  const std::int64_t r = startRow();
  if (!document_->clipAtIndex(r)) return;
  sendDocumentFromRow(r, false);
  setIsRunning(true);
  // The node that owns the start row has just been given it, so the follow-up goes to the other
  // one.
  if (ownerNodeOfRow(r) == b.nodeUniqueID) {
    followUp(a.nodeUniqueID, a.status);
  } else {
    followUp(b.nodeUniqueID, b.status);
  }
}

// --- Pause and Stop ---

// With A/B roll the node that plays leads, whichever of the two it is.
void PlaylistWindowController::pauseButtonPushed() {
  Change change(*this);
  if (isABActive()) {
    // With A/B roll and no node known to be playing, there is nothing to pause.
    if (!currentlyPlayingNodeUniqueID_) return;
    const NodeReading playing = readNode(*currentlyPlayingNodeUniqueID_);
    if (playing.reportsThisPlaylist) nodeControl_.nodeControlPlaybackPause(playing.nodeUniqueID);
    return;
  }
  const NodeReading a = readNodeA();
  if (a.reportsThisPlaylist) nodeControl_.nodeControlPlaybackPause(a.nodeUniqueID);
}

// Every node of the pair that has this playlist stops, node B included when
// node A has already moved on.
void PlaylistWindowController::stopButtonPushed() {
  Change change(*this);
  // Pending work is dropped before the nodes are told to stop, so that it cannot act after the
  // stop. Resetting the awaited time makes awaitsStart() false at once.
  delayed_.cancelAll();
  startWait_.cancelAll();
  startAwaitedSince_.reset();
  const NodeReading a = readNodeA();
  bool stopped = false;
  if (isABActive()) {
    const NodeReading b = readNodeB();
    if (a.reportsThisPlaylist) nodeControl_.nodeControlPlaybackStop(a.nodeUniqueID);
    if (b.reportsThisPlaylist) nodeControl_.nodeControlPlaybackStop(b.nodeUniqueID);
    stopped = a.reportsThisPlaylist || b.reportsThisPlaylist;
    if (stopped) {
      // A row index of -1 stands for no row; both nodes are cleared even if only one of them
      // reported this playlist.
      nodeAClipIndex_ = -1;
      nodeBClipIndex_ = -1;
      currentlyPlayingNodeUniqueID_.reset();
    }
  } else if (a.reportsThisPlaylist) {
    nodeControl_.nodeControlPlaybackStop(a.nodeUniqueID);
    stopped = true;
  }
  if (stopped) {
    setIsRunning(false);
    resetCounters();
  }
  // Done even when no node reported this playlist. The A/B skips find their row by these statuses,
  // so one left over would give them a row to act on.
  for (const auto& item : document_->playlist()) item->setPlaybackStatus(nodes::kPlaybackStatusStopped);
}

// --- Cue and double click ---

void PlaylistWindowController::cueButtonPushed() {
  Change change(*this);
  const NodeReading a = readNodeA();
  const NodeReading b = readNodeB();
  const std::int64_t r = startRow();
  if (!passesAuthenticationGate(Gate::Cue)) return;
  currentOnAirClipIndex_ = -1;
  cueClipAtIndex(r);
  if (!isABActive()) return;
  if (!defaults_.boolForKey(kAutoCueDefaultsKey) && isRunning_) return;
  if (ownerNodeOfRow(r) == b.nodeUniqueID) {
    followUp(a.nodeUniqueID, a.status);
  } else {
    followUp(b.nodeUniqueID, b.status);
  }
}

// With A/B roll active the row is cued whether or not the document is in cue mode; cue mode
// decides between cueing and playing only without it.
void PlaylistWindowController::doubleClick(std::int64_t row) {
  Change change(*this);
  if (!document_->clipAtIndex(row)) return;
  if (!passesAuthenticationGate(Gate::DoubleClick)) return;
  if (isABActive()) {
    // Read before the cue below, because followUp needs the other node's status from before the
    // document was sent.
    const NodeReading a = readNodeA();
    const NodeReading b = readNodeB();
    cueClipAtIndex(row);
    if (!defaults_.boolForKey(kAutoCueDefaultsKey) && isRunning_) return;
    if (ownerNodeOfRow(row) == b.nodeUniqueID) {
      followUp(a.nodeUniqueID, a.status);
    } else {
      followUp(b.nodeUniqueID, b.status);
    }
    return;
  }
  if (document_->cueMode()) {
    cueClipAtIndex(row);
  } else {
    playClipAtIndex(row);
  }
}

// --- Skips ---

void PlaylistWindowController::skipToPreviousButtonPushed() {
  Change change(*this);
  const NodeReading a = readNodeA();
  if (document_->clipCount() == 0) return;
  delayed_.cancelAll();
  currentOnAirClipIndex_ = -1;
  if (isABActive()) {
    skipToPreviousWithABRoll();
  } else {
    skipToPreviousOnNodeA(a);
  }
}

// Goes back to the start of the chained block that holds the current row, not simply one row up.
// With row 4 playing and rows 2 and 3 set to Chain, c moves from 4 to 3 to 2, and row 2 is cued.
void PlaylistWindowController::skipToPreviousWithABRoll() {
  const auto rows = document_->playlist();
  const auto count = static_cast<std::int64_t>(rows.size());
  std::int64_t c = -1;
  for (std::int64_t i = 0; i < count; ++i) {
    // There is no break here: the last matching row wins, which matters when both nodes have rows
    // on air.
    const auto s = rows[static_cast<std::size_t>(i)]->playbackStatus();
    if (nodes::isPlayingOrPaused(s) || s == nodes::kPlaybackStatusEndedOrWaiting) c = i;
  }
  if (c < 0) {
    // Nothing on air: go back from the first cued row to the nearest online row.
    for (std::int64_t i = 0; i < count && c < 0; ++i) {
      // If no online row comes before this cued row, the search goes on from the next cued one.
      if (rows[static_cast<std::size_t>(i)]->playbackStatus() != nodes::kPlaybackStatusCued) continue;
      for (std::int64_t j = i - 1; j >= 0; --j) {
        if (rows[static_cast<std::size_t>(j)]->online()) {
          c = j;
          break;
        }
      }
    }
    if (c < 0) return;
  }
  while (c > 0 && rows[static_cast<std::size_t>(c - 1)]->clipEndBehaviour() == nodes::ClipEndBehaviour::Chain) --c;
  cueClipAtIndex(c);
}

// A node that reports this playlist without a clip of it has nothing to step
// back from: nothing happens.
void PlaylistWindowController::skipToPreviousOnNodeA(const NodeReading& a) {
  if (!a.reportsThisPlaylist || !nodes::isPlayingPausedOrCued(a.status) || a.clipIndex < 0) return;
  nodeControl_.setPlaylistDocument(a.nodeUniqueID, document_);
  std::int64_t target = a.clipIndex;
  // Past the threshold the current clip is taken again from its start; at or before it the row
  // before is the target. In cue mode a playing or paused clip is always taken from its start, and
  // only a cued one steps back.
  if (a.position <= kRestartClipThresholdSeconds &&
      !(document_->cueMode() && a.status != nodes::kPlaybackStatusCued)) {
    target = document_->previousClipIndexBeforeIndex(a.clipIndex, a.nodeUniqueID);
    if (target < 0) {
      // With loop on, stepping back from the first row leads to the last: in a list of 5 clips the
      // target is row 4. Without loop the skip ends here.
      if (!document_->loop()) return;
      target = static_cast<std::int64_t>(document_->clipCount()) - 1;
    }
  }
  const auto clip = playbackUniqueIDOfRowOnNode(target, a.nodeUniqueID);
  if (!clip) return;
  // A playing node goes on playing at the target; a paused or cued one is left cued there.
  if (a.status == nodes::kPlaybackStatusPlaying) {
    playlistPlaybackPlay(a.nodeUniqueID, clip);
  } else {
    nodeControl_.nodeControlPlaybackCue(a.nodeUniqueID, *clip, 0);
  }
}

void PlaylistWindowController::skipToNextButtonPushed() {
  Change change(*this);
  const NodeReading a = readNodeA();
  if (document_->clipCount() == 0) return;
  delayed_.cancelAll();
  if (isABActive()) {
    const auto rows = document_->playlist();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Only the first row that is not stopped is skipped, and only its owner gets a new cue; the
      // other node keeps what it has.
      if (rows[i]->playbackStatus() == nodes::kPlaybackStatusStopped) continue;
      rows[i]->setPlaybackStatus(nodes::kPlaybackStatusEndedOrWaiting);
      const std::string owner = ownerNodeOfRow(static_cast<std::int64_t>(i));
      nodeControl_.setPlaylistDocument(owner, document_);
      // The cue must be forced: autoCueNode leaves a cued node as it is, whereas here the node has
      // to move on to the row after.
      forceCueNode(owner);
      return;
    }
    return;
  }
  skipToNextOnNodeA(a);
}

void PlaylistWindowController::skipToNextOnNodeA(const NodeReading& a) {
  if (!a.reportsThisPlaylist || !nodes::isPlayingPausedOrCued(a.status) || a.clipIndex < 0) return;
  const auto current = document_->clipAtIndex(a.clipIndex);
  const bool chained = current->clipEndBehaviour() == nodes::ClipEndBehaviour::Chain;
  std::int64_t next = document_->nextClipIndexAfterIndex(a.clipIndex, a.nodeUniqueID);
  // Past the end, loop goes back to row 0: after row 4 of 5 clips, next becomes 0. Without loop
  // the node keeps its clip.
  if (next < 0 || next >= static_cast<std::int64_t>(document_->clipCount())) {
    if (!document_->loop()) return;
    next = 0;
  }
  const auto clip = playbackUniqueIDOfRowOnNode(next, a.nodeUniqueID);
  if (!clip) return;
  nodeControl_.setPlaylistDocument(a.nodeUniqueID, document_);
  // A paused or cued node is normally cued on the next row, but if its current clip is set to
  // Chain the next one is played instead.
  const bool cueIt = (a.status == nodes::kPlaybackStatusPaused || a.status == nodes::kPlaybackStatusCued) && !chained;
  if (cueIt) {
    nodeControl_.nodeControlPlaybackCue(a.nodeUniqueID, *clip, 0);
  } else {
    playlistPlaybackPlay(a.nodeUniqueID, clip);
  }
}

// --- Rows and auto-cue ---

void PlaylistWindowController::playClipAtIndex(std::int64_t index) {
  // Nothing is sent unless the row exists and the node that owns it is connected; the caller is
  // not told.
  if (!document_->clipAtIndex(index) || !nodeControl_.hasNodeConnection(ownerNodeOfRow(index))) return;
  sendDocumentFromRow(index, false);
}

void PlaylistWindowController::cueClipAtIndex(std::int64_t index) {
  if (!document_->clipAtIndex(index) || !nodeControl_.hasNodeConnection(ownerNodeOfRow(index))) return;
  sendDocumentFromRow(index, true);
}

void PlaylistWindowController::autoCueNode(const std::string& nodeUniqueID) { cueNextClip(nodeUniqueID, false); }

void PlaylistWindowController::forceCueNode(const std::string& nodeUniqueID) { cueNextClip(nodeUniqueID, true); }

// Cues, on the node, the row after the one it plays, holds or (forced) has
// cued; from the selection when it has none.
void PlaylistWindowController::cueNextClip(const std::string& nodeUniqueID, bool force) {
  Change change(*this);
  if (nodeUniqueID.empty() || !nodeControl_.hasNodeConnection(nodeUniqueID)) return;
  const NodeReading node = readNode(nodeUniqueID);
  if (!force && node.status == nodes::kPlaybackStatusCued) return;
  // Without force a cued node has already left at the check above. With force its cued row counts
  // as current, so a node cued on row 5 moves on to the clip after 5.
  const bool fromCurrentClip = force ? nodes::isPlayingPausedOrCued(node.status) : nodes::isPlayingOrPaused(node.status);
  std::int64_t k = -1;
  if (fromCurrentClip) {
    k = node.clipIndex;
  } else {
    // A stopped node may still hold a last frame; that row comes before the selection. With
    // nothing held and row 2 selected, the search starts after row 2, and without a selection k is
    // -1.
    k = document_->holdLastFrameClipIndexForNodeUniqueID(nodeUniqueID);
    if (k < 0) k = selectedRow().value_or(-1);
  }
  const auto next = document_->nextClipAfterIndex(k, nodeUniqueID);
  if (!next) return;
  sendAndStartDocument(next->playbackUniqueID(), true);
}

// --- Master node and external switchers ---

std::string PlaylistWindowController::masterNodeName() const {
  // Without A/B roll the result is node A's name from the document, or an empty string; with it,
  // the result is a node's unique ID.
  if (!isABActive()) return document_->nodeAName().value_or("");
  const std::string a = nodeAUniqueID();
  const std::string b = nodeBUniqueID();
  const auto statusA = nodeControl_.nodeControlStatus(a);
  const auto statusB = nodeControl_.nodeControlStatus(b);
  const NodeReading readingA = readNode(a);
  const NodeReading readingB = readNode(b);
  if (readingA.reportsThisPlaylist && readingB.reportsThisPlaylist) {
    if (nodes::isPlayingPausedOrCued(readingA.status) && nodes::isPlayingPausedOrCued(readingB.status)) {
      const auto stampA = platform::Value(statusA.value_or(platform::Dictionary{}))["lastCommandTimeStamp"].date();
      const auto stampB = platform::Value(statusB.value_or(platform::Dictionary{}))["lastCommandTimeStamp"].date();
      // When both nodes are active the one commanded last is master. Stamps of 10:00:05 for A and
      // 10:00:09 for B give B; equal or absent stamps give A.
      return stampA && stampB && *stampA < *stampB ? b : a;
    }
    return nodes::isPlayingPausedOrCued(readingB.status) ? b : a;
  }
  if (readingA.reportsThisPlaylist) return a;
  // Reached when node A does not report this playlist; node B then has to be playing, paused or
  // cued to be master, otherwise A is.
  return nodes::isPlayingPausedOrCued(readingB.status) ? b : a;
}

void PlaylistWindowController::externalMixerTriggeredPlaybackStart() { playButtonPushed(); }

// The stop has to come first, since it cancels pending starts and would undo a play sent before
// it. What follows is decided by playButtonPushed, which reads the nodes anew.
void PlaylistWindowController::externalMixerTriggeredPlaybackStop() {
  stopButtonPushed();
  if (defaults_.boolForKey(kExternalMixerAutoCueNextItemKey)) playButtonPushed();
}

}  // namespace app
