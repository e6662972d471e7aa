// ClipCatalogue: folder and store set-up, the operation queue and its
// notifications, the writes that queue records.

#include "nodes/catalogue/ClipCatalogue.h"

#include <cctype>
#include <set>
#include <system_error>
#include <utility>

#include "foundation/alerts/CVNAlertUtilities.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "nodes/catalogue/CatalogueVersionFiles.h"
#include "nodes/catalogue/ClipCatalogueImpl.h"
#include "nodes/catalogue/ClipCatalogueOperations.h"
#include "platform/application/Bundle.h"
#include "platform/Diagnostics.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/Files.h"
#include "platform/plist/PropertyList.h"

namespace nodes {
namespace {

namespace fs = std::filesystem;
using platform::DiagnosticLevel;
using platform::Error;
using platform::Status;
using platform::Value;

// Property-list files looked at by searchFileAtPath are small; a larger file
// is not one of them.
constexpr std::uintmax_t kSearchedFileSizeLimit = 16 * 1024 * 1024;

// The code is CannotOpen and not Damaged, because Damaged is what makes setUpStore and
// processCoreDataOperation set the store aside and start an empty one.
Error setUpError(std::string description) {
  return Error(kClipCatalogueErrorDomain, ClipCatalogueErrorCode::CannotOpen,
               "Clip catalogue: " + std::move(description));
}

Status createFolder(const fs::path& folder) {
  std::error_code error;
  // Success is read from `error`, not from the return value, which is also false when the folder
  // already exists.
  fs::create_directories(folder, error);
  if (error) return setUpError("cannot create the folder " + folder.string() + ": " + error.message());
  return {};
}

// Folder set-up: root, "Private", "Versions", and the Categories file.
Status setUpFolders(ClipCatalogue::Impl& impl) {
  // The catalogue cannot work without these folders, so a failure here ends the set-up. Trouble
  // with the Categories file further down is just reported as a warning.
  for (const fs::path& folder :
       {impl.rootPath, impl.rootPath / catalogue::kPrivateFolderName, impl.versionsFolderPath}) {
    if (Status made = createFolder(folder); !made.ok()) return made;
  }
  std::error_code error;
  const fs::path older = impl.rootPath / catalogue::kOlderCategoriesFileName;
  if (fs::exists(older, error)) {
    // The move takes the place of a Categories file already there. If it fails, the older file
    // stays and the next set-up tries again.
    fs::rename(older, impl.categoriesFilePath, error);
    if (error) {
      platform::reportDiagnostic(DiagnosticLevel::Warning, "Clip catalogue: cannot move " + older.string() + " to " +
                                                               impl.categoriesFilePath.string() + ": " +
                                                               error.message());
    }
  }
  // Written when absent, so the contents of an existing file are kept.
  if (!fs::exists(impl.categoriesFilePath, error)) {
    const platform::Dictionary categories{{catalogue::kDataBaseRootKey, Value(impl.rootPath.string())}};
    Status written = platform::writePropertyListFile(impl.categoriesFilePath, Value(categories));
    if (!written.ok()) platform::reportDiagnostic(DiagnosticLevel::Warning, written.error().describe());
  }
  return {};
}

// A damaged store would fail every write in this and later runs: it is kept
// aside for the operator, who is told once, and an empty store (with the
// version file of a new one) takes its place.
Status replaceDamagedStore(ClipCatalogue::Impl& impl, const Error& damage) {
  {
    std::lock_guard guard(impl.queueLock);  // pushes from other threads look at it
    impl.store.reset();                      // closes the file before it moves
  }
  // The suffixes are those of the companion files SQLite keeps beside a database in write-ahead
  // mode. They belong to the damaged file and must not be left next to the new store, which gets
  // the same path.
  platform::Result<fs::path> aside = platform::keepDamagedFileAside(impl.mediaStoreURL, {"-wal", "-shm"});
  // From here until the new store is assigned, impl.store is null, so a return with an error
  // leaves the catalogue disabled. The callers record that error as openError.
  if (!aside.ok()) return setUpError(damage.localizedDescription + "; " + aside.error().localizedDescription);
  Status written = CatalogueVersionFiles(impl.versionsFolderPath, platform::Bundle::main()->version())
                       .saveMediaDatabaseVersion(catalogue::kMediaDatabaseVersion);
  if (!written.ok()) platform::reportDiagnostic(DiagnosticLevel::Warning, written.error().describe());
  platform::Result<std::unique_ptr<ClipCatalogueStore>> fresh =
      ClipCatalogueStore::open(impl.mediaStoreURL, impl.options.store);
  if (!fresh.ok()) return fresh.error();
  {
    // pushNewOperationToPerform tests this pointer under the same lock, possibly on another
    // thread.
    std::lock_guard guard(impl.queueLock);
    impl.store = std::move(*fresh);
  }
  impl.storeWasCreated = true;
  const std::string told = "The clip database was damaged (" + damage.localizedDescription + "). It was kept as " +
                           aside->string() + " and a new one was started; the clips are read again from the nodes.";
  platform::reportDiagnostic(DiagnosticLevel::Error, told);
  foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(catalogue::kDatabaseDamagedTitle, told, {});
  return {};
}

// Store set-up: the version file of a new store, then the store.
Status setUpStore(ClipCatalogue::Impl& impl) {
  const fs::path storeFile = impl.rootPath / catalogue::kPrivateFolderName / catalogue::kStoreFileName;
  std::error_code error;
  // weakly_canonical also resolves a path whose last parts do not exist yet, as with a new store.
  // If it fails, the plain path is used.
  impl.mediaStoreURL = fs::weakly_canonical(storeFile, error);
  if (error) impl.mediaStoreURL = storeFile;
  // Asked before the store is opened, because afterwards the file's presence would no longer tell
  // a new store from an old one.
  const bool existed = fs::exists(impl.mediaStoreURL, error);
  if (!existed) {
    Status written = CatalogueVersionFiles(impl.versionsFolderPath, platform::Bundle::main()->version())
                         .saveMediaDatabaseVersion(catalogue::kMediaDatabaseVersion);
    if (!written.ok()) platform::reportDiagnostic(DiagnosticLevel::Warning, written.error().describe());
  }
  platform::Result<std::unique_ptr<ClipCatalogueStore>> store =
      ClipCatalogueStore::open(impl.mediaStoreURL, impl.options.store);
  // Damage is the one failure answered with a new store; after any other the file stays in place
  // and the catalogue is disabled.
  if (!store.ok() && store.error().is(kClipCatalogueErrorDomain, ClipCatalogueErrorCode::Damaged)) {
    return replaceDamagedStore(impl, store.error());
  }
  if (!store.ok()) return store.error();
  impl.store = std::move(*store);
  impl.storeWasCreated = !existed;
  return {};
}

void postNotification(ClipCatalogue::Impl& impl, const std::string& name, Value object) {
  platform::Notification notification{name, impl.options.sender, {}, {}};
  // A none value leaves the notification's object at its default.
  if (!object.isNone()) notification.object = std::move(object);
  impl.center().post(notification);
}

void announceStarted(ClipCatalogue::Impl& impl) {
  // A callback in the options takes the place of the notification; the two are not both sent.
  // announceFinished follows the same rule.
  if (impl.options.startedOperation) {
    impl.options.startedOperation();
  } else {
    postNotification(impl, catalogue::kStartedCoreDataOperationNotification, Value());
  }
}

void announceFinished(ClipCatalogue::Impl& impl) {
  if (impl.options.finishedOperations) {
    impl.options.finishedOperations();
  } else {
    postNotification(impl, catalogue::kFinishedCataloggingMediaItemsNotification, Value());
  }
}

// Records carry the operation as a plain number, so any value can arrive. An operation added to
// the enum must be listed here too, or its records are dropped. The switch has no default, which
// lets a compiler warn about a missing case.
bool isKnownOperation(std::int32_t number) {
  switch (static_cast<CatalogueOperation>(number)) {
    case CatalogueOperation::AddOrUpdateClipsWithMediaItems:
    case CatalogueOperation::RemoveClipsWithMediaItemsUniqueIDs:
    case CatalogueOperation::RemoveClipsWithUniqueIDs:
    case CatalogueOperation::MarkClipsAsOfflineForMediaItems:
    case CatalogueOperation::AddOrUpdateClips:
    case CatalogueOperation::RemoveClipsWithMediaFolderUniqueID:
    case CatalogueOperation::MarkAllClipsAsOffline:
    case CatalogueOperation::MarkClipsAsOfflineForMediaItemsNotListed:
      return true;
  }
  return false;
}

// One operation: its work and its save as one transaction; its
// notifications only once that is stored.
void processCoreDataOperation(ClipCatalogue::Impl& impl, const CatalogueOperationRecord& record) {
  announceStarted(impl);
  if (!impl.store) return;  // disabled since it was queued
  if (!isKnownOperation(record.operationToProcess)) {
    platform::reportDiagnostic(
        DiagnosticLevel::Warning,
        "Clip catalogue: operation " + std::to_string(record.operationToProcess) + " is unknown; dropped");
    return;
  }
  detail::CollectedNotifications notifications;
  // May run twice for one record. The list is cleared so that notifications collected by a failed
  // attempt are not posted, and the store is looked up anew because a replacement puts another
  // object in its place.
  auto perform = [&] {
    notifications.clear();
    ClipCatalogueStore& store = *impl.store;
    return store.performTransaction([&] { return detail::performCatalogueOperation(store, record, notifications); });
  };
  Status saved = perform();
  // Damage found while writing is handled as at start-up: the store is replaced and the same
  // record is tried once more on the empty one. A second failure of any kind is reported as a save
  // error below.
  if (!saved.ok() && saved.error().is(kClipCatalogueErrorDomain, ClipCatalogueErrorCode::Damaged)) {
    if (Status replaced = replaceDamagedStore(impl, saved.error()); !replaced.ok()) {
      // The store is null now. Methods such as eraseClipsForNodeWithUniqueID dereference openError
      // in that state, so it has to be set.
      impl.openError = replaced.error();
      platform::reportDiagnostic(DiagnosticLevel::Error,
                                 replaced.error().localizedDescription + "; the clip catalogue is disabled");
      foundation::CVNAlertUtilities::presentError(replaced.error());
      return;
    }
    // Called before the retry, so the owner hears of the empty store before the record is written
    // to it.
    if (impl.options.storeReplaced) impl.options.storeReplaced();
    saved = perform();
  }
  // The record is not queued again; it is lost, and the queue goes on with the next one.
  if (!saved.ok()) {
    platform::reportDiagnostic(DiagnosticLevel::Error, "save error: operation " +
                                                           std::to_string(record.operationToProcess) +
                                                           " was not stored: " + saved.error().describe());
    foundation::CVNAlertUtilities::presentError(saved.error());
    return;
  }
  platform::reportDiagnostic(DiagnosticLevel::Trace, "Database Operation Committed");
  for (detail::CollectedNotification& notification : notifications) {
    postNotification(impl, notification.name, std::move(notification.object));
  }
}

void scheduleProcessing(const std::shared_ptr<ClipCatalogue::Impl>& impl);

// processNextOperation: runs the first waiting record, then hands the next
// one to a later main-queue task so the main thread breathes between them.
void processNextOperation(const std::weak_ptr<ClipCatalogue::Impl>& weak) {
  // The queued task holds a weak pointer, so a catalogue destroyed in the meantime makes it do
  // nothing. The strong pointer taken here keeps the Impl alive until this operation is finished.
  std::shared_ptr<ClipCatalogue::Impl> impl = weak.lock();
  if (!impl) return;
  CatalogueOperationRecord record;
  {
    std::lock_guard guard(impl->queueLock);
    // Cleared before the early return, so that later pushes can schedule a task again. If this
    // task finds the catalogue busy, the running call looks at the queue once more when it is done
    // and schedules what is left.
    impl->processingScheduled = false;
    if (impl->isBusy || impl->operationsToProcess.empty()) return;
    record = std::move(impl->operationsToProcess.front());
    // Once taken out, the record no longer counts in pendingOperationCount and
    // discardPendingOperations does not reach it.
    impl->operationsToProcess.pop_front();
  }
  impl->isBusy = true;
  // Runs without queueLock: replaceDamagedStore takes that lock itself, and other threads can go
  // on pushing meanwhile.
  processCoreDataOperation(*impl, record);
  impl->isBusy = false;
  bool more = false;
  bool schedule = false;
  {
    std::lock_guard guard(impl->queueLock);
    more = !impl->operationsToProcess.empty();
    // A push made during the operation may have scheduled a task already; the flag keeps it to one
    // waiting task at a time.
    if (more && !impl->processingScheduled) schedule = impl->processingScheduled = true;
  }
  if (schedule) scheduleProcessing(impl);
  // Announced when the queue has run empty, not after each record. Three records queued together
  // give three started announcements and one finished.
  if (!more) announceFinished(*impl);
}

void scheduleProcessing(const std::shared_ptr<ClipCatalogue::Impl>& impl) {
  std::weak_ptr<ClipCatalogue::Impl> weak = impl;
  if (!platform::DispatchQueue::main().async([weak] { processNextOperation(weak); })) {
    std::lock_guard guard(impl->queueLock);
    impl->processingScheduled = false;  // the next push tries again
  }
}

// NSString's intValue read only as far as "is it non-zero".
bool readsAsNonZeroInteger(const std::string& word) {
  std::size_t i = 0;
  while (i < word.size() && std::isspace(static_cast<unsigned char>(word[i]))) ++i;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
  // Digits are looked at one by one and not converted, so a long number cannot overflow. "2",
  // "-3", "007" and "12ab" answer true; "0", "x2" and an empty word answer false.
  for (; i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])); ++i) {
    if (word[i] != '0') return true;
  }
  return false;
}

}  // namespace

