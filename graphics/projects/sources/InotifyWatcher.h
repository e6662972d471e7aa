#pragma once
// InotifyWatcher: the event stream of a watch folder on one inotify
// descriptor. It watches the root and, when asked, subfolders (a deep watch
// adds each subfolder a scan finds, and each folder created or moved in at
// once, before its scan, so no file put in it is missed). Readiness comes
// through a reactor source on a strand of its own; each readiness reads at most
// 64 KiB of events, turns them into watch folder events and hands them to the
// handler on that strand.
//
// - A queue overflow becomes one event on the root asking for a full rescan.
// - The root deleted or moved away is RootChanged; its parent is then watched
//   until a folder of the root's name appears there again (RootChanged once
//   more, after the root is watched again).
// - A full watch table (ENOSPC) is logged once with the limit file; the
//   folders already watched stay watched.
//
// Owned by its watch folder (unique_ptr). addWatch() from any thread; stop()
// and the destructor wait (bounded) until no handler call runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/projects/sources/CVNWatchFolderEvent.h"

namespace platform {
class IoSource;
class StrandQueue;
}  // namespace platform

namespace graphics::projects {

class InotifyWatcher {
 public:
  using EventsHandler = std::function<void(std::vector<CVNWatchFolderEvent>)>;
  using LogHandler = std::function<void(const std::string&)>;

  // nullptr when no inotify descriptor can be had or the root cannot be
  // watched; `reason` then says why.
  static std::unique_ptr<InotifyWatcher> create(std::string root, bool deep, EventsHandler onEvents, LogHandler log,
                                                std::string* reason);
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Starts (again) reading events; false when the descriptor cannot be watched.
  bool start();
  // Stops reading; events that come meanwhile wait in the kernel's queue.
  void stop();
  // Watches the folder `path` (a subfolder of the root); no effect when it is
  // watched already.
  void addWatch(const std::string& path);
  // Handles a raw inotify record as if the kernel had sent it on the root's
  // watch (tests inject queue overflows this way).
  void injectEvent(std::uint32_t mask, const std::string& name);

 private:
  InotifyWatcher(int fd, std::string root, bool deep, EventsHandler onEvents, LogHandler log);
  bool watchRoot(std::string* reason);
  int addWatchLocked(const std::string& path, std::uint32_t mask);
  void readEvents();
  void translate(int wd, std::uint32_t mask, const std::string& name, std::vector<CVNWatchFolderEvent>& out);

  const int fd_;
  const std::string root_;
  const bool deep_;
  const EventsHandler onEvents_;
  const LogHandler log_;
  std::shared_ptr<platform::StrandQueue> strand_;
  std::shared_ptr<platform::IoSource> source_;
  std::mutex mutex_;
  std::map<int, std::string> paths_;  // guarded by mutex_; watch descriptor to folder path
  int rootWatch_ = -1;                // guarded by mutex_
  int parentWatch_ = -1;              // guarded by mutex_; while the root is gone
  bool loggedFullTable_ = false;      // guarded by mutex_
};

}  // namespace graphics::projects
