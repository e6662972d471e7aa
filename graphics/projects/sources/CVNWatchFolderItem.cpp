/*
 * Builds inventory entries from lstat results, with the date as one nanosecond count that can be
 * compared for equality.
 */
#include "graphics/projects/sources/CVNWatchFolderItem.h"

#include <cerrno>
#include <cstring>

namespace graphics::projects {
namespace {

std::int64_t nanoseconds(const struct timespec& time) {
  // Widened before multiplying, so the product is computed in 64 bits: 1 s and 5 ns give
  // 1000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

CVNWatchFolderItem CVNWatchFolderItem::fromStat(const std::string& path, const struct stat& status) {
  CVNWatchFolderItem item;
  item.path_ = path;
  item.isDirectory_ = S_ISDIR(status.st_mode);
  item.lastModificationDate_ = nanoseconds(status.st_mtim);
  item.fileReferenceURL_ = "file:///.file/id=" + std::to_string(status.st_dev) + "." + std::to_string(status.st_ino);
  return item;
}

CVNWatchFolderItem CVNWatchFolderItem::initWithFileURL(const std::string& path,
                                                       const std::function<void(const std::string&)>& logFailure) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return fromStat(path, status);
  // errno is read at once, before another call can overwrite it.
  if (logFailure) logFailure(std::strerror(errno));
  CVNWatchFolderItem item;
  item.path_ = path;
  return item;
}

std::optional<std::int64_t> CVNWatchFolderItem::modificationDateAtPath(const std::string& path) {
  struct stat status {};
  // Every failure gives none, which checkChanges treats as a missing file.
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return nanoseconds(status.st_mtim);
}

std::string CVNWatchFolderItem::debugDescription() const {
  return "CVNWatchFolderItem [" + std::string(isDirectory_ ? "DIR" : "FILE") + "], '" + fileReferenceURL_ + "' '" +
         path_ + "'";
}

}  // namespace graphics::projects
