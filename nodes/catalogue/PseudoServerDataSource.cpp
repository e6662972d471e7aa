/*
 * Joins the node list kept by the base class with a local clip catalogue that the object owns. The
 * constructor opens the catalogue, builds the export and import object on it, resets the media
 * state if the store is new, and only then starts looking for nodes. After that, most calls go
 * straight to the catalogue or the transfer object, with small conversions of arguments and
 * results. The logic of its own lies mainly in the reset, which changes saved folders, clips and
 * live folders together, and in the folder update commands queued on a node's connection.
 */
#include "nodes/catalogue/PseudoServerDataSource.h"

#include <algorithm>

#include "nodes/catalogue/CatalogueCompatibilityCheck.h"
#include "nodes/catalogue/CatalogueExportFolder.h"
#include "nodes/catalogue/CatalogueVersionFiles.h"
#include "nodes/media/MediaFolder.h"
#include "nodes/catalogue/MediaSynchronisation.h"
#include "nodes/catalogue/PlaylistConversion.h"
#include "platform/application/Bundle.h"
#include "platform/Diagnostics.h"

namespace nodes {
namespace {

using platform::Value;

// Field of a saved media folder entry. resetMediaDatabase clears it there and clears the matching
// flag on the live folder objects.
constexpr const char* kMediaFolderInitializedKey = "mediaFolderInitialized";
// The trailing space belongs to the command, because the folder ID is appended directly. Folder F1
// with path /a/b gives "fmmediafolderupdate F1 /a/b"; without a path the command ends after F1.
constexpr const char* kMediaFolderUpdateCommand = "fmmediafolderupdate ";

// A command argument must stay on its command's line.
bool fitsOnOneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// Keeps the order of the rows. No rows give an empty array, so the callers below return an array
// even then, not nullopt.
platform::Array arrayOf(const std::vector<CatalogueRow>& rows) {
  platform::Array array;
  array.reserve(rows.size());
  for (const CatalogueRow& row : rows) array.emplace_back(row);
  return array;
}

}  // namespace

std::shared_ptr<PseudoServerDataSource> PseudoServerDataSource::create(const std::filesystem::path& path,
                                                                       DataSourceDelegate* delegate, Options options) {
  return std::make_shared<PseudoServerDataSource>(path, delegate, std::move(options));
}

// Only single members are moved out of options, the browser first for the base, so the other
// fields are still usable in the body. catalogue_ and transfer_ are null until assigned below, so
// nothing that reaches them may run before that.
PseudoServerDataSource::PseudoServerDataSource(const std::filesystem::path& path, DataSourceDelegate* delegate,
                                               Options options)
    : DataSource(std::move(options.browser)), terminateApplication_(std::move(options.terminateApplication)) {
  setDelegate(delegate);
  ClipCatalogue::Options catalogueOptions;
  catalogueOptions.notificationCenter = options.notificationCenter;
  catalogueOptions.sender = this;
  catalogueOptions.bundleName = std::move(options.bundleName);
  catalogueOptions.store = options.store;
  // The catalogue lives inside this object and calls these synchronously.
  catalogueOptions.mediaFoldersForNode = [this](const std::string& nodeUniqueID) {
    return mediaFoldersForNode(nodeUniqueID);  // the connection's copy of its list
  };
  catalogueOptions.nodeNameForNodeWithUniqueID = [this](const std::string& nodeUniqueID) {
    return nodeNameForNodeWithUniqueID(nodeUniqueID);
  };
  // resetMediaDatabase dereferences catalogue_, so this callback relies on create having returned
  // and the member being set. A store made during create is covered by the storeWasCreated check
  // below.
  catalogueOptions.storeReplaced = [this] { resetMediaDatabase(); };
  catalogue_ = ClipCatalogue::create(path, std::move(catalogueOptions));
  // Takes the catalogue by dereferencing it, so it must come second. As catalogue_ is declared
  // before transfer_, transfer_ is also destroyed first.
  transfer_ = std::make_unique<CatalogueTransfer>(*catalogue_, options.transferDelegate);
  if (catalogue_->storeWasCreated()) resetMediaDatabase();
  setNodePollingHooks(std::make_shared<MediaSynchronisation>());
  // Comes last so that the catalogue, any reset and the polling hooks are in place before nodes
  // can turn up.
  startBrowsingForNodes();
}

// The body runs while catalogue_, transfer_ and the callbacks still exist; the members are
// destroyed after it, and the DataSource base last.
PseudoServerDataSource::~PseudoServerDataSource() { endServing(); }

std::optional<platform::Dictionary> PseudoServerDataSource::clipsModelVersionDictionary() {
  // The nodes:: prefix selects the free function. Unqualified, the name would find this method and
  // recurse without end.
  return nodes::clipsModelVersionDictionary();
}

void PseudoServerDataSource::populateMediaCollectionNodeForAllNodeInPref() {
  // Every saved node gets its tree built by the media collection's observer.
  for (const Value& entry : savedNodeList()) {
    // An entry whose ID is absent or not a string is passed over, and the remaining nodes are
    // still announced.
    const std::string* nodeUniqueID = entry[kSavedNodeUniqueIDKey].string();
    if (!nodeUniqueID) continue;
    platform::Notification notification{kNodeAddedNotification, this, Value(*nodeUniqueID), {}};
    platform::NotificationCenter::defaultCenter().post(notification);
  }
}

// Compares the files in the catalogue's versions folder with the running bundle's version. The
// check gets two callbacks, one to reset the media state and one to quit, so it needs no knowledge
// of this class.
void PseudoServerDataSource::checkCompatibility() {
  if (!catalogue_->isEnabled()) return;  // already reported once
  CatalogueVersionFiles files(catalogue_->versionsFolderPath(), platform::Bundle::main()->version());
  checkCatalogueCompatibility(files, {[this] { resetMediaDatabase(); },
                                      [this] {
                                        // The option may be left unset, and calling an empty
                                        // std::function throws.
                                        if (terminateApplication_) terminateApplication_();
                                      }});
}

// Clears the initialised state in three places: the saved node list, the clips in the catalogue
// and the folders of live connections. All three are needed, since live folders are separate
// objects that do not see a change to the saved entries.
void PseudoServerDataSource::resetMediaDatabase() {
  changeSavedNodeList([](platform::Array& saved, const platform::Array&) {
    for (Value& entry : saved) {
      // Entries are edited in place through references into the saved array. Those with an
      // unexpected shape are skipped, so one odd entry does not stop the others from being reset.
      platform::Dictionary* node = entry.dictionary();
      if (!node) continue;
      auto folders = node->find(kSavedNodeMediaFoldersKey);
      if (folders == node->end() || !folders->second.array()) continue;
      for (Value& folder : *folders->second.array()) {
        // The flag is written whether or not it was there: a folder saved with true gets false,
        // and one without the key gains it as false.
        if (platform::Dictionary* fields = folder.dictionary())
          fields->insert_or_assign(kMediaFolderInitializedKey, false);
      }
    }
  });
  catalogue_->markAllClipsAsOffline();
  for (const NodeConnectionPtr& connection : nodes()) {
    for (const std::shared_ptr<MediaFolder>& folder : connection->mediaFolders()) folder->setInitialized(false);
  }
}

// With a folder ID, one command is queued for that folder; without one, a command goes out for
// each folder of the node that has an ID. An unknown node is ignored silently. A given ID is not
// compared with the node's folders here.
void PseudoServerDataSource::forceEnumerationOnMediaFolderWithUniqueID(
    const std::optional<std::string>& mediaFolderUniqueID, const std::string& nodeUniqueID,
    const std::optional<std::string>& pathToUpdate) {
  const NodeConnectionPtr connection = nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return;
  auto update = [&](const std::string& folderID, const std::optional<std::string>& path) {
    // Tested before any text is built, so a command is queued whole or not at all. When several
    // folders are updated, a refused one does not stop the rest.
    if (!fitsOnOneLine(folderID) || (path && !fitsOnOneLine(*path))) {
      platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                                 "PseudoServerDataSource: a media folder update with a line break is not sent");
      return;
    }
    std::string command = kMediaFolderUpdateCommand + folderID;
    if (path) command += " " + *path;
    queueControlCommand(connection, std::move(command), "logReply:");
  };
  if (mediaFolderUniqueID) {
    update(*mediaFolderUniqueID, pathToUpdate);
    return;
  }
  // value_or returns the vector by value, so the loop keeps it alive. Iterating over the contents
  // of the temporary optional itself would leave a dangling range before C++23.
  for (const std::shared_ptr<MediaFolder>& folder :
       mediaFoldersForNode(nodeUniqueID).value_or(std::vector<std::shared_ptr<MediaFolder>>{})) {
    if (std::optional<std::string> folderID = folder->uniqueID()) update(*folderID, pathToUpdate);
  }
}

