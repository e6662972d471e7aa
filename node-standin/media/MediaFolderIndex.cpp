/*
 * Holds the known files of one media folder and a numbered journal of their changes. Listings
 * arrive through apply, which compares them with the held records and journals each difference;
 * changesSince then hands out the part of the journal after a given number. Between listings,
 * markUnshowable can turn a valid file invalid. Size and modification time together decide whether
 * a record still describes the same file.
 */
#include "node-standin/media/MediaFolderIndex.h"

#include <algorithm>
#include <set>
#include <utility>

#include "node-standin/media/StableID.h"

namespace standin {

namespace fs = std::filesystem;

std::string_view changeTypeName(MediaItemChangeType type) {
  switch (type) {
    case MediaItemChangeType::Added: return "mediaItemChangeTypeAdded";
    case MediaItemChangeType::Deleted: return "mediaItemChangeTypeDeleted";
    case MediaItemChangeType::BecameValid: return "mediaItemChangeTypeBecameValid";
    case MediaItemChangeType::BecameInvalid: return "mediaItemChangeTypeBecameInvalid";
  }
  return "mediaItemChangeTypeAdded";
}

// The ID is built from path_ because absolutePath has been moved from, so path_ must be declared
// before uniqueID_ in the class. The first change gets firstChangeNumber + 1.
MediaFolderIndex::MediaFolderIndex(fs::path absolutePath, std::uint64_t firstChangeNumber)
    : path_(std::move(absolutePath)),
      uniqueID_(stableUniqueID("mediaFolder:" + path_.string())),
      lastChangeNumber_(firstChangeNumber) {}

const MediaItemRecord* MediaFolderIndex::item(std::string_view uniqueID) const {
  const auto found = items_.find(std::string(uniqueID));
  return found == items_.end() ? nullptr : &found->second;
}

const MediaItemRecord* MediaFolderIndex::itemAtAbsolutePath(std::string_view absolutePath) const {
  // Items are keyed by ID, so a path lookup walks them all.
  for (const auto& [id, record] : items_) {
    if (record.absolutePath.string() == absolutePath) return &record;
  }
  return nullptr;
}

std::vector<MediaItemChange> MediaFolderIndex::changesSince(std::uint64_t changeNumber) const {
  // The binary search needs ascending numbers, which journal ensures by appending only. With
  // changes 5, 6 and 7, asking since 6 returns 7 alone.
  const auto first = std::upper_bound(changes_.begin(), changes_.end(), changeNumber,
                                      [](std::uint64_t number, const MediaItemChange& change) {
                                        return number < change.changeNumber;
                                      });
  return {first, changes_.end()};
}

void MediaFolderIndex::journal(const std::string& uniqueID, MediaItemChangeType type) {
  changes_.push_back({++lastChangeNumber_, uniqueID, type});
}

void MediaFolderIndex::logUnplayable(const MediaItemRecord& file, const LogFunction& log) const {
  log("Media folder " + path_.string() + ": " + file.relativePath + " is not playable (" + file.probe.problem + ")");
}

bool MediaFolderIndex::markUnshowable(const MediaItemRecord& asListed, const std::string& reason,
                                      const LogFunction& log) {
  const auto found = items_.find(asListed.uniqueID);
  if (found == items_.end()) return false;
  MediaItemRecord& file = found->second;
  // The caller's record may be older than the index: a verdict on a replaced file must not hit its
  // successor. A file already invalid is left alone, so repeated calls journal once.
  if (file.fileSize != asListed.fileSize || file.modificationTime != asListed.modificationTime ||
      !file.probe.isValid()) {
    return false;
  }
  // Size and time stay as they were, so apply skips the file and the verdict holds until the file
  // changes.
  file.probe.invalidReason = InvalidReason::VideoCodecNotSupported;
  file.probe.problem = reason;
  logUnplayable(file, log);
  journal(file.uniqueID, MediaItemChangeType::BecameInvalid);
  return true;
}

bool MediaFolderIndex::noteShownInPart(const MediaItemRecord& asListed) {
  const auto found = items_.find(asListed.uniqueID);
  if (found == items_.end()) return false;
  MediaItemRecord& file = found->second;
  if (file.fileSize != asListed.fileSize || file.modificationTime != asListed.modificationTime) return false;
  // True only on the first call for a record, letting the caller report it once.
  return !std::exchange(file.saidShownInPart, true);
}

void MediaFolderIndex::apply(const FolderListing& listing, const LogFunction& log) {
  // Recorded even for an unusable listing, so an older one arriving later is still ignored.
  if (listing.sequence <= lastListing_) return;
  lastListing_ = listing.sequence;
  for (const std::string& problem : listing.problems) log(problem);
  // Stops before the removal pass, which would delete whatever an incomplete listing lacks.
  if (!listing.usable) return;
  std::set<std::string> present;
  for (const MediaItemRecord& file : listing.files) {
    const std::string& id = file.uniqueID;
    present.insert(id);
    const auto known = items_.find(id);
    if (known != items_.end() && known->second.fileSize == file.fileSize &&
        known->second.modificationTime == file.modificationTime) {
      continue;
    }
    if (!file.probe.isValid()) logUnplayable(file, log);
    const bool isNew = known == items_.end();
    const bool valid = file.probe.isValid();
    items_.insert_or_assign(id, file);
    // A new file is journalled as added even when invalid. A changed one is reported by its
    // present state, so a valid file replaced by another valid one gives BecameValid again.
    journal(id, isNew ? MediaItemChangeType::Added
                      : (valid ? MediaItemChangeType::BecameValid : MediaItemChangeType::BecameInvalid));
  }
  for (auto it = items_.begin(); it != items_.end();) {
    if (present.count(it->first) == 0) {
      // Journalled before the erase, which destroys the key being passed.
      journal(it->first, MediaItemChangeType::Deleted);
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace standin
