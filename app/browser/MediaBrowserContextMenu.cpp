// The media browser's contextual menu: which items it enables, where a row
// lies on this computer, and the actions of its items.

#include <algorithm>
#include <system_error>

#include "app/browser/MediaBrowserRowAppearance.h"
#include "app/browser/MediaBrowserWindowController.h"
#include "foundation/alerts/CVNAlertUtilities.h"

namespace app::browser {

namespace {

// The stored value is an array of dictionaries; equivalentLocalPathForNode() reads a media
// folder's ID and its local folder from each.
constexpr const char* kMediaFoldersLocalEquivalentPathsKey = "MediaFoldersLocalEquivalentPaths";

enum class ClickedKind { EmptySpace, Folder, Live, Offline, Online };

// The order of the tests decides the kind. A null node means the click hit no row, and a live clip
// counts as Live whether it is online or not, because that test comes before online().
ClickedKind kindOf(const MediaCollectionNode* node) {
  if (!node) return ClickedKind::EmptySpace;
  if (!node->isLeaf()) return ClickedKind::Folder;
  if (node->isLiveClip()) return ClickedKind::Live;
  return node->online() ? ClickedKind::Online : ClickedKind::Offline;
}

// The error_code overload makes a lookup that fails, for instance for lack of permission, answer
// false instead of throwing. An empty path is never looked up.
bool existsHere(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

// `relative` under `folder`, or none when it would leave the folder.
std::optional<std::filesystem::path> pathInside(const std::filesystem::path& folder, const std::string& relative) {
  const std::filesystem::path base = folder.lexically_normal();
  // relative_path() drops a leading slash, so "/a.mov" is joined beneath the folder instead of
  // replacing it. lexically_normal() then resolves ".." by text alone, without reading the disk.
  const std::filesystem::path joined = (folder / std::filesystem::path(relative).relative_path()).lexically_normal();
  const auto [end, rest] = std::mismatch(base.begin(), base.end(), joined.begin(), joined.end());
  // The joined path must start with all of the folder's components: "/Vol/M" with "../x.mov"
  // becomes "/Vol/x.mov", differs at "M" and gives none. A folder written "/Vol/M/" ends in an
  // empty component that matches nothing, so a mismatch there is allowed.
  if (end != base.end() && !end->empty()) return std::nullopt;
  return joined;
}

// "/Vol/Media" gives "/Vol"; "/Media" and a path without a slash both give an empty string.
std::string withoutLastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash);
}

}  // namespace

ContextMenuEnabling MediaBrowserWindowController::contextMenuWillOpen(const MediaCollectionNodePtr& clicked) {
  ContextMenuEnabling items{};
  if (restrictedMode_) {
    items.fill(false);
    return items;
  }
  // The item actions work on this node later, so it has to be stored before the menu shows. In
  // restricted mode the method has already returned and the earlier node stays.
  lastClickedNode_ = clicked;
  bool connected = false;
  if (selectedNodeUniqueID_) {
    const auto node = collection_.dataSource()->node(*selectedNodeUniqueID_);
    connected = node && node->connected;
  }
  using Row = std::array<std::optional<bool>, kContextMenuItemCount>;
  // `keep` holds no value, which is a different answer from `off`: the table gives no verdict on
  // that item.
  constexpr std::optional<bool> on = true, off = false, keep = std::nullopt;
  // The columns are positional and follow the order of ContextMenuItem, which also indexes the
  // array below. A new or moved item needs the same change in all five rows.
  switch (kindOf(clicked.get())) {
    case ClickedKind::EmptySpace: items = Row{off, off, off, off, on, off, keep, keep}; break;
    case ClickedKind::Folder: items = Row{on, connected, on, off, on, off, off, off}; break;
    case ClickedKind::Live: items = Row{off, off, off, off, off, on, on, on}; break;
    case ClickedKind::Offline: items = Row{on, off, off, on, off, off, on, on}; break;
    case ClickedKind::Online: items = Row{on, off, on, off, on, off, on, on}; break;
  }
  // With two or more rows selected, one offline clip among them is enough to enable the item, even
  // when the clicked row itself is online or a folder.
  if (selection_.size() >= 2 &&
      std::any_of(selection_.begin(), selection_.end(),
                  [](const auto& node) { return node->playlistItem() && !node->online(); })) {
    items[static_cast<std::size_t>(ContextMenuItem::RemoveOffline)] = true;
  }
  return items;
}

// Joins the names from the node up to its top row and puts them after the media folder's path less
// its last component, as the top row's name supplies that part. With folder "/Vol/Media" and rows
// Media, Day1, a.mov, the names give "/Media/Day1/a.mov", the base is "/Vol", and the clip's
// result is "/Vol/Media/Day1".
std::string MediaBrowserWindowController::nodePathOfNode(const MediaCollectionNode& node) {
  std::string names;
  for (const MediaCollectionNode* current = &node; current;) {
    const auto parent = current->parent();
    // Only the tree's own root is left out. A folder that happens to bear the same name has a
    // parent and keeps its place in the path.
    if (!(current->name() == kRootNodeName && !parent)) names = "/" + current->name() + names;
    current = parent.get();
  }
  std::string path = withoutLastComponent(node.mediaFolderPath()) + names;
  // For a clip the path stops at the folder that holds it.
  if (node.isLeaf()) path = withoutLastComponent(path);
  return path;
}

