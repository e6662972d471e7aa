// The catalogue's write operations (queue numbers 0 and 3 to 9).

#include "nodes/catalogue/ClipCatalogueOperations.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "foundation/categories/ManagedObjectNNV.h"
#include "nodes/media/ClipInfoKeys.h"
#include "nodes/media/MetadataFilter.h"
#include "platform/Diagnostics.h"

namespace nodes::detail {
namespace {

using namespace clipinfo;
using platform::Result;
using platform::Status;
using platform::Value;

// Clip IDs in the order first met, each once.
class IDList {
 public:
  // Answers true only when the ID is new. The set decides, and the vector keeps the order: adding
  // B, A, B leaves [B, A], and the last call answers false.
  bool add(const std::string& id) {
    if (!seen_.insert(id).second) return false;
    ids_.push_back(id);
    return true;
  }
  bool contains(const std::string& id) const { return seen_.count(id) != 0; }
  bool empty() const { return ids_.empty(); }
  // Built from the vector rather than the set, so observers get the IDs in the order they were
  // met, not sorted.
  Value value() const { return Value(platform::Array(ids_.begin(), ids_.end())); }

 private:
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> ids_;
};

// An empty list adds no notification, so an operation that touched no clip stays silent.
void collect(CollectedNotifications& notifications, const char* name, const IDList& ids) {
  if (!ids.empty()) notifications.push_back({name, ids.value()});
}

// The added clips, and the changed ones that were not added by this operation.
void collectAddedAndChanged(CollectedNotifications& notifications, const IDList& added,
                            const std::vector<std::string>& changed) {
  // `changed` may name a clip several times or name one that this operation inserted. With A added
  // and A, B, B changed, observers get "clipsAdded" [A] and "clipsDidChange" [B].
  IDList changedOnly;
  for (const std::string& id : changed) {
    if (!added.contains(id)) changedOnly.add(id);
  }
  collect(notifications, catalogue::kClipsAddedNotification, added);
  collect(notifications, catalogue::kClipsDidChangeNotification, changedOnly);
}

void setValue(CatalogueRow& row, const char* key, Value value) {
  foundation::setNoNillCatalogueValue(row, key, std::move(value));
}

// Absent text becomes an empty Value, not an empty string, so "not known" stays distinct from
// "known and blank".
Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// setValuesForObject:withMediaItem: the changes a media item makes to a
// stored row (display name, display rectangle, live flag and side tables stay).
CatalogueRow changesFromMediaItem(const CatalogueRow& row, const MediaItemInfo& item) {
  // Starts empty and takes only the attributes a media item decides. The stored row is read in two
  // places alone, for its media item ID and its file duration.
  CatalogueRow changes;
  setValue(changes, kNodeName, optionalText(item.nodeName));
  setValue(changes, kNodeUniqueID, item.nodeUniqueID);
  setValue(changes, kMediaFolderUniqueID, optionalText(item.mediaFolderUniqueID));
  setValue(changes, kMediaFolderPath, optionalText(item.mediaFolderPath));
  setValue(changes, kStartTimeCode, item.startTimeCode);
  setValue(changes, kValidationStatus, item.validationStatus);
  // A media item in the batch means that its file is present, so this also brings back a clip
  // marked offline earlier. Operation 9 counts on it for files that return.
  setValue(changes, kOnline, true);
  setValue(changes, kFinderLabelIndex, item.finderLabelIndex);
  setValue(changes, kFinderLabelName, item.finderLabelName);
  if (optionalText(item.uniqueID) != catalogue::rowValue(row, kMediaItemUniqueID))
    setValue(changes, kMediaItemUniqueID, optionalText(item.uniqueID));
  setValue(changes, kFramesPerSecond, item.framesPerSecond);
  setValue(changes, kDropFrame, item.dropFrame);
  // The date and its text form come from the same optional, so both are set or both are empty.
  setValue(changes, kLastModificationDate, item.lastModificationDate ? Value(*item.lastModificationDate) : Value());
  setValue(changes, kLastModificationDateString,
           item.lastModificationDate ? Value(PlaylistItem::dateToString(*item.lastModificationDate)) : Value());
  setValue(changes, kInvalidReason, item.invalidReason);
  setValue(changes, kVideoCodecDescription, item.videoCodecDescription);
  setValue(changes, kNaturalVideoSizeWidth, static_cast<double>(item.naturalVideoSizeWidth));
  setValue(changes, kNaturalVideoSizeHeight, static_cast<double>(item.naturalVideoSizeHeight));
  setValue(changes, kAbsolutePathToMediaItem, optionalText(item.absolutePath));
  setValue(changes, kRelativePathToMediaItem, optionalText(item.relativePath));
  setValue(changes, kLanguagesDescription, languagesDescriptionFromLanguages(item.languagesArray));
  // The file's own duration, not the clip's: a clip with an in or out point
  // is shorter than its file and would otherwise lose its points at every sync.
  const Value storedDuration = catalogue::rowValue(row, kMediaFileDurationInSeconds);
  // For a 60 s file whose clip runs from 10 to 40, an item of 60 s leaves the points alone. An
  // item of 75 s stores 75 as both durations and clears the points, which belonged to the old
  // file. The comparison is exact, and a stored duration that yields no number also counts as
  // different.
  if (storedDuration.real() != std::optional<double>(item.durationInSeconds)) {
    setValue(changes, kMediaFileDurationInSeconds, item.durationInSeconds);
    setValue(changes, kDurationInSeconds, item.durationInSeconds);
    setValue(changes, kHasOutPoint, false);
    setValue(changes, kHasInPoint, false);
    setValue(changes, kInPointInSeconds, 0.0);
    setValue(changes, kOutPointInSeconds, 0.0);
  }
  return changes;
}

// Where a clip's file is: its node and its path on that node.
std::string fileKey(const std::string& nodeUniqueID, const std::string& path) { return nodeUniqueID + '\0' + path; }

// Operation 0. The rows of the batch's paths are fetched once per node and
// looked up by node and path, so neither the order of the rows nor two items
// of one path can make a second clip for a file: a later item of a path
// updates the rows the earlier one found or inserted.
Status addOrUpdateClipsWithMediaItems(ClipCatalogueStore& store, const CatalogueOperationRecord::MediaItems& mediaItems,
                                      CollectedNotifications& notifications) {
  // Each info is read once and paired with a pointer to the record's own shared pointer, which
  // building a new clip needs later. The pointers hold because the record's vector is not changed
  // while the operation runs.
  std::vector<std::pair<MediaItemInfo, const std::shared_ptr<const MediaItem>*>> items;
  items.reserve(mediaItems.size());
  for (const auto& mediaItem : mediaItems) {
    if (mediaItem) items.emplace_back(mediaItem->info(), &mediaItem);
  }
  // Sorting puts equal paths side by side, which the duplicate test on the last key below depends
  // on. It is stable so that, of two items with one path, the later in the batch is applied last
  // and its values stay.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first.absolutePath < b.first.absolutePath; });

  // A batch is one node's; should it hold several, each is looked up on its own.
  std::map<std::string, ClipPredicate> batches;
  for (const auto& [info, source] : items) {
    ClipPredicate& batch = batches[info.nodeUniqueID];
    // A key is pushed on each batch's first visit, so empty keys mean that the batch was just made
    // and still needs its node and key attribute.
    if (batch.keys.empty()) {
      batch.nodeUniqueID = info.nodeUniqueID;
      batch.keyAttribute = ClipPredicate::KeyAttribute::AbsolutePath;
    }
    std::string path = info.absolutePath.value_or("");
    // Comparing with the last key is enough because the items are sorted: /a, /a, /b gives the
    // keys /a, /b. Items with no path and with an empty path both become "" and also sort next to
    // each other.
    if (batch.keys.empty() || batch.keys.back() != path) batch.keys.push_back(std::move(path));
  }
  std::unordered_map<std::string, std::vector<CatalogueRow>> rowsByFile;
  // All look-ups are done before the first write, so a failed fetch ends the operation with
  // nothing changed.
  for (const auto& [node, batch] : batches) {
    Result<std::vector<CatalogueRow>> rows = store.fetchClips(batch);
    if (!rows.ok()) return rows.error();
    for (CatalogueRow& row : *rows) {
      // A missing path becomes "" here just as it does for the items below, so both sides build
      // the same key. A file may already have several rows; all are kept and updated together.
      rowsByFile[fileKey(node, catalogue::rowValue(row, kAbsolutePathToMediaItem).stringOr(""))].push_back(
          std::move(row));
    }
  }

  IDList added;
  std::vector<std::string> changed;
  for (const auto& [info, source] : items) {
    // For a file with no stored row this creates an empty list, which the insertion below fills.
    std::vector<CatalogueRow>& fileRows = rowsByFile[fileKey(info.nodeUniqueID, info.absolutePath.value_or(""))];
    if (!fileRows.empty()) {
      for (CatalogueRow& row : fileRows) {
        const std::string uniqueID = catalogue::rowValue(row, kUniqueID).stringOr("");
        CatalogueRow changes = changesFromMediaItem(row, info);
        Result<bool> updated = store.updateClip(uniqueID, changes);
        if (!updated.ok()) return updated.error();
        // The local row must follow the store, since a later item of this path is compared with
        // it. With 60 s stored and items of 75 s and then 60 s, a stale row would still say 60 and
        // the store would keep 75. This comes after the update because it moves the values out of
        // `changes`.
        for (auto& [key, value] : changes) row.insert_or_assign(key, std::move(value));
        changed.push_back(uniqueID);
      }
      continue;
    }
    std::shared_ptr<PlaylistItem> clip = PlaylistItem::initWithMediaItem(*source);
    // An item that yields no clip is passed over; the rest of the batch is still stored.
    if (!clip) continue;
    // Must come before the row is filled, as the row takes the clip's state at that moment.
    clip->setOnline(true);
    CatalogueRow row;
    clip->fillCoreDataClipEntity(row);
    if (Status inserted = store.insertClip(row); !inserted.ok()) return inserted;
    added.add(catalogue::rowValue(row, kUniqueID).stringOr(""));
    // The ID is read above, before the row is moved away. Keeping the row sends a second item of
    // the same path to the update branch.
    fileRows.push_back(std::move(row));
  }
  collectAddedAndChanged(notifications, added, changed);
  return {};
}

// Operation 3.
Status removeClipsWithMediaItemsUniqueIDs(ClipCatalogueStore& store, const std::vector<std::string>& mediaItemUniqueIDs,
                                          CollectedNotifications& notifications) {
  // Gathers the clips of all the media items so that one notification reports them, and each ID
  // appears once.
  IDList deleted;
  for (const std::string& id : mediaItemUniqueIDs) {
    if (id.empty()) continue;  // would match every clip
    ClipPredicate predicate;
    // A 40-character ID is matched by its first 24 characters, so clips whose IDs differ only
    // after those are deleted too. An ID of 24 characters or fewer must match whole.
    if (isFullMediaItemUniqueID(id)) {
      predicate.mediaItemUniqueIDPrefix = id.substr(0, catalogue::kMediaItemIdentityLength);
    } else {
      predicate.mediaItemUniqueID = id;
    }
    Result<std::vector<std::string>> ids = store.deleteClips(predicate);
    if (!ids.ok()) return ids.error();
    for (const std::string& clipID : *ids) deleted.add(clipID);
  }
  collect(notifications, catalogue::kClipsDidChangeNotification, deleted);
  return {};
}

// Operation 4.
Status removeClipsWithUniqueIDs(ClipCatalogueStore& store, const std::vector<std::string>& clipUniqueIDs,
                                CollectedNotifications& notifications) {
  // An empty list asks for no deletion, so the store is not called.
  if (clipUniqueIDs.empty()) return {};
  Result<std::vector<std::string>> ids =
      store.deleteClips({.keyAttribute = ClipPredicate::KeyAttribute::UniqueID, .keys = clipUniqueIDs});
  if (!ids.ok()) return ids.error();
  IDList deleted;
  for (const std::string& id : *ids) deleted.add(id);
  // Deleted clips are announced as changed; an observer finds out that they are gone by looking
  // them up.
  collect(notifications, catalogue::kClipsDidChangeNotification, deleted);
  return {};
}

// Operation 5.
Status markClipsAsOfflineForMediaItems(ClipCatalogueStore& store, const platform::Array& entries,
                                       CollectedNotifications& notifications) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Info,
                             "Marking " + std::to_string(entries.size()) + " as offline");
  IDList offline;
  for (const Value& entry : entries) {
    const std::string* mediaItemID = entry[catalogue::kOfflineMediaItemUniqueIDKey].string();
    const std::string* folderID = entry[catalogue::kOfflineMediaFolderUniqueIDKey].string();
    // Both IDs must be present as strings. The folder narrows the match, so a clip of the same
    // media item in another folder stays as it is.
    if (!mediaItemID || !folderID) continue;
    // Here the whole media item ID is compared, not only its first 24 characters as in operations
    // 3 and 9.
    Result<std::vector<std::string>> ids = store.updateClips(
        {.mediaItemUniqueID = *mediaItemID, .mediaFolderUniqueID = *folderID}, {{kOnline, Value(false)}});
    if (!ids.ok()) return ids.error();
    for (const std::string& id : *ids) offline.add(id);
  }
  collect(notifications, catalogue::kClipsDidChangeNotification, offline);
  return {};
}

