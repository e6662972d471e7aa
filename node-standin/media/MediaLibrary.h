#pragma once
// MediaLibrary: the node's media folders (one per --media argument) and when
// they are listed again. Folders are rescanned lazily: a query about media
// first rescans when the rescan interval has passed on Clock::current(), and
// "fmmediafolderupdate" rescans at once. So a file added to a folder shows up
// with a new change number at the client's next check, without a thread of
// its own, and tests move time with a ManualClock.
//
// A rescan has two halves: the folders are listed and their new files
// probed (`list`, any thread, through the library's FolderScanner), then the
// listings are applied to the folders' indexes (`apply`, the owner's
// thread), which is quick. The node lists on a worker, so clients are
// answered meanwhile from the indexes as they were; `rescanAll`,
// `rescanIfDue` and `rescanFolder` do both halves at once.
//
// Owned by main (or a test); used on the server thread only, but for `list`
// and `withItem`: a long playlist's clips are looked up on a worker while the
// server thread goes on, so the indexes change (`apply`, `markUnshowable`, `noteShownInPart`)
// under a lock that `withItem` takes too. The server thread's own reads need
// none.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "node-standin/media/FolderScanner.h"
#include "node-standin/media/MediaFolderIndex.h"
#include "platform/dispatch/Clock.h"

namespace standin {

class MediaLibrary {
 public:
  struct Options {
    std::chrono::milliseconds rescanInterval{5000};
    // Change numbers start above this. A start time in microseconds keeps
    // the numbers of a restarted node above every number an earlier run gave
    // out (a run gives out fewer numbers than microseconds pass, each change
    // being a file probed or found gone), so a client sees that the node's
    // changes start past the number it saved and lists the folder again,
    // instead of trusting an equal number or a list that does not reach back.
    std::uint64_t firstChangeNumber = 0;
    MediaProber prober = probeMediaFile;
    LogFunction log = [](const std::string&) {};
  };

  struct Found {
    const MediaFolderIndex* folder;
    const MediaItemRecord* item;
  };

  using Listings = std::vector<std::shared_ptr<const FolderListing>>;

  // Folders are taken as absolute, normalised paths (a folder given twice
  // counts once); the first scan runs here.
  MediaLibrary(const std::vector<std::filesystem::path>& folders, Options options);

  void rescanAll();
  void rescanIfDue();
  // False when the node has no folder with that ID.
  bool rescanFolder(std::string_view folderUniqueID);

  // True when the rescan interval has passed; it starts again now, as the
  // caller lists every folder (`list` without an ID) and applies that.
  bool takeDueRescan();
  // Any thread: the folder with that ID, or every folder (none), listed again.
  Listings list(std::optional<std::string> folderUniqueID);
  void apply(const Listings& listings);

  // See MediaFolderIndex::markUnshowable; false for an unknown folder too.
  bool markUnshowable(std::string_view folderUniqueID, const MediaItemRecord& asListed, const std::string& reason);
  // See MediaFolderIndex::noteShownInPart; false for an unknown folder too.
  bool noteShownInPart(std::string_view folderUniqueID, const MediaItemRecord& asListed);

  const std::vector<MediaFolderIndex>& folders() const { return folders_; }
  const MediaFolderIndex* folder(std::string_view folderUniqueID) const;
  std::optional<Found> findItem(std::string_view folderUniqueID, std::string_view itemUniqueID) const;
  std::optional<Found> findItemAtPath(std::string_view absolutePath) const;
  // Any thread: `use` is given the item with that folder and item ID, else
  // the one at `absolutePath` (none when neither is listed), while no
  // listing is applied; what it is given is valid only during the call.
  void withItem(std::string_view folderUniqueID, std::string_view itemUniqueID, std::string_view absolutePath,
                const std::function<void(std::optional<Found>)>& use) const;

 private:
  struct FolderPlace {
    std::filesystem::path path;
    std::string uniqueID;
  };

  Options options_;
  std::vector<MediaFolderIndex> folders_;  // changed under indexesMutex_
  std::vector<FolderPlace> places_;  // the folders' paths and IDs, read by `list` on any thread; never change
  std::unique_ptr<FolderScanner> scanner_;
  // Held while the indexes change, and by readers on other threads.
  mutable std::mutex indexesMutex_;
  platform::Clock::TimePoint lastScan_;
};

}  // namespace standin