// Returns a catalogue even when the set-up fails. It then has no store: isEnabled() is false,
// openError() holds the reason and pushed operations are dropped.
std::unique_ptr<ClipCatalogue> ClipCatalogue::create(const fs::path& basePath, Options options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  const std::string bundleName =
      impl->options.bundleName.empty() ? platform::Bundle::main()->name() : impl->options.bundleName;
  impl->rootPath = basePath / (bundleName + " Local DataSource");
  impl->versionsFolderPath = impl->rootPath / catalogue::kVersionsFolderName;
  impl->categoriesFilePath = impl->rootPath / catalogue::kCategoriesFileName;
  // A first value, so that mediaStoreURL() has an answer even if the folders cannot be made;
  // setUpStore replaces it with the resolved path.
  impl->mediaStoreURL = impl->rootPath / catalogue::kPrivateFolderName / catalogue::kStoreFileName;

  Status ready = setUpFolders(*impl);
  if (ready.ok()) ready = setUpStore(*impl);
  if (!ready.ok()) {
    // Said once, here: from now on the catalogue stays quiet and does nothing.
    impl->openError = ready.error();
    platform::reportDiagnostic(DiagnosticLevel::Error,
                               ready.error().localizedDescription + "; the clip catalogue is disabled");
    foundation::CVNAlertUtilities::presentError(ready.error());
  }
  return std::unique_ptr<ClipCatalogue>(new ClipCatalogue(std::move(impl)));
}

