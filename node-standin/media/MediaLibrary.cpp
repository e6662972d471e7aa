/*
 * Keeps one index per distinct folder path and refreshes it in two steps: `list` walks `places_`
 * through the scanner without touching the indexes, then `apply` hands each listing to the index
 * with the same folder ID, under `indexesMutex_`. The two marking methods find their index the
 * same way. `findItem` and `findItemAtPath` return pointers into the indexes and take no lock, so
 * other threads go through `withItem`.
 */
#include "node-standin/media/MediaLibrary.h"

#include <system_error>

namespace standin {

MediaLibrary::MediaLibrary(const std::vector<std::filesystem::path>& folders, Options options)
    : options_(std::move(options)), scanner_(std::make_unique<FolderScanner>(options_.prober)) {
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) absolute = folder;
    absolute = absolute.lexically_normal();
    // A trailing slash leaves an empty file name: "/media/clips/" becomes "/media/clips", so both
    // spellings count as one folder with one ID. Links are not resolved, so two links to one
    // directory stay two folders.
    if (!absolute.has_filename() && absolute.has_parent_path()) absolute = absolute.parent_path();
    bool known = false;
    for (const MediaFolderIndex& existing : folders_) known = known || existing.path() == absolute;
    if (!known) folders_.emplace_back(std::move(absolute), options_.firstChangeNumber);
  }
  // Has to come before the first scan: `list` goes by `places_` and would return no listings while
  // it is empty.
  for (const MediaFolderIndex& folder : folders_) places_.push_back({folder.path(), folder.uniqueID()});
  rescanAll();
}

void MediaLibrary::rescanAll() {
  lastScan_ = platform::Clock::current().now();
  apply(list(std::nullopt));
}

void MediaLibrary::rescanIfDue() {
  if (takeDueRescan()) apply(list(std::nullopt));
}

bool MediaLibrary::rescanFolder(std::string_view folderUniqueID) {
  // Checked first because `list` answers an unknown ID with an empty result, which `apply` would
  // take without complaint. `lastScan_` stays as it is, so the next full rescan is not put off.
  if (!folder(folderUniqueID)) return false;
  apply(list(std::string(folderUniqueID)));
  return true;
}

bool MediaLibrary::takeDueRescan() {
  const platform::Clock::TimePoint now = platform::Clock::current().now();
  // At the default 5000 ms, a call 4999 ms after the last scan gets false and one at 5000 ms gets
  // true. The interval restarts before anything is listed, so calls made while a worker still
  // lists do not start another scan.
  if (now - lastScan_ < options_.rescanInterval) return false;
  lastScan_ = now;
  return true;
}

MediaLibrary::Listings MediaLibrary::list(std::optional<std::string> folderUniqueID) {
  Listings listings;
  for (const FolderPlace& place : places_) {
    if (!folderUniqueID || place.uniqueID == *folderUniqueID) {
      listings.push_back(scanner_->list(place.path, place.uniqueID));
    }
  }
  return listings;
}

void MediaLibrary::apply(const Listings& listings) {
  // Held for the whole batch, so `withItem` cannot see one folder updated and the next not yet.
  // The log function runs under this lock and must not call back into a method that takes it.
  const std::lock_guard lock(indexesMutex_);
  for (const std::shared_ptr<const FolderListing>& listing : listings) {
    for (MediaFolderIndex& folder : folders_) {
      if (folder.uniqueID() == listing->folderUniqueID) folder.apply(*listing, options_.log);
    }
  }
}

bool MediaLibrary::markUnshowable(std::string_view folderUniqueID, const MediaItemRecord& asListed,
                                  const std::string& reason) {
  const std::lock_guard lock(indexesMutex_);
  for (MediaFolderIndex& folder : folders_) {
    if (folder.uniqueID() == folderUniqueID) return folder.markUnshowable(asListed, reason, options_.log);
  }
  return false;
}

bool MediaLibrary::noteShownInPart(std::string_view folderUniqueID, const MediaItemRecord& asListed) {
  const std::lock_guard lock(indexesMutex_);
  for (MediaFolderIndex& folder : folders_) {
    if (folder.uniqueID() == folderUniqueID) return folder.noteShownInPart(asListed);
  }
  return false;
}

const MediaFolderIndex* MediaLibrary::folder(std::string_view folderUniqueID) const {
  for (const MediaFolderIndex& folder : folders_) {
    if (folder.uniqueID() == folderUniqueID) return &folder;
  }
  return nullptr;
}

std::optional<MediaLibrary::Found> MediaLibrary::findItem(std::string_view folderUniqueID,
                                                          std::string_view itemUniqueID) const {
  const MediaFolderIndex* owner = folder(folderUniqueID);
  if (!owner) return std::nullopt;
  const MediaItemRecord* record = owner->item(itemUniqueID);
  if (!record) return std::nullopt;
  return Found{owner, record};
}

std::optional<MediaLibrary::Found> MediaLibrary::findItemAtPath(std::string_view absolutePath) const {
  for (const MediaFolderIndex& owner : folders_) {
    if (const MediaItemRecord* record = owner.itemAtAbsolutePath(absolutePath)) return Found{&owner, record};
  }
  return std::nullopt;
}

void MediaLibrary::withItem(std::string_view folderUniqueID, std::string_view itemUniqueID,
                            std::string_view absolutePath,
                            const std::function<void(std::optional<Found>)>& use) const {
  const std::lock_guard lock(indexesMutex_);
  std::optional<Found> found = findItem(folderUniqueID, itemUniqueID);
  if (!found) found = findItemAtPath(absolutePath);
  // The mutex is not recursive, so `use` must not call `apply`, `withItem` or the marking methods;
  // while it runs, a rescan waits to be applied.
  use(found);
}

}  // namespace standin
