#pragma once
// PackageWatch: tells its owner when a package (a directory) or a file in it
// changes on disk, through inotify. The callback runs on the watch's own
// thread; the owner moves the news to its queue.
//
// Owned by the document. The thread waits in poll() with a stop eventfd, so
// the destructor's join is prompt. A package that cannot be watched (gone,
// or out of inotify watches) is reported once and not watched.

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/Error.h"

namespace graphics::projects {

class PackageWatch {
 public:
  using Callback = std::function<void()>;

  static platform::Result<std::unique_ptr<PackageWatch>> start(const std::filesystem::path& package, Callback callback);
  ~PackageWatch();
  PackageWatch(const PackageWatch&) = delete;
  PackageWatch& operator=(const PackageWatch&) = delete;

  // The latest modification time of the package folder and of the files
  // directly in it: writing "project.xml" in place leaves the folder's own
  // time unchanged.
  static std::optional<std::filesystem::file_time_type> packageModificationDate(const std::filesystem::path& package);

 private:
  struct Impl;
  explicit PackageWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace graphics::projects
