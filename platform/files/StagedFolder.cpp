#include "platform/files/StagedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/files/AtomicSteps.h"
#include "platform/files/Files.h"
#include "platform/files/Temporaries.h"

namespace platform {
namespace {

constexpr int kStagingNameAttempts = 16;
// A target made or removed by someone else between the two tries of each.
constexpr int kPlaceAttempts = 4;

Error stagingError(const std::filesystem::path& target, const std::string& reason, int errorNumber) {
  return Error(kFileErrorDomain, FileErrorCode::WriteFailed, "Could not write " + target.string() + ": " + reason,
               Dictionary{{"path", Value(target.string())}, {"errno", Value(errorNumber)}});
}

}  // namespace

Result<std::unique_ptr<StagedFolder>> StagedFolder::beside(const std::filesystem::path& target) {
  removeAbandonedTemporaries(target, TemporaryKind::Folder);
  int error = EEXIST;
  for (int attempt = 0; attempt < kStagingNameAttempts && (error == EEXIST || error == EINTR); ++attempt) {
    const std::filesystem::path path = newTemporaryPath(target, TemporaryKind::Folder);
    if (::mkdir(path.c_str(), 0777) != 0) {
      error = errno;
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      ::rmdir(path.c_str());
      break;
    }
    if (holdNewTemporary(fd, path)) return std::unique_ptr<StagedFolder>(new StagedFolder(target, path, fd));
    // Taken for abandoned by a writer cleaning up: it removes it.
    ::close(fd);
    error = EEXIST;
  }
  return stagingError(target, "no folder can be made beside it: " + std::generic_category().message(error), error);
}

StagedFolder::StagedFolder(std::filesystem::path target, std::filesystem::path path, int lock)
    : target_(std::move(target)), path_(std::move(path)), lock_(lock) {}

StagedFolder::~StagedFolder() {
  // Renamed in, its name is free again and may be another writer's by now.
  if (state_ == State::RenamedIn) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Status StagedFolder::putInPlace() {
  if (int error = syncDescriptor(lock_.get()); error != 0 && error != EINVAL) {
    return stagingError(target_, "could not flush the new folder: " + std::generic_category().message(error), error);
  }
  int error = EEXIST;
  for (int attempt = 0; attempt < kPlaceAttempts && error == EEXIST; ++attempt) {
    error = exchangeNames(path_, target_);
    if (error == 0) {
      state_ = State::Swapped;
      break;
    }
    // Nothing there, or no swapping here: a rename that never replaces is enough for a new name.
    if (error != ENOENT && !isExchangeUnsupported(error)) break;
    const int renamed = renameUnlessTaken(path_, target_);
    if (renamed == 0) {
      state_ = State::RenamedIn;
      error = 0;
    } else if (renamed != EEXIST || !isExchangeUnsupported(error)) {
      error = renamed;
    }
  }
  if (isExchangeUnsupported(error)) {
    return stagingError(target_,
                      "its file system cannot replace a folder in one step; remove the old one first or choose "
                      "another name",
                      error);
  }
  if (error != 0) return stagingError(target_, std::generic_category().message(error), error);
  std::filesystem::path folder = target_.parent_path();
  if (int flushed = syncFolder(folder.empty() ? "." : folder)) {
    return stagingError(target_, "could not flush its folder: " + std::generic_category().message(flushed), flushed);
  }
  return Status::success();
}

}  // namespace platform
