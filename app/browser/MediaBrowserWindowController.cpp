/*
 * Keeps the browser window in step with the node list, the clip trees and the selection. A node
 * choice passes from chooser_ to selectedNodeUniqueID_, whose tree supplies roots_;
 * reloadOutline() then prunes selection_ and hands the rows to the view. The collection controller
 * builds and changes the trees and reports back through treeChanged(). Selection changes request a
 * thumbnail, which arrives later as a notification, and are posted for other parts of the
 * application. The view may be absent: the state is still updated, and setView() brings a new view
 * up to date.
 */
#include "app/browser/MediaBrowserWindowController.h"

#include <algorithm>
#include <any>
#include <cstdio>

#include "app/browser/MediaBrowserRowAppearance.h"
#include "nodes/playlist/PlaylistItemPasteboard.h"

namespace app::browser {

namespace {

constexpr const char* kNodeListDidChangeNotification = "nodeListDidChange";
constexpr const char* kNewThumbnailIsAvailableNotification = "newThumbnailIsAvailable";
constexpr const char* kStartedCoreDataOperationNotification = "startedCoreDataOperation";
constexpr const char* kFinishedCataloggingMediaItemsNotification = "finishedCataloggingMediaItems";
constexpr const char* kDiscoveredNodesKey = "discoveredNodes";
constexpr const char* kDefaultNodeAUniqueIDKey = "defaultNodeAUniqueID";
constexpr std::size_t kFirstNodeItem = 2;

// The text may be posted as a platform::Value or as a plain std::string. any_cast matches the
// exact type, so anything else, even a const char*, gives none.
std::optional<std::string> stringObject(const platform::Notification& notification) {
  if (const auto* value = std::any_cast<platform::Value>(&notification.object)) {
    if (const auto* text = value->string()) return *text;
  }
  if (const auto* text = std::any_cast<std::string>(&notification.object)) return *text;
  return std::nullopt;
}

// Passes over nodes whose ID is still empty, since they cannot be looked up by it.
std::optional<std::size_t> indexOfFirstNodeWithID(const NodeChooserState& chooser) {
  for (std::size_t index = kFirstNodeItem; index < chooser.items.size(); ++index) {
    if (chooser.items[index].nodeUniqueID && !chooser.items[index].nodeUniqueID->empty()) return index;
  }
  return std::nullopt;
}

std::string userInfoString(const platform::Notification& notification, const char* key) {
  const auto found = notification.userInfo.find(key);
  return found == notification.userInfo.end() ? std::string() : found->second.stringOr("");
}

}  // namespace

MediaBrowserWindowController::MediaBrowserWindowController(MediaCollectionNodeController& collection,
                                                           platform::UserDefaults& defaults,
                                                           platform::NotificationCenter& center)
    : collection_(collection), defaults_(defaults), center_(center) {
  // The handler captures this, so the destructor has to take it back.
  collection_.setTreeChangedHandler([this] { treeChanged(); });
  observe();
}

// The observers and the tree handler all capture this and are registered with objects the
// controller does not own, so both are let go before the members are destroyed.
MediaBrowserWindowController::~MediaBrowserWindowController() {
  observers_.clear();
  collection_.setTreeChangedHandler({});
}

void MediaBrowserWindowController::observe() {
  const auto on = [this](const char* name, std::function<void(const platform::Notification&)> handler) {
    observers_.push_back(center_.addObserver(name, nullptr, std::move(handler)));
  };
  on(kNodeListDidChangeNotification, [this](const platform::Notification&) { nodeListChanged(); });
  on(kSelectNodeWithUniqueIDNotification, [this](const platform::Notification& notification) {
    if (const auto node = stringObject(notification)) selectNodeWithUniqueID(*node);
  });
  // An object that is not text becomes none here and empties the outline, whereas the selection
  // request above ignores it.
  on(kSelectedNodeDidChangeNotification, [this](const platform::Notification& notification) {
    updateTreeForNodeWithUniqueID(stringObject(notification));
  });
  on(kStartedCoreDataOperationNotification, [this](const platform::Notification&) {
    if (view_) view_->showBusy(true);
  });
  on(kFinishedCataloggingMediaItemsNotification, [this](const platform::Notification&) {
    if (view_) view_->showBusy(false);
  });
  on(kNewThumbnailIsAvailableNotification, [this](const platform::Notification& notification) {
    // The image arrives some time after it was requested, and the selection may have moved on. It
    // is shown only if a single childless row is selected and both its media item and its media
    // folder match.
    if (!view_ || selection_.size() != 1 || selection_[0]->childrenCount() != 0) return;
    const auto& clip = selection_[0]->playlistItem();
    const auto* image = std::any_cast<std::shared_ptr<const nodes::RGBAImage>>(&notification.object);
    if (!clip || !image) return;
    if (clip->mediaItemUniqueID().value_or("") != userInfoString(notification, "mediaItemUniqueID")) return;
    if (clip->mediaFolderUniqueID() != userInfoString(notification, "mediaFolderUniqueID")) return;
    view_->showThumbnail(*image);
  });
}

void MediaBrowserWindowController::setView(MediaBrowserView* view, FileRevealer* revealer) {
  view_ = view;
  revealer_ = revealer;
  // A null view detaches the window and nothing more happens. A new one is given the chooser, the
  // outline and an empty selection at once.
  if (!view_) return;
  nodeListChanged();
  outlineSelectionDidChange({});
}

void MediaBrowserWindowController::showWindow() {
  if (view_) view_->showWindow();
}

// ---- Nodes ----

void MediaBrowserWindowController::nodeListChanged() {
  // The choice is copied out first because chooser_ is replaced below. It is kept by ID, not by
  // index, as nodes may have come, gone or changed places.
  std::optional<std::string> remembered;
  if (chooser_.selectedIndex < chooser_.items.size()) remembered = chooser_.items[chooser_.selectedIndex].nodeUniqueID;
  // A node entered by address has no ID until it answers: not a choice to keep.
  if (remembered && remembered->empty()) remembered.reset();
  const auto defaultNode = defaults_.stringForKey(kDefaultNodeAUniqueIDKey);

  const auto nodes = collection_.dataSource()->nodes();
  NodeChooserState chooser;
  chooser.items.push_back({kNoNodeTitle, std::nullopt, false, false});
  if (!nodes.empty()) chooser.items.push_back({"", std::nullopt, true, false});
  for (const auto& node : nodes) {
    std::string title = node.name;
    if (title.empty()) title = node.address + ":" + node.portNumber;
    chooser.items.push_back({std::move(title), node.uniqueID, false, node.running});
  }
  const auto indexOf = [&chooser](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t index = kFirstNodeItem; index < chooser.items.size(); ++index) {
      if (chooser.items[index].nodeUniqueID == id) return index;
    }
    return std::nullopt;
  };
  if (remembered) {
    if (const auto index = indexOf(*remembered)) chooser.selectedIndex = *index;
  } else if (defaultNode && indexOf(*defaultNode)) {
    chooser.selectedIndex = *indexOf(*defaultNode);
  } else if (const auto first = indexOfFirstNodeWithID(chooser)) {
    chooser.selectedIndex = *first;
  }
  // chooser_ must be replaced before showNodeChosenInChooser(), which reads the chosen item from
  // it.
  chooser_ = std::move(chooser);
  if (view_) view_->showNodeChooser(chooser_);
  showNodeChosenInChooser();
}