// The part of a media item unique ID that names the file, as the deletion
// by media item compares them.
std::string mediaItemIdentity(const std::string& mediaItemUniqueID) {
  // Two long IDs that share their first 24 characters give the same identity, while a short ID is
  // its own identity.
  return isFullMediaItemUniqueID(mediaItemUniqueID) ? mediaItemUniqueID.substr(0, catalogue::kMediaItemIdentityLength)
                                                    : mediaItemUniqueID;
}

// Operation 9: the folder's online clips whose media items the node's whole
// listing left out are offline. Those it lists were handed to operation 0
// before, so a file that came back is online again by then.
Status markClipsAsOfflineForMediaItemsNotListed(ClipCatalogueStore& store, const MediaFolderListing& listing,
                                                CollectedNotifications& notifications) {
  // Without both names the rows could be another node's or folder's.
  if (listing.nodeUniqueID.empty() || listing.mediaFolderUniqueID.empty()) return {};
  // Only online clips are fetched, so those already offline are neither written nor announced
  // again.
  Result<std::vector<CatalogueRow>> rows = store.fetchClips(
      {.nodeUniqueID = listing.nodeUniqueID, .mediaFolderUniqueID = listing.mediaFolderUniqueID, .online = true});
  if (!rows.ok()) return rows.error();
  std::set<std::string, std::less<>> listed;
  // An empty listing leaves this set empty, and then every online clip of the folder goes offline.
  for (const std::string& id : listing.mediaItemUniqueIDs) listed.insert(mediaItemIdentity(id));
  std::vector<std::string> gone;
  for (const CatalogueRow& row : *rows) {
    const std::string mediaItemID = catalogue::rowValue(row, kMediaItemUniqueID).stringOr("");
    // A clip without a media item ID has the identity "" and counts as gone unless the listing
    // itself holds an empty ID.
    if (listed.contains(mediaItemIdentity(mediaItemID))) continue;
    gone.push_back(catalogue::rowValue(row, kUniqueID).stringOr(""));
  }
  if (gone.empty()) return {};
  // The text takes its count now because the update below moves `gone` away.
  const std::string line = "Marking " + std::to_string(gone.size()) + " as offline, no longer listed in media folder " +
                           listing.mediaFolderUniqueID;
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, line);
  Result<std::vector<std::string>> ids = store.updateClips(
      {.keyAttribute = ClipPredicate::KeyAttribute::UniqueID, .keys = std::move(gone)}, {{kOnline, Value(false)}});
  if (!ids.ok()) return ids.error();
  IDList offline;
  for (const std::string& id : *ids) offline.add(id);
  collect(notifications, catalogue::kClipsDidChangeNotification, offline);
  return {};
}

