#pragma once
// FolderScanner: lists the node's media folders and probes their files, off
// the thread that answers clients. A listing holds every file as it was
// found, each probed: new and changed files (by size and modification time)
// afresh, the others with the probe of the folder's listing before, so a
// folder of a thousand clips is probed once, then only looked over.
// Listings are made one at a time, each numbered after the one before, so
// the index they are applied to (MediaFolderIndex::apply) can leave out one
// that comes after a later one.
//
// Thread-safe: listings from any thread, one at a time (a second waits).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "node-standin/media/MediaFolderIndex.h"

namespace standin {

class FolderScanner {
 public:
  explicit FolderScanner(MediaProber prober);

  // Lists the folder at `path` whose ID is `folderUniqueID`.
  std::shared_ptr<const FolderListing> list(const std::filesystem::path& path, const std::string& folderUniqueID);

 private:
  std::mutex mutex_;  // held for a whole listing
  MediaProber prober_;
  std::uint64_t lastSequence_ = 0;
  std::map<std::string, std::shared_ptr<const FolderListing>> lastListings_;  // by folder ID
};

}  // namespace standin