// The saved entry is removed whatever the catalogue reports, and the returned status speaks only
// for the clips. A caller that gets an error must therefore expect the node to be gone from the
// saved list already.
platform::Status PseudoServerDataSource::eraseTracesForNodeWithUniqueID(const std::string& nodeUniqueID) {
  platform::Status erased = catalogue_->eraseClipsForNodeWithUniqueID(nodeUniqueID);
  deleteNodeInPreferenceWithNodeUniqueID(nodeUniqueID);
  return erased;
}

// An editor is registered once however often it begins, and a single end removes it: begin A,
// begin A, end A leaves a count of 0.
void PseudoServerDataSource::objectDidBeginEditing(const void* editor) {
  if (std::find(editors_.begin(), editors_.end(), editor) == editors_.end()) editors_.push_back(editor);
}

void PseudoServerDataSource::objectDidEndEditing(const void* editor) {
  auto found = std::find(editors_.begin(), editors_.end(), editor);
  // Ending an editor that was never registered does nothing; erase on the end iterator would be
  // undefined behaviour.
  if (found != editors_.end()) editors_.erase(found);
}

void PseudoServerDataSource::presentError(const platform::Error& error) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Error, "error: " + error.describe());
}

// ---- Writes ----

void PseudoServerDataSource::removeClipsWithUniqueIDs(const std::vector<std::string>& clipUniqueIDs) {
  catalogue_->removeClipsWithUniqueIDs(clipUniqueIDs);
}

