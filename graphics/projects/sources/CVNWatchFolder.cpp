/*
 * Turns raw folder events into reported file changes in stages. receiveEvents gathers events for
 * one latency period, handleEvents sorts them into single paths to check and folders to scan, and
 * operations on one serial queue compare those paths with the inventory and call the delegate.
 * startWatching makes that queue, so work handed to queueOperation before it is refused. Queued
 * work is dropped through a generation count and running work is halted through cancelRequested_.
 * The inventory, the pending scans, the stream and the event batch have separate mutexes, and none
 * is held while the delegate hears of changes.
 */
#include "graphics/projects/sources/CVNWatchFolder.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "graphics/projects/sources/InotifyWatcher.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/AsciiCase.h"

namespace graphics::projects {
namespace {

constexpr auto kOperationWaitLimit = std::chrono::seconds(10);

// Replaces only the first "%@", and the inserted text is not searched again, so a path that itself
// holds "%@" comes through unchanged.
std::string format(const char* pattern, const std::string& argument) {
  std::string text(pattern);
  const auto at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

platform::Error watchFolderError(WatchFolderError code, const std::string& text) {
  return platform::Error(kWatchFolderErrorDomain, code, text, platform::Dictionary{{"Description", platform::Value(text)}});
}

// The size test keeps "/" from becoming empty: "/a/b//" gives "/a/b" and "/" stays "/". The path
// comparisons in this class count on folderPath_ having this form.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Compares characters, not path components: "/a/bc" starts with "/a/b" but not with "/a/b/". A
// text shorter than the prefix is unequal.
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::shared_ptr<CVNWatchFolder> CVNWatchFolder::initWithFolderPath(std::string folderPath,
                                                                   CVNWatchFolderDelegate* delegate, bool deepWatch,
                                                                   double latency,
                                                                   std::vector<std::string> UTITypesFilter,
                                                                   std::vector<std::string> extensionsFilter) {
  // The object must live in a shared_ptr, because queued operations and event callbacks reach it
  // through weak_from_this. The private key type keeps other code from calling the public
  // constructor that make_shared needs.
  return std::make_shared<CVNWatchFolder>(ConstructionKey{}, std::move(folderPath), delegate, deepWatch, latency,
                                          std::move(UTITypesFilter), std::move(extensionsFilter));
}

std::shared_ptr<CVNWatchFolder> CVNWatchFolder::initWithFolderPath(std::string folderPath,
                                                                   CVNWatchFolderDelegate* delegate) {
  return initWithFolderPath(std::move(folderPath), delegate, false, 1.0, {}, {});
}

CVNWatchFolder::CVNWatchFolder(ConstructionKey, std::string folderPath, CVNWatchFolderDelegate* delegate,
                               bool deepWatch, double latency, std::vector<std::string> UTITypesFilter,
                               std::vector<std::string> extensionsFilter)
    : delegate_(delegate), folderPath_(withoutTrailingSlash(std::move(folderPath))), latency_(latency),
      deepWatch_(deepWatch), UTITypesFilter_(std::move(UTITypesFilter)), extensionFilter_(std::move(extensionsFilter)) {
  // accepts lowers only the file's own extension, so the filter's side is lowered once here: "MP4"
  // is kept as "mp4".
  for (std::string& extension : extensionFilter_) extension = platform::asciiLowerCased(std::move(extension));
}

CVNWatchFolder::~CVNWatchFolder() {
  stopWatching();
  // With restartWhereWeLeftOff_ set, stopWatching leaves the stream alive, so it is released here.
  // The lock can be taken again because stopWatching has already given it up.
  std::lock_guard guard(eventStreamLock_);
  eventStream_.reset();
}

void CVNWatchFolder::log(const std::string& message) const {
  if (delegate_) delegate_->logMessage("[" + displayName_ + "] Watchfolder: " + message, 2, false);
}

bool CVNWatchFolder::folderExists() const {
  struct stat status {};
  // stat follows symbolic links, so a link to a folder counts as a folder. A failure of any kind
  // counts as missing.
  return ::stat(folderPath_.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CVNWatchFolder::isWatchingPath() const {
  std::lock_guard guard(eventStreamLock_);
  return isWatchingPath_;
}

// Operations carry the generation they were queued in; a cancel moves it on,
// which turns every operation still queued into nothing.
bool CVNWatchFolder::queueOperation(std::function<void()> operation) {
  if (!workingQueue_) return false;
  // The number is read when queueing, not when running: an operation queued at 3 does nothing if a
  // cancel has made it 4 by the time its turn comes.
  const std::uint64_t generation = generation_.load();
  std::weak_ptr<CVNWatchFolder> weak = weak_from_this();
  return workingQueue_->async([weak, generation, operation = std::move(operation)] {
    // The weak reference lets the folder be destroyed while operations wait. Once locked, self
    // keeps it alive for the whole operation, which is what makes the raw `this` captured by the
    // operations usable.
    const auto self = weak.lock();
    if (self && self->generation_.load() == generation) operation();
  });
}

void CVNWatchFolder::cancel() {
  // The two steps reach different work: the generation stops operations that have not begun, and
  // the flag is what a running scan looks at between entries.
  ++generation_;
  cancelRequested_ = true;
}

void CVNWatchFolder::cancelAndWait() {
  if (!workingQueue_) return;
  cancel();
  // The queue is serial, so the empty operation runs only after the earlier ones have ended, and
  // the limit bounds the wait. On the queue's own thread, for instance when an operation drops the
  // last reference, the wait would be for itself and is skipped.
  if (!workingQueue_->isCurrent()) workingQueue_->sync([] {}, kOperationWaitLimit);
  // Lowered again so that scans queued from now on are not taken for cancelled ones.
  cancelRequested_ = false;
}

bool CVNWatchFolder::startWatching(std::optional<platform::Error>* error) {
  // A queue exists only after an earlier start. Its leftover scans are dropped before new work is
  // queued, so the two runs do not mix.
  if (workingQueue_) {
    {
      std::lock_guard guard(pendingMutex_);
      pendingDirectoriesPathsToInventory_.clear();
    }
    cancelAndWait();
  }
  std::optional<platform::Error> failure;
  struct stat status {};
  if (::stat(folderPath_.c_str(), &status) != 0) {
    failure = watchFolderError(WatchFolderError::NotReachable,
                               format("FolderPath not reachable when starting to watch (%@)", folderPath_));
  } else if (!S_ISDIR(status.st_mode)) {
    failure = watchFolderError(WatchFolderError::NotADirectory,
                               format("Item at FolderPath is a file, not a directory (%@)", folderPath_));
  }
  if (failure) {
    if (error) *error = failure;
    return false;
  }
  if (!workingQueue_) workingQueue_ = std::make_unique<platform::SerialQueue>("watchfolder.working");

  // A unique_lock, because the lock has to be given up midway, before the delegate is called and
  // before work is queued.
  std::unique_lock guard(eventStreamLock_);
  if (!eventStream_) {
    std::weak_ptr<CVNWatchFolder> weak = weak_from_this();
    std::string reason;
    eventStream_ = InotifyWatcher::create(
        folderPath_, deepWatch_,
        [weak](std::vector<CVNWatchFolderEvent> events) {
          // The stream holds only a weak reference, so events that arrive during or after
          // destruction are dropped.
          if (const auto self = weak.lock()) self->receiveEvents(std::move(events));
        },
        [this](const std::string& line) { log(line); }, &reason);
    if (!eventStream_) {
      guard.unlock();
      log(reason);
      if (error) {
        *error = watchFolderError(WatchFolderError::StreamNotCreated,
                                  format("WatchFolder Error: Unable to Create FSEventStream (Path '%@')", folderPath_));
      }
      return false;
    }
    guard.unlock();
    enumerateExistingPathsOperationAtPath(folderPath_, [this](Inventory inventory) {
      // The folder may vanish while it is being scanned. In that case the old inventory stays and
      // the delegate is told that the folder is unreachable.
      if (folderExists()) {
        setPathsToItemsDictionary(std::move(inventory));
        if (delegate_) delegate_->watchFolderDidReloadCurrentURLs(*this);
      } else if (delegate_) {
        delegate_->watchFolderBecameUnreachable(*this);
      }
    });
  } else {
    guard.unlock();
  }
  // Queued behind the first scan, so on a fresh start the inventory is in place before the stream
  // is started. A cancel that comes first voids this operation too, and isWatchingPath_ then stays
  // false.
  queueOperation([this] {
    std::lock_guard streamGuard(eventStreamLock_);
    isWatchingPath_ = eventStream_ && eventStream_->start();
  });
  return true;
}

void CVNWatchFolder::stopWatching() {
  {
    std::lock_guard guard(pendingMutex_);
    pendingDirectoriesPathsToInventory_.clear();
  }
  // Must come before the stream lock is taken: scanFolder and the queued start need that lock, and
  // waiting for them while holding it would block until the time limit.
  cancelAndWait();
  std::lock_guard guard(eventStreamLock_);
  if (eventStream_ && isWatchingPath_) eventStream_->stop();
  isWatchingPath_ = false;
  {
    std::lock_guard inventoryGuard(inventoryMutex_);
    pathsToItemsDictionary_.clear();
  }
  if (!restartWhereWeLeftOff_) eventStream_.reset();
}

std::vector<std::string> CVNWatchFolder::URLs() const {
  std::lock_guard guard(inventoryMutex_);
  std::vector<std::string> urls;
  urls.reserve(pathsToItemsDictionary_.size());
  for (const auto& [path, item] : pathsToItemsDictionary_) urls.push_back(item->URL());
  return urls;
}

// Copies the map but shares the items, so a date written later by checkChanges shows through
// copies handed out earlier.
CVNWatchFolder::Inventory CVNWatchFolder::pathToItemsDictionary() const {
  std::lock_guard guard(inventoryMutex_);
  return pathsToItemsDictionary_;
}

bool CVNWatchFolder::hasItemAtPath(const std::string& path) const {
  std::lock_guard guard(inventoryMutex_);
  return pathsToItemsDictionary_.count(path) != 0;
}

void CVNWatchFolder::setPathsToItemsDictionary(Inventory inventory) {
  std::lock_guard guard(inventoryMutex_);
  pathsToItemsDictionary_ = std::move(inventory);
}

std::vector<std::string> CVNWatchFolder::pendingPathsToInventory() const {
  std::lock_guard guard(pendingMutex_);
  return pendingDirectoriesPathsToInventory_;
}

std::optional<std::string> CVNWatchFolder::streamDescription() const {
  std::lock_guard guard(eventStreamLock_);
  if (!isWatchingPath_) return std::nullopt;
  // std::to_string prints six decimals, so a latency of 1.0 reads "latency 1.000000 s".
  return "inotify stream on '" + folderPath_ + "'" + (deepWatch_ ? " and its subfolders" : "") + ", latency " +
         std::to_string(latency_) + " s";
}

// --- Events ---------------------------------------------------------------

void CVNWatchFolder::receiveEvents(std::vector<CVNWatchFolderEvent> events) {
  const std::string trashes = folderPath_ + "/.Trashes";
  std::vector<CVNWatchFolderEvent> kept;
  for (CVNWatchFolderEvent& event : events) {
    // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // the name.
    const std::string name = event.path.substr(event.path.rfind('/') + 1);
    if ((!name.empty() && name.front() == '.') || startsWith(event.path, trashes)) continue;
    event.Id = nextEventId_++;
    log("File System Event  " + event.path + " - " + std::to_string(event.fileID) + event.itemsFlagsString());
    kept.push_back(std::move(event));
  }
  if (kept.empty()) return;
  std::lock_guard guard(batchMutex_);
  batch_.insert(batch_.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  // The first event of a period sets the timer and later ones join without extending it. With 1.0
  // s latency, events at 0, 0.4 and 0.9 s are handled together at about 1.0 s.
  if (flushPending_) return;
  flushPending_ = true;
  std::weak_ptr<CVNWatchFolder> weak = weak_from_this();
  const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(latency_));
  platform::DispatchQueue::main().after(delay, [weak] {
    if (const auto self = weak.lock()) self->flushEvents();
  });
}

void CVNWatchFolder::flushEvents() {
  std::vector<CVNWatchFolderEvent> events;
  {
    std::lock_guard guard(batchMutex_);
    // Batch and flag change under one lock, so an event arriving after the swap starts a new
    // period instead of waiting for a timer that has already fired. The handling itself runs
    // unlocked.
    events.swap(batch_);
    flushPending_ = false;
  }
  handleEvents(events);
}

void CVNWatchFolder::simulateKernelQueueOverflow() {
  std::lock_guard guard(eventStreamLock_);
  if (eventStream_) eventStream_->injectEvent(IN_Q_OVERFLOW, {});
}

void CVNWatchFolder::handleEvents(const std::vector<CVNWatchFolderEvent>& events) {
  std::set<std::string> changedPaths;
  for (const CVNWatchFolderEvent& event : events) {
    // A shallow watch keeps only the folder itself and its direct entries: for "/a", "/a/x" passes
    // and "/a/b/x" does not.
    if (!deepWatch_ && event.path != folderPath_ && parentOf(event.path) != folderPath_) continue;
    if (event.has(kWatchFolderEventItemIsDir) && !event.has(kWatchFolderEventRootChanged)) {
      if (event.has(kWatchFolderEventMustScanSubDirs) || event.has(kWatchFolderEventItemRenamed)) {
        // The closing slash limits prefix matches to what lies inside this folder, so a scan of
        // "/a/b/" does not touch "/a/bc".
        addPathToInventory(event.path + "/");
      }
      continue;
    }
    if (event.has(kWatchFolderEventRootChanged)) {
      addPathToInventory(folderPath_);
      continue;
    }
    // A set, so a file written many times in one period is checked once.
    changedPaths.insert(event.path);
  }
  if (!changedPaths.empty()) checkChangesAtPaths(std::move(changedPaths));
  // Queued after the check above, so single files are compared before the folder scans begin.
  queueOperation([this] { enqueueNextDirectoryIterationOperation(); });
}

// --- Pending scans --------------------------------------------------------

void CVNWatchFolder::addPathToInventory(const std::string& path) {
  std::lock_guard guard(pendingMutex_);
  auto& pending = pendingDirectoriesPathsToInventory_;
  for (const std::string& waiting : pending) {
    // With "/a/b/" waiting, a new "/a/b/c/" adds nothing, since the wider scan will reach it. The
    // reverse case follows below: a new "/a/" removes a waiting "/a/b/".
    if (startsWith(path, waiting)) {
      log("ignoring watch folder event at path " + path + ", because " + waiting + " needs to be enumerated");
      return;
    }
  }
  std::erase_if(pending, [&](const std::string& waiting) {
    if (!startsWith(waiting, path)) return false;
    log("removing iteration at path " + waiting + " because " + path + " needs to be enumerated");
    return true;
  });
  pending.push_back(path);
}

void CVNWatchFolder::enqueueNextDirectoryIterationOperation() {
  std::string path;
  {
    std::lock_guard guard(pendingMutex_);
    if (pendingDirectoriesPathsToInventory_.empty()) return;
    path = pendingDirectoriesPathsToInventory_.front();
    // Taken off the list before the scan starts, so an event for the same folder during the scan
    // can queue it again.
    pendingDirectoriesPathsToInventory_.erase(pendingDirectoriesPathsToInventory_.begin());
  }
  enumerateExistingPathsOperationAtPath(path, [this, path](Inventory scanned) {
    // Known and scanned paths are joined because each side shows a different change. With b and c
    // known and c and d scanned, b turns out removed, c is compared by date and d is added.
    std::set<std::string> paths = pathsWithPrefix(path);
    for (const auto& [scannedPath, item] : scanned) paths.insert(scannedPath);
    checkChanges(paths);
    // Continues the chain until the list is empty, one folder per queue operation, which lets
    // other queued work run between scans.
    enqueueNextDirectoryIterationOperation();
  });
}

std::set<std::string> CVNWatchFolder::pathsWithPrefix(const std::string& prefix) const {
  std::lock_guard guard(inventoryMutex_);
  std::set<std::string> paths;
  // The map is sorted, so the keys sharing a prefix lie side by side, starting at lower_bound. For
  // "/a/b/" that gives "/a/b/c" and "/a/b/d/e", but not the folder's own entry "/a/b".
  for (auto it = pathsToItemsDictionary_.lower_bound(prefix);
       it != pathsToItemsDictionary_.end() && startsWith(it->first, prefix); ++it) {
    paths.insert(it->first);
  }
  return paths;
}

void CVNWatchFolder::forceChangesCheckingAtPath(const std::string& path) {
  // The added slash keeps siblings out: for the folder "/a/b", "/a/bc" is refused.
  if (path != folderPath_ && !startsWith(path, folderPath_ + "/")) {
    log("ignored reload of \"" + path + "\" as it is not a subpath of the folder \"" + folderPath_ + "\"");
    return;
  }
  addPathToInventory(path);
  queueOperation([this] { enqueueNextDirectoryIterationOperation(); });
}

// --- Checks ---------------------------------------------------------------

void CVNWatchFolder::checkChangesAtPaths(std::set<std::string> paths) {
  queueOperation([this, paths = std::move(paths)] { checkChanges(paths); });
}

void CVNWatchFolder::checkChanges(const std::set<std::string>& paths) {
  const std::uint64_t generation = generation_.load();
  // Works on a copy, so the inventory lock is not held during file access and delegate calls.
  const Inventory inventory = pathToItemsDictionary();
  std::vector<std::shared_ptr<CVNWatchFolderItem>> added, updated, removed;
  const auto logFailure = [this](const std::string& reason) { log("cannot read a file's attributes: " + reason); };
  for (const std::string& path : paths) {
    // The generation is tested as well because cancelAndWait lowers the flag again. Changes found
    // before the break are still merged and reported below.
    if (generation_.load() != generation || cancelRequested_) {
      log("Check changes cancelled");
      break;
    }
    const auto known = inventory.find(path);
    // No date means that lstat failed: a known path then counts as removed and an unknown one is
    // passed over.
    const std::optional<std::int64_t> date = CVNWatchFolderItem::modificationDateAtPath(path);
    if (known == inventory.end()) {
      if (!date || !accepts(path)) continue;
      auto item = std::make_shared<CVNWatchFolderItem>(CVNWatchFolderItem::initWithFileURL(path, logFailure));
      if (delegate_) delegate_->watchFolderFileAddedAtURL(*this, path, item->isDirectory());
      added.push_back(std::move(item));
    } else if (date) {
      // Any difference counts as an update, an older date included, as when a file is replaced by
      // an earlier copy.
      if (known->second->lastModificationDate() == date) continue;
      // The item is shared with the inventory, so this write already updates it, and the merge
      // below handles only added and removed items.
      known->second->setLastModificationDate(date);
      const bool isDirectory = CVNWatchFolderItem::initWithFileURL(path).isDirectory();
      if (delegate_) delegate_->watchFolderFileUpdatedAtURL(*this, path, isDirectory);
      updated.push_back(known->second);
    } else {
      removed.push_back(known->second);
    }
  }
  // Tested before removals are reported: when the whole folder is gone, the delegate gets one call
  // instead of one for each lost file, and the inventory is left as it was.
  if (!folderExists()) {
    log("Became unreachable");
    if (delegate_) delegate_->watchFolderBecameUnreachable(*this);
    return;
  }
  for (const auto& item : removed) {
    // The path can no longer be read, so the directory flag comes from the stored item.
    if (delegate_) delegate_->watchFolderFileRemovedAtURL(*this, item->URL(), item->isDirectory());
  }
  {
    // Merged after the single calls and before the summary, so a delegate that queries the
    // inventory sees the old state in the former and the new one in the latter.
    std::lock_guard guard(inventoryMutex_);
    for (const auto& item : removed) pathsToItemsDictionary_.erase(item->path());
    for (const auto& item : added) pathsToItemsDictionary_[item->path()] = item;
  }
  if (added.empty() && updated.empty() && removed.empty()) return;
  const auto urls = [](const std::vector<std::shared_ptr<CVNWatchFolderItem>>& items) {
    std::vector<std::string> list;
    for (const auto& item : items) list.push_back(item->URL());
    return list;
  };
  if (delegate_) delegate_->watchFolderAddedURLsUpdatedURLsDeletedURLs(*this, urls(added), urls(updated), urls(removed));
}

}  // namespace graphics::projects
