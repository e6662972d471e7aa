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

std::filesystem::path folderOf(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  return folder.empty() ? "." : folder;
}

}  // namespace

void StagedFolder::putRightBeside(const std::filesystem::path& target) {
  putBackReplacedFolders(target);
  removeAbandonedTemporaries(target, TemporaryKind::Folder);
}

Result<std::unique_ptr<StagedFolder>> StagedFolder::beside(const std::filesystem::path& target) {
  putRightBeside(target);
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
  int error = 0;
  for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
    error = exchangeNames(path_, target_);
    if (error == 0) {
      state_ = State::Swapped;
      break;
    }
    const bool swaps = !isExchangeUnsupported(error);
    if (swaps && error != ENOENT) break;
    // Nothing there, or no swapping here: a rename that never replaces is enough for a new name.
    error = renameUnlessTaken(path_, target_);
    if (error == 0) {
      state_ = State::RenamedIn;
      break;
    }
    if (error != EEXIST) break;
    // Something is there: swapped on the next try, or where nothing swaps, moved aside first.
    if (!swaps && (error = replaceInTwoMoves()) != ENOENT) break;
  }
  if (error == ENAMETOOLONG) {
    return stagingError(target_,
                        "its file system cannot replace a folder in one step, and its name is too long to keep the "
                        "old one beside it meanwhile; choose a shorter name",
                        error);
  }
  if (error == EWOULDBLOCK) return stagingError(target_, "another save is replacing it", error);
  if (error != 0) return stagingError(target_, std::generic_category().message(error), error);
  if (int flushed = syncFolder(folderOf(target_))) {
    return stagingError(target_, "could not flush its folder: " + std::generic_category().message(flushed), flushed);
  }
  return Status::success();
}

int StagedFolder::replaceInTwoMoves() {
  // The old folder's name beside it must say whose it is, whole, for a cut save to be put right.
  if (temporaryStem(target_) != target_.filename().string()) return ENAMETOOLONG;
  // Locked while aside, so no one puts it back or removes it before this writer is done with it.
  const FileDescriptor old(::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!old.valid()) return errno;
  if (!holdNewTemporary(old.get(), target_)) return EWOULDBLOCK;
  std::filesystem::path aside;
  int error = EEXIST;
  for (int attempt = 0; attempt < kStagingNameAttempts && error == EEXIST; ++attempt) {
    aside = newTemporaryPath(target_, TemporaryKind::Replaced);
    error = renameUnlessTaken(target_, aside);
  }
  if (error != 0) return error;
  // Cut here, the name is empty: the next open or save of it puts the old folder back.
  error = renameUnlessTaken(path_, target_);
  if (error != 0) {
    renameUnlessTaken(aside, target_);
    return error;
  }
  state_ = State::RenamedIn;
  // The new folder's name lasts before the old folder goes.
  syncFolder(folderOf(target_));
  std::error_code ignored;
  std::filesystem::remove_all(aside, ignored);
  return 0;
}

}  // namespace platform