void PseudoServerDataSource::removeClipsWithMediaItemsUniqueIDs(const std::vector<std::string>& mediaItemUniqueIDs) {
  catalogue_->removeClipsWithMediaItemsUniqueIDs(mediaItemUniqueIDs);
}

void PseudoServerDataSource::removeClipsWithMediaFolderUniqueID(const std::string& mediaFolderUniqueID) {
  catalogue_->removeClipsWithMediaFolderUniqueID(mediaFolderUniqueID);
}

void PseudoServerDataSource::addOrUpdateClips(const std::vector<std::shared_ptr<PlaylistItem>>& items) {
  catalogue_->addOrUpdateClips(items);
}

void PseudoServerDataSource::addOrUpdateClipsWithMediaItems(const std::vector<std::shared_ptr<MediaItem>>& items) {
  catalogue_->addOrUpdateClipsWithMediaItems(items);
}

void PseudoServerDataSource::markClipsAsOfflineForMediaItemsUniqueIDs(const platform::Array& items) {
  catalogue_->markClipsAsOfflineForMediaItemsUniqueIDs(items);
}

void PseudoServerDataSource::markClipsAsOfflineForMediaItemsNotListed(const MediaFolderListing& listing) {
  catalogue_->markClipsAsOfflineForMediaItemsNotListed(listing);
}

void PseudoServerDataSource::duplicateClip(const std::shared_ptr<PlaylistItem>& item) {
  // The catalogue takes a reference, so a null item has to stop here.
  if (item) catalogue_->duplicateClip(*item);
}

// ---- Queries ----

std::optional<platform::Array> PseudoServerDataSource::clips() {
  // A failed export is logged and returned as an empty array, so a caller cannot tell it from a
  // catalogue without clips by the result alone.
  platform::Result<platform::Array> exported = transfer_->clips();
  if (!exported.ok()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error, exported.error().describe());
    return platform::Array{};
  }
  // Moving the result first lets the array be moved out instead of copied.
  return std::move(exported).value();
}

std::optional<DataSource::PlaylistItems> PseudoServerDataSource::clipsWithUniqueIDs(
    const std::vector<std::string>& clipUniqueIDs) {
  return catalogue_->clipsWithUniqueIDs(clipUniqueIDs);
}

std::optional<platform::Array> PseudoServerDataSource::clipsLanguages() {
  return arrayOf(catalogue_->clipsLanguages());
}

std::optional<platform::Array> PseudoServerDataSource::clipsAttributes() {
  return arrayOf(catalogue_->clipsAttributes());
}

std::optional<DataSource::PlaylistItems> PseudoServerDataSource::clipsForNodeUniqueID(const std::string& nodeUniqueID) {
  return catalogue_->clipsForNodeUniqueID(nodeUniqueID);
}

