/*
 * Turns a saved playlist document into playlist items that belong to one node. The layout is
 * decided once for the whole document, and entries of the older layout are first rewritten with
 * the current keys, so both kinds then take the same path. The first entry for a file gets its
 * item from the catalogue and later ones copy it; each entry's attributes and its in and out
 * points are then applied to its item. Items obtained from the catalogue go back to it in a single
 * call after the last entry.
 */
#include "nodes/catalogue/PlaylistConversion.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "foundation/log/CVNLogController.h"
#include "foundation/categories/DictionaryCategories.h"
#include "nodes/catalogue/CatalogueLogLevels.h"
#include "nodes/catalogue/ClipCatalogue.h"
#include "nodes/media/ClipInfoKeys.h"

namespace nodes {
namespace {

using platform::Dictionary;
using platform::Value;

// Numbers equal to 1 count as YES, as a number comparison would have it.
bool equalsYes(const Value& value) {
  if (value.isBoolean()) return *value.boolean();
  if (value.isNumber()) return *value.real() == 1.0;
  // Text does not count, not even "1"; nor does a number such as 2.
  return false;
}

// The integer a value answers: numbers truncated, booleans 0 or 1, text by
// its leading digits (none: 0); anything else 0.
std::int64_t integerValue(const Value& value) {
  if (value.isNumber() || value.isBoolean()) return value.integerOr(0);
  // Reading stops at the first character that is no digit, so "12abc" gives 12. Text beyond the
  // 64-bit range gives the nearest limit.
  if (const std::string* text = value.string()) return std::strtoll(text->c_str(), nullptr, 10);
  return 0;
}

// The float a value answers, or nullopt when it answers none.
std::optional<double> floatValue(const Value& value) {
  if (value.isNumber() || value.isBoolean()) return value.real();
  // Text answers a number even when it holds none: strtod then gives 0, so only values of other
  // types end as nullopt.
  if (const std::string* text = value.string()) return std::strtod(text->c_str(), nullptr);
  return std::nullopt;
}

// Rounds to one digit after the point: 0.86 becomes "0.9" and 1 becomes "1.0".
std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The end behaviours the system acts on; others are dropped. (The older
// layout only yields "Normal" and "Loop"; current entries keep theirs.)
bool isKnownEndBehaviour(const Value& value) {
  const std::string* text = value.string();
  if (!text) return false;
  for (const char* known : {kClipEndBehaviourNormal, kClipEndBehaviourChain, kClipEndBehaviourLoop,
                            kClipEndBehaviourStopAtEnd, kClipEndBehaviourHoldLastFrame}) {
    if (*text == known) return true;
  }
  return false;
}

// A missing key and a value that is not text give the same answer, so callers need no type check
// of their own.
std::optional<std::string> stringFor(const Dictionary& entry, const char* key) {
  auto found = entry.find(key);
  if (found == entry.end() || !found->second.isString()) return std::nullopt;
  return *found->second.string();
}

// A point from the entry when its flag is set and the seconds are a number.
std::optional<double> pointFor(const Dictionary& entry, const char* secondsKey, const char* flagKey) {
  auto seconds = entry.find(secondsKey);
  auto flag = entry.find(flagKey);
  if (seconds == entry.end() || flag == entry.end() || !seconds->second.isNumber()) return std::nullopt;
  // The flag decides: 12.5 seconds with the flag off, or with no flag at all, is no point.
  if (!flag->second.booleanOr(false)) return std::nullopt;
  return seconds->second.real();
}

void applyEntry(const Dictionary& entry, PlaylistItem& item) {
  std::optional<Dictionary> attributes;
  auto found = entry.find(clipinfo::kAttributes);
  if (found != entry.end() && found->second.isDictionary()) {
    // This is a copy, because an unknown end behaviour is erased from it below while the entry
    // itself must stay as it is.
    attributes = *found->second.dictionary();
    auto endBehaviour = attributes->find(kClipEndBehaviourAttribute);
    if (endBehaviour != attributes->end() && !isKnownEndBehaviour(endBehaviour->second))
      attributes->erase(endBehaviour);
  }
  // The merge comes after the erasure, so an unknown end behaviour in the entry does not reach the
  // item. An entry without an attribute dictionary passes none to the merge.
  item.setAttributes(foundation::mergedDictWithMasterDict(attributes, item.attributes()));

  // A point at 0 is the start of the file and sets nothing.
  if (std::optional<double> in = pointFor(entry, clipinfo::kInPointInSeconds, clipinfo::kHasInPoint); in && *in > 0) {
    item.setInPointInSeconds(*in);
  }
  // An out point must lie inside the file; a negative one is no point at all.
  if (std::optional<double> out = pointFor(entry, clipinfo::kOutPointInSeconds, clipinfo::kHasOutPoint);
      out && *out > 0 && *out < item.mediaItemDurationInSeconds()) {
    // For an item of 60 seconds, 45 is set while 60 and 75 are not. An item whose duration is 0
    // takes no out point.
    item.setOutPointInSeconds(*out);
  }
}

// Adapts the clip catalogue to the interface the conversion works with. It keeps only a reference,
// so the catalogue must outlive it.
class ClipCatalogueConversion final : public PlaylistConversionCatalogue {
 public:
  explicit ClipCatalogueConversion(ClipCatalogue& catalogue) : catalogue_(catalogue) {}
  std::shared_ptr<PlaylistItem> playlistItemWithNodeUniqueID(
      const std::string& nodeUniqueID, const std::string& absolutePath,
      const std::optional<std::string>& mediaItemUniqueID,
      const std::optional<std::string>& mediaFolderUniqueID) override {
    return catalogue_.playlistItemWithNodeUniqueID(nodeUniqueID, absolutePath, mediaItemUniqueID, mediaFolderUniqueID);
  }
  void addOrUpdateClips(const std::vector<std::shared_ptr<PlaylistItem>>& clips) override {
    catalogue_.addOrUpdateClips(clips);
  }

 private:
  ClipCatalogue& catalogue_;
};

}  // namespace

// Either of the two keys in the settings is enough to make a document current. Missing settings,
// or settings that are no dictionary, make it an older one.
bool isOlderPlaylistLayout(const Dictionary& document) {
  auto settings = document.find(kDocumentSettingsKey);
  if (settings == document.end() || !settings->second.isDictionary()) return true;
  const Value& values = settings->second;
  return !values.contains(kDocumentPlaylistUniqueIDKey) && !values.contains(kDocumentABRollKey);
}

std::string documentClipKey(int index) {
  char key[32];
  std::snprintf(key, sizeof key, kDocumentClipKeyFormat, index);
  return key;
}

// Rewrites one older entry with the current keys, leaving the original untouched. An entry without
// a text path gets no path key, and playlistItemsArrayFromDict then skips it.
Dictionary zrxlItemDictWithZRXVItemDict(const Dictionary& olderEntry) {
  const Value older(olderEntry);
  Dictionary entry;
  Dictionary attributes;

  if (const std::string* path = older[kOlderFilePathKey].string()) entry[clipinfo::kAbsolutePathToMediaItem] = *path;
  // The logo attribute is written only when the older entry has the key and its value is not YES;
  // in the other cases the attribute stays absent.
  if (older.contains(kOlderShouldOverlayLogoKey) && !equalsYes(older[kOlderShouldOverlayLogoKey])) {
    attributes[kOverlayLogoAttribute] = kAttributeValueNone;
  }
  // End behaviour and field order are written for every older entry, whether or not it held a
  // value for them.
  attributes[kClipEndBehaviourAttribute] = integerValue(older[kOlderPlaybackModeKey]) == kOlderPlaybackModeLoop
                                               ? kClipEndBehaviourLoop
                                               : kClipEndBehaviourNormal;
  attributes[kReverseFieldOrderAttribute] =
      equalsYes(older[kOlderReverseFieldOrderKey]) ? kAttributeValueReversed : kAttributeValueNormal;

  const Value& in = older[kOlderInPointKey];
  if (in.isNumber()) entry[clipinfo::kInPointInSeconds] = in;
  // The older layout has no flags, so the flag is derived from the type of the value, because
  // pointFor needs both. The number 12.5 gives seconds and a set flag; the text "12.5" gives no
  // seconds and a cleared flag. The out point below works the same way.
  entry[clipinfo::kHasInPoint] = in.isNumber();
  const Value& out = older[kOlderOutPointKey];
  if (out.isNumber()) entry[clipinfo::kOutPointInSeconds] = out;
  entry[clipinfo::kHasOutPoint] = out.isNumber();

  if (std::optional<double> volume = floatValue(older[kOlderVolumeKey])) {
    attributes[kAudioVolumeAttribute] = oneDecimal(*volume);
  }
  // The attributes are moved out here, so everything that writes to them has to come before this
  // line.
  entry[clipinfo::kAttributes] = std::move(attributes);
  return entry;
}

std::vector<std::shared_ptr<PlaylistItem>> playlistItemsArrayFromDict(const Dictionary& document,
                                                                      const std::string& nodeUniqueID,
                                                                      PlaylistConversionCatalogue& catalogue) {
  const bool older = isOlderPlaylistLayout(document);
  // Holds the items by file path for this one call, so a file that appears several times need not
  // be looked up again.
  std::map<std::string, std::shared_ptr<PlaylistItem>, std::less<>> itemsByPath;
  std::vector<std::shared_ptr<PlaylistItem>> items;
  std::vector<std::shared_ptr<PlaylistItem>> clipsToStore;
  int skipped = 0;

  // The first missing key ends the list: with keys for 0, 1 and 3, entry 3 is not read. An
  // unusable entry under an existing key is only counted and passed over.
  for (int index = 0;; ++index) {
    auto found = document.find(documentClipKey(index));
    if (found == document.end()) break;
    if (!found->second.isDictionary()) {
      ++skipped;
      continue;
    }
    const Dictionary entry =
        older ? zrxlItemDictWithZRXVItemDict(*found->second.dictionary()) : *found->second.dictionary();
    const std::optional<std::string> path = stringFor(entry, clipinfo::kAbsolutePathToMediaItem);
    if (!path) {
      ++skipped;
      continue;
    }

    std::shared_ptr<PlaylistItem> item;
    auto cached = itemsByPath.find(*path);
    const bool fromCache = cached != itemsByPath.end();
    if (fromCache) {
      // Each further entry for the file needs an item of its own, otherwise applying its points
      // and attributes would change the earlier one too.
      item = cached->second->copy();
    } else {
      // Entries converted from the older layout carry neither of the two IDs, so for them the
      // catalogue gets just the node and the path.
      item = catalogue.playlistItemWithNodeUniqueID(nodeUniqueID, *path, stringFor(entry, clipinfo::kMediaItemUniqueID),
                                                    stringFor(entry, clipinfo::kMediaFolderUniqueID));
    }
    if (!item) {
      ++skipped;
      continue;
    }
    applyEntry(entry, *item);
    if (!fromCache) {
      // The cache, the list to store and the result share this one object, while copies go into
      // the result only.
      itemsByPath.emplace(item->absolutePathToMediaItem(), item);
      clipsToStore.push_back(item);
    }
    items.push_back(std::move(item));
  }

  if (skipped > 0) {
    // One line gives the total for all three reasons: an entry that is no dictionary, one without
    // a path, and one for which the catalogue gave no item.
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        kInformationLevel, false, "Zvpl Playlist Import skipped lines: %i", skipped);
  }
  // Runs after the loop, so the clips are handed over with their entry's settings applied. Without
  // new clips the catalogue is not called.
  if (!clipsToStore.empty()) catalogue.addOrUpdateClips(clipsToStore);
  return items;
}

std::vector<std::shared_ptr<PlaylistItem>> playlistItemsArrayFromDict(const Dictionary& document,
                                                                      const std::string& nodeUniqueID,
                                                                      ClipCatalogue& catalogue) {
  // The adapter lives just for this call. Being a PlaylistConversionCatalogue, it selects the
  // overload above and not this one again.
  ClipCatalogueConversion conversion(catalogue);
  return playlistItemsArrayFromDict(document, nodeUniqueID, conversion);
}

}  // namespace nodes
