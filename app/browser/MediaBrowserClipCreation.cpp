// Offline and live clips made from the media browser: placeholders written
// to the catalogue, which places them in the tree through "clipsAdded".

#include <chrono>
#include <cstdio>

#include "app/browser/MediaBrowserWindowController.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "platform/dispatch/Clock.h"

namespace app::browser {

namespace {

constexpr const char* kUnknownFormat = "<Unknown Format>";
constexpr const char* kOfflineClashMessage = "A file or folder with the same name already exists in the media folder.";
constexpr const char* kOfflineReplaceMessage =
    "A file or folder with the same name already exists in the media folder. Replacing it will overwrite its current "
    "contents.";
constexpr const char* kLiveClashMessage = "A file or folder with the same name already exists.";

platform::Date now() {
  // Cuts the time to whole microseconds. Each call reads the clock again, so the creation and
  // modification dates of one clip can differ slightly.
  return std::chrono::time_point_cast<std::chrono::microseconds>(platform::Clock::current().wallNow());
}

// Puts exactly one slash between the parts when the folder has one or none at its end: "/media"
// and "/media/" both give "/media/a.mov". An empty folder gives the bare name.
std::string joinedPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The path below the media folder: only a leading "<folder>/" goes (with no
// folder, only a leading "/").
std::string relativePathIn(const std::string& absolute, const std::string& mediaFolderPath) {
  std::string prefix = mediaFolderPath;
  // The slash is added before comparing so that only whole folder names match. With
  // "/media/clips", the path "/media/clips/sub/a.mov" becomes "sub/a.mov", while
  // "/media/clips2/a.mov" stays whole.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return absolute.starts_with(prefix) ? absolute.substr(prefix.size()) : absolute;
}

// "/media/a.mov" gives "/media". Both "/a.mov" and a name without a slash give an empty string.
std::string folderOfFile(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string titled(const char* format, const std::string& name) {
  std::string title = format;
  // The format must contain "%@": without it find() returns npos and replace() throws. Only the
  // first one is replaced, and a "%@" inside the name stays as it is.
  title.replace(title.find("%@"), 2, name);
  return title;
}

}  // namespace

// Suggests a folder for the new clip from the node last clicked: the folder of its own clip, else
// that of its first child's clip, else the node's path. With nothing clicked the sheet opens with
// an empty folder.
void MediaBrowserWindowController::makeOfflineClipAction() {
  std::string folder;
  if (lastClickedNode_) {
    const auto& node = *lastClickedNode_;
    if (node.playlistItem()) {
      folder = folderOfFile(node.playlistItem()->absolutePathToMediaItem());
    } else if (node.childrenCount() > 0 && node.childAtIndex(0)->playlistItem()) {
      folder = folderOfFile(node.childAtIndex(0)->playlistItem()->absolutePathToMediaItem());
    } else {
      folder = nodePathOfNode(node);
    }
  }
  offlineSheet_.open(folder, defaults_.doubleForKey(kOfflineClipDefaultDurationKey));
  if (view_) view_->openOfflineClipSheet(offlineSheet_.state());
}

// Returns true when the caller must stop, with uniqueID left untouched. On false, uniqueID holds
// the id to store under: a new one if no clip is in the way, or that of the offline clip being
// replaced.
bool MediaBrowserWindowController::offlineClipClashes(const nodes::PlaylistItem& clip, std::string& uniqueID) const {
  const auto leaf = collection_.mediaCollectionNodeWithClip(clip);
  if (!leaf || !leaf->playlistItem()) {
    uniqueID = foundation::GenerateUniqueID::generateUniqueID();
    return false;
  }
  const std::string name = clip.displayName();
  // A clip that is online can't be replaced by a placeholder, so the user is only told about it.
  // Replacing is offered for offline clips alone.
  if (leaf->playlistItem()->online()) {
    foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(titled("%@ already exists.", name),
                                                                 kOfflineClashMessage, {"OK"});
    return true;
  }
  const auto answer = foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
      titled("%@ already exists. Do you want to replace it ?", name), kOfflineReplaceMessage, {"Cancel", "Replace"});
  // Every answer other than the second button, "Replace", counts as a refusal.
  if (answer != foundation::kAlertSecondButtonReturn) return true;
  // The catalogue replaces the clip, so playlists holding it keep pointing to it.
  uniqueID = leaf->playlistItem()->uniqueID().value_or("");
  return false;
}

void MediaBrowserWindowController::offlineClipSheetEnded(int returnCode) {
  // Only a return code of 1 creates a clip; with any other the sheet's contents are ignored.
  if (returnCode != 1) return;
  const std::string name = offlineSheet_.fileName();
  if (name.empty()) {
    if (view_) view_->beep();
    return;
  }
  const std::string nodeID = selectedNodeUniqueID_.value_or("");
  // The node may be unknown. The clip is still made with the selected id, but with an empty node
  // name.
  const auto node = collection_.dataSource()->node(nodeID);
  const std::string folderPath = lastClickedNode_ ? lastClickedNode_->mediaFolderPath() : std::string();
  const std::string absolute = joinedPath(offlineSheet_.folder(), name);

  auto clip = std::make_shared<nodes::PlaylistItem>();
  clip->setNodeUniqueID(nodeID);
  clip->setNodeName(node ? node->name : std::string());
  clip->setDisplayName(name);
  clip->setAbsolutePathToMediaItem(absolute);
  // Worked out against the clicked node's media folder. If the chosen folder lies outside it, the
  // relative path stays equal to the absolute one.
  clip->setRelativePathToMediaItem(relativePathIn(absolute, folderPath));
  clip->setMediaFolderPath(folderPath);
  clip->setMediaFolderUniqueID(lastClickedNode_ ? lastClickedNode_->mediaFolderUniqueID() : std::string());
  clip->setMediaItemUniqueID(std::string());
  clip->setMediaItemDurationInSeconds(offlineSheet_.durationInSeconds());
  clip->setFramesPerSecond(offlineSheet_.framesPerSecond());
  clip->setDropFrame(offlineSheet_.dropFrame());
  clip->setValidationStatus(nodes::kValidationStatusValid);
  clip->setVideoCodecDescription(kUnknownFormat);
  clip->setCreationDate(now());
  clip->setLastModificationDate(now());
  clip->setOnline(false);
  clip->setFinderLabelName(std::string());
  clip->setLanguagesDescription(std::string());
  clip->setDisplaySizeWidth(0);
  clip->setDisplaySizeHeight(0);
  // Stays unset until the clash check has decided between a new id and that of the clip being
  // replaced.
  clip->setUniqueID(std::nullopt);

  std::string uniqueID;
  // Leaves before the catalogue is touched, so a refused clip is simply discarded.
  if (offlineClipClashes(*clip, uniqueID)) return;
  clip->setUniqueID(uniqueID);
  collection_.dataSource()->addOrUpdateClips({clip});
}

void MediaBrowserWindowController::makeZiraClipAction() {
  if (view_) view_->openLiveClipPanel();
}

// Returns true once the clip is stored and the panel closed. On false nothing was stored and the
// panel is not closed, so the user can change the name.
bool MediaBrowserWindowController::okMakeZiraClip(const std::string& name, double durationInSeconds) {
  if (name.empty()) {
    if (view_) view_->beep();
    return false;
  }
  auto clip = std::make_shared<nodes::PlaylistItem>();
  clip->setNodeUniqueID(selectedNodeUniqueID_.value_or(""));
  clip->setNodeName(std::string());
  clip->setDisplayName(name);
  // The name stands in for both paths, as this clip has no media folder. Together with the node id
  // it gives the clash check below something to compare.
  clip->setAbsolutePathToMediaItem(name);
  clip->setRelativePathToMediaItem(name);
  clip->setMediaFolderPath(std::string());
  clip->setMediaFolderUniqueID(std::string());
  clip->setMediaItemUniqueID(std::string());
  clip->setMediaItemDurationInSeconds(durationInSeconds);
  clip->setValidationStatus(nodes::kValidationStatusValid);
  clip->setVideoCodecDescription(std::string());
  clip->setCreationDate(now());
  clip->setLastModificationDate(now());
  // Marked online, unlike the placeholder from the offline sheet, so a later offline clip that
  // clashes with it can't replace it.
  clip->setOnline(true);
  clip->setFinderLabelName(std::string());
  clip->setLanguagesDescription(std::string());
  clip->setUniqueID(std::nullopt);
  // Any match ends the attempt, and no replacement is offered as there is for offline clips.
  if (collection_.mediaCollectionNodeWithClip(*clip)) {
    foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(titled("%@ already exists.", name), kLiveClashMessage,
                                                                 {"Cancel"});
    return false;
  }
  // The id is generated only after the clash check has passed, right before the clip is stored.
  clip->setUniqueID(foundation::GenerateUniqueID::generateUniqueID());
  collection_.dataSource()->addOrUpdateClips({clip});
  if (view_) view_->closeLiveClipPanel();
  return true;
}

void MediaBrowserWindowController::cancelMakeZiraClip() {
  if (view_) view_->closeLiveClipPanel();
}

}  // namespace app::browser