// The catalogue attributes operation 6 takes from an item for a stored clip:
// all it writes for a new one but the file paths, start timecode and ID.
CatalogueRow changesFromClip(const PlaylistItem& clip) {
  CatalogueRow row;
  clip.fillCoreDataClipEntity(row);
  // Dropping a key from a partial update leaves the stored value in place, so a stored clip keeps
  // its own paths, start timecode and ID.
  for (const char* kept : {kAbsolutePathToMediaItem, kRelativePathToMediaItem, kStartTimeCode, kUniqueID})
    row.erase(kept);
  // An item without a date passes an empty value for the key, since a missing key would say
  // nothing about the date already stored.
  if (!row.count(kLastModificationDate)) setValue(row, kLastModificationDate, Value());
  return row;
}

// Operation 6.
Status addOrUpdateClips(ClipCatalogueStore& store, const CatalogueOperationRecord::Clips& clips,
                        CollectedNotifications& notifications) {
  IDList added;
  std::vector<std::string> changed;
  for (const PlaylistItemFields& fields : clips) {
    // The record holds plain fields copied when it was queued. A temporary item is made from them
    // because the item knows how to fill a catalogue row.
    const PlaylistItem clip(fields);
    const std::string uniqueID = fields.uniqueID.value_or("");
    // The update is tried first, and its answer tells whether a row with this ID exists, so no
    // separate look-up is needed. A new clip listed twice is inserted the first time and updated
    // the second, and is announced only as added.
    Result<bool> updated = store.updateClip(uniqueID, changesFromClip(clip));
    if (!updated.ok()) return updated.error();
    if (*updated) {
      changed.push_back(uniqueID);
      continue;
    }
    // A clip without an ID is refused by the store, and with it the batch.
    CatalogueRow row;
    // A new row needs everything, including the paths, timecode and ID that changesFromClip()
    // leaves out.
    clip.fillCoreDataClipEntity(row);
    if (Status inserted = store.insertClip(row); !inserted.ok()) return inserted;
    added.add(uniqueID);
  }
  collectAddedAndChanged(notifications, added, changed);
  return {};
}

