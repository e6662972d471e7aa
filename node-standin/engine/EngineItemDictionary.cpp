/*
 * Turns a playlist entry into the item the engine plays, in two steps. First a dictionary of
 * property list values is built from the clip's information, its attributes and the playlist's
 * modes; then that is converted to the engine's own dictionary, where the content rectangle
 * becomes a real rectangle type. The attributes that may change after an item was handed over are
 * made by one function, which the full item uses too, so both agree. The remaining functions read
 * such a finished item: one picks what is sent for a queued item, the other finds how early its
 * transition starts.
 */
#include "node-standin/engine/EngineItemDictionary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/media/ClipDisplayRectangle.h"
#include "node-standin/attributes/GraphicsClipAttributes.h"
#include "node-standin/media/ClipInfo.h"

namespace standin {
namespace {

using platform::Value;

// "Audio Volume" travels as text ("0.8") or as a number.
std::optional<double> volumeOf(const Value& value) {
  if (value.isNumber()) return value.realOr(1.0);
  if (!value.isString()) return std::nullopt;
  const std::string text = value.stringOr("");
  char* end = nullptr;
  // The whole text must be a number: "0.8" stops at the terminator and passes, "0.8dB" stops at
  // the d and gives none. Empty text also stops at the terminator, hence its own test, and "inf"
  // or "nan" parse but are not finite. No range is applied, and strtod takes its decimal point
  // from the C locale.
  const double volume = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(volume)) return std::nullopt;
  return volume;
}

constexpr const char* kContentRectKey = "itemContentRect";
constexpr std::int64_t kResizeModeCustomRect = 4;

// The display rectangle the inspector gave the clip; none when the application
// shows the clip as not resized (it fills the output), or unless both sides
// are above zero.
std::optional<platform::Dictionary> displayRect(const Value& info) {
  const double x = info["clipInfoDisplayVideoOriginX"].realOr(0);
  const double y = info["clipInfoDisplayVideoOriginY"].realOr(0);
  const double width = info["clipInfoDisplayVideoSizeWidth"].realOr(0);
  const double height = info["clipInfoDisplayVideoSizeHeight"].realOr(0);
  const foundation::ClipDisplayRectangle rect{x, y, width, height, info["clipInfoNaturalVideoSizeWidth"].realOr(0),
                                              info["clipInfoNaturalVideoSizeHeight"].realOr(0)};
  if (!rect.isResized()) return std::nullopt;
  // NaN compares false with everything, so the test for sizes at or below zero would let it pass;
  // this one stops it.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  if (width <= 0 || height <= 0) return std::nullopt;
  return platform::Dictionary{{"x", Value(x)}, {"y", Value(y)}, {"width", Value(width)}, {"height", Value(height)}};
}

// The entry's points as the node counts them: past the file they are none.
ClipPoints entryPoints(const PlaylistEntry& entry) {
  const Value info(entry.clipInfo);
  const Value& fileLength = info["clipInfoMediaFileDurationInSeconds"];
  // A length that is not a number is passed as unknown, not as 0, which would be taken for a file
  // without any length.
  return clipPoints(info, fileLength.isNumber() ? std::optional(fileLength.realOr(0)) : std::nullopt);
}

}  // namespace

// An entry's own behaviour wins over the playlist: StopAtEnd stops even where the playlist chains.
// Only Normal leaves the switch and asks the playlist, so it too becomes a stop when chaining is
// off.
std::int64_t engineEndBehaviour(const PlaylistEntry& entry, const Playlist& playlist) {
  switch (entry.endBehaviour) {
    case ClipEndBehaviour::Chain: return kEngineEndChain;
    case ClipEndBehaviour::Loop: return kEngineEndLoop;
    case ClipEndBehaviour::StopAtEnd: return kEngineEndStop;
    case ClipEndBehaviour::HoldLastFrame: return kEngineEndHold;
    case ClipEndBehaviour::Normal: break;
  }
  return playlist.chains() ? kEngineEndNormal : kEngineEndStop;
}