std::optional<DataSource::PlaylistItems> PseudoServerDataSource::clipsWithMediaItemUniqueID(
    const std::string& mediaItemUniqueID, const std::optional<std::string>& nodeUniqueID,
    const std::optional<std::string>& mediaFolderUniqueID) {
  return catalogue_->clipsWithMediaItemUniqueID(mediaItemUniqueID, nodeUniqueID, mediaFolderUniqueID);
}

std::optional<DataSource::PlaylistItems> PseudoServerDataSource::clipsWithMediaItemAbsolutePath(
    const std::string& absolutePath, const std::optional<std::string>& nodeUniqueID) {
  return catalogue_->clipsWithMediaItemAbsolutePath(absolutePath, nodeUniqueID);
}

std::shared_ptr<PlaylistItem> PseudoServerDataSource::clipWithUniqueID(const std::optional<std::string>& clipUniqueID) {
  return catalogue_->clipWithUniqueID(clipUniqueID);
}

std::optional<DataSource::PlaylistItemsByKey> PseudoServerDataSource::playlistItemsWithAbsolutePaths(
    const std::vector<std::string>& paths, const std::string& nodeUniqueID) {
  return catalogue_->playlistItemsWithAbsolutePaths(paths, nodeUniqueID);
}

std::optional<DataSource::PlaylistItemsByKey> PseudoServerDataSource::playlistItemsWithMediaItemUniqueIDs(
    const std::vector<std::string>& mediaItemUniqueIDs, const std::string& nodeUniqueID) {
  return catalogue_->playlistItemsWithMediaItemUniqueIDs(mediaItemUniqueIDs, nodeUniqueID);
}

// Converts the paths to strings in the same order. found is a reference here but a pointer in the
// catalogue, which is the one to set it.
std::optional<DataSource::PlaylistItems> PseudoServerDataSource::playlistItemsFromPaths(
    const std::vector<std::filesystem::path>& paths, const std::string& nodeUniqueID, bool& found) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const std::filesystem::path& path : paths) texts.push_back(path.string());
  return catalogue_->playlistItemsFromPaths(texts, nodeUniqueID, &found);
}

std::optional<DataSource::PlaylistItems> PseudoServerDataSource::clipsWithMediaItemAtPath(
    const std::filesystem::path& path, const std::string& nodeUniqueID) {
  return catalogue_->clipsWithMediaItemAtPath(path.string(), nodeUniqueID);
}

std::shared_ptr<PlaylistItem> PseudoServerDataSource::playlistItemWithNodeUniqueID(
    const std::string& nodeUniqueID, const std::string& absolutePath,
    const std::optional<std::string>& mediaItemUniqueID, const std::optional<std::string>& mediaFolderUniqueID) {
  return catalogue_->playlistItemWithNodeUniqueID(nodeUniqueID, absolutePath, mediaItemUniqueID, mediaFolderUniqueID);
}

// ---- Documents, export and import ----

std::optional<DataSource::PlaylistItems> PseudoServerDataSource::playlistItemsArrayFromDict(
    const platform::Dictionary& dictionary, const std::string& nodeUniqueID) {
  // The prefix is needed because this method hides the free function of the same name. Passing the
  // ClipCatalogue picks the overload for it, which also queues newly met clips for storing, so
  // this is not a pure query.
  return nodes::playlistItemsArrayFromDict(dictionary, nodeUniqueID, *catalogue_);
}

void PseudoServerDataSource::requestThumbnailForMediaItemWithUniqueID(std::string_view mediaItemUniqueID,
                                                                      std::string_view mediaFolderUniqueID,
                                                                      std::string_view nodeUniqueID,
                                                                      double positionInSeconds) {
  // Naming the base class makes this a direct call; a plain call would come back to this override.
  DataSource::requestThumbnailForMediaItemWithUniqueID(mediaItemUniqueID, mediaFolderUniqueID, nodeUniqueID,
                                                       positionInSeconds);
}

platform::Status PseudoServerDataSource::exportAllDataToFolder(const std::filesystem::path& folder) {
  return transfer_->exportAllDataToFolder(folder);
}

// eraseExisting is passed on as given, with no confirmation at this level, so the caller must have
// settled that choice.
platform::Status PseudoServerDataSource::importAllDataFromFolder(const std::filesystem::path& folder,
                                                                 bool eraseExisting) {
  return transfer_->importAllDataFromFolder(folder, eraseExisting);
}

std::optional<platform::Dictionary> PseudoServerDataSource::exportInfosFromFolder(const std::filesystem::path& folder) {
  return transfer_->exportInfosFromFolder(folder);
}

}  // namespace nodes