// Operation 7.
Status removeClipsWithMediaFolderUniqueID(ClipCatalogueStore& store, const std::string& folderUniqueID,
                                          CollectedNotifications& notifications) {
  Result<std::vector<std::string>> ids = store.deleteClips({.mediaFolderUniqueID = folderUniqueID});
  if (!ids.ok()) return ids.error();
  // Observers get the folder's ID in place of the clip IDs, and only when at least one clip was
  // deleted.
  if (!ids->empty()) notifications.push_back({catalogue::kMediaFolderDeletedNotification, Value(folderUniqueID)});
  return {};
}

// Operation 8.
Status markAllClipsAsOffline(ClipCatalogueStore& store, CollectedNotifications& notifications) {
  // The empty predicate sets no condition, so the update covers the whole catalogue.
  Result<std::vector<std::string>> ids = store.updateClips({}, {{kOnline, Value(false)}});
  if (!ids.ok()) return ids.error();
  IDList offline;
  for (const std::string& id : *ids) offline.add(id);
  collect(notifications, catalogue::kClipsDidChangeNotification, offline);
  return {};
}

// Answers nullptr when the record holds another type of parameter, which lets the dispatcher fall
// back to an empty one instead of throwing.
template <typename T>
const T* parameterAs(const CatalogueOperationRecord& record) {
  return std::get_if<T>(&record.parameter);
}

}  // namespace

