/*
 * Builds one tree of clips per playout node and keeps it in step with the catalogue. Clips come
 * from the data source, on request or after a notification, and pass through
 * addCollectionNodeWithClip, which finds or makes the folders of the clip's path and puts a leaf
 * at the end. The trees, the weak index from clip ID to leaf and the clip totals belong together,
 * so a removal has to settle all three. Notification handlers and refills report through
 * notifyTreeChanged; clearTrees and deleteChildrenOfNode do not.
 */
#include "app/browser/MediaCollectionNodeController.h"

#include <any>
#include <set>

#include "foundation/log/CVNLogController.h"

namespace app::browser {

namespace {

std::shared_ptr<foundation::CVNLogController> technicalLog() {
  return foundation::CVNLogController::sharedLogController();
}

// Appends to the components handed in, so a caller can put a folder in front. "/a//b/./c/" gives
// a, b, c. A ".." is dropped, not resolved: "a/../b" gives a, b.
std::vector<std::string> splitPath(std::string_view path, std::vector<std::string> components = {}) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    // Names only: no empty, "." or ".." component takes a place in a tree.
    if (!part.empty() && part != "." && part != "..") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

std::string lastPathComponent(std::string_view path) {
  const auto components = splitPath(path);
  return components.empty() ? std::string() : components.back();
}

std::vector<std::string> stringsOf(const platform::Notification& notification) {
  std::vector<std::string> strings;
  // The pointer form of any_cast yields null for another type instead of throwing, so a
  // notification with an unexpected object counts as an empty list. Entries that are not text are
  // skipped.
  const auto* value = std::any_cast<platform::Value>(&notification.object);
  if (!value || !value->array()) return strings;
  for (const auto& entry : *value->array()) {
    if (const auto* text = entry.string()) strings.push_back(*text);
  }
  return strings;
}

}  // namespace

MediaCollectionNodeController::MediaCollectionNodeController(std::shared_ptr<MediaBrowserDataSource> dataSource,
                                                             platform::NotificationCenter& center)
    : dataSource_(std::move(dataSource)), center_(center) {
  startObserving();
}

MediaCollectionNodeController::~MediaCollectionNodeController() { stopObserving(); }

void MediaCollectionNodeController::startObserving() {
  // Dropping the earlier tokens first keeps a second call from piling up another set.
  stopObserving();
  using Handler = void (MediaCollectionNodeController::*)(const platform::Notification&);
  const std::pair<const char*, Handler> handlers[] = {
      {kClipsDidChangeNotificationName, &MediaCollectionNodeController::clipsChanged},
      {kClipsAddedNotificationName, &MediaCollectionNodeController::clipsAdded},
      {kMediaFolderDeletedNotificationName, &MediaCollectionNodeController::mediaFolderDeleted},
  };
  for (const auto& [name, handler] : handlers) {
    observers_.push_back(center_.addObserver(
        name, nullptr,
        [this, handler = handler](const platform::Notification& notification) { (this->*handler)(notification); }));
  }
  // Trees are built when the browser first shows a node.
  observers_.push_back(center_.addObserver(kNodeAddedNotificationName, nullptr, [](const platform::Notification&) {}));
}

void MediaCollectionNodeController::stopObserving() { observers_.clear(); }

void MediaCollectionNodeController::notifyTreeChanged() const {
  if (treeChanged_) treeChanged_();
}

MediaCollectionNodePtr MediaCollectionNodeController::treeForNode(std::string_view nodeUniqueID) const {
  const auto found = trees_.find(nodeUniqueID);
  return found == trees_.end() ? nullptr : found->second;
}

void MediaCollectionNodeController::clearTrees() {
  trees_.clear();
  leavesByClipUniqueID_.clear();
  totalClips_ = 0;
}

// The media folder's own name becomes the first level below the root: "/Volumes/Media" with
// "Day1/a.mov" gives Media, Day1, a.mov. Without a folder path the relative path starts right
// under the root.
std::vector<std::string> MediaCollectionNodeController::pathComponentsOfClip(const nodes::PlaylistItem& clip) {
  std::vector<std::string> components;
  if (std::string folder = lastPathComponent(clip.mediaFolderPath()); !folder.empty()) {
    components.push_back(std::move(folder));
  }
  return splitPath(clip.relativePathToMediaItem(), std::move(components));
}

std::shared_ptr<nodes::PlaylistItem> MediaCollectionNodeController::clipWithUniqueID(
    const std::string& clipUniqueID) const {
  return dataSource_->clipWithUniqueID(clipUniqueID);
}

// Adds a clip, or refreshes the leaf it already has, and returns that leaf. The result is none
// when the clip, the node ID or every path component is missing.
MediaCollectionNodePtr MediaCollectionNodeController::addCollectionNodeWithClip(
    const std::shared_ptr<nodes::PlaylistItem>& clip, const std::optional<std::string>& nodeUniqueID) {
  if (!clip) return nullptr;
  const bool caseSensitive =
      dataSource_->mediaFolderIsCaseSensitive(clip->nodeUniqueID(), clip->mediaFolderUniqueID()).value_or(false);
  if (!nodeUniqueID) {
    technicalLog()->logMessageWithLevel(2, false, "inNodeUniqueID is nil");
    return nullptr;
  }
  if (nodeUniqueID->empty()) technicalLog()->logMessageWithLevel(2, false, "inNodeUniqueID = ");

  MediaCollectionNodePtr& root = trees_[*nodeUniqueID];
  if (!root) {
    root = MediaCollectionNode::make(caseSensitive);
    root->setName(kRootNodeName);
  }
  const std::vector<std::string> components = pathComponentsOfClip(*clip);
  if (components.empty()) return nullptr;

  const std::string folderID = clip->mediaFolderUniqueID();
  const std::string folderPath = clip->mediaFolderPath();
  const std::string clipID = clip->uniqueID().value_or("");
  MediaCollectionNodePtr current = root;
  bool created = false;
  for (std::size_t index = 0; index < components.size(); ++index) {
    const bool last = index + 1 == components.size();
    // Folders are found by name and media folder ID, the clip by its own ID. The leaf takes its
    // clip's display name, so the last path component need not be its name any more.
    MediaCollectionNodePtr next = last ? current->childWithClipUniqueID(clipID)
                                       : current->directoryChildWithName(components[index], folderID);
    // Overwritten on each round, so after the loop it tells whether the leaf itself is new;
    // folders made on the way do not count.
    created = !next;
    if (created) {
      next = MediaCollectionNode::make(caseSensitive);
      next->setParent(current);
      next->setName(components[index]);
      current->addChild(next);
    }
    next->setMediaFolderPath(folderPath);
    next->setMediaFolderUniqueID(folderID);
    current = next;
  }
  if (!created && !current->isLeaf()) {
    current->setIsLeaf(false);
    return nullptr;
  }
  current->setIsLeaf(true);
  // Totals grow for a new leaf only. A first clip at Media/Day1/a.mov gets a total of 1 and raises
  // Day1, Media and the root from 0 to 1; adding it again changes none of them.
  if (created) {
    current->setTotalClips(1);
    for (auto above = current->parent(); above; above = above->parent()) above->setTotalClips(above->totalClips() + 1);
    ++totalClips_;
  }
  current->setPlaylistItem(clip);
  leavesByClipUniqueID_[clipID] = current;
  current->setVideoTextsFromClip();
  return current;
}

void MediaCollectionNodeController::addClips(const MediaBrowserDataSource::Clips& clips) {
  for (const auto& clip : clips) {
    if (clip) addCollectionNodeWithClip(clip, clip->nodeUniqueID());
  }
}

bool MediaCollectionNodeController::buildTreeFromCatalogue(const std::string& nodeUniqueID) {
  const auto clips = dataSource_->clipsForNodeUniqueID(nodeUniqueID);
  // Without clips no root is made, so the node still counts as missing and a later notification
  // tries again.
  if (clips.empty()) return false;
  addClips(clips);
  return true;
}

void MediaCollectionNodeController::buildMissingTrees(const MediaBrowserDataSource::Clips& clips) {
  for (const auto& clip : clips) {
    if (clip && !clip->nodeUniqueID().empty() && !treeForNode(clip->nodeUniqueID())) {
      buildTreeFromCatalogue(clip->nodeUniqueID());
    }
  }
}

void MediaCollectionNodeController::fillMediaBrowserForNodeWithUniqueID(
    const std::optional<std::string>& nodeUniqueID) {
  technicalLog()->logMessageWithLevel(2, false, "filling MediaBrowser for node with unique id:%s",
                                      nodeUniqueID ? nodeUniqueID->c_str() : "(null)");
  std::vector<std::string> nodeIDs;
  if (nodeUniqueID) {
    nodeIDs.push_back(*nodeUniqueID);
  } else {
    for (const auto& node : dataSource_->nodes()) {
      if (!node.uniqueID.empty()) nodeIDs.push_back(node.uniqueID);
    }
  }
  for (const auto& nodeID : nodeIDs) {
    // Reports once per node that had clips. A tree that already exists is added to, not emptied
    // first.
    if (buildTreeFromCatalogue(nodeID)) notifyTreeChanged();
  }
}

void MediaCollectionNodeController::refillFromCatalogue(const std::string& nodeUniqueID,
                                                        const std::optional<std::string>& mediaFolderUniqueID) {
  const auto root = treeForNode(nodeUniqueID);
  if (!root) {
    fillMediaBrowserForNodeWithUniqueID(nodeUniqueID);
    return;
  }
  MediaBrowserDataSource::Clips clips = dataSource_->clipsForNodeUniqueID(nodeUniqueID);
  if (mediaFolderUniqueID) {
    std::erase_if(clips,
                  [&](const auto& clip) { return !clip || clip->mediaFolderUniqueID() != *mediaFolderUniqueID; });
  }
  std::set<std::string, std::less<>> stored;
  for (const auto& clip : clips) {
    if (clip) stored.insert(clip->uniqueID().value_or(""));
  }
  // Rows whose clips the catalogue no longer holds leave the tree; the
  // catalogue is not touched.
  std::vector<MediaCollectionNodePtr> gone;
  // Gathers first and detaches after the walk, because detaching edits the very child lists
  // collectLeaves is going through. With a, b, c in the tree and b, c, d in the catalogue, a
  // leaves, b and c get their fresh clips, and d is added.
  collectLeaves(root, [&](const MediaCollectionNodePtr& leaf) {
    const auto& clip = leaf->playlistItem();
    // Leaves of other media folders are passed over: their clips were filtered out of the stored
    // set and would otherwise all look gone.
    if (!clip || (mediaFolderUniqueID && clip->mediaFolderUniqueID() != *mediaFolderUniqueID)) return;
    if (!stored.contains(clip->uniqueID().value_or(""))) gone.push_back(leaf);
  });
  for (const auto& leaf : gone) detachLeaf(leaf);
  addClips(clips);
  notifyTreeChanged();
}

void MediaCollectionNodeController::collectLeaves(const MediaCollectionNodePtr& node,
                                                  const std::function<void(const MediaCollectionNodePtr&)>& visit) {
  if (node->isLeaf()) {
    visit(node);
    return;
  }
  if (const auto* children = node->children()) {
    for (const auto& child : *children) collectLeaves(child, visit);
  }
}

// A notification may be the first news of a node (one saved by address is
// known by its ID only once it answers, and its catalogue's batches may come
// first): its tree is then built from every clip the catalogue holds for it,
// never from the batch alone, which would hide the rest for the session.
void MediaCollectionNodeController::clipsAdded(const platform::Notification& notification) {
  const auto clipIDs = stringsOf(notification);
  if (clipIDs.empty()) return;
  const auto clips = dataSource_->clipsWithUniqueIDs(clipIDs);
  // Has to precede addClips, which would make a root from the batch, so the node would no longer
  // look missing. A node with 500 stored clips and a batch of 20 of them ends at 500, as the
  // second pass finds those 20 by ID.
  buildMissingTrees(clips);
  addClips(clips);
  notifyTreeChanged();
}

void MediaCollectionNodeController::clipsChanged(const platform::Notification& notification) {
  for (const auto& clipID : stringsOf(notification)) {
    const auto clip = dataSource_->clipWithUniqueID(clipID);
    if (!clip) continue;
    buildMissingTrees({clip});
    if (const auto leaf = mediaCollectionNodeWithClip(*clip)) {
      leaf->setPlaylistItem(clip);
      leaf->setVideoTextsFromClip();
    }
  }
  notifyTreeChanged();
}

void MediaCollectionNodeController::forgetLeavesUnder(const MediaCollectionNode& node) {
  if (node.isLeaf()) {
    if (node.playlistItem()) leavesByClipUniqueID_.erase(node.playlistItem()->uniqueID().value_or(""));
    return;
  }
  for (const auto& child : *node.children()) forgetLeavesUnder(*child);
}

void MediaCollectionNodeController::mediaFolderDeleted(const platform::Notification& notification) {
  const auto* value = std::any_cast<platform::Value>(&notification.object);
  const std::string* folderID = value ? value->string() : nullptr;
  if (!folderID) return;
  for (const auto& [nodeID, root] : trees_) {
    const auto* children = root->children();
    if (!children) continue;
    for (const auto& child : *children) {
      // pathComponentsOfClip puts the media folder's name first, so its branch hangs directly
      // under the root; no deeper search is needed, and the root is the one ancestor whose total
      // drops.
      if (child->mediaFolderUniqueID() != *folderID) continue;
      const MediaCollectionNodePtr removed = child;  // keeps it while it leaves the list
      forgetLeavesUnder(*removed);
      // Totals are unsigned, and min stops a subtraction at 0 instead of letting it wrap round. A
      // root of 120 that loses a folder of 20 goes to 100.
      root->setTotalClips(root->totalClips() - std::min(root->totalClips(), removed->totalClips()));
      totalClips_ -= std::min(totalClips_, removed->totalClips());
      root->removeChild(removed.get());
      // removeChild has just erased from the list being walked, so the loop must end here.
      break;
    }
  }
  notifyTreeChanged();
}

bool MediaCollectionNodeController::detachLeaf(const MediaCollectionNodePtr& leaf) {
  const auto parent = leaf->parent();
  if (!parent) return false;
  // Done before removeChild, which cuts the parent links of the folders it empties; a later walk
  // would stop at the first of them and miss the totals above.
  for (auto above = parent; above; above = above->parent()) {
    above->setTotalClips(above->totalClips() - std::min<std::uint64_t>(above->totalClips(), 1));
  }
  totalClips_ -= std::min<std::uint64_t>(totalClips_, 1);
  forgetLeavesUnder(*leaf);
  parent->removeChild(leaf.get());
  return true;
}

void MediaCollectionNodeController::deleteCollectionNodes(const std::vector<MediaCollectionNodePtr>& leaves) {
  std::vector<std::string> clipIDs;
  for (const auto& leaf : leaves) {
    if (!leaf || !leaf->isLeaf() || !leaf->playlistItem()) continue;
    // Leaf and clip must name the same media folder; a leaf whose clip names another is left in
    // place.
    if (leaf->playlistItem()->mediaFolderUniqueID() != leaf->mediaFolderUniqueID()) continue;
    const std::string clipID = leaf->playlistItem()->uniqueID().value_or("");
    if (detachLeaf(leaf)) clipIDs.push_back(clipID);
  }
  dataSource_->removeClipsWithUniqueIDs(clipIDs);
  notifyTreeChanged();
}

void MediaCollectionNodeController::deleteCollectionNode(const MediaCollectionNodePtr& leaf) {
  if (leaf && leaf->isLeaf() && leaf->playlistItem() &&
      leaf->playlistItem()->mediaFolderUniqueID() == leaf->mediaFolderUniqueID()) {
    const std::string clipID = leaf->playlistItem()->uniqueID().value_or("");
    if (detachLeaf(leaf)) dataSource_->removeClipsWithUniqueIDs({clipID});
  }
  notifyTreeChanged();
}

void MediaCollectionNodeController::deleteChildrenOfNode(const MediaCollectionNodePtr& node,
                                                         const std::string& mediaFolderUniqueID) {
  if (!node) return;
  if (node->isLeaf()) {
    if (node->playlistItem() && node->playlistItem()->mediaFolderUniqueID() == mediaFolderUniqueID) detachLeaf(node);
    return;
  }
  // A copy, since each detach erases from the original list and may remove this node from its own
  // parent. The catalogue is not touched.
  const std::vector<MediaCollectionNodePtr> children = *node->children();
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    deleteChildrenOfNode(*child, mediaFolderUniqueID);
  }
}

// Tries the index first, which finds a leaf whatever its name. Without an ID, or when the entry is
// missing or its leaf is gone, it follows the clip's path by name instead.
MediaCollectionNodePtr MediaCollectionNodeController::mediaCollectionNodeWithClip(
    const nodes::PlaylistItem& clip) const {
  if (const auto id = clip.uniqueID()) {
    const auto found = leavesByClipUniqueID_.find(*id);
    if (found != leavesByClipUniqueID_.end()) {
      if (auto leaf = found->second.lock()) return leaf;
    }
  }
  MediaCollectionNodePtr current = treeForNode(clip.nodeUniqueID());
  if (!current) return nullptr;
  const std::string folderID = clip.mediaFolderUniqueID();
  bool matched = false;
  for (const auto& component : pathComponentsOfClip(clip)) {
    const auto* children = current->children();
    if (!children) break;
    for (const auto& child : *children) {
      // The child's own case rule applies here, not that of the folder being searched.
      if (child->mediaFolderUniqueID() == folderID && child->namesMatch(child->name(), component)) {
        current = child;
        matched = true;
        break;
      }
    }
  }
  return matched && current->isLeaf() ? current : nullptr;
}

}  // namespace app::browser