ClipCatalogue::ClipCatalogue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Records still waiting are not processed on destruction: they go with the Impl, and a task
// already queued finds its weak pointer empty.
ClipCatalogue::~ClipCatalogue() = default;

// Can turn false during a run, when a damaged store could not be replaced.
bool ClipCatalogue::isEnabled() const { return impl_->store != nullptr; }
std::optional<Error> ClipCatalogue::openError() const { return impl_->openError; }
// Also true after a damaged store was replaced by an empty one, not just when no file was found at
// start.
bool ClipCatalogue::storeWasCreated() const { return impl_->storeWasCreated; }
const fs::path& ClipCatalogue::rootPath() const { return impl_->rootPath; }
const fs::path& ClipCatalogue::versionsFolderPath() const { return impl_->versionsFolderPath; }
const fs::path& ClipCatalogue::categoriesFilePath() const { return impl_->categoriesFilePath; }
const fs::path& ClipCatalogue::mediaStoreURL() const { return impl_->mediaStoreURL; }
// Null while disabled. Do not keep the pointer across main-queue tasks: replacing a damaged store
// destroys the object it points to.
ClipCatalogueStore* ClipCatalogue::store() { return impl_->store.get(); }

// ---- Writes ----

void ClipCatalogue::addOrUpdateClipsWithMediaItems(const std::vector<std::shared_ptr<MediaItem>>& mediaItems) {
  // The record is processed in a later task, so it takes copies made now instead of sharing the
  // caller's items. Null items are skipped.
  CatalogueOperationRecord::MediaItems copies;
  copies.reserve(mediaItems.size());
  for (const auto& item : mediaItems) {
    if (item) copies.push_back(item->copy());
  }
  pushNewOperationToPerform(
      {static_cast<std::int32_t>(CatalogueOperation::AddOrUpdateClipsWithMediaItems), std::move(copies)});
}