void MediaBrowserWindowController::nodeChooserChose(std::size_t index) {
  // Only running nodes are enabled, so the title, the separator and stopped nodes cannot be chosen
  // here.
  if (index >= chooser_.items.size() || !chooser_.items[index].enabled) return;
  chooser_.selectedIndex = index;
  showNodeChosenInChooser();
}

void MediaBrowserWindowController::showNodeChosenInChooser() {
  const auto& chosen = chooser_.items.at(chooser_.selectedIndex).nodeUniqueID;
  // When the chosen node is already shown and has its tree, a change in the node list only
  // refreshes the outline and keeps the scroll position.
  if (chosen == selectedNodeUniqueID_ && chosen && collection_.treeForNode(*chosen)) {
    reloadOutline(true);
    return;
  }
  updateTreeForNodeWithUniqueID(chosen);
}

// An ID the chooser does not list changes nothing. Unlike nodeChooserChose(), this also accepts a
// node that is not running.
void MediaBrowserWindowController::selectNodeWithUniqueID(const std::string& nodeUniqueID) {
  for (std::size_t index = 0; index < chooser_.items.size(); ++index) {
    if (chooser_.items[index].nodeUniqueID != nodeUniqueID) continue;
    chooser_.selectedIndex = index;
    if (view_) view_->showNodeChooser(chooser_);
    // The outline follows the chooser, so the browser shows the node named.
    updateTreeForNodeWithUniqueID(nodeUniqueID);
    return;
  }
}

