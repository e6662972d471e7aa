// PlaylistWindowController: the node pop-ups, A/B roll, unlocking with the
// password panel and the keychain, and the node's own playlist changes.

#include <charconv>

#include "app/playlist/PlaylistWindowController.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "nodes/link/NodeConnection.h"
#include "platform/notifications/NotificationCenter.h"

namespace app {
namespace {

using foundation::CVNAlertUtilities;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::int64_t portNumberOf(const std::string& text) {
  // The zero is also the failure value, since from_chars leaves the number untouched when the text
  // has no leading number or it overflows. Text after the digits is ignored, so "80x" gives 80.
  std::int64_t port = 0;
  (void)std::from_chars(text.data(), text.data() + text.size(), port);
  return port;
}

}  // namespace

// --- Pop-ups ---

void PlaylistWindowController::populateNodePopUpButton() {
  Change change(*this);
  std::vector<NodeMenuSource> sources;
  for (const auto& node : nodeControl_.nodeList()) {
    sources.push_back({node.uniqueID, node.name, node.address, portNumberOf(node.portNumber), node.connected, node.link});
  }
  selection_.populate(sources);
  // Set when populate picked a node A itself; the choice is then announced by notification.
  if (const auto& chosen = selection_.nodeAChosenForLackOfAnother()) {
    platform::NotificationCenter::defaultCenter().postOnMainThread(
        platform::Notification{kSelectNodeWithUniqueIDNotification, this, platform::Value(*chosen), {}});
  }
  // Checked after populate, which may have chosen a node A; the placeholder name is for the case
  // where there is still none.
  if (nodeAUniqueID().empty()) document_->setNodeAName(std::string(kLookingForNodesName));
  updateUIPlaybackControlStatus();
  updatePlaybackStatusAfterAwakeFromNib();
}

bool PlaylistWindowController::isNodeReachable(const std::string& nodeUniqueID) const {
  // Being reachable takes three things: a chosen node, an existing connection, and an entry in the
  // node list marked as connected. A node that has left the list counts as unreachable.
  if (nodeUniqueID.empty() || !nodeControl_.hasNodeConnection(nodeUniqueID)) return false;
  for (const auto& node : nodeControl_.nodeList()) {
    if (node.uniqueID == nodeUniqueID) return node.connected;
  }
  return false;
}

void PlaylistWindowController::nodeAPopUpButtonPushed(std::size_t index) {
  Change change(*this);
  // A refused choice returns before anything is refreshed.
  if (!selection_.chooseNodeA(index)) return;
  afterNodeChoice();
}

void PlaylistWindowController::nodeBPopUpButtonPushed(std::size_t index) {
  Change change(*this);
  if (!selection_.chooseNodeB(index)) return;
  afterNodeChoice();
}

void PlaylistWindowController::ABRollButtonPushed(bool on) {
  Change change(*this);
  selection_.setABRoll(on);
  if (!on) updateUIPlaybackControlStatus();
  afterNodeChoice();
}

// Shared by both pop-ups and the A/B roll button, after the selection has changed, so that the
// controls, the bubbles and the playback status are brought up to date for the new nodes.
void PlaylistWindowController::afterNodeChoice() {
  updateUIPlaybackControlStatus();
  document_->updateBubbleDirections();
  updatePlaybackStatusAfterAwakeFromNib();
}

// --- Unlocking ---

void PlaylistWindowController::tryUnlockingNodes() {
  Change change(*this);
  if (nodeAUniqueID().empty()) return;
  // The schedule question comes first, and a refusal there skips the reachability check with its
  // alerts. Nothing is sent to a node before both have passed.
  if (!confirmStoppingSchedules() || !nodesAreReachable()) return;
  const std::string a = nodeAUniqueID();
  if (document_->abRoll() && document_->hasNodeB()) {
    if (document_->nodeAName().value_or("").empty() || document_->nodeBName().value_or("").empty()) {
      CVNAlertUtilities::runWarningAlertPanelWithTitle(
          "Node Selection Error !", "Please select an available Node as Node B before using the A/B Roll mode.",
          {"OK"});
      return;
    }
    const auto storedA = selection_.storedPassword(a);
    const auto storedB = selection_.storedPassword(nodeBUniqueID());
    // Both passwords must be stored to unlock without asking. With only one stored, the panel
    // opens with that one filled in and the other empty.
    if (storedA && storedB) {
      unlockWith({*storedA, false, *storedB, false});
    } else {
      showPasswordPanel(PasswordRequest::NodesAAndB, storedA.value_or(""), storedB.value_or(""));
    }
    return;
  }
  if (nodeControl_.isNodeInSlaveMode(a)) {
    const std::string message = document_->nodeAName().value_or("") +
                                " is currently in redundant mode. Unlocking it will disable the redundant mode. Are "
                                "you sure you want to do this?";
    // Cancel is the second button in this alert, so only that answer gives up.
    if (CVNAlertUtilities::runCriticalAlertPanelWithTitle("Warning !", message, {"Disable Redundant Mode", "Cancel"}) ==
        foundation::kAlertSecondButtonReturn) {
      return;
    }
  }
  if (const auto stored = selection_.storedPassword(a)) {
    // The missing password for node B marks this as a one-node unlock: checkIfUnlocksSucceeded
    // takes its branch from it.
    unlockWith({*stored, false, std::nullopt, false});
  } else {
    showPasswordPanel(PasswordRequest::OneNode, "", "");
  }
}

// A node running a schedule is stopped only when the operator agrees; the
// stop itself waits until the node is unlocked.
bool PlaylistWindowController::confirmStoppingSchedules() {
  // Returns true to go on. A node without a status or without a schedule passes unasked, and its
  // flag is left alone.
  const auto confirm = [this](const std::string& node, const std::string& name, bool& flag) {
    const auto status = nodeControl_.nodeControlStatus(node);
    if (!status) return true;
    if (platform::Value(*status)[nodes::kNodeStatusScheduleUniqueIDKey].stringOr("").empty()) return true;
    // Here Cancel is the first button, unlike in the redundant mode alert, so the two comparisons
    // must not be exchanged.
    if (CVNAlertUtilities::runWarningAlertPanelWithTitle(name + " is currently running a Schedule.",
                                                         "Are you sure you want to stop this playback ?",
                                                         {"Cancel", "Stop Playback"}) ==
        foundation::kAlertFirstButtonReturn) {
      return false;
    }
    // Only notes that a stop is due; stopAndClearPendingSchedule carries it out and clears the
    // note.
    flag = true;
    return true;
  };
  // A refusal for node A ends the matter before node B's question is asked.
  if (!confirm(nodeAUniqueID(), document_->nodeAName().value_or(""), nodeANeedsClearSchedule_)) return false;
  if (document_->abRoll() && document_->hasNodeB())
    return confirm(nodeBUniqueID(), document_->nodeBName().value_or(""), nodeBNeedsClearSchedule_);
  return true;
}

bool PlaylistWindowController::nodesAreReachable() {
  const bool reachA = isNodeReachable(nodeAUniqueID());
  const std::string nameA = document_->nodeAName().value_or("");
  // Shows the alert and returns false, so each failing case below can report and refuse in one
  // statement.
  const auto refuse = [](const char* title, const std::string& message) {
    CVNAlertUtilities::runWarningAlertPanelWithTitle(title, message, {"OK"});
    return false;
  };
  if (document_->abRoll() && document_->hasNodeB()) {
    const bool reachB = isNodeReachable(nodeBUniqueID());
    const std::string nameB = document_->nodeBName().value_or("");
    if (!reachA && reachB)
      return refuse("Node Connection Error !",
                    "Node " + nameA + " could not be reached. Please select another Node or try again later.");
    if (reachA && !reachB)
      return refuse("Node Connection Error !",
                    nameB + " could not be reached. Please select another Node or try again later.");
    if (!reachA && !reachB)
      return refuse("Nodes Connection Error !", "Nodes " + nameA + " & " + nameB +
                                                    " could not be reached. Please select other Nodes or try again "
                                                    "later.");
    return true;
  }
  if (!reachA)
    return refuse("Nodes Connection Error !",
                  "Node " + nameA + " could not be reached. Please select another Node or try again later.");
  return true;
}

void PlaylistWindowController::showPasswordPanel(PasswordRequest request, std::string passwordA,
                                                 std::string passwordB) {
  // The panel is held as plain state: this fills it, and both the OK and the dismiss handler empty
  // it again. Node B's name is left blank for a one-node request.
  passwordPanel_.request = request;
  passwordPanel_.nodeANameField = quoted(document_->nodeAName().value_or(""));
  passwordPanel_.nodeBNameField =
      request == PasswordRequest::NodesAAndB ? quoted(document_->nodeBName().value_or("")) : std::string();
  passwordPanel_.nodeAPassword = std::move(passwordA);
  passwordPanel_.nodeBPassword = std::move(passwordB);
}

void PlaylistWindowController::nodePasswordsOKButtonPushed(const PlaylistNodeSelection::Passwords& passwords) {
  Change change(*this);
  // Cleared before unlocking, because a failed unlock can fill the panel again for another try,
  // and clearing it afterwards could wipe that new request.
  passwordPanel_ = {};
  if (passwords.b) padUnlockEnabled_ = false;
  unlockWith(passwords);
}

void PlaylistWindowController::passwordRequestDismissed() {
  Change change(*this);
  passwordPanel_ = {};
}

void PlaylistWindowController::unlockWith(const PlaylistNodeSelection::Passwords& passwords) {
  // The callback owns a copy of the passwords, since the nodes may answer after the caller's
  // object is gone. It also holds the controller's pointer, so the controller must still exist
  // when the answer comes.
  selection_.unlock(passwords,
                    [this, passwords](NodeUnlockOutcome outcome) { checkIfUnlocksSucceeded(outcome, passwords); });
}

// Judged when the nodes answer (or their time limit passes), not at a fixed
// moment after sending, so a slow node is not taken for a wrong password.
void PlaylistWindowController::checkIfUnlocksSucceeded(NodeUnlockOutcome outcome,
                                                       const PlaylistNodeSelection::Passwords& passwords) {
  Change change(*this);
  // Offers another try and opens the panel with the passwords given here. Callers pass on the
  // password that worked and leave the failed one empty; Cancel opens nothing.
  const auto retry = [&](const char* title, const char* message, PasswordRequest request, std::string a,
                         std::string b) {
    if (CVNAlertUtilities::runCriticalAlertPanelWithTitle(title, message, {"OK", "Cancel"}) ==
        foundation::kAlertFirstButtonReturn) {
      showPasswordPanel(request, std::move(a), std::move(b));
    }
  };
  if (passwords.b) {
    switch (outcome) {
      case NodeUnlockOutcome::Unlocked:
        stopAndClearPendingSchedule(false);
        stopAndClearPendingSchedule(true);
        break;
      case NodeUnlockOutcome::NodeBFailed:
        retry("Node B Unlock Error !", "Node B could not be unlocked with the specified password. Please try again.",
              PasswordRequest::NodesAAndB, passwords.a, "");
        // Node A did unlock, so its agreed stop goes ahead although node B failed. It waits until
        // the alert above has been answered.
        stopAndClearPendingSchedule(false);
        break;
      case NodeUnlockOutcome::NodeAFailed:
        retry("Node A Unlock Error !", "Node A could not be unlocked with the specified password. Please try again.",
              PasswordRequest::NodesAAndB, "", *passwords.b);
        stopAndClearPendingSchedule(true);
        break;
      case NodeUnlockOutcome::BothFailed:
        // No node was unlocked, so no schedule is stopped. The flags keep their values, and a
        // later successful unlock acts on them.
        retry("Nodes A & B Unlock Error !",
              "Nodes A & B could not be unlocked with the specified passwords. Please try again.",
              PasswordRequest::NodesAAndB, "", "");
        break;
    }
    updateUIPlaybackControlStatus();
    return;
  }
  // With one node, any outcome other than Unlocked counts as a failure of node A.
  if (outcome == NodeUnlockOutcome::Unlocked) {
    if (!document_->abRoll()) enableSettingsControls();
    stopAndClearPendingSchedule(false);
    // Redundant mode is left only once the unlock has succeeded; the operator agreed to this in
    // tryUnlockingNodes.
    if (nodeControl_.isNodeInSlaveMode(nodeAUniqueID())) disableSlaveMode();
  } else {
    retry("Nodes A Unlock Error !", "Nodes A could not be unlocked with the specified passwords. Please try again.",
          PasswordRequest::OneNode, "", "");
  }
  updateUIPlaybackControlStatus();
}

void PlaylistWindowController::stopAndClearPendingSchedule(bool nodeB) {
  // A reference, so that clearing it below changes the member itself.
  bool& flag = nodeB ? nodeBNeedsClearSchedule_ : nodeANeedsClearSchedule_;
  if (!flag) return;
  // Cleared before the command is sent, so one agreement leads to one stop.
  flag = false;
  nodeControl_.nodeControlStopAndClearSchedule(nodeB ? nodeBUniqueID() : nodeAUniqueID());
}

// --- The node's own playlist ---

void PlaylistWindowController::playlistDidChange(std::string_view sender) {
  // An empty sender is refused first, because the ID of a node that is not chosen is empty too and
  // would match it.
  const bool fromA = !sender.empty() && sender == nodeAUniqueID();
  const bool fromB = !sender.empty() && document_->abRoll() && sender == nodeBUniqueID();
  if (!fromA && !fromB) return;
  const NodeReading node = readNode(std::string(sender));
  if (!node.reportsThisPlaylist) return;
  Change change(*this);
  (fromA ? nodeAClipIndex_ : nodeBClipIndex_) = -1;
  // A node holding other rows under this playlist's ID never replaces the
  // operator's rows: they are what the file holds, and the next start sends
  // them to the node in full.
  if (!document_->abRoll() && !nodePlaylistMatchesRows(sender)) document_->setDirtyOnNodeA(true);
  const std::int64_t idx = clipIndexWithUniqueID(node.clipUniqueID);
  if (const auto item = document_->clipAtIndex(idx)) {
    std::int32_t status = node.status;
    // A node can still name a clip after stopping. That clip is marked as ended or waiting when it
    // holds its last frame or the playlist is in cue mode, and as stopped otherwise.
    if (status == 0) {
      const bool holds = platform::Value(item->attributes().value_or(platform::Dictionary{}))["Clip End Behaviour"].stringOr("") == "Hold Last Frame";
      status = holds || document_->cueMode() ? nodes::kPlaybackStatusEndedOrWaiting : 0;
    }
    item->setPlaybackStatus(status);
    (fromA ? nodeAClipIndex_ : nodeBClipIndex_) = idx;
  }
  updateCurrentOnAirClipIndex();
  editor_.requestAllMissingThumbnails();
}

// The node's copy has the rows in this order (our own edits followed by the node).
bool PlaylistWindowController::nodePlaylistMatchesRows(std::string_view nodeUniqueID) const {
  const auto ids = nodeControl_.nodePlaylistPlaybackUniqueIDs(nodeUniqueID);
  const auto& rows = document_->playlist();
  // Different lengths can never match, and the check also keeps the row index below in range.
  if (ids.size() != rows.size()) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The node's ID is passed through currentPlaybackUniqueID before it is compared with the
    // row's. Order counts: the same two clips swapged round fail at the first row.
    if (rows[i]->playbackUniqueID().value_or("") != currentPlaybackUniqueID(ids[i])) return false;
  }
  return true;
}

void PlaylistWindowController::nodeConnectionDidClose(std::string_view nodeUniqueID) {
  if (nodeUniqueID.empty()) return;
  if (nodeUniqueID != nodeAUniqueID() && nodeUniqueID != nodeBUniqueID()) return;
  Change change(*this);
  // The reset covers the whole window, not just the closed node's rows: every row is marked
  // stopped and both clip indexes become 0.
  resetCounters();
  selection_.refreshEnabledAndImages();
}

}  // namespace app