void ClipCatalogue::removeClipsWithMediaItemsUniqueIDs(std::vector<std::string> mediaItemUniqueIDs) {
  pushNewOperationToPerform({static_cast<std::int32_t>(CatalogueOperation::RemoveClipsWithMediaItemsUniqueIDs),
                             std::move(mediaItemUniqueIDs)});
}

void ClipCatalogue::removeClipsWithUniqueIDs(std::vector<std::string> clipUniqueIDs) {
  pushNewOperationToPerform(
      {static_cast<std::int32_t>(CatalogueOperation::RemoveClipsWithUniqueIDs), std::move(clipUniqueIDs)});
}

void ClipCatalogue::markClipsAsOfflineForMediaItemsUniqueIDs(platform::Array mediaItems) {
  pushNewOperationToPerform(
      {static_cast<std::int32_t>(CatalogueOperation::MarkClipsAsOfflineForMediaItems), std::move(mediaItems)});
}

void ClipCatalogue::addOrUpdateClips(const PlaylistItems& clips) {
  // Takes the fields as they are at this moment, so changes made to a clip after the call are not
  // part of this record.
  CatalogueOperationRecord::Clips snapshots;
  snapshots.reserve(clips.size());
  for (const auto& clip : clips) {
    if (clip) snapshots.push_back(clip->fields());
  }
  pushNewOperationToPerform({static_cast<std::int32_t>(CatalogueOperation::AddOrUpdateClips), std::move(snapshots)});
}

