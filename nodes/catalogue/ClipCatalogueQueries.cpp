// The catalogue's queries: clips of a node, by unique ID, by file path, by
// media item identity, for dropped local files and for document entries.
// Each answers PlaylistItem records made from Clip rows.

#include <algorithm>
#include <set>
#include <system_error>

#include "foundation/digests/GenerateUniqueID.h"
#include "nodes/catalogue/ClipCatalogue.h"
#include "nodes/catalogue/ClipCatalogueImpl.h"
#include "nodes/catalogue/ClipCatalogueOperations.h"
#include "platform/dispatch/Clock.h"
#include "platform/Diagnostics.h"

namespace nodes {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using PlaylistItems = ClipCatalogue::PlaylistItems;

constexpr const char* kUnknownFormat = "<Unknown Format>";

// A failed fetch answers nothing; the failure is logged where it happened.
template <typename T>
T valueOrLogged(Result<T> result) {
  // Moves the value out of the result. On failure the caller gets an empty T, so the queries below
  // cannot tell a failed fetch from one that matched nothing.
  if (result.ok()) return std::move(result).value();
  platform::reportDiagnostic(platform::DiagnosticLevel::Error, result.error().describe());
  return T{};
}

// Wraps one PlaylistItem per row and keeps the row order. Metadata and attributes are not loaded
// here; callers that want them attach them afterwards.
PlaylistItems itemsFromRows(const std::vector<CatalogueRow>& rows) {
  PlaylistItems items;
  items.reserve(rows.size());
  for (const CatalogueRow& row : rows) items.push_back(PlaylistItem::initWithCoreDataEntity(row));
  return items;
}

void sortAndDropRepeats(std::vector<std::string>& keys) {
  // std::unique drops only neighbouring repeats, so the sort has to come first: {"b", "a", "b"}
  // becomes {"a", "b", "b"} and then {"a", "b"}.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// The folder path without trailing slashes ("/" becomes "").
std::string folderPrefix(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Whether `path` lies inside the folder: a match of whole components, so
// "/media/A" holds "/media/A/x" but not "/media/AB/x".
bool folderHolds(const std::string& folder, const std::string& path) {
  // The length test keeps the folder itself from counting as its own content. With the root's
  // prefix "", the path "/x" passes: no characters to compare, and path[0] is the slash.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Trailing slashes are trimmed before the search, so "/media/A/" gives "A" rather than an empty
// name. A path without a slash is returned whole, and "/" gives "".
std::string lastPathComponent(const std::string& path) {
  const std::string trimmed = folderPrefix(path);
  const std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

// Loads clips, metadata and attributes in one fetch each, then joins them in memory by clip unique
// ID, so the number of fetches does not grow with the number of clips.
PlaylistItems ClipCatalogue::clipsForNodeUniqueID(const std::string& nodeUniqueID) const {
  if (!impl_->store) return {};
  const ClipCatalogueStore& store = *impl_->store;
  PlaylistItems items = itemsFromRows(valueOrLogged(store.fetchClips({.nodeUniqueID = nodeUniqueID})));
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item->uniqueID().value_or(""));
  // One fetch of the node's metadata instead of one per clip.
  std::map<std::string, std::vector<Metadata>, std::less<>> metadata;
  for (const CatalogueRow& row : valueOrLogged(store.fetchMetadata(ids))) {
    Metadata entry = Metadata::fromRow(row);
    metadata[entry.clipUniqueID()].push_back(std::move(entry));
  }
  // A clip without metadata rows is left as it was built, since setMetadataArray is called only
  // when a group was found. The group is moved out of the map, which is not used again.
  for (const auto& item : items) {
    auto found = metadata.find(item->uniqueID().value_or(""));
    if (found != metadata.end()) item->setMetadataArray(std::move(found->second));
  }
  attachAttributesForPlaylistItems(items);
  return items;
}

// Attaches attributes but no metadata. The fetch names no order, so callers should not expect the
// clips in the order of clipUniqueIDs.
PlaylistItems ClipCatalogue::clipsWithUniqueIDs(const std::vector<std::string>& clipUniqueIDs) const {
  if (!impl_->store) return {};
  PlaylistItems items = itemsFromRows(valueOrLogged(
      impl_->store->fetchClips({.keyAttribute = ClipPredicate::KeyAttribute::UniqueID, .keys = clipUniqueIDs})));
  attachAttributesForPlaylistItems(items);
  return items;
}

// Attaches metadata but, unlike the list queries by node or by IDs, no attributes.
std::shared_ptr<PlaylistItem> ClipCatalogue::clipWithUniqueID(const std::optional<std::string>& clipUniqueID) const {
  if (!impl_->store || !clipUniqueID) return nullptr;
  std::vector<CatalogueRow> rows = valueOrLogged(impl_->store->fetchClips({.uniqueID = *clipUniqueID}));
  // Requires exactly one row. Two rows sharing the ID answer null just as no row does, instead of
  // picking one of them.
  if (rows.size() != 1) return nullptr;
  std::shared_ptr<PlaylistItem> item = PlaylistItem::initWithCoreDataEntity(rows.front());
  item->setMetadataArray(metadataArrayWithClipWithUniqueID(*clipUniqueID));
  return item;
}

// Without a node ID the predicate carries only the path, so clips of different nodes can come
// back. The items have neither metadata nor attributes attached.
PlaylistItems ClipCatalogue::clipsWithMediaItemAbsolutePath(const std::string& absolutePath,
                                                            const std::optional<std::string>& nodeUniqueID) const {
  if (!impl_->store) return {};
  return itemsFromRows(
      valueOrLogged(impl_->store->fetchClips({.nodeUniqueID = nodeUniqueID, .absolutePath = absolutePath})));
}

// Tells two empty outcomes apart: nullopt means the ID is too short to be compared, an empty list
// means the search found nothing or there is no store.
std::optional<PlaylistItems> ClipCatalogue::clipsWithMediaItemUniqueID(
    const std::string& mediaItemUniqueID, const std::optional<std::string>& nodeUniqueID,
    const std::optional<std::string>& mediaFolderUniqueID) const {
  if (!detail::isFullMediaItemUniqueID(mediaItemUniqueID)) return std::nullopt;
  if (!impl_->store) return PlaylistItems{};
  // Only the first kMediaItemIdentityLength characters take part, so IDs that differ only after
  // that point find the same clips.
  ClipPredicate predicate{.nodeUniqueID = nodeUniqueID,
                          .mediaItemUniqueIDPrefix = mediaItemUniqueID.substr(0, catalogue::kMediaItemIdentityLength)};
  // The folder narrows the search only together with a node; a folder given without a node is
  // ignored.
  if (nodeUniqueID) predicate.mediaFolderUniqueID = mediaFolderUniqueID;
  return itemsFromRows(valueOrLogged(impl_->store->fetchClips(predicate)));
}

// Tries the recorded path first and the file's identity second, so a clip recorded under another
// path can still be found. The hash is computed only when the path finds nothing.
PlaylistItems ClipCatalogue::clipsWithMediaItemAtPath(const std::string& path,
                                                      const std::optional<std::string>& nodeUniqueID) const {
  PlaylistItems byPath = clipsWithMediaItemAbsolutePath(path, nodeUniqueID);
  if (!byPath.empty() || !impl_->store) return byPath;
  // The identity hash of a local file is exactly the comparable part of a
  // node's media item ID (24 characters), so it is matched as that prefix.
  std::optional<std::string> hash = foundation::GenerateUniqueID::hashStringForFileAtURL(path);
  // An empty hash must stop here, because as a prefix it would fit every media item ID.
  if (!hash || hash->empty()) return {};
  return itemsFromRows(valueOrLogged(
      impl_->store->fetchClips({.nodeUniqueID = nodeUniqueID,
                                .mediaItemUniqueIDPrefix = hash->substr(0, catalogue::kMediaItemIdentityLength)})));
}

namespace {

// Walks the paths depth first. The recursion shares foldersRead, items and found by reference, so
// nested folders add to the same list, and one file without a clip clears found for the whole
// walk.
void collectDroppedFiles(const ClipCatalogue& catalogue, const std::vector<std::string>& paths,
                         const std::optional<std::string>& nodeUniqueID, std::set<fs::path>& foldersRead,
                         PlaylistItems& items, bool& found) {
  for (const std::string& path : paths) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Paths that do not exist or cannot be queried are passed over without clearing found.
    if (error || !fs::exists(status)) continue;
    if (fs::is_directory(status)) {
      // A folder reached again (through a link) is not read twice.
      const fs::path canonical = fs::canonical(path, error);
      // The canonical path is the key, so a link inside "/a" that points back to "/a" resolves to
      // an entry already in the set, and the recursion ends.
      if (error || !foldersRead.insert(canonical).second) continue;
      std::vector<std::string> entries;
      // The error code overloads keep an unreadable folder from throwing. An error ends the loop,
      // and the entries gathered up to then are still processed.
      for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path().string());
      }
      // directory_iterator gives entries in no specified order; sorting makes the resulting list
      // repeatable.
      std::sort(entries.begin(), entries.end());
      collectDroppedFiles(catalogue, entries, nodeUniqueID, foldersRead, items, found);
      continue;
    }
    PlaylistItems clips = catalogue.clipsWithMediaItemAtPath(path, nodeUniqueID);
    if (clips.empty()) {
      found = false;
    } else {
      // Several clips may share the file; only the first one fetched is taken, so each file
      // visited adds at most one item.
      items.push_back(clips.front());
    }
  }
}

}  // namespace

// The found flag starts true and is cleared only by an existing file without a clip, so an empty
// list of paths reports true with no items. Only folders are remembered: a file listed beside its
// own folder is visited twice. The found pointer may be null.
PlaylistItems ClipCatalogue::playlistItemsFromPaths(const std::vector<std::string>& paths,
                                                    const std::optional<std::string>& nodeUniqueID, bool* found) const {
  bool allFound = true;
  PlaylistItems items;
  std::set<fs::path> foldersRead;
  collectDroppedFiles(*this, paths, nodeUniqueID, foldersRead, items, allFound);
  if (found) *found = allFound;
  return items;
}

// Works in two passes: one fetch for exact ID matches, of which only online clips are accepted,
// then a separate prefix search for each ID left over. IDs that neither pass resolves have no
// entry in the result.
ClipCatalogue::PlaylistItemsByKey ClipCatalogue::playlistItemsWithMediaItemUniqueIDs(
    const std::vector<std::string>& mediaItemUniqueIDs, const std::string& nodeUniqueID) const {
  PlaylistItemsByKey result;
  if (!impl_->store || mediaItemUniqueIDs.empty() || nodeUniqueID.empty()) return result;
  std::vector<std::string> ids = mediaItemUniqueIDs;
  sortAndDropRepeats(ids);
  const std::vector<CatalogueRow> rows =
      valueOrLogged(impl_->store->fetchClips({.nodeUniqueID = nodeUniqueID,
                                              .keyAttribute = ClipPredicate::KeyAttribute::MediaItemUniqueID,
                                              .keys = ids,
                                              .orderBy = ClipPredicate::Order::MediaItemUniqueID}));
  // Merge walk over the sorted IDs and the rows in the same order.
  std::vector<std::string> unmatched;
  // The row index only moves forward, so the walk is a single pass. It depends on the store
  // ordering rows as std::string compares them; a row out of that order could be stepped over.
  std::size_t r = 0;
  for (const std::string& id : ids) {
    while (r < rows.size() && catalogue::rowValue(rows[r], clipinfo::kMediaItemUniqueID).stringOr("") < id) ++r;
    const CatalogueRow* online = nullptr;
    // Consumes all rows of this ID but keeps the first online one. With rows A offline, A online,
    // B offline, A gets the second row and B goes to unmatched.
    for (; r < rows.size() && catalogue::rowValue(rows[r], clipinfo::kMediaItemUniqueID).stringOr("") == id; ++r) {
      if (!online && catalogue::rowValue(rows[r], clipinfo::kOnline).booleanOr(false)) online = &rows[r];
    }
    if (online) {
      result[id] = PlaylistItem::initWithCoreDataEntity(*online);
    } else {
      unmatched.push_back(id);
    }
  }
  for (const std::string& id : unmatched) {
    // The prefix search can turn up an online clip of the same identity under a different full ID.
    // An ID too short to compare answers nullopt and is skipped.
    std::optional<PlaylistItems> clips = clipsWithMediaItemUniqueID(id, nodeUniqueID, std::nullopt);
    if (!clips || clips->empty()) continue;
    auto online = std::find_if(clips->begin(), clips->end(), [](const auto& clip) { return clip->online(); });
    // An offline clip is accepted only here, when no online one shares the identity.
    result[id] = online != clips->end() ? *online : clips->front();
  }
  return result;
}

// Rows are keyed by their own path, so no merge walk is needed. There is no fallback by identity:
// a path without a row has no entry.
ClipCatalogue::PlaylistItemsByKey ClipCatalogue::playlistItemsWithAbsolutePaths(
    const std::vector<std::string>& absolutePaths, const std::string& nodeUniqueID) const {
  PlaylistItemsByKey result;
  if (!impl_->store || absolutePaths.empty() || nodeUniqueID.empty()) return result;
  std::vector<std::string> paths = absolutePaths;
  sortAndDropRepeats(paths);
  const std::vector<CatalogueRow> rows =
      valueOrLogged(impl_->store->fetchClips({.nodeUniqueID = nodeUniqueID,
                                              .keyAttribute = ClipPredicate::KeyAttribute::AbsolutePath,
                                              .keys = paths,
                                              .orderBy = ClipPredicate::Order::AbsolutePath}));
  // Every row is of a wanted path; the last row of a path wins.
  for (const CatalogueRow& row : rows) {
    std::shared_ptr<PlaylistItem> item = PlaylistItem::initWithCoreDataEntity(row);
    // The key is read before the item is emptied, since std::move is only a cast and the move
    // happens inside the assignment.
    result[item->absolutePathToMediaItem()] = std::move(item);
  }
  return result;
}

// Looks up by path, then by media item ID, and finally builds a new record that is returned
// without being written to the store. Null means no catalogue clip matched and no known media
// folder of the node holds the path.
std::shared_ptr<PlaylistItem> ClipCatalogue::playlistItemWithNodeUniqueID(
    const std::string& nodeUniqueID, const std::string& absolutePath,
    const std::optional<std::string>& mediaItemUniqueID, const std::optional<std::string>& mediaFolderUniqueID) const {
  PlaylistItems clips = clipsWithMediaItemAbsolutePath(absolutePath, nodeUniqueID);
  if (clips.empty() && mediaItemUniqueID && !mediaItemUniqueID->empty() && !nodeUniqueID.empty()) {
    // The folder is left out of this search on purpose of breadth: it serves below as a
    // preference, so a clip in another folder still counts.
    clips = clipsWithMediaItemUniqueID(*mediaItemUniqueID, nodeUniqueID, std::nullopt).value_or(PlaylistItems{});
  }
  if (!clips.empty()) {
    if (mediaFolderUniqueID) {
      for (const auto& clip : clips) {
        if (clip->mediaFolderUniqueID() == *mediaFolderUniqueID) return clip;
      }
    }
    // When no clip lies in the wanted folder, the first one is returned rather than null.
    return clips.front();
  }

  // Not in the catalogue: an offline record for a file under one of the
  // node's media folders (a copy of the folder list; the live one is the
  // node connection's).
  if (!impl_->options.mediaFoldersForNode) return nullptr;
  const auto folders = impl_->options.mediaFoldersForNode(nodeUniqueID);
  if (!folders) return nullptr;
  for (const std::shared_ptr<MediaFolder>& folder : *folders) {
    const std::optional<std::string> folderPath = folder ? folder->path() : std::nullopt;
    if (!folderPath) continue;
    const std::string prefix = folderPrefix(*folderPath);
    // The first folder in list order that holds the path wins, even if a later one is nested
    // deeper: "/media" listed before "/media/A" takes "/media/A/x".
    if (!folderHolds(prefix, absolutePath)) continue;
    auto item = std::make_shared<PlaylistItem>();
    // Read once, so the creation and last modification dates are equal; floor cuts the clock value
    // to whole microseconds.
    const platform::Date now = std::chrono::floor<std::chrono::microseconds>(platform::Clock::current().wallNow());
    item->update([&](PlaylistItemFields& f) {
      f.uniqueID = foundation::GenerateUniqueID::generateUniqueID();
      f.playbackUniqueID = foundation::GenerateUniqueID::generateUniqueID();
      f.nodeUniqueID = nodeUniqueID;
      f.absolutePathToMediaItem = absolutePath;
      f.nodeName = impl_->options.nodeNameForNodeWithUniqueID ? impl_->options.nodeNameForNodeWithUniqueID(nodeUniqueID)
                                                              : std::string();
      f.displayName = lastPathComponent(absolutePath);
      // Left empty even when the caller passed a media item ID.
      f.mediaItemUniqueID = std::string();
      f.validationStatus = kValidationStatusValid;
      f.videoCodecDescription = kUnknownFormat;
      f.creationDate = now;
      // Keeps the leading slash: folder "/media/A/" has the prefix "/media/A", so
      // "/media/A/x/y.mov" gives "/x/y.mov". The folder path stored next to it is the untrimmed
      // one.
      f.relativePathToMediaItem = absolutePath.substr(prefix.size());
      f.mediaFolderPath = *folderPath;
      f.mediaFolderUniqueID = folder->uniqueID().value_or("");
    });
    item->setLastModificationDate(now);
    return item;
  }
  return nullptr;
}

// Sets no node condition, so the flagged clips of all nodes are asked for together.
PlaylistItems ClipCatalogue::ziraClips() const {
  if (!impl_->store) return {};
  return itemsFromRows(valueOrLogged(impl_->store->fetchClips({.zira = true})));
}

std::vector<CatalogueRow> ClipCatalogue::clipsLanguages() const {
  if (!impl_->store) return {};
  return valueOrLogged(impl_->store->fetchLanguages(std::nullopt));
}

// Passes nullopt instead of a list of clip IDs, so the fetch is not limited to particular clips,
// and returns the raw rows.
std::vector<CatalogueRow> ClipCatalogue::clipsAttributes() const {
  if (!impl_->store) return {};
  return valueOrLogged(impl_->store->fetchAttributes(std::nullopt));
}

platform::Dictionary ClipCatalogue::attributesForClipWithUniqueID(const std::string& clipUniqueID) const {
  platform::Dictionary attributes;
  if (!impl_->store) return attributes;
  for (const CatalogueRow& row : valueOrLogged(impl_->store->fetchAttributes(std::vector<std::string>{clipUniqueID}))) {
    // Should a name occur in several rows, the last row wins. A row without a name is filed under
    // "".
    attributes.insert_or_assign(catalogue::rowValue(row, clipinfo::kAttributeNameKey).stringOr(""),
                                catalogue::rowValue(row, clipinfo::kAttributeValueKey));
  }
  return attributes;
}

std::vector<Metadata> ClipCatalogue::metadataArrayWithClipWithUniqueID(const std::string& clipUniqueID) const {
  std::vector<Metadata> metadata;
  if (!impl_->store) return metadata;
  for (const CatalogueRow& row : valueOrLogged(impl_->store->fetchMetadata({clipUniqueID}))) {
    metadata.push_back(Metadata::fromRow(row));
  }
  return metadata;
}

// Fetches the attributes of all items at once, groups them by owning clip and then sets every
// item, including those without attributes.
void ClipCatalogue::attachAttributesForPlaylistItems(const PlaylistItems& items) const {
  if (!impl_->store || items.empty()) return;
  std::vector<std::string> ids;
  for (const auto& item : items) {
    // Items without a unique ID cannot own attribute rows, so they stay out of the fetch and
    // receive nullopt below.
    if (std::optional<std::string> id = item->uniqueID()) ids.push_back(std::move(*id));
  }
  std::map<std::string, platform::Dictionary, std::less<>> groups;
  for (const CatalogueRow& row : valueOrLogged(impl_->store->fetchAttributes(ids))) {
    groups[catalogue::rowValue(row, catalogue::kToClipInfoUniqueID).stringOr("")].insert_or_assign(
        catalogue::rowValue(row, clipinfo::kAttributeNameKey).stringOr(""),
        catalogue::rowValue(row, clipinfo::kAttributeValueKey));
  }
  for (const auto& item : items) {
    const std::optional<std::string> id = item->uniqueID();
    auto group = id ? groups.find(*id) : groups.end();
    // Nullopt replaces whatever the item held before. The group is copied, not moved, so two items
    // with the same ID both receive it.
    item->setAttributes(group != groups.end() ? std::optional<platform::Dictionary>(group->second) : std::nullopt);
  }
}

}  // namespace nodes