// Optional keys are set only when there is a value for them; an unreadable volume, for example,
// leaves the key out instead of sending a default. A start position below zero is raised to 0.
platform::Dictionary engineItemForEntry(const PlaylistEntry& entry, const Playlist& playlist,
                                        double startPositionInSeconds,
                                        const ClipAttributeSettings* attributeSettings) {
  const Value info(entry.clipInfo);
  platform::Dictionary item{
      {"itemURL", Value(info["clipInfoAbsolutePathToMediaItem"].stringOr(""))},
      {"itemDisplayName", Value(info["clipInfoDisplayName"].stringOr(entry.playbackUniqueID))},
      {"playlistItemUniqueID", Value(entry.playbackUniqueID)},
      {"itemStartPosition", Value(std::max(0.0, startPositionInSeconds))},
  };
  if (const std::optional<double> in = entryPoints(entry).inPoint) item["itemInPoint"] = Value(*in);
  for (auto& [key, value] : engineUpdatableAttributes(entry, playlist)) item[key] = std::move(value);
  if (const std::optional<double> volume = volumeOf(info["clipInfoAttributes"]["Audio Volume"])) {
    item["itemOutputVolume"] = Value(*volume);
  }
  // The clip's graphics settings reach the projects when it goes on air.
  if (const Value& graphics = info[kEngineGraphicsKey]; graphics.isArray()) item[kEngineGraphicsKey] = graphics;
  // Applied once the basic keys are in place, so the settings work on a filled item. The rectangle
  // comes after and has the last word on the resize mode.
  if (attributeSettings) attributeSettings->apply(info["clipInfoAttributes"], item);
  if (std::optional<platform::Dictionary> rect = displayRect(info)) {
    item["itemResizeMode"] = Value(kResizeModeCustomRect);
    item[kContentRectKey] = Value(std::move(*rect));
  }
  return item;
}

engine::items::ItemDictionary engineItemDictionary(const platform::Dictionary& item) {
  engine::items::ItemDictionary dictionary = engine::items::itemDictionaryFromPlist(item);
  const auto found = item.find(kContentRectKey);
  if (found == item.end()) return dictionary;
  const Value& rect = found->second;
  // Replaces whatever the general conversion made of this key, so the engine finds a Rect there
  // and not a nested dictionary.
  dictionary[kContentRectKey] = foundation::Rect{{rect["x"].realOr(0), rect["y"].realOr(0)},
                                                 {rect["width"].realOr(0), rect["height"].realOr(0)}};
  return dictionary;
}

platform::Dictionary engineUpdatableAttributes(const PlaylistEntry& entry, const Playlist& playlist) {
  platform::Dictionary attributes{{"itemEndBehaviour", Value(engineEndBehaviour(entry, playlist))}};
  if (const std::optional<double> out = entryPoints(entry).outPoint) attributes["itemOutPoint"] = Value(*out);
  return attributes;
}

platform::Dictionary engineQueuedItemAttributes(const platform::Dictionary& item) {
  // Graphics start as an empty list, so an item without any still sends the key; the loop
  // overwrites it when the item has its own. The other keys are left out when the item lacks them.
  platform::Dictionary attributes{{kEngineGraphicsKey, Value(platform::Array{})}};
  for (const char* key : {"itemEndBehaviour", "itemOutPoint", kEngineGraphicsKey, kEngineStartTransitionKey}) {
    if (const auto found = item.find(key); found != item.end()) attributes[key] = found->second;
  }
  return attributes;
}

// The first key that holds a number decides: an offset of 1.5 with a duration of 2 gives 1.5, and
// a duration of 2 alone gives 2. A negative offset gives 0 and does not fall through to the
// duration. Without a transition dictionary the lead is 0.
double engineTransitionLead(const platform::Dictionary& item) {
  const auto found = item.find(kEngineStartTransitionKey);
  const platform::Dictionary* transition = found != item.end() ? found->second.dictionary() : nullptr;
  if (!transition) return 0;
  for (const char* key : {"itemAEndOffset", "duration"}) {
    const auto seconds = transition->find(key);
    if (seconds != transition->end() && seconds->second.isNumber()) return std::max(0.0, seconds->second.realOr(0));
  }
  return 0;
}

}  // namespace standin
