/*
 * Keeps a list of folder mappings in the user defaults and turns a path inside a media folder into
 * candidate paths on this machine. The list is one array under one key: saveEquivalents() builds
 * it from dict(), and savedEquivalents() rebuilds the objects through loadFromDict().
 * candidateLocalPaths() reads the list anew on each call, so there is no cache to keep in step. To
 * change one mapping, load the list, edit it and save it whole.
 */
#include "nodes/media/MediaFolderLocalEquivalent.h"

#include "foundation/system/PathUtilities.h"
#include "nodes/media/DictionaryFieldReader.h"

namespace nodes {

namespace {

// dict() and loadFromDict() share these names, and they end up in the user defaults: after a
// rename, lists saved earlier would load with that field empty.
constexpr const char* kNodeNameKey = "nodeName";
constexpr const char* kNodeUniqueIDKey = "nodeUniqueID";
constexpr const char* kMediaFolderPathKey = "mediaFolderPath";
constexpr const char* kEquivalentLocalPathKey = "equivalentLocalPath";
constexpr const char* kMediaFolderUniqueIDKey = "mediaFolderUniqueID";

}  // namespace

platform::Dictionary MediaFolderLocalEquivalent::dict() const {
  return platform::Dictionary{
      {kNodeNameKey, nodeName_},
      {kNodeUniqueIDKey, nodeUniqueID_},
      {kMediaFolderPathKey, mediaFolderPath_},
      {kEquivalentLocalPathKey, equivalentLocalPath_},
      {kMediaFolderUniqueIDKey, mediaFolderUniqueID_},
  };
}

platform::Status MediaFolderLocalEquivalent::loadFromDict(const platform::Dictionary& dictionary) {
  detail::DictionaryFieldReader read(dictionary, "MediaFolderLocalEquivalent");
  if (auto v = read.string(kNodeNameKey)) nodeName_ = std::move(*v);
  if (auto v = read.string(kNodeUniqueIDKey)) nodeUniqueID_ = std::move(*v);
  if (auto v = read.string(kMediaFolderPathKey)) mediaFolderPath_ = std::move(*v);
  if (auto v = read.string(kEquivalentLocalPathKey)) equivalentLocalPath_ = std::move(*v);
  if (auto v = read.string(kMediaFolderUniqueIDKey)) mediaFolderUniqueID_ = std::move(*v);
  return read.status();
}

std::vector<MediaFolderLocalEquivalent> MediaFolderLocalEquivalent::savedEquivalents(
    const platform::UserDefaults& defaults) {
  std::vector<MediaFolderLocalEquivalent> equivalents;
  std::optional<platform::Array> saved = defaults.arrayForKey(kMediaFoldersLocalEquivalentPathsKey);
  if (!saved) return equivalents;
  for (const platform::Value& entry : *saved) {
    const platform::Dictionary* dictionary = entry.dictionary();
    if (!dictionary) continue;
    // A new object for each entry, because loadFromDict() leaves fields without a usable key alone
    // and a reused object would carry over values of the entry before.
    MediaFolderLocalEquivalent equivalent;
    // Keys of another type keep their empty value; the entry still counts.
    (void)equivalent.loadFromDict(*dictionary);
    equivalents.push_back(std::move(equivalent));
  }
  return equivalents;
}

void MediaFolderLocalEquivalent::saveEquivalents(const std::vector<MediaFolderLocalEquivalent>& equivalents,
                                                 platform::UserDefaults& defaults) {
  platform::Array array;
  array.reserve(equivalents.size());
  for (const MediaFolderLocalEquivalent& equivalent : equivalents) array.emplace_back(equivalent.dict());
  // An empty list is stored as an empty array; the key is not removed.
  defaults.setObject(std::move(array), kMediaFoldersLocalEquivalentPathsKey);
}

std::vector<std::filesystem::path> MediaFolderLocalEquivalent::candidateLocalPaths(
    const platform::UserDefaults& defaults, std::string_view mediaFolderUniqueID, std::string_view relativePath) {
  std::vector<std::filesystem::path> candidates;
  for (const MediaFolderLocalEquivalent& equivalent : savedEquivalents(defaults)) {
    if (equivalent.mediaFolderUniqueID() != mediaFolderUniqueID) continue;
    // An entry without a local folder has nothing to offer; joining would
    // turn the relative path into a path of its own.
    if (equivalent.equivalentLocalPath().empty()) continue;
    // The local folder "/Volumes/Media" and the relative path "/clips/a.mov" give
    // "/Volumes/Media/clips/a.mov". Whether the file exists is not checked here, and two entries
    // with the same folder give the path twice.
    candidates.emplace_back(
        foundation::stringByAppendingPathComponent(equivalent.equivalentLocalPath(), relativePath));
  }
  return candidates;
}

}  // namespace nodes