// Tries the user's folder equivalents first, then an online clip's own absolute path, then the
// path built from the tree. A node without a clip goes straight to the last. A path is returned
// only if it existed when checked.
std::optional<std::filesystem::path> MediaBrowserWindowController::equivalentLocalPathForNode(
    const MediaCollectionNode& node) const {
  const auto& clip = node.playlistItem();
  if (clip) {
    for (const auto& entry : defaults_.arrayForKey(kMediaFoldersLocalEquivalentPathsKey).value_or(platform::Array{})) {
      const auto* dictionary = entry.dictionary();
      if (!dictionary) continue;
      const auto folderID = dictionary->find("mediaFolderUniqueID");
      const auto local = dictionary->find("equivalentLocalPath");
      if (folderID == dictionary->end() || local == dictionary->end()) continue;
      if (folderID->second.stringOr("") != clip->mediaFolderUniqueID()) continue;
      const auto candidate = pathInside(local->second.stringOr(""), clip->relativePathToMediaItem());
      // A mapped file that is missing here does not end the search, so a later entry for the same
      // media folder still gets its turn.
      if (candidate && existsHere(*candidate)) return candidate;
    }
    if (clip->online()) {
      const std::filesystem::path absolute = clip->absolutePathToMediaItem();
      if (existsHere(absolute)) return absolute;
      // An online clip ends here without falling back to its containing folder; an offline clip
      // goes on to that folder below.
      return std::nullopt;
    }
  }
  const std::filesystem::path nodePath = nodePathOfNode(node);
  if (existsHere(nodePath)) return nodePath;
  return std::nullopt;
}

void MediaBrowserWindowController::revealInFinderAction() {
  if (!lastClickedNode_) return;
  const auto path = equivalentLocalPathForNode(*lastClickedNode_);
  if (!path) {
    foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(kFileNotFoundTitle, kFileNotFoundMessage, {"OK"});
    return;
  }
  // A missing revealer is handled like one that failed: the alert then names the path that was
  // tried.
  if (revealer_ && revealer_->selectFile(*path)) return;
  const std::string message = "The File at path: \"" + path->string() +
                              "\" could not be found. Make sure that the Volume where it resides is mounted on your "
                              "computer.";
  foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(kFileNotFoundTitle, message, {"OK"});
}

// A refresh shows what the catalogue holds at once, whatever the node's
// re-scan brings later: rows the tree missed come back even when the node
// finds nothing new.
void MediaBrowserWindowController::refreshSelectedCollectionNode() {
  if (!lastClickedNode_ || !selectedNodeUniqueID_) return;
  const std::string folderID = lastClickedNode_->mediaFolderUniqueID();
  // The re-scan is narrowed to the clicked row's path, while the refill below is given only the
  // node and the media folder.
  collection_.dataSource()->forceEnumeration(folderID, *selectedNodeUniqueID_, nodePathOfNode(*lastClickedNode_));
  collection_.refillFromCatalogue(*selectedNodeUniqueID_, folderID);
}

void MediaBrowserWindowController::forceEnumerationForAllMediaFolder() {
  if (!selectedNodeUniqueID_) return;
  collection_.dataSource()->forceEnumeration(std::nullopt, *selectedNodeUniqueID_, std::nullopt);
  collection_.refillFromCatalogue(*selectedNodeUniqueID_, std::nullopt);
}

// The clicked row may lie outside the selection. It is added at the end if absent, so an action
// covers both and no row appears twice on its account.
std::vector<MediaCollectionNodePtr> MediaBrowserWindowController::selectionWithClickedNode() const {
  std::vector<MediaCollectionNodePtr> nodes = selection_;
  if (lastClickedNode_ && std::find(nodes.begin(), nodes.end(), lastClickedNode_) == nodes.end()) {
    nodes.push_back(lastClickedNode_);
  }
  return nodes;
}

void MediaBrowserWindowController::deleteSelectedOfflineCollectionNode() {
  // The rows are gathered before the alert, so the answer applies to what was selected when the
  // question was put.
  const auto nodes = selectionWithClickedNode();
  if (foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(kDeleteOfflineTitle, kDeleteOfflineMessage,
                                                                   {"OK", "Cancel"}) != foundation::kAlertFirstButtonReturn) {
    return;
  }
  std::vector<MediaCollectionNodePtr> offline;
  // Folders and online clips are dropped here: of five rows with two offline clips, only those two
  // are deleted.
  std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(offline),
               [](const auto& node) { return node->playlistItem() && !node->online(); });
  collection_.deleteCollectionNodes(offline);
}

void MediaBrowserWindowController::removeSelectedZiraClip() {
  // The loop runs over a copy, because a tree change can shrink selection_ through reloadOutline()
  // while clips are being deleted.
  for (const auto& node : selectionWithClickedNode()) {
    if (node->isLiveClip()) collection_.deleteCollectionNode(node);
  }
}

void MediaBrowserWindowController::duplicateClip() {
  if (lastClickedNode_ && lastClickedNode_->playlistItem()) {
    collection_.dataSource()->duplicateClip(lastClickedNode_->playlistItem());
  }
}

// This only starts the editing; renameNode() stores a new name and checks restricted mode again.
void MediaBrowserWindowController::renameClip() {
  if (view_ && lastClickedNode_ && !restrictedMode_) view_->beginRenaming(lastClickedNode_);
}

}  // namespace app::browser
