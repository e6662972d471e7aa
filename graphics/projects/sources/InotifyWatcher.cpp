/*
 * Watches a folder, and optionally its new subfolders, through Linux inotify and hands batches of
 * events to a handler. create() opens the descriptor and adds the root watch, start() begins
 * reading, and each read on the strand is translated record by record into paths and flags. paths_
 * maps a watch descriptor to its folder; it and the root and parent descriptors are shared with
 * callers of addWatch(), so mutex_ guards them. When the root disappears its parent is watched
 * instead, until an entry of the root's name appears there.
 */
#include "graphics/projects/sources/InotifyWatcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/StrandQueue.h"

namespace graphics::projects {
namespace {

constexpr std::size_t kMaxReadBytes = 64 * 1024;
// IN_ONLYDIR refuses anything but a folder, and IN_DONT_FOLLOW keeps a symbolic link from being
// followed to a folder elsewhere.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Only the root's return matters in its parent.
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
constexpr const char* kWatchLimitFile = "/proc/sys/fs/inotify/max_user_watches";

// Describes a link itself, not its target. Gives 0 when the path cannot be examined, as for an
// item already deleted.
std::uint64_t inodeAt(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_ino) : 0;
}

// Several bits may combine: IN_CREATE with IN_ISDIR gives created plus directory. Both halves of a
// move give the same renamed flag, so the flags alone do not tell leaving from arriving.
std::uint32_t flagsForMask(std::uint32_t mask) {
  std::uint32_t flags = 0;
  if (mask & IN_CREATE) flags |= kWatchFolderEventItemCreated;
  if (mask & IN_DELETE) flags |= kWatchFolderEventItemRemoved;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) flags |= kWatchFolderEventItemModified;
  if (mask & IN_ATTRIB) flags |= kWatchFolderEventItemInodeMetaMod;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= kWatchFolderEventItemRenamed;
  flags |= (mask & IN_ISDIR) ? kWatchFolderEventItemIsDir : kWatchFolderEventItemIsFile;
  return flags;
}

}  // namespace

std::unique_ptr<InotifyWatcher> InotifyWatcher::create(std::string root, bool deep, EventsHandler onEvents,
                                                       LogHandler log, std::string* reason) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    if (reason) *reason = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<InotifyWatcher> watcher(
      new InotifyWatcher(fd, std::move(root), deep, std::move(onEvents), std::move(log)));
  // On failure the watcher is destroyed on return, and with no source yet its destructor closes
  // the descriptor.
  if (!watcher->watchRoot(reason)) return nullptr;
  return watcher;
}

InotifyWatcher::InotifyWatcher(int fd, std::string root, bool deep, EventsHandler onEvents, LogHandler log)
    : fd_(fd), root_(std::move(root)), deep_(deep), onEvents_(std::move(onEvents)), log_(std::move(log)),
      strand_(std::make_shared<platform::StrandQueue>("watchfolder.events")) {}

InotifyWatcher::~InotifyWatcher() {
  // Once start() has made a source, the source's cancel handler closes the descriptor; closing it
  // here as well would close it twice. The empty task then waits for strand work that still uses
  // this object.
  if (source_) {
    source_->cancel();
  } else {
    ::close(fd_);
  }
  strand_->sync([] {}, std::chrono::seconds(10));
}

bool InotifyWatcher::watchRoot(std::string* reason) {
  std::lock_guard guard(mutex_);
  rootWatch_ = addWatchLocked(root_, kFolderMask);
  if (rootWatch_ < 0 && reason) *reason = std::strerror(errno);
  return rootWatch_ >= 0;
}

// The caller holds mutex_. For a folder already watched the kernel returns the same descriptor and
// replaces its mask, so the assignment updates the path instead of adding an entry. The full-table
// message is logged once per watcher.
int InotifyWatcher::addWatchLocked(const std::string& path, std::uint32_t mask) {
  const int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
  if (wd >= 0) {
    paths_[wd] = path;
  } else if (errno == ENOSPC && !loggedFullTable_) {
    loggedFullTable_ = true;
    log_(std::string("Watchfolder: the inotify watch table is full; subfolders stay unwatched (limit in ") +
         kWatchLimitFile + ")");
  }
  return wd;
}

void InotifyWatcher::addWatch(const std::string& path) {
  std::lock_guard guard(mutex_);
  for (const auto& [wd, watched] : paths_) {
    // The parent watch does not count as watching the folder, since its mask reports only
    // arrivals.
    if (watched == path && wd != parentWatch_) return;
  }
  addWatchLocked(path, kFolderMask);
}

