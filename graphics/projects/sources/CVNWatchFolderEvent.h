#pragma once
// CVNWatchFolderEvent: one file-system event of a watched folder, as the
// inotify reader reports it: where (path), which file (fileID, its inode, 0
// when it is already gone), what happened (flags) and a running number (Id).
// Plain value; any thread.

#include <cstdint>
#include <string>

namespace graphics::projects {

// Event flags, bit 0 to 19.
enum WatchFolderEventFlag : std::uint32_t {
  kWatchFolderEventMustScanSubDirs = 1u << 0,
  kWatchFolderEventUserDropped = 1u << 1,
  kWatchFolderEventKernelDropped = 1u << 2,
  kWatchFolderEventIdsWrapped = 1u << 3,
  kWatchFolderEventHistoryDone = 1u << 4,
  kWatchFolderEventRootChanged = 1u << 5,
  kWatchFolderEventMount = 1u << 6,
  kWatchFolderEventUnmount = 1u << 7,
  kWatchFolderEventItemCreated = 1u << 8,
  kWatchFolderEventItemRemoved = 1u << 9,
  kWatchFolderEventItemInodeMetaMod = 1u << 10,
  kWatchFolderEventItemRenamed = 1u << 11,
  kWatchFolderEventItemModified = 1u << 12,
  kWatchFolderEventItemFinderInfoMod = 1u << 13,
  kWatchFolderEventItemChangeOwner = 1u << 14,
  kWatchFolderEventItemXattrMod = 1u << 15,
  kWatchFolderEventItemIsFile = 1u << 16,
  kWatchFolderEventItemIsDir = 1u << 17,
  kWatchFolderEventItemIsSymlink = 1u << 18,
  kWatchFolderEventOwnEvent = 1u << 19,
};

struct CVNWatchFolderEvent {
  std::string path;
  std::uint64_t fileID = 0;
  std::uint32_t flags = 0;
  std::uint64_t Id = 0;

  bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
  // The names of the set flags in bit order, each with a leading blank.
  std::string itemsFlagsString() const;
};

}  // namespace graphics::projects
