/*
 * Wraps Linux rename and fsync calls so that each failure comes back as its errno value, with a
 * two-step fallback for renames that must not replace.
 */
#include "platform/files/AtomicSteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/FileDescriptor.h"

namespace platform {

int renameUnlessTaken(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Any other errno, EEXIST included, is final; these two can mean the flag or the call is
  // unsupported.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat taken {};
  // lstat does not follow links, so even a dangling symlink counts as taken; the plain rename
  // below would replace it.
  if (::lstat(to.c_str(), &taken) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int exchangeNames(const std::filesystem::path& first, const std::filesystem::path& second) {
  return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool isExchangeUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

int syncDescriptor(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int syncFolder(const std::filesystem::path& folder) {
  // With O_DIRECTORY, a path to a plain file fails with ENOTDIR.
  FileDescriptor folderFile(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFile.valid()) return errno;
  const int error = syncDescriptor(folderFile.get());
  return error == EINVAL ? 0 : error;
}

}  // namespace platform