void ClipCatalogue::removeClipsWithMediaFolderUniqueID(std::string mediaFolderUniqueID) {
  pushNewOperationToPerform({static_cast<std::int32_t>(CatalogueOperation::RemoveClipsWithMediaFolderUniqueID),
                             std::move(mediaFolderUniqueID)});
}

void ClipCatalogue::markAllClipsAsOffline() {
  pushNewOperationToPerform({static_cast<std::int32_t>(CatalogueOperation::MarkAllClipsAsOffline), {}});
}

void ClipCatalogue::markClipsAsOfflineForMediaItemsNotListed(MediaFolderListing listing) {
  // Saves a needless record: when the listing names no items and no clip of this node and folder
  // is online, there is nothing to mark. If the count fails, the record is queued all the same.
  if (listing.mediaItemUniqueIDs.empty()) {
    if (!impl_->store) return;
    const auto online = impl_->store->countClips(
        {.nodeUniqueID = listing.nodeUniqueID, .mediaFolderUniqueID = listing.mediaFolderUniqueID, .online = true});
    if (online.ok() && *online == 0) return;
  }
  pushNewOperationToPerform(
      {static_cast<std::int32_t>(CatalogueOperation::MarkClipsAsOfflineForMediaItemsNotListed), std::move(listing)});
}

