#pragma once
// CVNWatchFolder: an up-to-date inventory of one folder (and, with a deep
// watch, of its subfolders) that tells its delegate which files were added,
// changed or deleted. Events only say where something happened (an inotify
// stream, see InotifyWatcher); a scan or a check of that place, run one at a
// time on the folder's own serial queue, finds out what. URLs are absolute
// file paths.
//
// Owned through shared_ptr (made with initWithFolderPath). Threads: the
// caller of startWatching and stopWatching, the event strand (events are
// gathered for `latency` seconds on platform::Clock), the main queue
// (handleEvents) and the working queue (scans, checks and the delegate calls
// made from them). Locks: the inventory's, the pending list's and the
// stream's; none is taken while another is held, except that stopWatching
// empties the inventory under the stream lock. The delegate is not owned and
// must outlive watching; stopWatching and the destructor wait (bounded) for
// the queue's operations.
//
// inotify cannot tell who changed a file: ignoreSelf is kept but has no effect.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graphics/projects/sources/CVNWatchFolderDelegate.h"
#include "graphics/projects/sources/CVNWatchFolderEvent.h"
#include "graphics/projects/sources/CVNWatchFolderItem.h"
#include "platform/Error.h"

namespace platform {
class SerialQueue;
}

namespace graphics::projects {

class InotifyWatcher;

inline constexpr const char* kWatchFolderErrorDomain = "WatchFolderError";
enum class WatchFolderError { NotReachable = 1001, NotADirectory = 1002, StreamNotCreated = 1003 };

class CVNWatchFolder : public std::enable_shared_from_this<CVNWatchFolder> {
 public:
  using Inventory = std::map<std::string, std::shared_ptr<CVNWatchFolderItem>>;
  // Entries a scan reads from one folder at most.
  static constexpr std::size_t kMaxEntriesPerFolder = 100000;

  static std::shared_ptr<CVNWatchFolder> initWithFolderPath(std::string folderPath, CVNWatchFolderDelegate* delegate,
                                                            bool deepWatch, double latency,
                                                            std::vector<std::string> UTITypesFilter,
                                                            std::vector<std::string> extensionsFilter);
  // No deep watch, 1.0 s latency, no filters.
  static std::shared_ptr<CVNWatchFolder> initWithFolderPath(std::string folderPath, CVNWatchFolderDelegate* delegate);
  ~CVNWatchFolder();
  CVNWatchFolder(const CVNWatchFolder&) = delete;
  CVNWatchFolder& operator=(const CVNWatchFolder&) = delete;

  // Starts the stream and the first inventory (reported later through
  // watchFolderDidReloadCurrentURLs). False with `error` set (codes 1001 to
  // 1003) when the folder cannot be watched.
  bool startWatching(std::optional<platform::Error>* error);
  void stopWatching();
  // Queues a scan of `path`, a path inside the folder; others are refused.
  void forceChangesCheckingAtPath(const std::string& path);
  // Cancels every queued operation and stops a running scan.
  void cancel();

  std::vector<std::string> URLs() const;
  Inventory pathToItemsDictionary() const;
  bool hasItemAtPath(const std::string& path) const;
  void setPathsToItemsDictionary(Inventory inventory);
  std::vector<std::string> pendingPathsToInventory() const;
  // While watching, what the stream watches; else none.
  std::optional<std::string> streamDescription() const;

  const std::string& displayName() const { return displayName_; }
  void setDisplayName(std::string name) { displayName_ = std::move(name); }
  CVNWatchFolderDelegate* delegate() const { return delegate_; }
  std::string folderPath() const { return folderPath_; }
  bool isWatchingPath() const;
  double latency() const { return latency_; }
  bool deepWatch() const { return deepWatch_; }
  int qualityOfService() const { return qualityOfService_; }
  bool ignoreSelf() const { return ignoreSelf_; }
  bool cancelRequested() const { return cancelRequested_.load(); }
  bool restartWhereWeLeftOff() const { return restartWhereWeLeftOff_; }
  void setRestartWhereWeLeftOff(bool restart) { restartWhereWeLeftOff_ = restart; }

  // Queues a scan of `path` unless a scan of a folder holding it is pending;
  // drops pending scans inside it.
  void addPathToInventory(const std::string& path);
  // The events of one coalescing period (main thread).
  void handleEvents(const std::vector<CVNWatchFolderEvent>& events);
  // Tells the stream that the kernel dropped events (tests).
  void simulateKernelQueueOverflow();

 private:
  struct ConstructionKey {};

 public:
  CVNWatchFolder(ConstructionKey, std::string folderPath, CVNWatchFolderDelegate* delegate, bool deepWatch,
                 double latency, std::vector<std::string> UTITypesFilter, std::vector<std::string> extensionsFilter);

 private:
  using Completion = std::function<void(Inventory)>;
  void log(const std::string& message) const;
  void cancelAndWait();
  bool queueOperation(std::function<void()> operation);
  void enumerateExistingPathsOperationAtPath(const std::string& path, Completion completion);
  Inventory scan(const std::string& path);
  bool scanFolder(int dirfd, const std::string& folder, Inventory& result, unsigned& count);
  bool accepts(const std::string& path) const;
  void enqueueNextDirectoryIterationOperation();
  void checkChangesAtPaths(std::set<std::string> paths);
  void checkChanges(const std::set<std::string>& paths);
  std::set<std::string> pathsWithPrefix(const std::string& prefix) const;
  void receiveEvents(std::vector<CVNWatchFolderEvent> events);
  void flushEvents();
  bool folderExists() const;

  std::string displayName_ = "Untitled WatchFolder";
  CVNWatchFolderDelegate* const delegate_;
  const std::string folderPath_;
  const double latency_;
  const bool deepWatch_;
  const std::vector<std::string> UTITypesFilter_;
  std::vector<std::string> extensionFilter_;  // lower case
  bool restartWhereWeLeftOff_ = false;
  const int qualityOfService_ = 17;
  const bool ignoreSelf_ = true;

  mutable std::mutex inventoryMutex_;
  Inventory pathsToItemsDictionary_;  // guarded by inventoryMutex_
  mutable std::mutex pendingMutex_;
  std::vector<std::string> pendingDirectoriesPathsToInventory_;  // guarded by pendingMutex_
  mutable std::mutex eventStreamLock_;
  std::unique_ptr<InotifyWatcher> eventStream_;  // guarded by eventStreamLock_
  bool isWatchingPath_ = false;                  // guarded by eventStreamLock_
  std::mutex batchMutex_;
  std::vector<CVNWatchFolderEvent> batch_;  // guarded by batchMutex_; events of the running period
  bool flushPending_ = false;               // guarded by batchMutex_

  std::unique_ptr<platform::SerialQueue> workingQueue_;  // made by the first startWatching
  std::atomic<bool> cancelRequested_{false};
  std::atomic<std::uint64_t> generation_{0};  // a cancel moves it on; queued operations of older ones do nothing
  std::atomic<std::uint64_t> nextEventId_{1};
};

}  // namespace graphics::projects
