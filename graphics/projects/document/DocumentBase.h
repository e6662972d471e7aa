#pragma once
// DocumentBase: what a document window's model needs from the platform's
// document class, with no window: its file URL, display name, change count,
// undo manager, and reading, saving and reverting a package (a directory).
//
// Saving the document's own package replaces only its named members, each
// whole (a temporary file renamed over it); folders the subclass keeps
// ("Assets") stay. Any other save writes the whole package in a hidden
// folder beside the target (copying the kept folders from the original) and
// swaps it in with one rename (platform::StagedFolder): the path holds the
// old package or the new one at every moment, whether the save fails or the
// process is killed, and the old one is removed after. What killed saves
// left beside the package or inside it goes with its next save. Where the
// file system cannot swap folders, the old package is moved aside, the new
// one moved in and the old one removed; a save cut between the two moves is
// put right by the next open or save of the path (the old package back).
//
// Lives on the main thread (the editor) or on the thread that loads it for
// playout; not thread-safe by itself.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/application/UndoManager.h"

namespace graphics::projects {

class DocumentBase {
 public:
  enum class SaveOperation { Save = 0, SaveAs = 1 };
  enum class ChangeKind { Done = 0, Undone = 1, Cleared = 2, Redone = 5 };

  // The members of a package to write: file name -> bytes. Plain files only.
  struct PackageContents {
    std::map<std::string, std::string> files;
  };

  DocumentBase();
  virtual ~DocumentBase();
  DocumentBase(const DocumentBase&) = delete;
  DocumentBase& operator=(const DocumentBase&) = delete;

  const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
  virtual void setFileURL(std::optional<std::filesystem::path> url);

  // The explicit name when one was set, else the package's name without its
  // extension (as a package is shown to the operator), else "Untitled".
  std::string displayName() const;
  virtual void setDisplayName(std::string name);

  bool isDocumentEdited() const { return changeCount_ != 0; }
  virtual void updateChangeCount(ChangeKind kind);

  platform::UndoManager& undoManager() { return *undoManager_; }

  // Reads the package at `url`; on success it becomes the file URL.
  platform::Status readFromURL(const std::filesystem::path& url, const std::string& typeName);
  // Writes the package at `url`; on success it becomes the file URL and the
  // document counts as saved.
  platform::Status saveToURL(const std::filesystem::path& url, const std::string& typeName, SaveOperation operation);
  // Reads the package at the file URL again; fails without a file URL.
  virtual platform::Status revertToContentsOfURL(const std::filesystem::path& url, const std::string& typeName);

 protected:
  // The subclass reads the package directory.
  virtual platform::Status readFromFileWrapper(const std::filesystem::path& package, const std::string& typeName) = 0;
  virtual platform::Result<PackageContents> fileWrapperOfType(const std::string& typeName) = 0;
  // Folders of an existing package a save keeps.
  virtual std::vector<std::string> keptPackageFolders() const { return {}; }
  // The write of the package itself; subclasses wrap it (the unique ID of Save As, a log line).
  virtual platform::Status writeToURL(const std::filesystem::path& url, const std::string& typeName,
                                      SaveOperation operation,
                                      const std::optional<std::filesystem::path>& originalContentsURL);

 private:
  std::optional<std::filesystem::path> fileURL_;
  std::optional<std::string> displayName_;
  std::int64_t changeCount_ = 0;
  std::unique_ptr<platform::UndoManager> undoManager_;
};

}  // namespace graphics::projects
