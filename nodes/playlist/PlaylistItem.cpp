/*
 * Keeps one playlist row's data as a set of fields behind a lock and derives from them what
 * display, playback and observers ask for. Changes made here go through update, which reads the
 * observed keys before and after the change under the lock and tells the observers once the lock
 * is released. Readers either copy all the fields with fields() or, like durationToDisplay,
 * compute while holding the lock. The derivations on PlaylistItemFields take no lock themselves,
 * so they can also be used inside an update. Date text comes from one static formatter that all
 * items share behind a mutex of its own.
 */
#include "nodes/playlist/PlaylistItem.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include "foundation/digests/GenerateUniqueID.h"
#include "foundation/media/ClipDisplayRectangle.h"
#include "nodes/media/MediaFolderLocalEquivalent.h"
#include "platform/text/DateFormatter.h"
#include "platform/Diagnostics.h"

namespace nodes {
namespace {

using platform::Value;
using Fields = PlaylistItemFields;

// An absent text becomes a none value, so an observer can tell "not set" from an empty string.
Value optionalValue(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value optionalValue(const std::optional<platform::Date>& date) { return date ? Value(*date) : Value(); }
Value stringsValue(const std::vector<std::string>& strings) {
  return Value(platform::Array(strings.begin(), strings.end()));
}

// The text of dates to the minute, for the dates of one UTC minute: clips
// added together share it, and formatting is most of reading their dates.
// The minute's text is reused only once its first and last instants format
// alike, which holds unless the zone's offset is not whole minutes there.
class MinuteText {
 public:
  // The first date of a minute is formatted and remembered, and the second decides whether its
  // text may be shared. For 10:15:05, 10:15:40 and 10:15:50 the first costs one formatting, the
  // second costs two (10:15:00 and the last tick before 10:16:00), and the third costs none if
  // both ends gave the same text.
  template <typename Format>
  std::string text(platform::Date date, const Format& format) {
    using std::chrono::minutes;
    // Far dates are formatted as they come: a minute's ends must not overflow.
    constexpr auto kReach = std::chrono::duration_cast<platform::Date::duration>(std::chrono::years(100000));
    // Far dates return before the remembered minute is touched, so they neither use it nor
    // displace it.
    if (date.time_since_epoch() > kReach || date.time_since_epoch() < -kReach) return format(date);
    const platform::Date minute = std::chrono::floor<minutes>(date);
    if (!known_ || minute != minute_) {
      text_ = format(date);
      minute_ = minute;
      known_ = true;
      // The verdict belongs to the previous minute and must be worked out again for the new one.
      shared_.reset();
      return text_;
    }
    if (!shared_) {
      // One tick less than a minute later is the last instant that still floors to this minute;
      // the full minute would already print as the next one.
      shared_ = format(minute) == text_ && format(minute + minutes(1) - platform::Date::duration(1)) == text_;
    }
    // If the ends differ, each further date of this minute is formatted on its own, which is
    // slower but exact.
    return *shared_ ? text_ : format(date);
  }

 private:
  bool known_ = false;
  platform::Date minute_;
  std::string text_;
  std::optional<bool> shared_;  // the minute's instants all read as text_; unknown until a second date comes
};

// The observable properties and how each reads as a value. Only keys with
// observers are read, so an unobserved item pays nothing for this.
struct ObservedKey {
  // Views a string literal, so it stays valid for the life of the program.
  std::string_view name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. It runs while
  // update holds the item's lock and therefore reads from the fields handed to it, not through the
  // item's own getters.
  Value (*value)(const Fields&);
};

using F = Fields;
// One line a key.
// clang-format off
constexpr std::array kObservedKeys = {
    ObservedKey{"attributes", [](const F& f) { return f.attributes ? Value(*f.attributes) : Value(); }},
    ObservedKey{"mediaItemUniqueID", [](const F& f) { return optionalValue(f.mediaItemUniqueID); }},
    ObservedKey{"inPointInSeconds", [](const F& f) { return Value(f.inPointInSeconds); }},
    ObservedKey{"outPointInSeconds", [](const F& f) { return Value(f.outPointInSeconds); }},
    ObservedKey{"hasInPoint", [](const F& f) { return Value(f.hasInPoint()); }},
    ObservedKey{"hasOutPoint", [](const F& f) { return Value(f.hasOutPoint()); }},
    ObservedKey{"online", [](const F& f) { return Value(f.online); }},
    ObservedKey{"locked", [](const F& f) { return Value(f.locked); }},
    ObservedKey{"audioVolume", [](const F& f) { return Value(f.audioVolume); }},
    ObservedKey{"nodeName", [](const F& f) { return Value(f.nodeName); }},
    ObservedKey{"nodeUniqueID", [](const F& f) { return Value(f.nodeUniqueID); }},
    ObservedKey{"playbackNodeName", [](const F& f) { return optionalValue(f.playbackNodeName); }},
    ObservedKey{"playbackStatus", [](const F& f) { return Value(f.playbackStatus); }},
    ObservedKey{"displayName", [](const F& f) { return Value(f.displayName); }},
    ObservedKey{"absolutePathToMediaItem", [](const F& f) { return Value(f.absolutePathToMediaItem); }},
    ObservedKey{"relativePathToMediaItem", [](const F& f) { return Value(f.relativePathToMediaItem); }},
    ObservedKey{"framesPerSecond", [](const F& f) { return Value(f.framesPerSecond); }},
    ObservedKey{"dropFrame", [](const F& f) { return Value(f.dropFrame); }},
    ObservedKey{"creationDate", [](const F& f) { return optionalValue(f.creationDate); }},
    ObservedKey{"lastModificationDate", [](const F& f) { return optionalValue(f.lastModificationDate); }},
    ObservedKey{"lastModificationDateAsString",
                [](const F& f) { return optionalValue(f.lastModificationDateAsString); }},
    ObservedKey{"mediaItemDurationInSeconds", [](const F& f) { return Value(f.mediaItemDurationInSeconds); }},
    ObservedKey{"durationInSeconds", [](const F& f) { return Value(f.durationInSeconds()); }},
    ObservedKey{"finalInPointInSeconds", [](const F& f) { return Value(f.finalInPointInSeconds()); }},
    ObservedKey{"finalOutPointInSeconds", [](const F& f) { return Value(f.finalOutPointInSeconds()); }},
    ObservedKey{"finderLabelIndex", [](const F& f) { return Value(f.finderLabelIndex); }},
    ObservedKey{"finderLabelName", [](const F& f) { return Value(f.finderLabelName); }},
    ObservedKey{"blockDurationInSeconds", [](const F& f) { return Value(f.blockDurationInSeconds); }},
    ObservedKey{"relativeStartTimeInSeconds", [](const F& f) { return Value(f.relativeStartTimeInSeconds); }},
    ObservedKey{"relativeStartTimeAsString", [](const F& f) { return optionalValue(f.relativeStartTimeAsString); }},
    ObservedKey{"mediaItemStartTimeCode", [](const F& f) { return Value(f.mediaItemStartTimeCodeOrUnset()); }},
    ObservedKey{"uniqueID", [](const F& f) { return optionalValue(f.uniqueID); }},
    ObservedKey{"playbackUniqueID", [](const F& f) { return optionalValue(f.playbackUniqueID); }},
    ObservedKey{"invalidReason", [](const F& f) { return Value(f.invalidReason); }},
    ObservedKey{"languages", [](const F& f) { return stringsValue(f.languages); }},
    ObservedKey{"mediaFolderPath", [](const F& f) { return Value(f.mediaFolderPath); }},
    ObservedKey{"mediaFolderUniqueID", [](const F& f) { return Value(f.mediaFolderUniqueID); }},
    ObservedKey{"videoCodecDescription", [](const F& f) { return Value(f.videoCodecDescription); }},
    ObservedKey{"languagesDescription", [](const F& f) { return Value(f.languagesDescription); }},
    ObservedKey{"displayOriginX", [](const F& f) { return Value(double{f.displayOriginX}); }},
    ObservedKey{"displayOriginY", [](const F& f) { return Value(double{f.displayOriginY}); }},
    ObservedKey{"displaySizeHeight", [](const F& f) { return Value(double{f.displaySizeHeight}); }},
    ObservedKey{"displaySizeWidth", [](const F& f) { return Value(double{f.displaySizeWidth}); }},
    ObservedKey{"naturalSizeHeight", [](const F& f) { return Value(double{f.naturalSizeHeight}); }},
    ObservedKey{"naturalSizeWidth", [](const F& f) { return Value(double{f.naturalSizeWidth}); }},
    ObservedKey{"abRollClipPosition", [](const F& f) { return Value(static_cast<int>(f.abRollClipPosition)); }},
    ObservedKey{"validationStatus", [](const F& f) { return Value(f.validationStatus); }},
    ObservedKey{"resized", [](const F& f) { return Value(f.resized); }},
};
// clang-format on

const std::vector<std::string> kItemDurationKeyPaths = {"inPointInSeconds", "outPointInSeconds",
                                                        "mediaItemDurationInSeconds"};

// Compares the last extension of the path without its dot: "/a/clip.old.png" is tested as "png". A
// file named just ".png" counts as having no extension.
bool hasExtensionOf(const std::string& path, std::initializer_list<std::string_view> extensions) {
  const std::string extension = std::filesystem::path(path).extension().string();
  // Covers both "clip" (empty extension) and "clip." (a lone dot). Without it, substr(1) on the
  // empty extension would throw.
  if (extension.size() < 2) return false;
  const std::string_view bare = std::string_view(extension).substr(1);
  for (std::string_view candidate : extensions) {
    if (bare == candidate) return true;
  }
  return false;
}

}  // namespace

// ---- Derived values ----

double PlaylistItemFields::durationInSeconds() const {
  // A missing out point means the end of the media, and a missing in point means its start. With
  // 60 s of media, in 10 and out 25 give 15, in 10 alone gives 50, and no points give 60. Nothing
  // is clamped: in 30 and out 28 give -2, which the formatter prints with a minus sign.
  const double end = hasOutPoint() ? outPointInSeconds : mediaItemDurationInSeconds;
  return hasInPoint() ? end - inPointInSeconds : end;
}

double PlaylistItemFields::finalInPointInSeconds() const {
  // Unlike durationInSeconds, this checks the point against the media. An in point of 70 in 60 s
  // of media falls back to 0, as does a NaN, because its comparisons are false. While the media
  // duration is still 0 no in point can pass, so the result is 0.
  return hasInPoint() && inPointInSeconds >= 0.0 && inPointInSeconds < mediaItemDurationInSeconds ? inPointInSeconds
                                                                                                  : 0.0;
}

double PlaylistItemFields::finalOutPointInSeconds() const {
  // An out point must lie strictly inside the media, otherwise the media's end is used. It is not
  // compared with the in point: in 40 and out 30 in 60 s of media both stand, so callers cannot
  // assume that the final out point follows the final in point.
  return hasOutPoint() && outPointInSeconds > 0.0 && outPointInSeconds < mediaItemDurationInSeconds
             ? outPointInSeconds
             : mediaItemDurationInSeconds;
}

bool PlaylistItemFields::isResized() const {
  // Worked out from the current rectangle and natural size on each call; the stored resized field
  // is not consulted.
  const foundation::ClipDisplayRectangle rect{displayOriginX,    displayOriginY,   displaySizeWidth,
                                              displaySizeHeight, naturalSizeWidth, naturalSizeHeight};
  return rect.isResized();
}

// Goes by the name alone and does not open the file. An empty path or an unlisted extension gives
// Movie.
ClipItemType PlaylistItemFields::itemType() const {
  // Exact, case-sensitive: "JPG" plays as a movie.
  return hasExtensionOf(absolutePathToMediaItem, {"jpeg", "jpg", "png", "tif", "psd", "tga"}) ? ClipItemType::StillImage
                                                                                              : ClipItemType::Movie;
}

// Absent and Other are kept apart because chainsIntoNextItem treats them differently: Absent
// follows the playlist's chain mode, while Other does not chain.
ClipEndBehaviour PlaylistItemFields::clipEndBehaviour() const {
  if (!attributes) return ClipEndBehaviour::Absent;
  auto entry = attributes->find(kClipEndBehaviourAttribute);
  // An entry that holds a none value counts as missing, not as an unknown behaviour.
  if (entry == attributes->end() || entry->second.isNone()) return ClipEndBehaviour::Absent;
  const std::string* value = entry->second.string();
  // A number, boolean or other value that is not a string cannot match a name below, so it is
  // Other.
  if (!value) return ClipEndBehaviour::Other;
  if (*value == kClipEndBehaviourNormal) return ClipEndBehaviour::Normal;
  if (*value == kClipEndBehaviourChain) return ClipEndBehaviour::Chain;
  if (*value == kClipEndBehaviourLoop) return ClipEndBehaviour::Loop;
  if (*value == kClipEndBehaviourStopAtEnd) return ClipEndBehaviour::StopAtEnd;
  if (*value == kClipEndBehaviourHoldLastFrame) return ClipEndBehaviour::HoldLastFrame;
  return ClipEndBehaviour::Other;
}

CVNTimeFormatter PlaylistItemFields::timeCodeFormatter() const {
  // Built anew on each call, so it follows the current rate and drop-frame flag. Offset and
  // maximum keep their defaults, so the text is the plain time; a rate of 0 gives whole seconds
  // with frames "00".
  CVNTimeFormatter formatter;
  formatter.setFormat(kTimeFormatTimeCode);
  formatter.setFramesPerSeconds(framesPerSecond);
  formatter.setDropFrame(dropFrame);
  return formatter;
}

// ---- Creation ----

PlaylistItem::PlaylistItem() {
  // The two IDs are generated separately because they live differently: copy() renews the playback
  // ID and keeps this one.
  fields_.uniqueID = foundation::GenerateUniqueID::generateUniqueID();
  fields_.playbackUniqueID = foundation::GenerateUniqueID::generateUniqueID();
}

// Takes the fields as given and generates no IDs, so the caller must have set them, as copy() does
// with the playback ID.
PlaylistItem::PlaylistItem(PlaylistItemFields fields) : fields_(std::move(fields)) {}

std::shared_ptr<PlaylistItem> PlaylistItem::initWithMediaItem(const std::shared_ptr<const MediaItem>& mediaItem) {
  // No media item gives no row, so callers must check the result for null.
  if (!mediaItem) return nullptr;
  // Read once, so that the fields below are all filled from the same info.
  const MediaItemInfo info = mediaItem->info();
  // Only reported: the row is still made, with an empty node name.
  if (!info.nodeName) platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "nodeName is nil");

