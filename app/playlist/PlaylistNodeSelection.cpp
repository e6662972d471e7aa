/*
 * Builds the two node menus of a playlist window from a node list, writes the operator's choice to
 * the shared document, and unlocks the chosen nodes. populate() rebuilds the menus and restores a
 * selection; the choose methods then take indexes into those menus, so an index is valid only
 * until the next rebuild. Each change of choice or A/B roll ends in refreshEnabledAndImages(),
 * because what one menu offers depends on the selection in the other. Unlocking runs apart from
 * this: commands go out at once, while storing passwords, refreshing and reporting the outcome
 * happen in a callback held by wait_.
 */
#include "app/playlist/PlaylistNodeSelection.h"

#include <tuple>
#include <utility>

#include "foundation/alerts/CVNAlertUtilities.h"
#include "nodes/link/NodePasswordKeychain.h"

namespace app {
namespace {

constexpr const char* kErrorDomain = "PlaylistNodeSelection";

// Every refusal carries the same code 1, so only the description tells them apart.
platform::Status refused(std::string description) {
  return platform::Error(kErrorDomain, 1, std::move(description));
}

// A reply slot that is missing or holds anything but the OK text counts as not accepted.
bool accepted(const NodeAnswerWait::Replies& replies, std::size_t index) {
  return index < replies.size() && replies[index] == std::string(kNodeReplyOK);
}

}  // namespace

PlaylistNodeSelection::PlaylistNodeSelection(std::shared_ptr<nodes::VideoPlaylistDocument> document,
                                             PlaylistNodeControl& nodeControl, platform::Keychain& keychain,
                                             platform::UserDefaults& defaults)
    : document_(std::move(document)), nodeControl_(nodeControl), keychain_(keychain), defaults_(defaults) {
  menus_.a.push_back({kNoNodeTitle, std::nullopt, false, false, kBlankImage});
  menus_.b.push_back({kNoNodeTitle, std::nullopt, false, true, kBlankImage});
}

// Dropping the wait means a late answer finds no one to call back.
PlaylistNodeSelection::~PlaylistNodeSelection() {
  if (wait_) wait_->cancel();
}

std::string PlaylistNodeSelection::nodeMenuTitle(const NodeMenuSource& node) {
  if (!node.name.empty()) return node.name;
  return node.address + ":" + std::to_string(node.portNumber);
}

// The order of the tests matters: a node that was connected before is "gone" even when a problem
// is known, and the problem is then added in brackets. Without either, address "host" and port
// 9000 give "host:9000: connecting".
std::pair<std::string, std::string> PlaylistNodeSelection::linkStateTexts(const NodeMenuSource& node) {
  if (node.connected) return {};
  const nodes::LinkStatus& link = node.link;
  const std::string endpoint =
      link.endpoint.empty() ? node.address + ":" + std::to_string(node.portNumber) : link.endpoint;
  if (link.hasBeenConnected) {
    return {"gone", endpoint + ": the node is gone" + (link.problem.empty() ? "" : " (" + link.problem + ")")};
  }
  if (!link.problem.empty()) return {"not reachable", endpoint + ": " + link.problem};
  return {"connecting", endpoint + ": connecting"};
}

std::optional<std::string> PlaylistNodeSelection::selectedID(const std::vector<NodeMenuItem>& menu,
                                                             std::optional<std::size_t> index) const {
  if (!index || *index >= menu.size()) return std::nullopt;
  return menu[*index].nodeUniqueID;
}

// The last match wins, as when every matching item is selected in turn.
std::optional<std::size_t> PlaylistNodeSelection::matchingIndex(const std::vector<NodeMenuItem>& menu,
                                                                const std::optional<std::string>& nodeUniqueID) const {
  std::optional<std::size_t> match;
  // Without this return, a missing ID would equal the missing ID of a node that has not told its
  // own, and select it.
  if (!nodeUniqueID) return match;
  for (std::size_t i = kFirstNodeMenuIndex; i < menu.size(); ++i) {
    if (menu[i].nodeUniqueID == nodeUniqueID) match = i;
  }
  return match;
}

const NodeMenus& PlaylistNodeSelection::populate(const std::vector<NodeMenuSource>& nodeList) {
  // The previous IDs are read before the menus are replaced, since the selection is an index and
  // the same node may stand elsewhere in the new list.
  const auto previousA = selectedID(menus_.a, menus_.selectedA);
  const auto previousB = selectedID(menus_.b, menus_.selectedB);
  nodeList_ = nodeList;
  std::vector<NodeMenuItem> menu{{kNoNodeTitle, std::nullopt, false, false, kBlankImage}};
  // With nodes present the separator takes index 1, so the node at position i of the list sits at
  // i + kFirstNodeMenuIndex: three nodes fill items 2 to 4.
  if (!nodeList_.empty()) menu.push_back({"", std::nullopt, true, false, ""});
  for (const auto& node : nodeList_) {
    NodeMenuItem item{nodeMenuTitle(node), std::nullopt, false, false, ""};
    if (!node.uniqueID.empty()) item.nodeUniqueID = node.uniqueID;
    std::tie(item.linkState, item.linkDetail) = linkStateTexts(node);
    menu.push_back(std::move(item));
  }
  menus_.a = menu;
  menus_.b = std::move(menu);
  menus_.b[0].enabled = true;  // "<none>" in B is always a choice

  // A document that still needs its default values has no say in the selection below.
  const bool useDocument = !document_->needDefaultValues();
  const auto wanted = [&](const std::optional<std::string>& previous, const std::optional<std::string>& inDocument,
                          const char* defaultsKey) -> std::optional<std::string> {
    if (previous) return previous;
    if (useDocument && inDocument && !inDocument->empty()) return inDocument;
    // An empty default (a node chosen in the preferences before it told its
    // ID) names no node.
    auto fromDefaults = defaults_.stringForKey(defaultsKey);
    if (fromDefaults && fromDefaults->empty()) fromDefaults.reset();
    return fromDefaults;
  };

  const auto wantedA = wanted(previousA, document_->nodeAUniqueID(), nodes::kDefaultNodeAUniqueIDKey);
  menus_.selectedA = wantedA ? std::optional<std::size_t>(0) : std::nullopt;
  if (const auto match = matchingIndex(menus_.a, wantedA)) {
    menus_.selectedA = match;
    document_->setNodeAName(menus_.a[*match].title);
  }
  const auto wantedB = wanted(previousB, document_->nodeBUniqueID(), nodes::kDefaultNodeBUniqueIDKey);
  menus_.selectedB = 0;
  if (const auto match = matchingIndex(menus_.b, wantedB)) {
    menus_.selectedB = *match;
    document_->setNodeBName(menus_.b[*match].title);
  }
  // Must follow both selections, because with A/B roll each menu disables the node selected in the
  // other.
  refreshEnabledAndImages();

  nodeAChosenForLackOfAnother_.reset();
  // The last node that can be chosen.
  std::optional<std::size_t> last;
  for (std::size_t i = kFirstNodeMenuIndex; i < menus_.a.size(); ++i) {
    // Nodes without an ID are passed over, so the fallback for A is the last one a document can
    // refer to.
    if (menus_.a[i].nodeUniqueID) last = i;
  }
  if (!wantedA && last) {
    menus_.selectedA = last;
    nodeAChosenForLackOfAnother_ = menus_.a[*last].nodeUniqueID;
    if (!document_->nodeAUniqueID()) (void)chooseNodeA(*last);
  }
  return menus_;
}

void PlaylistNodeSelection::refreshEnabledAndImages() {
  const bool abRoll = document_->abRoll();
  const auto connected = [&](const std::string& id) {
    for (const auto& node : nodeList_) {
      // The list's flag alone is not enough: the node control must also still have a connection
      // object for the node.
      if (node.uniqueID == id) return node.connected && nodeControl_.hasNodeConnection(id);
    }
    return false;
  };
  const auto refresh = [&](std::vector<NodeMenuItem>& menu, const std::optional<std::string>& other, bool isA) {
    for (std::size_t i = isA ? 0 : 1; i < menu.size(); ++i) {
      auto& item = menu[i];
      item.enabled = item.nodeUniqueID && connected(*item.nodeUniqueID) && !(abRoll && item.nodeUniqueID == other);
      if (!item.nodeUniqueID) {
        item.image = item.separator ? "" : kBlankImage;
      } else if (nodeControl_.isNodeUnlocked(*item.nodeUniqueID)) {
        item.image = kBlankImage;
      } else {
        // The redundant-mode image appears in menu A only; in B such a node shows the plain lock.
        // An unlocked node shows neither.
        item.image = isA && nodeControl_.isNodeInSlaveMode(*item.nodeUniqueID) ? kSlaveImage : kLockedImage;
      }
    }
  };
  const auto a = selectedID(menus_.a, menus_.selectedA);
  const auto b = selectedID(menus_.b, menus_.selectedB);
  refresh(menus_.a, b, true);
  refresh(menus_.b, a, false);
}

platform::Status PlaylistNodeSelection::chooseNodeA(std::size_t index) {
  if (index < kFirstNodeMenuIndex || index >= menus_.a.size() || !menus_.a[index].nodeUniqueID) {
    return refused("not a node");
  }
  const auto& item = menus_.a[index];
  // The same node may stand in both places while A/B roll is off, so the comparison counts only
  // when it is on.
  if (document_->abRoll() && item.nodeUniqueID == document_->nodeBUniqueID()) {
    return refused("node A and node B must differ");
  }
  document_->setNodeAName(item.title);
  document_->setNodeAUniqueID(item.nodeUniqueID);
  menus_.selectedA = index;
  refreshEnabledAndImages();
  return platform::Status::success();
}

platform::Status PlaylistNodeSelection::chooseNodeB(std::size_t index) {
  if (index >= menus_.b.size()) return refused("not a node");
  if (index < kFirstNodeMenuIndex) {
    document_->setAbRoll(false);
    document_->setNodeBName(std::nullopt);
    document_->setNodeBUniqueID(std::nullopt);
    menus_.selectedB = 0;
  } else {
    const auto& item = menus_.b[index];
    if (!item.nodeUniqueID) return refused("not a node");
    // Compared whatever the present roll state, since choosing a node B switches A/B roll on. Both
    // refusals come before the first write, so a refused choice leaves the document as it was.
    if (item.nodeUniqueID == document_->nodeAUniqueID()) return refused("node A and node B must differ");
    document_->setAbRoll(true);
    document_->setNodeBName(item.title);
    document_->setNodeBUniqueID(item.nodeUniqueID);
    menus_.selectedB = index;
  }
  refreshEnabledAndImages();
  return platform::Status::success();
}

void PlaylistNodeSelection::setABRoll(bool on) {
  document_->setAbRoll(on);
  refreshEnabledAndImages();
}

// True guarantees a node B with a non-empty ID, which unlock() and unlockWithStoredPasswords()
// rely on when they dereference it.
bool PlaylistNodeSelection::unlocksBothNodes() const {
  const auto b = document_->nodeBUniqueID();
  return document_->abRoll() && b && !b->empty();
}

std::optional<std::string> PlaylistNodeSelection::storedPassword(const std::string& nodeUniqueID) const {
  return nodes::KeychainPasswordForService(nodes::nodePasswordServiceName(nodeUniqueID), keychain_);
}

// A password that could not be kept would be asked for at every unlock with
// no reason given: the operator is told why (the keychain logged the detail).
void PlaylistNodeSelection::rememberPassword(const std::string& password, const std::string& nodeUniqueID) {
  const nodes::KeychainStatus status =
      nodes::StoreKeychainPasswordForService(password, nodes::nodePasswordServiceName(nodeUniqueID), keychain_);
  // Asked whether or not the store succeeded: the password may have been saved in a new file while
  // the older ones are lost. Both alerts can follow from one call.
  if (const auto aside = keychain_.takeDamagedStoreKeptAside()) {
    foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
        kKeychainErrorTitle, "The file of saved node passwords was damaged. It was kept as " + aside->string() +
                                 " and a new one was started: passwords saved before must be entered again.",
        {});
  }
  if (status != nodes::kKeychainStatusSuccess) {
    foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
        kKeychainErrorTitle,
        "The password of the node could not be saved (keychain status " + std::to_string(status) + ", " +
            (status == nodes::kKeychainStatusParamError ? std::string("the node's name cannot be stored")
                                                        : "the password file " + keychain_.storePath().string() +
                                                              " cannot be read or written") +
            "). It will be asked for again at the next unlock.",
        {});
  }
}

