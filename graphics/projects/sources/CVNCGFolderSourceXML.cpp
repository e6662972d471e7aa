// The folder source in project files ("watchFolderTicker") and in the REST
// representation of its ticker, where a remote client may point it only at
// folders the project already uses.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/system/PathUtilities.h"
#include "graphics/items/media/MediaPaths.h"
#include "graphics/projects/sources/CVNCGFolderSource.h"
#include "platform/application/UserDefaults.h"

namespace graphics::projects {
namespace {

constexpr const char* kPathKey = "watchFolderPath";
constexpr const char* kRelativePathKey = "watchFolderRelativePath";
constexpr const char* kMediaFoldersKey = "graphicsMediaFolders";

// stat follows links, so a link to a folder counts as a folder, unlike the links to files that
// filteredURLs skips.
bool isFolder(const std::string& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// `path` resolved, when it lies inside `root` (resolved too) or is it.
bool isInside(const std::filesystem::path& path, const std::string& root) {
  // Only the root is resolved here; the caller must pass a path that already is. A root that is
  // empty, as for a project never saved, or that does not exist contains nothing.
  std::error_code error;
  const auto resolvedRoot = std::filesystem::canonical(root, error);
  if (error || root.empty()) return false;
  // Compares whole path components: from "/media/news", "/media/news2" is "../news2" and is
  // refused, though a plain text prefix would match. The root itself gives "." and is accepted.
  const auto relative = path.lexically_relative(resolvedRoot);
  return !relative.empty() && *relative.begin() != "..";
}

// The folders of the defaults' "graphicsMediaFolders".
std::vector<std::string> mediaFolders() {
  std::vector<std::string> names;
  if (const auto folders = platform::UserDefaults::standard().arrayForKey(kMediaFoldersKey)) {
    for (const platform::Value& folder : *folders) {
      // Values that are not strings, and empty strings, are passed over without an error.
      if (const std::string* root = folder.string(); root && !root->empty()) names.push_back(*root);
    }
  }
  return names;
}

}  // namespace

std::string CVNCGFolderSource::folderPathFromXMLElement(const pugi::xml_node& element, const std::string& projectPath) {
  const std::string absolute = element.child(kPathKey).text().get();
  if (isFolder(absolute)) return absolute;
  const std::string relative = element.child(kRelativePathKey).text().get();
  // The relative path has no base while the project was never saved, so it is tried only with a
  // project path.
  if (!relative.empty() && !projectPath.empty()) {
    if (const auto resolved = foundation::absolutePathFromBaseDirPath(relative, projectPath); resolved && isFolder(*resolved)) {
      return *resolved;
    }
  }
  // May name a folder that does not exist at present, and is empty when the element has no such
  // child, as pugixml returns empty text for it.
  return absolute;
}

pugi::xml_node CVNCGFolderSource::XMLElement(pugi::xml_node parent) const {
  const std::string path = watchFolderPath();
  const auto owner = delegate();
  const std::string projectPath = owner ? owner->cgProjectFilePath() : std::string();
  std::string relative;
  // Left empty without a folder or a saved project; the element is still written with both
  // children, and folderPathFromXMLElement ignores an empty relative path.
  if (!path.empty() && !projectPath.empty()) relative = foundation::relativePathFromBaseDirPath(path, projectPath);
  pugi::xml_node element = parent.append_child("watchFolderTicker");
  element.append_child(kPathKey).text().set(path.c_str());
  element.append_child(kRelativePathKey).text().set(relative.c_str());
  return element;
}

std::optional<platform::Dictionary> CVNCGFolderSource::dictionaryRepresentation() const {
  platform::Array content;
  for (const auto& entry : sourceItems()) content.emplace_back(entry->dictionaryRepresentation());
  // The path goes out under the same key that applyValuesFromRESTDictionary reads.
  return platform::Dictionary{{kPathKey, platform::Value(watchFolderPath())}, {"Content", platform::Value(std::move(content))}};
}

bool CVNCGFolderSource::isAllowedWatchFolderPath(const std::string& path) const {
  std::error_code error;
  // Links and ".." are resolved before the comparison, so a link inside the package that leads
  // elsewhere is judged by its target. canonical fails for a path that does not exist, which
  // refuses it.
  const auto resolved = std::filesystem::canonical(path, error);
  if (error || !isFolder(resolved.string())) return false;
  const auto owner = delegate();
  // An unsaved project or a delegate that is gone leaves only the media folders to decide.
  if (owner && isInside(resolved, owner->cgProjectFilePath())) return true;
  const std::vector<std::string> folders = mediaFolders();
  return std::ranges::any_of(folders, [&](const std::string& root) { return isInside(resolved, root); });
}

void CVNCGFolderSource::removeAppliableValuesFromRESTDictionary(platform::Dictionary& dictionary,
                                                                std::string& errorString) const {
  const auto found = dictionary.find(kPathKey);
  if (found == dictionary.end()) return;
  // Moved out first, because erase invalidates the iterator. The key is removed whether or not the
  // value is acceptable; a refusal shows only in errorString.
  const platform::Value value = std::move(found->second);
  dictionary.erase(found);
  if (!value.isString()) {
    errorString = std::string("Wrong type for '") + kPathKey + "' property. Expected type 'string'";
  } else if (!isAllowedWatchFolderPath(*value.string())) {
    // A remote client must not make the system read any folder it names.
    const auto owner = delegate();
    const std::string package = owner ? owner->cgProjectFilePath() : std::string();
    errorString = "Path not allowed for WatchFolder 'watchFolderPath' property: " +
                  items::allowedPlacesText("folder", package, mediaFolders());
  }
}

void CVNCGFolderSource::applyValuesFromRESTDictionary(const platform::Dictionary& dictionary) {
  const auto found = dictionary.find(kPathKey);
  if (found == dictionary.end() || !found->second.isString()) return;
  // Checked again because this method does not depend on removeAppliableValuesFromRESTDictionary
  // having run. A refused path is ignored without a message, and the path already in use does not
  // restart the source.
  if (isAllowedWatchFolderPath(*found->second.string())) setWatchFolderPath(*found->second.string());
}

}  // namespace graphics::projects