  // The default constructor supplies both IDs. In and out points are not set below and keep the
  // defaults of a new item.
  auto item = std::make_shared<PlaylistItem>();
  item->update([&](Fields& f) {
    f.mediaItemUniqueID = info.uniqueID;
    f.nodeName = info.nodeName.value_or("");
    f.nodeUniqueID = info.nodeUniqueID;
    f.displayName = info.displayName.value_or("");
    f.absolutePathToMediaItem = info.absolutePath.value_or("");
    f.relativePathToMediaItem = info.relativePath.value_or("");
    f.mediaFolderPath = info.mediaFolderPath.value_or("");
    f.mediaFolderUniqueID = info.mediaFolderUniqueID.value_or("");
    f.videoCodecDescription = info.videoCodecDescription;
    f.finderLabelIndex = info.finderLabelIndex;
    f.finderLabelName = info.finderLabelName;
    f.validationStatus = info.validationStatus;
    f.invalidReason = info.invalidReason;
    f.framesPerSecond = info.framesPerSecond;
    f.dropFrame = info.dropFrame;
    f.mediaItemDurationInSeconds = info.durationInSeconds;
    f.mediaItemStartTimeCode = info.startTimeCode;
    f.lastModificationDate = info.lastModificationDate;
    // Date and text are set together, as in setLastModificationDate. The formatter's mutex is
    // taken here while the item's lock is held; dateToString touches no item, so the two locks are
    // not taken in the opposite order.
    f.lastModificationDateAsString =
        info.lastModificationDate ? std::optional(dateToString(*info.lastModificationDate)) : std::nullopt;
    f.naturalSizeWidth = info.naturalVideoSizeWidth;
    f.naturalSizeHeight = info.naturalVideoSizeHeight;
    // The display size starts out equal to the natural size.
    f.displaySizeWidth = info.naturalVideoSizeWidth;
    f.displaySizeHeight = info.naturalVideoSizeHeight;
    f.languages = info.languagesArray;
    f.languagesDescription = languagesDescriptionFromLanguages(info.languagesArray);
  });
  return item;
}

std::shared_ptr<PlaylistItem> PlaylistItem::copy() const {
  // Everything is carried over unless it is reset below, so a new field that belongs to a single
  // row's playback has to be added to the resets.
  Fields f = fields();
  // Two rows with one playback unique ID would be a single entry to a node.
  f.playbackUniqueID = foundation::GenerateUniqueID::generateUniqueID();
  f.locked = false;
  f.playbackStatus = kPlaybackStatusStopped;
  f.abRollClipPosition = ABRollClipPosition::None;
  f.relativeStartTimeInSeconds = 0.0;
  // The text is derived from the number above, so the two are cleared together.
  f.relativeStartTimeAsString.reset();
  f.thumbnail.reset();
  f.metadataArray.clear();
  f.resized = false;
  return std::make_shared<PlaylistItem>(std::move(f));
}

void PlaylistItem::updateWithClip(const PlaylistItem& clip) {
  // The source is copied before this item's lock is taken, so two item locks are not held at once.
  // That lets two items update from each other on different threads, or an item from itself,
  // without a deadlock.
  const Fields source = clip.fields();
  // Only the fields named here are taken over. The row keeps its own IDs, attributes, volume, lock
  // flag, playback status, start time and A/B position. A new field that describes the clip must
  // be added to this list, the reverse of copy().
  update([&](Fields& f) {
    f.mediaItemDurationInSeconds = source.mediaItemDurationInSeconds;
    f.displayName = source.displayName;
    // The clip's in and out points replace any that were set on the row.
    f.inPointInSeconds = source.inPointInSeconds;
    f.outPointInSeconds = source.outPointInSeconds;
    f.online = source.online;
    f.dropFrame = source.dropFrame;
    f.finderLabelIndex = source.finderLabelIndex;
    f.finderLabelName = source.finderLabelName;
    f.framesPerSecond = source.framesPerSecond;
    f.invalidReason = source.invalidReason;
    f.lastModificationDate = source.lastModificationDate;
    f.lastModificationDateAsString = source.lastModificationDateAsString;
    f.creationDate = source.creationDate;
    f.mediaFolderPath = source.mediaFolderPath;
    f.mediaFolderUniqueID = source.mediaFolderUniqueID;
    f.naturalSizeWidth = source.naturalSizeWidth;
    f.naturalSizeHeight = source.naturalSizeHeight;
    f.displaySizeWidth = source.displaySizeWidth;
    f.displaySizeHeight = source.displaySizeHeight;
    f.displayOriginX = source.displayOriginX;
    f.displayOriginY = source.displayOriginY;
    f.absolutePathToMediaItem = source.absolutePathToMediaItem;
    f.relativePathToMediaItem = source.relativePathToMediaItem;
    f.mediaItemUniqueID = source.mediaItemUniqueID;
    f.validationStatus = source.validationStatus;
    f.videoCodecDescription = source.videoCodecDescription;
    f.languagesDescription = source.languagesDescription;
    f.nodeName = source.nodeName;
    f.mediaItemStartTimeCode = source.mediaItemStartTimeCode;
    f.nodeUniqueID = source.nodeUniqueID;
  });
}

// ---- Fields and observation ----

PlaylistItemFields PlaylistItem::fields() const {
  // Returns a copy made under the lock, so the fields in it belong together; later changes to the
  // item do not show in it.
  std::lock_guard guard(lock_);
  return fields_;
}

void PlaylistItem::update(const std::function<void(PlaylistItemFields&)>& change) {
  // Rows being read or laid out have no observers yet: one check, not one per key.
  if (!observers_.hasObservers()) {
    // The change runs with the lock held, on this path and on the observed one. It should work on
    // the fields it is given and not call item methods that lock, such as fields() or the setters.
    std::lock_guard guard(lock_);
    change(fields_);
    return;
  }
  // The watched keys are picked before the change, so an observer added after this point is not
  // told about it.
  std::vector<const ObservedKey*> watched;
  for (const ObservedKey& key : kObservedKeys) {
    if (observers_.hasObserversForKey(key.name)) watched.push_back(&key);
  }
  std::vector<Value> before, after;
  {
    // Both readings and the change share one hold of the lock, so another thread's change cannot
    // slip in between. Derived keys are covered because they are read from the fields too: with
    // out at 25, moving the in point from 5 to 10 gives 5 and 10 for inPointInSeconds, and 20 and
    // 15 for durationInSeconds.
    std::lock_guard guard(lock_);
    for (const ObservedKey* key : watched) before.push_back(key->value(fields_));
    change(fields_);
    for (const ObservedKey* key : watched) after.push_back(key->value(fields_));
  }
  // Observers run without the lock, so they may read or change the item.
  for (std::size_t i = 0; i < watched.size(); ++i) {
    // Each watched key is passed on in table order with both values; nothing here leaves out a key
    // whose value stayed the same.
    observers_.didChangeValueForKey(watched[i]->name, before[i], after[i]);
  }
}

platform::ObservationToken PlaylistItem::observeKey(std::string key, platform::ObservableObject::KeyCallback callback) {
  // The name has to match an entry of kObservedKeys for update to report it. Fields without an
  // entry there, such as thumbnail and metadataArray, change without a call.
  return observers_.observeKey(std::move(key), std::move(callback));
}

std::vector<std::string> PlaylistItem::keyPathsForValuesAffectingValueForKey(std::string_view key) {
  // These are the three fields that durationInSeconds() reads beyond its own logic, so the list
  // must change along with it. Other keys, derived ones included, give an empty list.
  if (key == "durationInSeconds") return kItemDurationKeyPaths;
  return {};
}

std::vector<std::string> PlaylistItem::keyPathsForValueAffectingItemDuration() const { return kItemDurationKeyPaths; }

// ---- Setters with side effects ----

void PlaylistItem::setAttributeValue(const std::string& name, platform::Value value) {
  update([&](Fields& f) {
    // The dictionary is created even when the call only removes a name, so attributes can go from
    // none to empty; clipEndBehaviour answers Absent for both.
    if (!f.attributes) f.attributes.emplace();
    // A none value removes the attribute instead of being stored, and removing a name that is not
    // there does nothing. The move in the other branch relies on update running the change exactly
    // once.
    if (value.isNone()) {
      f.attributes->erase(name);
    } else {
      (*f.attributes)[name] = std::move(value);
    }
  });
}

void PlaylistItem::setHasInPoint(bool hasInPoint) {
  // Only false has an effect. True carries no position to set, so it leaves the point as it is.
  if (!hasInPoint) setInPointInSeconds(kNoPoint);
}

void PlaylistItem::setHasOutPoint(bool hasOutPoint) {
  if (!hasOutPoint) setOutPointInSeconds(kNoPoint);
}

void PlaylistItem::setLastModificationDate(std::optional<platform::Date> date) {
  // Formatted before update takes the item's lock, so waiting for the shared formatter does not
  // hold up readers of this item.
  std::optional<std::string> text = date ? std::optional(dateToString(*date)) : std::nullopt;
  update([&](Fields& f) {
    f.lastModificationDate = date;
    f.lastModificationDateAsString = std::move(text);
  });
}

void PlaylistItem::setRelativeStartTime(double seconds) {
  update([&](Fields& f) {
    // Number and text change in one update, so a reader does not see one without the other. The
    // text uses the rate held at this moment: 3.6 s at 25 fps is 90 frames and prints
    // "00:00:03:15".
    f.relativeStartTimeInSeconds = seconds;
    f.relativeStartTimeAsString = f.timeCodeFormatter().stringForObjectValue(seconds);
  });
}

void PlaylistItem::setObject(const platform::Value&, std::string_view) {
  // Stores nothing and only reports the call; attributes are set through setAttributeValue.
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "**** setObject:forKey called for PlaylistItem ****");
}

