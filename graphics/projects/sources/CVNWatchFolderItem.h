#pragma once
// CVNWatchFolderItem: one entry of a watch folder's inventory: a file or a
// folder with the modification date it had when it was last looked at. URLs
// of the watch folder are absolute file paths. Shared through shared_ptr; the
// date is written only on the watch folder's queue.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace graphics::projects {

class CVNWatchFolderItem {
 public:
  // Reads the modification date, the directory flag and the file reference
  // (device and inode) of `path`, without following a last symbolic link.
  // Fields that cannot be read stay empty; `logFailure` hears why.
  static CVNWatchFolderItem initWithFileURL(const std::string& path, const std::function<void(const std::string&)>& logFailure = {});
  // The same from a stat already taken (scans).
  static CVNWatchFolderItem fromStat(const std::string& path, const struct stat& status);

  const std::string& URL() const { return path_; }
  const std::string& path() const { return path_; }
  bool isDirectory() const { return isDirectory_; }
  // Nanoseconds since the epoch; none when it could not be read.
  const std::optional<std::int64_t>& lastModificationDate() const { return lastModificationDate_; }
  void setLastModificationDate(std::optional<std::int64_t> date) { lastModificationDate_ = date; }
  // "file:///.file/id=<device>.<inode>", empty when the file could not be read.
  const std::string& fileReferenceURL() const { return fileReferenceURL_; }
  const std::string& uniqueID() const { return fileReferenceURL_; }
  std::string debugDescription() const;

  // The modification date of `path` now.
  static std::optional<std::int64_t> modificationDateAtPath(const std::string& path);

 private:
  std::string path_;
  bool isDirectory_ = false;
  std::optional<std::int64_t> lastModificationDate_;
  std::string fileReferenceURL_;
};

}  // namespace graphics::projects