// The first entry with this ID decides, even if it has no name. An empty result tells the caller
// to leave the displayed name as it is.
std::string MediaBrowserWindowController::nodeNameFromSavedList(const std::string& nodeUniqueID) const {
  const auto saved = defaults_.arrayForKey(kDiscoveredNodesKey);
  if (!saved) return {};
  for (const auto& entry : *saved) {
    const auto* dictionary = entry.dictionary();
    if (!dictionary) continue;
    const auto id = dictionary->find("nodeUniqueID");
    if (id == dictionary->end() || id->second.stringOr("") != nodeUniqueID) continue;
    const auto name = dictionary->find("nodeName");
    return name == dictionary->end() ? std::string() : name->second.stringOr("");
  }
  return {};
}

void MediaBrowserWindowController::updateTreeForNodeWithUniqueID(const std::optional<std::string>& nodeUniqueID) {
  // Set before the tree is filled, so that a reload set off by a tree change meanwhile already
  // looks at the new node.
  selectedNodeUniqueID_ = nodeUniqueID;
  if (nodeUniqueID && view_) {
    if (const std::string name = nodeNameFromSavedList(*nodeUniqueID); !name.empty()) view_->showSelectedNodeName(name);
  }
  // A tree that exists is reused as it stands; only a node without one is filled, and an empty ID
  // never is.
  if (nodeUniqueID && !nodeUniqueID->empty() && !collection_.treeForNode(*nodeUniqueID)) {
    collection_.fillMediaBrowserForNodeWithUniqueID(*nodeUniqueID);
  }
  roots_.clear();
  if (nodeUniqueID) {
    if (const auto root = collection_.treeForNode(*nodeUniqueID)) roots_ = *root->children();
  }
  // A lone media folder is opened at once; with several, each keeps its own expanded state.
  if (roots_.size() == 1) roots_[0]->setExpanded(true);
  reloadOutline(false);
}

void MediaBrowserWindowController::reloadOutline(bool keepScrollPosition) {
  if (selectedNodeUniqueID_) {
    const bool wasEmpty = roots_.empty();
    const auto root = collection_.treeForNode(*selectedNodeUniqueID_);
    // The top rows are read afresh because the tree may have changed since the last reload. A node
    // without a tree leaves the outline empty.
    roots_ = root ? *root->children() : std::vector<MediaCollectionNodePtr>{};
    // A tree that appears while its node is shown opens as a shown one does.
    if (wasEmpty && roots_.size() == 1) roots_[0]->setExpanded(true);
  }
  // Rows that left the shown tree leave the selection; they stay alive until
  // the window has let go of them.
  const std::vector<MediaCollectionNodePtr> shownBefore = selection_;
  const auto root = selectedNodeUniqueID_ ? collection_.treeForNode(*selectedNodeUniqueID_) : nullptr;
  // Climbs from each selected row to its topmost ancestor and keeps the row only if that is the
  // root now shown. After a switch to another node, or when there is no tree, the whole selection
  // goes.
  std::erase_if(selection_, [&root](const MediaCollectionNodePtr& node) {
    auto top = node;
    while (top->parent()) top = top->parent();
    return top != root;
  });
  if (view_) view_->reloadOutline(roots_, keepScrollPosition);
  showClipCount();
}