bool PlaylistNodeSelection::unlock(const Passwords& passwords, UnlockCompletion completion) {
  const std::string a = document_->nodeAUniqueID().value_or("");
  if (a.empty()) return false;
  // Without a password for B only node A is unlocked, even with A/B roll on.
  const bool both = unlocksBothNodes() && passwords.b.has_value();
  const std::string b = both ? *document_->nodeBUniqueID() : std::string();
  // A new attempt replaces the one still waiting, so only the latest can report.
  if (wait_) wait_->cancel();
  // A password is kept only once its node took it, never a mistyped one.
  wait_ = NodeAnswerWait::start(
      both ? 2 : 1, [this, a, b, both, passwords, completion = std::move(completion)](const NodeAnswerWait::Replies& r) {
        // A node that did not reply OK still counts when the node control reports it unlocked.
        const bool okA = accepted(r, 0) || nodeControl_.isNodeUnlocked(a);
        // When only A is unlocked, okB is true, so a failure is reported as NodeAFailed and not
        // BothFailed.
        const bool okB = !both || accepted(r, 1) || nodeControl_.isNodeUnlocked(b);
        if (okA && passwords.rememberA) rememberPassword(passwords.a, a);
        if (both && okB && passwords.rememberB) rememberPassword(*passwords.b, b);
        refreshEnabledAndImages();
        if (completion) {
          completion(okA && okB ? NodeUnlockOutcome::Unlocked
                     : okA      ? NodeUnlockOutcome::NodeBFailed
                     : okB      ? NodeUnlockOutcome::NodeAFailed
                                : NodeUnlockOutcome::BothFailed);
        }
      });
  nodeControl_.nodeUnlock(a, passwords.a, wait_->answerHandler(0));
  if (both) nodeControl_.nodeUnlock(b, *passwords.b, wait_->answerHandler(1));
  return true;
}

bool PlaylistNodeSelection::unlockWithStoredPasswords(UnlockCompletion completion) {
  const std::string a = document_->nodeAUniqueID().value_or("");
  if (a.empty()) return false;
  const auto passwordA = storedPassword(a);
  if (!passwordA) return false;
  // The remember flags stay false because these passwords came from the keychain and need no
  // second store.
  Passwords passwords{*passwordA, false, std::nullopt, false};
  if (unlocksBothNodes()) {
    passwords.b = storedPassword(*document_->nodeBUniqueID());
    // A missing password for B stops the whole attempt, so node A is not unlocked alone.
    if (!passwords.b) return false;
  }
  return unlock(passwords, std::move(completion));
}

}  // namespace app