bool InotifyWatcher::start() {
  // The source is made once; later calls only resume it after stop().
  if (!source_) {
    source_ = platform::IoSource::create(
        fd_, platform::IoSource::Kind::Read, strand_, [this](std::size_t) { readEvents(); },
        [fd = fd_] { ::close(fd); });
  }
  if (source_) source_->resume();
  return source_ != nullptr;
}

void InotifyWatcher::stop() {
  if (source_) source_->suspend();
  // An event task already queued runs before this empty one.
  strand_->sync([] {}, std::chrono::seconds(10));
}

void InotifyWatcher::injectEvent(std::uint32_t mask, const std::string& name) {
  strand_->async([this, mask, name] {
    std::vector<CVNWatchFolderEvent> events;
    int root = -1;
    {
      // The lock ends with this block because translate() takes mutex_ itself.
      std::lock_guard guard(mutex_);
      root = rootWatch_;
    }
    translate(root, mask, name, events);
    if (!events.empty()) onEvents_(std::move(events));
  });
}

void InotifyWatcher::readEvents() {
  alignas(inotify_event) char buffer[kMaxReadBytes];
  const ssize_t length = ::read(fd_, buffer, sizeof buffer);
  if (length <= 0) return;
  std::vector<CVNWatchFolderEvent> events;
  for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
    const auto* record = reinterpret_cast<const inotify_event*>(buffer + offset);
    const std::string name = record->len ? std::string(record->name) : std::string();
    translate(record->wd, record->mask, name, events);
    // Records vary in length, and `len` includes the padding after the name: a 16-byte header with
    // a `len` of 16 advances 32 bytes, even for "a.txt".
    offset += static_cast<ssize_t>(sizeof(inotify_event) + record->len);
  }
  if (!events.empty()) onEvents_(std::move(events));
}

void InotifyWatcher::translate(int wd, std::uint32_t mask, const std::string& name,
                               std::vector<CVNWatchFolderEvent>& out) {
  // Must precede the lookup: an overflow record belongs to no watch and has descriptor -1. Events
  // were lost, so the root is reported for a full rescan.
  if (mask & IN_Q_OVERFLOW) {
    out.push_back({root_, inodeAt(root_),
                   kWatchFolderEventMustScanSubDirs | kWatchFolderEventKernelDropped | kWatchFolderEventItemIsDir, 0});
    return;
  }
  std::lock_guard guard(mutex_);
  const auto found = paths_.find(wd);
  if (found == paths_.end()) return;
  // The kernel's last record for a removed watch, so its entry can go.
  if (mask & IN_IGNORED) {
    paths_.erase(found);
    return;
  }
  const std::string folder = found->second;
  if (wd == parentWatch_) {
    // The parent reports arrivals of every name: for root "/srv/news/ticker" only "ticker"
    // matters.
    if (name != std::filesystem::path(root_).filename().string()) return;
    ::inotify_rm_watch(fd_, parentWatch_);
    parentWatch_ = -1;
    rootWatch_ = addWatchLocked(root_, kFolderMask);
    out.push_back({root_, inodeAt(root_), kWatchFolderEventRootChanged | kWatchFolderEventItemIsDir, 0});
    return;
  }
  // A watch follows a moved folder, so it must be removed, or changes at the new place would be
  // reported under the old path.
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    if (wd != rootWatch_) return;  // a subfolder: its parent reports it
    ::inotify_rm_watch(fd_, wd);
    rootWatch_ = -1;
    parentWatch_ = addWatchLocked(std::filesystem::path(root_).parent_path().string(), kParentMask);
    out.push_back({root_, 0, kWatchFolderEventRootChanged | kWatchFolderEventItemIsDir, 0});
    return;
  }
  // Records about the watched folder itself carry no name and are dropped; this also makes
  // name.front() below valid.
  if (name.empty()) return;
  const std::string path = folder + "/" + name;
  std::uint32_t flags = flagsForMask(mask);
  // A folder created or moved in is watched before its scan, so what is put
  // into it meanwhile is found by that scan or reported by the new watch.
  if (deep_ && (mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO)) && name.front() != '.') {
    addWatchLocked(path, kFolderMask);
    flags |= kWatchFolderEventMustScanSubDirs;
  }
  // The inode is read now, not when the event happened, so it is 0 if the item is already gone.
  out.push_back({path, inodeAt(path), flags, 0});
}

}  // namespace graphics::projects