void MediaBrowserWindowController::treeChanged() { reloadOutline(true); }

void MediaBrowserWindowController::clearTree() { collection_.clearTrees(); }

// ---- Outline ----

void MediaBrowserWindowController::outlineSelectionDidChange(std::vector<MediaCollectionNodePtr> selection) {
  selection_ = std::move(selection);
  if (!view_) return;
  // The old picture is cleared first, since the new one comes later by notification or, for a
  // folder or several rows, is not requested at all.
  view_->showThumbnail(nullptr);
  if (selection_.size() == 1 && selection_[0]->childrenCount() == 0 && selection_[0]->playlistItem() &&
      selectedNodeUniqueID_) {
    const auto& clip = selection_[0]->playlistItem();
    // The middle of what the clip plays, as the playlist window asks.
    collection_.dataSource()->requestThumbnail(clip->mediaItemUniqueID().value_or(""), clip->mediaFolderUniqueID(),
                                               *selectedNodeUniqueID_, clip->fields().thumbnailPositionInSeconds());
  }
  showClipCount();
  postSelection();
}

void MediaBrowserWindowController::showClipCount() const {
  if (!view_) return;
  // The text says "Selection": with nothing selected it counts nothing, not the whole tree.
  std::uint64_t count = 0;
  for (const auto& node : selection_) count += node->totalClips();
  char text[64];
  // snprintf cuts the text to fit: at most 63 characters and the terminator.
  std::snprintf(text, sizeof text, kClipCountFormat, static_cast<int>(count));
  view_->showClipCount(text);
}

void MediaBrowserWindowController::postSelection() const {
  center_.post(platform::Notification{kMediaBrowserSelectionDidChangedNotification, this, selectedPlaylistItems(), {}});
}

std::shared_ptr<nodes::PlaylistItem> MediaBrowserWindowController::selectedPlaylistItem() const {
  // Only the first selected row counts; a folder there gives null even if clips are selected after
  // it.
  if (selection_.empty()) return nullptr;
  return selection_.front()->isLeaf() ? selection_.front()->playlistItem() : nullptr;
}

// Selected folders are skipped, not replaced by the clips inside them.
std::vector<std::shared_ptr<nodes::PlaylistItem>> MediaBrowserWindowController::selectedPlaylistItems() const {
  std::vector<std::shared_ptr<nodes::PlaylistItem>> clips;
  for (const auto& node : selection_) {
    if (node->isLeaf() && node->playlistItem()) clips.push_back(node->playlistItem());
  }
  return clips;
}

void MediaBrowserWindowController::itemDidExpand(const MediaCollectionNodePtr& node, bool expanded) {
  if (node) node->setExpanded(expanded);
}

bool MediaBrowserWindowController::renameNode(const MediaCollectionNodePtr& node, const std::string& name) {
  // Every refusal comes before the first change, so false means that neither the row nor the clip
  // was touched.
  if (restrictedMode_ || !node || !node->isLeaf() || !node->playlistItem() || name.empty()) return false;
  node->playlistItem()->setDisplayName(name);
  node->setName(name);
  // The clip and its row both have the new name by now, so what is sent to the data source agrees
  // with what the outline shows.
  collection_.dataSource()->addOrUpdateClips({node->playlistItem()});
  return true;
}

// None means no drag: in restricted mode, when draggedClips() refuses the rows, or when the clips
// cannot be archived.
std::optional<std::string> MediaBrowserWindowController::dragDataForRows(
    const std::vector<MediaCollectionNodePtr>& rows) const {
  if (restrictedMode_) return std::nullopt;
  const auto clips = draggedClips(rows);
  if (!clips) return std::nullopt;
  auto archive = nodes::archivedPlaylistItems(*clips);
  if (!archive) return std::nullopt;
  return std::move(*archive);
}

