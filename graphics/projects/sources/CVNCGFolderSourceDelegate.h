#pragma once
// What a folder source asks of its ticker. Calls come from the watch folder's
// queue and from the caller of startSource.

#include <string>

namespace graphics::projects {

class CVNCGFolderSource;

class CVNCGFolderSourceDelegate {
 public:
  virtual ~CVNCGFolderSourceDelegate() = default;
  virtual void folderSourceHasNewContentAvailable(CVNCGFolderSource& source) = 0;
  // The project package's path, the base of the folder's relative path;
  // empty when the project was never saved.
  virtual std::string cgProjectFilePath() const = 0;
};

}  // namespace graphics::projects
