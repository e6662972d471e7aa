/*
 * Keeps a folder's plain fields and its two item collections behind three separate mutexes, so
 * that work on one collection does not block the others. Getters return copies made under the
 * lock; the collections copied this way still point at the same items, and only the copy
 * constructor duplicates those. An item is queued under the unique ID it has at that moment, and
 * takeMediaItemsToSave() empties the queue in one step. The dictionary methods cover the plain
 * fields alone, so the collections are not part of what is stored.
 */
#include "nodes/media/MediaFolder.h"

#include <algorithm>
#include <limits>

#include "foundation/categories/DictionaryCategories.h"
#include "nodes/media/DictionaryFieldReader.h"

namespace nodes {

namespace {

constexpr const char* kUniqueIDKey = "mediaFolderUniqueID";
constexpr const char* kPathKey = "mediaFolderPath";
constexpr const char* kLastChangeNumberKey = "mediaFolderLastChangeNumber";
constexpr const char* kInitializedKey = "mediaFolderInitialized";
constexpr const char* kCaseSensitiveKey = "mediaFolderIsCaseSensitive";

// An empty pointer stays an empty pointer at the same index, so the copy has the same length and
// order as the source.
MediaFolder::MediaItems copiesOf(const MediaFolder::MediaItems& items) {
  MediaFolder::MediaItems copies;
  copies.reserve(items.size());
  for (const auto& item : items) copies.push_back(item ? item->copy() : nullptr);
  return copies;
}

}  // namespace

// Locks only the source, since no other thread can know the new object yet. The three locks are
// taken one after another, never together: each part is consistent in itself, but not necessarily
// with the others if the source changes meanwhile.
MediaFolder::MediaFolder(const MediaFolder& other) {
  {
    std::lock_guard guard(other.fieldsLock_);
    uniqueID_ = other.uniqueID_;
    lastChangeNumber_ = other.lastChangeNumber_;
    path_ = other.path_;
    initialized_ = other.initialized_;
    caseSensitive_ = other.caseSensitive_;
  }
  // Copies from snapshots, so the source's collection locks are already released while the items
  // are being copied.
  mediaItems_ = copiesOf(other.mediaItems());
  for (auto& [uniqueID, item] : other.mediaItemsToSave()) mediaItemsToSave_.emplace(uniqueID, item->copy());
}

std::optional<std::string> MediaFolder::uniqueID() const {
  std::lock_guard guard(fieldsLock_);
  return uniqueID_;
}

void MediaFolder::setUniqueID(std::optional<std::string> uniqueID) {
  std::lock_guard guard(fieldsLock_);
  uniqueID_ = std::move(uniqueID);
}

std::uint64_t MediaFolder::lastChangeNumber() const {
  std::lock_guard guard(fieldsLock_);
  return lastChangeNumber_;
}

void MediaFolder::setLastChangeNumber(std::uint64_t number) {
  std::lock_guard guard(fieldsLock_);
  lastChangeNumber_ = number;
}

std::optional<std::string> MediaFolder::path() const {
  std::lock_guard guard(fieldsLock_);
  return path_;
}

void MediaFolder::setPath(std::optional<std::string> path) {
  std::lock_guard guard(fieldsLock_);
  path_ = std::move(path);
}

bool MediaFolder::initialized() const {
  std::lock_guard guard(fieldsLock_);
  return initialized_;
}

void MediaFolder::setInitialized(bool initialized) {
  std::lock_guard guard(fieldsLock_);
  initialized_ = initialized;
}

bool MediaFolder::caseSensitive() const {
  std::lock_guard guard(fieldsLock_);
  return caseSensitive_;
}

void MediaFolder::setCaseSensitive(bool caseSensitive) {
  std::lock_guard guard(fieldsLock_);
  caseSensitive_ = caseSensitive;
}

MediaFolder::MediaItems MediaFolder::mediaItems() const {
  std::lock_guard guard(mediaItemsLock_);
  return mediaItems_;
}

void MediaFolder::setMediaItems(MediaItems items) {
  std::lock_guard guard(mediaItemsLock_);
  mediaItems_ = std::move(items);
}

void MediaFolder::addMediaItem(std::shared_ptr<MediaItem> item) {
  // Empty pointers are dropped here, but duplicates are not: an item added twice is listed and
  // counted twice.
  if (!item) return;
  std::lock_guard guard(mediaItemsLock_);
  mediaItems_.push_back(std::move(item));
}

std::shared_ptr<MediaItem> MediaFolder::firstMediaItem() const {
  std::lock_guard guard(mediaItemsLock_);
  return mediaItems_.empty() ? nullptr : mediaItems_.front();
}

std::size_t MediaFolder::mediaItemsCount() const {
  std::lock_guard guard(mediaItemsLock_);
  return mediaItems_.size();
}

void MediaFolder::removeMediaItem(const std::shared_ptr<MediaItem>& item) {
  std::lock_guard guard(mediaItemsLock_);
  // Compares pointers and erases each occurrence, so an item made by copy() does not match its
  // original.
  std::erase(mediaItems_, item);
}

void MediaFolder::removeMediaItemWithUniqueID(std::string_view uniqueID) {
  std::lock_guard guard(mediaItemsLock_);
  // Calls into every item while mediaItemsLock_ is held, so MediaItem::uniqueID() must not call
  // back into this folder. Items without an ID stay, even when the argument is an empty string.
  std::erase_if(mediaItems_, [&](const std::shared_ptr<MediaItem>& item) {
    std::optional<std::string> itemID = item->uniqueID();
    return itemID && *itemID == uniqueID;
  });
}

void MediaFolder::withMediaItems(const std::function<void(MediaItems&)>& body) {
  std::lock_guard guard(mediaItemsLock_);
  // The function edits the collection itself, not a snapshot. std::mutex is not recursive, so even
  // a call to mediaItemsCount() from inside it would lock the same mutex twice.
  body(mediaItems_);
}

MediaFolder::MediaItemsToSave MediaFolder::mediaItemsToSave() const {
  std::lock_guard guard(mediaItemsToSaveLock_);
  return mediaItemsToSave_;
}

void MediaFolder::setMediaItemsToSave(MediaItemsToSave items) {
  // The copy constructor calls copy() on each queued item without a null test, so empty pointers
  // must stay out of this map; a function given to withMediaItemsToSave() has to respect that too.
  std::erase_if(items, [](const auto& entry) { return entry.second == nullptr; });
  std::lock_guard guard(mediaItemsToSaveLock_);
  mediaItemsToSave_ = std::move(items);
}

bool MediaFolder::addMediaItemToSave(std::shared_ptr<MediaItem> item) {
  if (!item) return false;
  // Read before locking, so that no item code runs under the queue's lock. The ID should not
  // change while the item waits: removeMediaItemToSave() looks under the current ID and would miss
  // an entry stored under the old one.
  std::optional<std::string> uniqueID = item->uniqueID();
  if (!uniqueID) return false;
  std::lock_guard guard(mediaItemsToSaveLock_);
  // A second item with the same ID replaces the one waiting, so the latest is what gets taken.
  mediaItemsToSave_.insert_or_assign(std::move(*uniqueID), std::move(item));
  return true;
}

void MediaFolder::removeMediaItemToSave(const MediaItem& item) {
  std::optional<std::string> uniqueID = item.uniqueID();
  if (!uniqueID) return;
  std::lock_guard guard(mediaItemsToSaveLock_);
  mediaItemsToSave_.erase(*uniqueID);
}

std::size_t MediaFolder::mediaItemsToSaveCount() const {
  std::lock_guard guard(mediaItemsToSaveLock_);
  return mediaItemsToSave_.size();
}

MediaFolder::MediaItems MediaFolder::takeMediaItemsToSave() {
  MediaItemsToSave taken;
  {
    std::lock_guard guard(mediaItemsToSaveLock_);
    // Only the swap happens under the lock, so threads adding items wait briefly. An item added
    // after it lands in the emptied map and is left for the next call; none is lost or handed out
    // twice.
    taken.swap(mediaItemsToSave_);
  }
  MediaItems items;
  items.reserve(taken.size());
  for (auto& entry : taken) items.push_back(std::move(entry.second));
  return items;
}

void MediaFolder::withMediaItemsToSave(const std::function<void(MediaItemsToSave&)>& body) {
  std::lock_guard guard(mediaItemsToSaveLock_);
  body(mediaItemsToSave_);
}

platform::Dictionary MediaFolder::dictionary() const {
  std::lock_guard guard(fieldsLock_);
  platform::Dictionary dict;
  if (uniqueID_) foundation::setNoNillObject(dict, kUniqueIDKey, *uniqueID_);
  if (path_) foundation::setNoNillObject(dict, kPathKey, *path_);
  // Property lists hold signed 64-bit integers; no node counts that far.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A number of 2^63 or more is written as 2^63 - 1. A bare cast would make it negative, and
  // setValuesFromDictionary() would then refuse it.
  dict[kLastChangeNumberKey] = platform::Value(static_cast<std::int64_t>(std::min(lastChangeNumber_, kMax)));
  dict[kInitializedKey] = initialized_;
  dict[kCaseSensitiveKey] = caseSensitive_;
  return dict;
}

platform::Status MediaFolder::setValuesFromDictionary(const platform::Dictionary& dictionary) {
  detail::DictionaryFieldReader read(dictionary, "MediaFolder");
  auto uniqueID = read.string(kUniqueIDKey);
  auto path = read.string(kPathKey);
  // The minimum of 0 makes the later cast to unsigned sound: -1 would otherwise become 2^64 - 1.
  auto lastChangeNumber = read.integer(kLastChangeNumberKey, 0, std::numeric_limits<std::int64_t>::max());
  auto initialized = read.boolean(kInitializedKey);
  auto caseSensitive = read.boolean(kCaseSensitiveKey);

  // The dictionary is read before locking, then the fields are set under one lock, so other
  // threads see all of the load or none of it.
  std::lock_guard guard(fieldsLock_);
  // A missing key cannot clear a field. Since dictionary() leaves out an unset ID or path, loading
  // its result into a folder that has them keeps the old ones.
  if (uniqueID) uniqueID_ = std::move(uniqueID);
  if (path) path_ = std::move(path);
  if (lastChangeNumber) lastChangeNumber_ = static_cast<std::uint64_t>(*lastChangeNumber);
  if (initialized) initialized_ = *initialized;
  if (caseSensitive) caseSensitive_ = *caseSensitive;
  // An error does not undo the load: with a number for the path and a valid initialized flag, the
  // flag is set and only the path is reported.
  return read.status();
}

// Drops the status, so refused keys silently leave defaults and the result is never null. A caller
// that must know about bad keys should call setValuesFromDictionary() itself.
std::shared_ptr<MediaFolder> MediaFolder::fromDictionary(const platform::Dictionary& dictionary) {
  auto folder = std::make_shared<MediaFolder>();
  (void)folder->setValuesFromDictionary(dictionary);
  return folder;
}

}  // namespace nodes