bool MediaBrowserWindowController::performDropOfPaths(const std::vector<std::string>& paths) {
  // More than one path is turned down before any lookup; a single path is accepted only if a row
  // was found for it.
  return paths.size() == 1 && showItemWithAbsolutePath(paths[0]) != nullptr;
}

void MediaBrowserWindowController::windowDidBecomeKey() {
  // The selection goes out first, so whoever reacts to the window becoming key has already been
  // sent its current clips.
  postSelection();
  center_.post(platform::Notification{kMediaBrowserWindowDidBecomeKeyNotification, this, {}, {}});
}

void MediaBrowserWindowController::setRestrictedMode(bool restricted) {
  // Kept here as well as in the view, because the menu, renaming and dragging each check it
  // themselves.
  restrictedMode_ = restricted;
  if (view_) view_->setRestrictedMode(restricted);
}

// Finds the top row whose media folder path begins the given path, then opens the tree along the
// remaining components. The row found is selected and returned; null means no media folder led to
// it.
MediaCollectionNodePtr MediaBrowserWindowController::showItemWithAbsolutePath(const std::string& path) {
  for (const auto& top : roots_) {
    const std::string& prefix = top->mediaFolderPath();
    if (prefix.empty() || !path.starts_with(prefix)) continue;
    top->setExpanded(true);
    std::vector<std::string> names;
    const std::string rest = path.substr(prefix.size());
    // Splits at the slashes and skips empty parts. "/Day1/a.mov" gives "Day1" and "a.mov"; at the
    // last part find() returns npos, min() turns that into the length 11, and start becomes 12,
    // which ends the loop.
    for (std::size_t start = 0; start <= rest.size();) {
      const std::size_t end = std::min(rest.find('/', start), rest.size());
      if (end > start) names.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
    // No components left means the path is the media folder itself, so its own top row is the
    // match.
    const MediaCollectionNodePtr found = names.empty() ? top : top->openChildrenWithPathComponents(names);
    // Another media folder's path may begin this path too, so a failed lookup moves on to the next
    // top row.
    if (!found) continue;
    // The outline has to show the newly opened rows before the view is asked to select one of
    // them.
    reloadOutline(true);
    if (view_) view_->selectNodes({found});
    return found;
  }
  return nullptr;
}

void MediaBrowserWindowController::showClipsWithUniqueIDs(const std::vector<std::string>& clipUniqueIDs) {
  std::vector<MediaCollectionNodePtr> leaves;
  std::optional<std::string> node;
  for (const auto& clipID : clipUniqueIDs) {
    const auto clip = collection_.clipWithUniqueID(clipID);
    if (!clip) continue;
    // The first clip found decides which node is shown, and clips of other nodes are skipped: with
    // clips from A, B and A, the two from A are selected.
    if (!node) {
      node = clip->nodeUniqueID();
      if (node != selectedNodeUniqueID_) selectNodeWithUniqueID(*node);
      // The chooser may not list the node, in which case the call above did nothing; its tree is
      // then shown directly.
      if (node != selectedNodeUniqueID_) updateTreeForNodeWithUniqueID(node);
    }
    if (clip->nodeUniqueID() != *node) continue;
    const auto leaf = collection_.mediaCollectionNodeWithClip(*clip);
    if (!leaf) continue;
    // Every ancestor is marked expanded, otherwise the clip's row would stay hidden in a closed
    // folder. The reload below passes these marks to the view before the rows are selected.
    for (auto above = leaf->parent(); above; above = above->parent()) above->setExpanded(true);
    leaves.push_back(leaf);
  }
  if (leaves.empty()) return;
  reloadOutline(true);
  if (view_) view_->selectNodes(leaves);
}

}  // namespace app::browser
