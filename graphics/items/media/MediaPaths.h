#pragma once
// Where files of media items may come from when a remote client names them:
// regular files inside the project's package or one of the folders of the
// item default "graphicsMediaFolders". Anything else is refused, so REST
// cannot point an item at an arbitrary local file.

#include <filesystem>

namespace graphics::items {

class ItemProject;

// The project's package, the base of relative paths; empty before it is saved.
std::filesystem::path projectBasePath(const ItemProject* project);
bool isRegularMediaFile(const std::filesystem::path& path);
bool isAllowedMediaPath(const std::filesystem::path& path, const ItemProject* project);

}  // namespace graphics::items
