#pragma once
// Where files of media items may come from when a remote client names them:
// regular files inside the project's package or one of the folders of the
// item default "graphicsMediaFolders". Anything else is refused, so REST
// cannot point an item at an arbitrary local file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphics::items {

class ItemProject;

// The project's package, the base of relative paths; empty before it is saved.
std::filesystem::path projectBasePath(const ItemProject* project);
bool isRegularMediaFile(const std::filesystem::path& path);
bool isAllowedMediaPath(const std::filesystem::path& path, const ItemProject* project);
// For a refusal: where a `kind` ("file", "folder") a remote client names must
// lie, the package (empty: none yet) or one of `folders`, each named.
std::string allowedPlacesText(std::string_view kind, const std::filesystem::path& package,
                              const std::vector<std::string>& folders);
// The same for the files of media items: the project's package and the
// folders of the item default "graphicsMediaFolders".
std::string allowedMediaPlacesText(const ItemProject* project);
// The original file a project file names: the first of `originalPath`,
// `relativePath` (in the package at `base`) and `filePath` that is a regular
// file, else the last non-empty path read (`filePath` before `originalPath`).
std::optional<std::filesystem::path> originalFileFromPaths(const std::string& filePath,
                                                           const std::string& originalPath,
                                                           const std::string& relativePath,
                                                           const std::filesystem::path& base);

}  // namespace graphics::items