void ClipCatalogue::duplicateClip(const PlaylistItem& clip) {
  if (!impl_->store) return;
  std::shared_ptr<PlaylistItem> copy = clip.copy();
  copy->setUniqueID(foundation::GenerateUniqueID::generateUniqueID());
  // The suffix is taken off first, so a copy of "Intro copy 2" is named from "Intro" and does not
  // become "Intro copy 2 copy".
  const std::string base = originalDisplayNameWithString(clip.displayName());
  std::set<std::string, std::less<>> names;
  platform::Result<std::vector<CatalogueRow>> rows = impl_->store->fetchClips({.displayNamePrefix = base + " copy"});
  if (rows.ok()) {
    for (const CatalogueRow& row : *rows) names.insert(catalogue::rowValue(row, clipinfo::kDisplayName).stringOr(""));
  } else {
    // The duplicate is still made, but with no names to compare it is called "<base> copy" even if
    // that name is taken.
    platform::reportDiagnostic(DiagnosticLevel::Warning, rows.error().describe());
  }
  std::string candidate = base + " copy";
  // The first copy has no number and counting starts at 2: with "Intro copy" and "Intro copy 2"
  // stored, the new clip becomes "Intro copy 3". A gap in the numbers is filled.
  for (int n = 2; names.count(candidate) != 0; ++n) candidate = base + " copy " + std::to_string(n);
  copy->setDisplayName(candidate);
  addOrUpdateClips({copy});
}

void ClipCatalogue::pushNewOperationToPerform(CatalogueOperationRecord record) {
  bool schedule = false;
  {
    std::lock_guard guard(impl_->queueLock);
    // Tested under the lock because replaceDamagedStore changes the pointer under it. While it is
    // null the record is dropped, and the warning is given once for the life of the catalogue.
    if (!impl_->store) {
      if (!impl_->droppedWhileDisabled) {
        impl_->droppedWhileDisabled = true;
        platform::reportDiagnostic(DiagnosticLevel::Warning,
                                   "Clip catalogue: disabled; catalogue operations are dropped");
      }
      return;
    }
    impl_->operationsToProcess.push_back(std::move(record));
    // The flag is set under the lock together with the push, so several pushes in a row share one
    // main-queue task.
    if (!impl_->processingScheduled) schedule = impl_->processingScheduled = true;
  }
  // Called after the lock is released, since scheduleProcessing takes it again when the main queue
  // refuses the task.
  if (schedule) scheduleProcessing(impl_);
}

bool ClipCatalogue::isBusy() const { return impl_->isBusy; }

std::size_t ClipCatalogue::pendingOperationCount() const {
  std::lock_guard guard(impl_->queueLock);
  return impl_->operationsToProcess.size();
}

// An operation already running is not stopped, and its notifications are still posted.
void ClipCatalogue::discardPendingOperations() {
  std::lock_guard guard(impl_->queueLock);
  impl_->operationsToProcess.clear();
}

