/*
 * Decides which files a media item may use and words the refusal when one is not allowed. A path
 * is first resolved to its real location, then compared with the project's package and with the
 * folders named by an item default. The refusal text draws on the same package and folders as the
 * check, so the two agree. Choosing among the paths stored in a project file is separate and
 * applies no such restriction.
 */
#include "graphics/items/media/MediaPaths.h"

#include <algorithm>
#include <system_error>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/ItemProject.h"

namespace graphics::items {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so '/media/ab' is not inside '/media/a'. Only `folder` is
// resolved here; `path` must already be canonical, or a '..' or link in it would be compared as
// written.
bool isInside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const fs::path base = fs::weakly_canonical(folder, error);
  if (error || base.empty()) return false;
  auto p = path.begin();
  for (auto f = base.begin(); f != base.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

fs::path projectBasePath(const ItemProject* project) {
  if (!project) return {};
  const fs::path package = project->filePath();
  // A relative package path counts as none, since it would otherwise resolve against the process's
  // working directory.
  return package.is_absolute() ? package : fs::path();
}

bool isRegularMediaFile(const fs::path& path) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable path answer false instead of throwing.
  return !path.empty() && fs::is_regular_file(path, error);
}

namespace {

// The folders of the item default "graphicsMediaFolders".
std::vector<std::string> mediaFolders() {
  std::vector<std::string> names;
  // A default that is not an array yields no folders, and entries that are empty or not strings
  // are skipped.
  const platform::Value folders = CVNCGItem::defaultValueForKey("graphicsMediaFolders");
  if (const platform::Array* list = folders.array()) {
    for (const platform::Value& folder : *list) {
      if (const std::string* name = folder.string(); name && !name->empty()) names.push_back(*name);
    }
  }
  return names;
}

}  // namespace

bool isAllowedMediaPath(const fs::path& path, const ItemProject* project) {
  std::error_code error;
  // Resolving comes first so that a link inside the package is judged by where its target lies.
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error || !isRegularMediaFile(resolved)) return false;
  const fs::path base = projectBasePath(project);
  if (!base.empty() && isInside(resolved, base)) return true;
  const std::vector<std::string> folders = mediaFolders();
  return std::ranges::any_of(folders, [&](const std::string& folder) { return isInside(resolved, folder); });
}

std::string allowedPlacesText(std::string_view kind, const fs::path& package, const std::vector<std::string>& folders) {
  const std::string defaults = "\"graphicsMediaFolders\"";
  std::string listed;
  for (const std::string& folder : folders) listed += (listed.empty() ? "'" : ", '") + folder + "'";
  const std::string inPackage = package.empty() ? "" : "the project's package '" + package.string() + "'";
  if (folders.empty()) {
    if (package.empty()) return "no " + std::string(kind) + " is allowed: the project has no package yet and " +
                                defaults + " names no folder";
    return "it must name a " + std::string(kind) + " inside " + inPackage + " (" + defaults + " names no folder)";
  }
  if (package.empty()) {
    return "it must name a " + std::string(kind) + " inside a folder of " + defaults + ": " + listed +
           " (the project has no package yet)";
  }
  return "it must name a " + std::string(kind) + " inside " + inPackage + " or a folder of " + defaults + ": " + listed;
}

std::string allowedMediaPlacesText(const ItemProject* project) {
  return allowedPlacesText("file", projectBasePath(project), mediaFolders());
}

std::optional<fs::path> originalFileFromPaths(const std::string& filePath, const std::string& originalPath,
                                              const std::string& relativePath, const fs::path& base) {
  if (isRegularMediaFile(originalPath)) return fs::path(originalPath);
  if (!relativePath.empty() && !base.empty() && isRegularMediaFile(base / relativePath))
    return (base / relativePath).lexically_normal();
  if (isRegularMediaFile(filePath)) return fs::path(filePath);
  // No candidate is a regular file: a missing path is still returned, but `relativePath` never is.
  if (!originalPath.empty()) return fs::path(originalPath);
  if (!filePath.empty()) return fs::path(filePath);
  return std::nullopt;
}

}  // namespace graphics::items