// ---- Derived values ----

std::string PlaylistItem::durationToDisplay() const {
  // Computes under the lock instead of calling fields(), which would copy every field for one
  // short text.
  std::lock_guard guard(lock_);
  return fields_.timeCodeFormatter().stringForObjectValue(fields_.durationInSeconds());
}

bool PlaylistItem::chainsIntoNextItem(bool playlistChainMode) const {
  // The row's own setting comes first: Chain chains even when the playlist does not. Normal and
  // Absent leave it to the playlist, and the remaining behaviours (Loop, StopAtEnd, HoldLastFrame,
  // Other) stop the chain even in chain mode.
  switch (clipEndBehaviour()) {
    case ClipEndBehaviour::Chain:
      return true;
    case ClipEndBehaviour::Normal:
    case ClipEndBehaviour::Absent:
      return playlistChainMode;
    default:
      return false;
  }
}

std::filesystem::path PlaylistItem::resolvedAbsolutePath(const platform::UserDefaults& defaults) const {
  // Works on a copy, so the file system checks below, which can be slow on network volumes, run
  // without the lock.
  const Fields f = fields();
  // With an error code, exists() returns false instead of throwing, so a path that cannot be
  // examined is passed over like a missing one.
  std::error_code error;
  if (!f.absolutePathToMediaItem.empty() && std::filesystem::exists(f.absolutePathToMediaItem, error)) {
    return f.absolutePathToMediaItem;
  }
  const std::vector<std::filesystem::path> candidates =
      MediaFolderLocalEquivalent::candidateLocalPaths(defaults, f.mediaFolderUniqueID, f.relativePathToMediaItem);
  // The first candidate that exists wins, so the order of the list is the order of preference.
  for (const std::filesystem::path& candidate : candidates) {
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  // When nothing exists, the last candidate is still returned, or the stored path if there are no
  // candidates. The result may therefore name a missing file, or be empty.
  return candidates.empty() ? std::filesystem::path(f.absolutePathToMediaItem) : candidates.back();
}

std::optional<std::filesystem::path> PlaylistItem::resolvedURL(const platform::UserDefaults& defaults) const {
  std::filesystem::path path = resolvedAbsolutePath(defaults);
  // None means that there is no path at all; a returned path need not exist.
  if (path.empty()) return std::nullopt;
  return path;
}

std::string PlaylistItem::dateToString(platform::Date date) {
  // One formatter for every call, made again only when the time zone changed.
  static std::mutex mutex;
  static std::optional<platform::DateFormatter> formatter;
  // Shared like the formatter and guarded by the same mutex, which has to be held before either is
  // used.
  static MinuteText lastMinute;
  std::lock_guard guard(mutex);
  const std::string zone = platform::currentTimeZoneIdentifier();
  // The zone is compared on each call, so a change of the system's time zone takes effect with the
  // next date.
  if (!formatter || formatter->timeZoneIdentifier() != zone) {
    auto made = platform::DateFormatter::create("yyyy-MM-dd HH:mm", "en_US_POSIX", zone);
    if (!made.ok()) {
      platform::reportDiagnostic(platform::DiagnosticLevel::Error, "PlaylistItem: " + made.error().describe());
      // On failure the text is empty and any earlier formatter stays, but its zone still differs,
      // so the next call tries again.
      return "";
    }
    formatter.emplace(std::move(*made));
    // The remembered text is in the old zone and must go: 10:15 UTC reads 12:15 at two hours ahead
    // but 11:15 at one.
    lastMinute = {};
  }
  // The lambda needs no capture because formatter is static; it runs before the guard is released.
  return lastMinute.text(date, [](platform::Date at) { return formatter->stringFromDate(at); });
}

std::string languagesDescriptionFromLanguages(const std::vector<std::string>& languages) {
  std::string text;
  for (const std::string& language : languages) text += language + "-";
  // Drops the hyphen left after the last language: "en" and "de" build "en-de-" and give "en-de".
  // The size check also keeps pop_back, which needs a character to remove, away from the empty
  // text of an empty list.
  if (text.size() >= 3) text.pop_back();
  return text;
}

}  // namespace nodes