// The test is strict: 24 characters is not a full ID, 25 is. Operations 3 and 9 both use it, so
// they agree on when to compare by prefix.
bool isFullMediaItemUniqueID(const std::string& mediaItemUniqueID) {
  return mediaItemUniqueID.size() > catalogue::kMediaItemIdentityLength;
}

// Only adds rows and deletes none that the clip already has. It stops at the first failure, and
// the rows inserted before it are undone only if the caller's transaction is rolled back.
Status addMetadataRows(ClipCatalogueStore& store, const MediaItem& mediaItem, const std::string& clipUniqueID) {
  const platform::Dictionary metadata = mediaItem.nodeMetadataDict();
  for (const platform::Dictionary& row :
       MetadataFilter::metadataDictArrayWithNodeMetadataDictionary(metadata, clipUniqueID)) {
    if (Status inserted = store.insertMetadata(row); !inserted.ok()) return inserted;
  }
  return {};
}

// Runs one record and opens no transaction of its own; the caller must supply one and post the
// notifications after its commit. Each operation adds its notifications after its last store call,
// so a failed one adds none.
Status performCatalogueOperation(ClipCatalogueStore& store, const CatalogueOperationRecord& record,
                                 CollectedNotifications& notifications) {
  // Empty parameters for records whose parameter has the wrong type. They are static because the
  // lambda below returns a reference that must outlive its call.
  static const std::vector<std::string> kNoIDs;
  static const platform::Array kNoEntries;
  static const CatalogueOperationRecord::MediaItems kNoMediaItems;
  static const CatalogueOperationRecord::Clips kNoClips;
  static const std::string kNoFolder;
  auto ids = [&]() -> const std::vector<std::string>& {
    const auto* p = parameterAs<std::vector<std::string>>(record);
    return p ? *p : kNoIDs;
  };
  // The number is a plain integer, so it may match no operation, as with the default -1. Such a
  // record falls through the switch and ends as a success with nothing done.
  switch (static_cast<CatalogueOperation>(record.operationToProcess)) {
    case CatalogueOperation::AddOrUpdateClipsWithMediaItems: {
      auto* items = parameterAs<CatalogueOperationRecord::MediaItems>(record);
      return addOrUpdateClipsWithMediaItems(store, items ? *items : kNoMediaItems, notifications);
    }
    case CatalogueOperation::RemoveClipsWithMediaItemsUniqueIDs:
      return removeClipsWithMediaItemsUniqueIDs(store, ids(), notifications);
    case CatalogueOperation::RemoveClipsWithUniqueIDs:
      return removeClipsWithUniqueIDs(store, ids(), notifications);
    case CatalogueOperation::MarkClipsAsOfflineForMediaItems: {
      auto* entries = parameterAs<platform::Array>(record);
      return markClipsAsOfflineForMediaItems(store, entries ? *entries : kNoEntries, notifications);
    }
    case CatalogueOperation::AddOrUpdateClips: {
      auto* clips = parameterAs<CatalogueOperationRecord::Clips>(record);
      return addOrUpdateClips(store, clips ? *clips : kNoClips, notifications);
    }
    case CatalogueOperation::RemoveClipsWithMediaFolderUniqueID: {
      auto* folder = parameterAs<std::string>(record);
      return removeClipsWithMediaFolderUniqueID(store, folder ? *folder : kNoFolder, notifications);
    }
    case CatalogueOperation::MarkAllClipsAsOffline:
      return markAllClipsAsOffline(store, notifications);
    case CatalogueOperation::MarkClipsAsOfflineForMediaItemsNotListed: {
      auto* listing = parameterAs<MediaFolderListing>(record);
      // A record without a listing does nothing, so it can never be taken for a folder that was
      // listed as empty.
      return listing ? markClipsAsOfflineForMediaItemsNotListed(store, *listing, notifications) : Status{};
    }
  }
  return {};
}

}  // namespace nodes::detail