Status ClipCatalogue::eraseClipsForNodeWithUniqueID(const std::string& nodeUniqueID) {
  // A null store goes together with a set openError: both create and processCoreDataOperation
  // record the error when they are left without a store.
  if (!impl_->store) return *impl_->openError;
  ClipCatalogueStore& store = *impl_->store;
  // Works at once and not through the queue, so records still waiting are applied after this
  // deletion.
  return store.performTransaction([&]() -> Status {
    platform::Result<std::vector<std::string>> deleted = store.deleteClips({.nodeUniqueID = nodeUniqueID});
    if (!deleted.ok()) return deleted.error();
    return {};
  });
}

// ---- Metadata writers ----

Status ClipCatalogue::addMetadataInDataBaseWithMediaItem(const MediaItem& mediaItem, const std::string& clipUniqueID) {
  if (!impl_->store) return *impl_->openError;
  ClipCatalogueStore& store = *impl_->store;
  // Joins a transaction that is already open, whose owner then decides what is kept; otherwise it
  // opens one of its own, so the rows are stored together or not at all.
  if (store.isInTransaction()) return detail::addMetadataRows(store, mediaItem, clipUniqueID);
  return store.performTransaction([&] { return detail::addMetadataRows(store, mediaItem, clipUniqueID); });
}

Status ClipCatalogue::updateMetadataInDataBaseWithMediaItem(const MediaItem& mediaItem,
                                                            const std::string& clipUniqueID) {
  if (!impl_->store) return *impl_->openError;
  ClipCatalogueStore& store = *impl_->store;
  // Deletion and insertion belong to one transaction, so a failed insertion does not leave the
  // clip without the metadata it had.
  auto replace = [&]() -> Status {
    if (Status removed = store.deleteMetadata({clipUniqueID}); !removed.ok()) return removed;
    return detail::addMetadataRows(store, mediaItem, clipUniqueID);
  };
  if (store.isInTransaction()) return replace();
  return store.performTransaction(replace);
}

// ---- Helpers ----

std::optional<fs::path> ClipCatalogue::searchFileAtPath(const fs::path& folder, const std::string& uniqueID,
                                                        const std::string& key) {
  std::error_code error;
  // Directory order is unspecified; the sorted set makes the match with the lowest path win each
  // time. Subfolders are not searched.
  std::set<fs::path> files;
  // An error ends the walk, and the files found up to then are still searched.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code fileError;
    if (it->is_regular_file(fileError) && it->file_size(fileError) <= kSearchedFileSizeLimit && !fileError) {
      files.insert(it->path());
    }
  }
  for (const fs::path& file : files) {
    platform::Result<Value> contents = platform::readPropertyListFile(file);
    if (!contents.ok() || !contents->isDictionary()) continue;
    const std::string* found = (*contents)[key].string();
    if (found && *found == uniqueID) return file;
  }
  return std::nullopt;
}

std::string ClipCatalogue::originalDisplayNameWithString(const std::string& displayName) {
  std::vector<std::string> words;
  // Splits at each single space, so two spaces in a row give an empty word between them. Joining
  // the words again below therefore restores the original spacing.
  for (std::size_t start = 0;;) {
    const std::size_t space = displayName.find(' ', start);
    words.push_back(displayName.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  if (words.size() < 2) return displayName;
  // "Intro copy 2" gives "Intro". "Intro copy 0" is returned unchanged, because 0 does not count
  // as a copy number and the last word is not "copy".
  if (words[words.size() - 2] == "copy" && readsAsNonZeroInteger(words.back())) {
    std::string base;
    for (std::size_t i = 0; i + 2 < words.size(); ++i) base += (i == 0 ? "" : " ") + words[i];
    return base;
  }
  // Cuts the five characters of " copy": "Intro copy" gives "Intro". One suffix is removed per
  // call, so "Intro copy copy" gives "Intro copy".
  if (words.back() == "copy") return displayName.substr(0, displayName.size() - 5);
  return displayName;
}

}  // namespace nodes
