// The watch folder's scans: what is in a folder now, read with one directory
// pass and one lstat per entry, and the type and extension filters.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "graphics/projects/sources/CVNWatchFolder.h"
#include "graphics/projects/sources/InotifyWatcher.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/TypeIdentifiers.h"
#include "platform/text/AsciiCase.h"

namespace graphics::projects {

void CVNWatchFolder::enumerateExistingPathsOperationAtPath(const std::string& path, Completion completion) {
  queueOperation([this, path, completion = std::move(completion)] {
    const auto start = platform::Clock::current().now();
    log("Start Scanning path: \"" + path + "\"");
    unsigned count = 0;
    Inventory result;
    struct stat status {};
    // handleEvents marks folders with a closing slash. It is removed so that the target can equal
    // folderPath_ and so that lstat sees a symbolic link itself, which a closing slash would make
    // it follow.
    const std::string target = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    if (::lstat(target.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) {
        // Without a deep watch only the root's own entries count.
        if (deepWatch_ || target == folderPath_) {
          const int dirfd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          if (dirfd >= 0) {
            scanFolder(dirfd, target, result, count);
          } else if (delegate_) {
            delegate_->shouldContinueFileEnumerationForWatchFolder(*this, std::strerror(errno), target);
          }
        }
      } else if (deepWatch_ || std::filesystem::path(target).parent_path() == folderPath_) {
        ++count;
        if (accepts(target)) result.emplace(target, std::make_shared<CVNWatchFolderItem>(CVNWatchFolderItem::fromStat(target, status)));
      }
    }
    const double seconds = std::chrono::duration<double>(platform::Clock::current().now() - start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%0.1f", seconds);
    log(std::string(cancelRequested_ ? "[CANCELLED] " : "") + "End Scanning path. Took " + elapsed +
        " sec to enumerate " + std::to_string(count) + " files/folders. Folder: " + path);
    // Runs even when the target is missing. The result is then empty, and the check that follows
    // finds the known paths below it removed.
    completion(std::move(result));
  });
}

// Reads one folder (its descriptor is taken over and closed) and, with a deep
// watch, its visible subfolders, each of which is watched as well. False when
// the delegate asked to stop after an error.
bool CVNWatchFolder::scanFolder(int dirfd, const std::string& folder, Inventory& result, unsigned& count) {
  // On success the stream owns the descriptor and closedir closes it; only on failure is it closed
  // by hand.
  DIR* directory = ::fdopendir(dirfd);
  if (!directory) {
    ::close(dirfd);
    return true;
  }
  bool goOn = true;
  std::vector<std::string> subfolders;
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (cancelRequested_) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // Counts per folder, while `count` runs over the whole scan. Entry 100001 ends this folder's
    // reading, but the subfolders found so far are still visited.
    if (++entries > kMaxEntriesPerFolder) {
      log("stopped reading \"" + folder + "\" after " + std::to_string(kMaxEntriesPerFolder) + " entries");
      break;
    }
    if (deepWatch_ && name[0] == '.') continue;
    const std::string path = folder + "/" + name;
    struct stat status {};
    // Links are not followed, so a link to a folder is not S_ISDIR and is never descended into,
    // which rules out endless loops.
    if (::fstatat(dirfd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      goOn = !delegate_ || delegate_->shouldContinueFileEnumerationForWatchFolder(*this, std::strerror(errno), path);
      if (!goOn) break;
      continue;
    }
    ++count;
    // The filters decide only what is recorded: a refused folder is still counted and, in a deep
    // watch, searched.
    if (accepts(path)) result.emplace(path, std::make_shared<CVNWatchFolderItem>(CVNWatchFolderItem::fromStat(path, status)));
    if (deepWatch_ && S_ISDIR(status.st_mode)) subfolders.push_back(path);
  }
  for (const std::string& subfolder : subfolders) {
    if (!goOn || cancelRequested_) break;
    {
      std::lock_guard guard(eventStreamLock_);
      // Watched before it is read, so that a file created in between is not lost between the two.
      if (eventStream_) eventStream_->addWatch(subfolder);
    }
    // Skips the parent's path and the slash: for "/a/b/c" in "/a/b" the offset is 5, leaving "c".
    // Opening relative to dirfd needs the parent to stay open, so closedir waits until the
    // recursion is done.
    const int subfd = ::openat(dirfd, subfolder.c_str() + folder.size() + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (subfd >= 0) {
      goOn = scanFolder(subfd, subfolder, result, count);
    } else {
      goOn = !delegate_ || delegate_->shouldContinueFileEnumerationForWatchFolder(*this, std::strerror(errno), subfolder);
    }
  }
  ::closedir(directory);
  return goOn;
}

// One match in either filter is enough, and two empty filters accept everything.
bool CVNWatchFolder::accepts(const std::string& path) const {
  if (UTITypesFilter_.empty() && extensionFilter_.empty()) return true;
  if (!UTITypesFilter_.empty()) {
    if (const auto* type = platform::media::fileTypeForPath(path)) {
      if (std::find(UTITypesFilter_.begin(), UTITypesFilter_.end(), type->identifier) != UTITypesFilter_.end()) return true;
    }
  }
  std::string extension = std::filesystem::path(path).extension().string();
  // A name without an extension, including one like ".mp4" whose only dot leads, can pass only
  // through the type filter.
  if (extension.empty()) return false;
  // Drops the dot, so "clip.MP4" is looked up as "mp4" and filter entries must be written without
  // one.
  extension = platform::asciiLowerCased(extension.substr(1));
  return std::find(extensionFilter_.begin(), extensionFilter_.end(), extension) != extensionFilter_.end();
}

}  // namespace graphics::projects
