#include "graphics/projects/document/DocumentBase.h"

#include <system_error>
#include <utility>

#include "platform/files/Files.h"
#include "platform/files/StagedFolder.h"

namespace graphics::projects {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* kDocumentErrorDomain = "DocumentErrorDomain";

platform::Error writeError(const fs::path& path, const std::error_code& error) {
  return platform::Error(kDocumentErrorDomain, platform::FileErrorCode::WriteFailed,
                         "Could not write '" + path.string() + "': " + error.message());
}

platform::Status writeMembers(const fs::path& folder, const DocumentBase::PackageContents& contents) {
  for (const auto& [name, bytes] : contents.files) {
    if (platform::Status status = platform::writeFileAtomically(folder / name, bytes); !status) return status;
  }
  return {};
}

}  // namespace

DocumentBase::DocumentBase() : undoManager_(std::make_unique<platform::UndoManager>()) {
  undoManager_->setEventHandler([this](platform::UndoManager::Event event) {
    switch (event) {
      case platform::UndoManager::Event::Undone: updateChangeCount(ChangeKind::Undone); break;
      case platform::UndoManager::Event::Redone: updateChangeCount(ChangeKind::Redone); break;
      case platform::UndoManager::Event::Recorded: updateChangeCount(ChangeKind::Done); break;
    }
  });
}

DocumentBase::~DocumentBase() { undoManager_->setEventHandler({}); }

void DocumentBase::setFileURL(std::optional<fs::path> url) { fileURL_ = std::move(url); }

std::string DocumentBase::displayName() const {
  if (displayName_) return *displayName_;
  if (fileURL_) return fileURL_->stem().string();
  return "Untitled";
}

void DocumentBase::setDisplayName(std::string name) { displayName_ = std::move(name); }

void DocumentBase::updateChangeCount(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Done:
    case ChangeKind::Redone: ++changeCount_; break;
    case ChangeKind::Undone: --changeCount_; break;
    case ChangeKind::Cleared: changeCount_ = 0; break;
  }
}

platform::Status DocumentBase::readFromURL(const fs::path& url, const std::string& typeName) {
  // Known while reading (the name in log lines); items learn it once read.
  std::optional<fs::path> previous = std::exchange(fileURL_, url);
  // A save cut while its package was moved aside left the path empty.
  platform::StagedFolder::putRightBeside(url);
  platform::Status status = readFromFileWrapper(url, typeName);
  if (!status) {
    fileURL_ = std::move(previous);
    return status;
  }
  setFileURL(url);
  updateChangeCount(ChangeKind::Cleared);
  return {};
}

platform::Status DocumentBase::saveToURL(const fs::path& url, const std::string& typeName, SaveOperation operation) {
  platform::Status status = writeToURL(url, typeName, operation, fileURL_);
  if (!status) return status;
  setFileURL(url);
  updateChangeCount(ChangeKind::Cleared);
  return {};
}

platform::Status DocumentBase::revertToContentsOfURL(const fs::path& url, const std::string& typeName) {
  platform::StagedFolder::putRightBeside(url);
  platform::Status status = readFromFileWrapper(url, typeName);
  if (status) updateChangeCount(ChangeKind::Cleared);
  return status;
}

platform::Status DocumentBase::writeToURL(const fs::path& url, const std::string& typeName, SaveOperation,
                                          const std::optional<fs::path>& originalContentsURL) {
  platform::Result<PackageContents> contents = fileWrapperOfType(typeName);
  if (!contents) return contents.error();
  std::error_code error;
  // Saving over an existing package: its members are replaced one by one and
  // everything else in it (the media under "Assets") stays.
  const bool sameIdentity = originalContentsURL && fs::equivalent(*originalContentsURL, url, error);
  if (sameIdentity && fs::is_directory(url, error)) {
    // What saves to this place left beside it when they were killed.
    platform::StagedFolder::putRightBeside(url);
    return writeMembers(url, *contents);
  }

  // Anything else is written whole beside it and swapped in: the path holds
  // the old package or the new one at every moment.
  platform::Result<std::unique_ptr<platform::StagedFolder>> staged = platform::StagedFolder::beside(url);
  if (!staged) return staged.error();
  const fs::path& folder = (*staged)->path();
  if (platform::Status status = writeMembers(folder, *contents); !status) return status;
  if (originalContentsURL && !sameIdentity) {
    for (const std::string& kept : keptPackageFolders()) {
      const fs::path from = *originalContentsURL / kept;
      if (!fs::is_directory(fs::symlink_status(from, error))) continue;
      // Links are copied as links, never followed out of the package.
      fs::copy(from, folder / kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
      if (error) return writeError(folder / kept, error);
    }
  }
  return (*staged)->putInPlace();
}

}  // namespace graphics::projects
