#include "graphics/items/media/MediaPaths.h"

#include <system_error>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/ItemProject.h"

namespace graphics::items {

namespace fs = std::filesystem;

namespace {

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
  return package.is_absolute() ? package : fs::path();
}

bool isRegularMediaFile(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

bool isAllowedMediaPath(const fs::path& path, const ItemProject* project) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error || !isRegularMediaFile(resolved)) return false;
  const fs::path base = projectBasePath(project);
  if (!base.empty() && isInside(resolved, base)) return true;
  const platform::Value folders = CVNCGItem::defaultValueForKey("graphicsMediaFolders");
  if (const platform::Array* list = folders.array()) {
    for (const platform::Value& folder : *list) {
      if (const std::string* name = folder.string(); name && !name->empty() && isInside(resolved, *name)) return true;
    }
  }
  return false;
}

std::optional<fs::path> originalFileFromPaths(const std::string& filePath, const std::string& originalPath,
                                              const std::string& relativePath, const fs::path& base) {
  if (isRegularMediaFile(originalPath)) return fs::path(originalPath);
  if (!relativePath.empty() && !base.empty() && isRegularMediaFile(base / relativePath))
    return (base / relativePath).lexically_normal();
  if (isRegularMediaFile(filePath)) return fs::path(filePath);
  if (!originalPath.empty()) return fs::path(originalPath);
  if (!filePath.empty()) return fs::path(filePath);
  return std::nullopt;
}

}  // namespace graphics::items
