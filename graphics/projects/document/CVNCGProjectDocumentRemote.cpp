// A project as remote clients see it: its JSON, the settings it offers
// playlists, the cache, REST commands and the WebSocket change messages.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>

#include "foundation/log/CVNLogController.h"
#include "foundation/text/CVNJSONUtilities.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/dispatch/Clock.h"

namespace graphics::projects {

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Remote metadata beyond this is refused, so a client cannot grow the project without bound.
constexpr std::size_t kMaxRemoteMetadataBytes = 64 * 1024;

// Turns the project's state into dictionaries for REST clients, playlists, the cache and the
// WebSocket, and carries out remote commands. Commands log on the calling thread, then reach the
// remote control delegate through onMainQueue. Values from a client are to be checked with
// canApplyValuesFromRESTDictionary before applyValuesFromRESTDictionary, which refuses nothing
// itself. Setters announce a change under a property key; once observation has started, the key is
// translated to its JSON name and sent as a message. Without a WebSocket delegate, messages are
// dropped.
Value dateText(const std::optional<platform::Date>& date) {
  auto text = foundation::CVNJSONUtilities::JSONStringWithDate(date);
  return text ? Value(*text) : Value();
}

Value stringList(const std::vector<std::string>& strings) {
  Array list;
  for (const auto& text : strings) list.emplace_back(text);
  return Value(std::move(list));
}

void logREST(const std::string& message) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(2, false, message);
}

}  // namespace

// --- Setters that announce ---

void CVNCGProjectDocument::setPublished(bool published) {
  const bool old = published_;
  // The new value is stored before it is announced, so an observer that reads the property sees
  // the current state. The announcement goes out even when the value stays the same.
  published_ = published;
  didChangeValueForKey("published", Value(old), Value(published));
}

void CVNCGProjectDocument::setIsGlobal(bool global) {
  const bool old = isGlobal_;
  isGlobal_ = global;
  didChangeValueForKey("isGlobal", Value(old), Value(global));
}

void CVNCGProjectDocument::setEndBehavior(std::uint64_t behavior) {
  // Observers know the end behavior as the loop flag, so that flag is read on both sides of the
  // store and announced in place of the raw number.
  const bool old = loop();
  endBehavior_ = behavior;
  didChangeValueForKey("loop", Value(old), Value(loop()));
}

void CVNCGProjectDocument::setIsClosedCaptionEnabled(bool enabled) {
  const bool old = closedCaptionEnabled_;
  closedCaptionEnabled_ = enabled;
  didChangeValueForKey("isClosedCaptionEnabled", Value(old), Value(enabled));
}

// --- Representations ---

void CVNCGProjectDocument::announceFileModificationDate() {
  const std::optional<platform::Date> now = fileModificationDate();
  std::optional<platform::Date> old;
  {
    std::lock_guard guard(fieldsMutex_);
    // Exchanged under the lock, so of two threads announcing at once, each gets the date stored
    // just before its own as the old value. The announcement itself is made after the lock is
    // released.
    old = std::exchange(announcedFileModificationDate_, now);
  }
  const auto value = [](const std::optional<platform::Date>& date) { return date ? Value(*date) : Value(); };
  didChangeValueForKey("fileModificationDate", value(old), value(now));
}

// Asks the file system on each call. A project with no file, or whose file cannot be read for its
// date, has no date; the error code keeps last_write_time from throwing.
std::optional<platform::Date> CVNCGProjectDocument::fileModificationDate() const {
  auto url = fileURL();
  if (!url) return std::nullopt;
  std::error_code error;
  auto written = std::filesystem::last_write_time(*url, error);
  if (error) return std::nullopt;
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before its precision is cut to microseconds.
  auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::time_point_cast<std::chrono::microseconds>(system);
}

std::string CVNCGProjectDocument::formattedTime(double seconds) const {
  // Unknown or endless times show as dashes, and a cast of such a value to an integer would be
  // undefined.
  if (!std::isfinite(seconds) || seconds < 0) return "--:--:--:--";
  auto mode = displayMode();
  // Without a display mode, or with one that gives no usable rate, 25 frames per second are
  // assumed.
  const double rate = mode && mode->frameRate() > 0 ? mode->frameRate() : 25.0;
  const double wholeRate = std::round(rate);
  // Frames are counted at the true rate but grouped by the rounded one. At 29.97, an hour is
  // 107892 frames; in groups of 30 that is 3596 seconds and 12 frames, shown as 00:59:56:12. The
  // small addition keeps a product that rounding left just under a whole frame from losing that
  // frame.
  const auto frames = static_cast<long long>(std::floor(seconds * rate + 1e-6));
  const auto perSecond = static_cast<long long>(wholeRate);
  const long long total = frames / perSecond;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60,
                frames % perSecond);
  return text;
}

Dictionary CVNCGProjectDocument::JSONDictionary() const {
  const std::string name = displayName();
  Array published;
  {
    const ItemList items = publishedItemList();
    published.reserve(items.size());
    for (const auto& item : items) published.emplace_back(item->JSONDictionary());
  }
  // Emplaced one by one: a braced list would copy every value, the published items' whole tree with them.
  Dictionary json;
  json.emplace("display_name", name.empty() ? "Untitled" : name);
  json.emplace("unique_id", uniqueID());
  json.emplace("path", filePath());
  json.emplace("elapsed_time", elapsed());
  json.emplace("formatted_elapsed_time", formattedTime(elapsed()));
  json.emplace("duration", durationForDictionaryRep());
  // The text is made from the plain duration, not from the value prepared for dictionaries, so a
  // duration that is not finite appears as dashes.
  json.emplace("formatted_duration_time", formattedTime(duration()));
  json.emplace("remaining_time", remainingTimeForDictionaryRep());
  json.emplace("formatted_remaining_time", formattedTime(remainingTime()));
  json.emplace("is_published", isPublished());
  json.emplace("cc_enabled", isClosedCaptionEnabled());
  json.emplace("file_modification_date", dateText(fileModificationDate()));
  json.emplace("errors", stringList(errors()));
  json.emplace("warnings", stringList(warnings()));
  json.emplace("loop", loop());
  json.emplace("status", statusString());
  json.emplace("is_global", isGlobal());
  json.emplace("metadata", metadata());
  json.emplace("preview_image_date", dateText(previewImageCreationDate()));
  json.emplace("display_mode_name", displayModeName());
  json.emplace("published_items", std::move(published));
  return json;
}

// Gives each property the name it has in JSONDictionary, so a client can apply a change message to
// the project it fetched earlier. The formatted times and the published items have no entry here.
const std::map<std::string, std::string>& CVNCGProjectDocument::projectPropertyKeyToJSONKeyDictionary() {
  static const std::map<std::string, std::string> table{
      {"displayName", "display_name"},
      {"uniqueID", "unique_id"},
      {"filePath", "path"},
      {"elapsed", "elapsed_time"},
      {"duration", "duration"},
      {"remainingTime", "remaining_time"},
      {"published", "is_published"},
      {"isClosedCaptionEnabled", "cc_enabled"},
      {"fileModificationDate", "file_modification_date"},
      {"errors", "errors"},
      {"warnings", "warnings"},
      {"loop", "loop"},
      {"statusString", "status"},
      {"isGlobal", "is_global"},
      {"metadata", "metadata"},
      {"previewImageCreationDate", "preview_image_date"},
      {"displayMode", "display_mode_name"},
  };
  return table;
}

// Each key listed here needs an entry in projectPropertyKeyToJSONKeyDictionary, or its changes are
// dropped without a message. The elapsed time is left out and added by
// startObservingProjectForWSUpdates.
const std::vector<std::string>& CVNCGProjectDocument::projectsKeyToObserveForWSUpdates() {
  static const std::vector<std::string> keys{
      "filePath", "displayName", "duration",    "errors",    "warnings",
      "isClosedCaptionEnabled", "loop", "fileModificationDate", "statusString", "isGlobal",
      "published", "previewImageCreationDate", "displayMode"};
  return keys;
}

Dictionary CVNCGProjectDocument::projectGRVSettingsDictionary() const {
  Dictionary settings{{"projectName", Value(displayName())}, {"projectIsGlobal", Value(isGlobal())}};
  Array values;
  ItemList published = publishedItemsOrderedByItemIndex();
  // Walked backwards, so the playlist's settings run opposite to the item index order.
  for (auto it = published.rbegin(); it != published.rend(); ++it) {
    const auto& item = *it;
    Dictionary entry;
    if (const auto* text = dynamic_cast<const items::ProjectTextItem*>(item.get())) {
      entry = Dictionary{{"itemStringValue", Value("")},
                         {"itemDefaultValue", Value(text->defaultText())},
                         {"CGItemPropertyValueType", Value("CGItemPropertyValueTypeString")}};
    } else if (const auto* asset = dynamic_cast<const items::CVNCGAssetItem*>(item.get())) {
      // An item its project file gives no file has none by default (empty), so that a clip's file does
      // not stay on after the clip; a live input has no file to give.
      const auto url = asset->defaultFileURL();
      entry = Dictionary{{"CGItemPropertyValueType", Value("CGItemPropertyValueTypePath")}};
      // A file item without a default gets an empty path, while other assets without one get no
      // default key at all. A reader has to tell the two apart.
      if (url || asset->isFileAsset()) entry["itemDefaultValue"] = Value(url ? url->string() : std::string());
    } else {
      // Published items that are neither text nor asset get no entry.
      continue;
    }
    entry["itemDefaultHiddenValue"] = Value(item->defaultIsHidden());
    entry["itemName"] = Value(item->displayName());
    entry["itemType"] = Value(item->CGItemTypeKey());
    values.emplace_back(std::move(entry));
  }
  // With no such item the key is absent; there is no empty list.
  if (!values.empty()) settings["itemValues"] = Value(std::move(values));
  return settings;
}

// Of these values, applyCacheDictionary takes back just the loop and caption settings.
Dictionary CVNCGProjectDocument::cacheDictionaryRepresentation() const {
  return Dictionary{{"path", Value(filePath())},
                    {"status", Value(statusString())},
                    {"loop", Value(loop() ? 1 : 0)},
                    {"elapsed", Value(elapsed())},
                    {"ccEnabled", Value(isClosedCaptionEnabled())}};
}

void CVNCGProjectDocument::applyCacheDictionary(const Dictionary& cache) {
  const Value values(cache);
  // Restoring can only switch a setting on. A cached 0 or a missing key leaves the project as its
  // file made it.
  if (values["loop"].booleanOr(false)) setEndBehavior(1);
  if (values["ccEnabled"].booleanOr(false)) setIsClosedCaptionEnabled(true);
}

Dictionary CVNCGProjectDocument::dictionaryRepresentation() const {
  Dictionary rep{{"path", Value(filePath())},
                 {"elapsed", Value(elapsed())},
                 {"formattedElapsed", Value(formattedTime(elapsed()))},
                 {"duration", Value(durationForDictionaryRep())},
                 {"formattedDuration", Value(formattedTime(duration()))},
                 {"remaining", Value(remainingTimeForDictionaryRep())},
                 {"formattedRemaining", Value(formattedTime(remainingTime()))},
                 {"published", Value(isPublished())},
                 {"metadata", Value(metadata())}};
  // Without a display mode these fields are missing, the display name among them, so readers must
  // treat them as optional. The same goes for an empty status or ID below.
  if (auto mode = displayMode()) {
    rep["displayName"] = Value(displayName());
    rep["displayMode"] = Value(mode->name());
    rep["width"] = Value(mode->width());
    rep["height"] = Value(mode->height());
    rep["framesPerSeconds"] = Value(mode->frameRate());
  }
  if (const std::string status = statusString(); !status.empty()) rep["status"] = Value(status);
  if (const std::string id = uniqueID(); !id.empty()) rep["uniqueID"] = Value(id);
  return rep;
}

// --- REST ---

void CVNCGProjectDocument::playRESTCommand() {
  logREST("REST API REQUEST: PLAY PROJECT '" + displayName() + "'");
  onMainQueue([](CVNCGProjectDocument& self) {
    // The delegate is looked up when the work runs, not when the request arrives. If there is none
    // by then, the request has been logged but does nothing. The other commands work the same way.
    if (self.remoteControlDelegate_) self.remoteControlDelegate_->startProject(self);
  });
}

void CVNCGProjectDocument::pauseRESTCommand() {
  logREST("REST API REQUEST: PAUSE PROJECT '" + displayName() + "'");
  onMainQueue([](CVNCGProjectDocument& self) {
    if (self.remoteControlDelegate_) self.remoteControlDelegate_->pauseProject(self);
  });
}

void CVNCGProjectDocument::stopRESTCommand() {
  logREST("REST API REQUEST: STOP PROJECT '" + displayName() + "'");
  onMainQueue([](CVNCGProjectDocument& self) {
    if (self.remoteControlDelegate_) self.remoteControlDelegate_->manualStopProject(self);
  });
}

void CVNCGProjectDocument::closeRESTCommand() {
  logREST("REST API REQUEST: CLOSE PROJECT '" + displayName() + "'");
  onMainQueue([](CVNCGProjectDocument& self) {
    if (self.remoteControlDelegate_) self.remoteControlDelegate_->closeProject(self);
  });
}

// Returns false just for a position that is not a finite number. True means the request was
// accepted; it does not report how the scrub went.
bool CVNCGProjectDocument::scrubToPosition(double position) {
  // Checked first because std::clamp hands a NaN back unchanged, and it would then become the
  // current time.
  if (!std::isfinite(position)) return false;
  char text[32];
  std::snprintf(text, sizeof text, "%0.2f", position);
  logREST("REST API REQUEST: SCRUB PROJECT '" + displayName() + "' " + text);
  onMainQueue([position](CVNCGProjectDocument& self) {
    // Read before the pause, which would hide that the project was playing. A project that was
    // playing starts again after the scrub; one that was not is left paused.
    const auto before = static_cast<ProjectPlaybackStatus>(self.playbackStatus());
    if (self.remoteControlDelegate_) self.remoteControlDelegate_->pauseProject(self);
    // In a 30 second project, a request for 50 goes to 30 and one for -5 goes to 0. The inner
    // maximum keeps the upper bound from falling below the lower one, which std::clamp does not
    // allow.
    self.setCurrentTimeScrubInMovies(std::clamp(position, 0.0, std::max(0.0, self.duration())), true);
    if (before == ProjectPlaybackStatus::Playing && self.remoteControlDelegate_) {
      self.remoteControlDelegate_->startProject(self);
    }
  });
  return true;
}

// Blocks the calling thread for about 80 seconds: twenty rounds with two holds of two seconds
// each.
void CVNCGProjectDocument::stressTest() {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  // The condition is constantly false and nothing notifies, so only the timeout ends the wait. The
  // mutex is there because waiting on a condition variable needs one.
  const auto hold = [&] { platform::waitOnCurrentClock(lock, never, std::chrono::seconds(2), [] { return false; }); };
  for (int repetition = 0; repetition < 20; ++repetition) {
    scrubToPosition(10.0);
    pauseRESTCommand();
    hold();
    playRESTCommand();
    scrubToPosition(50.0);
    hold();
  }
}

// Returns no message when the values can be applied. All checks run and a later one overwrites an
// earlier message, so the client learns of one problem at a time. Keys that cannot be updated come
// last and win: a bad loop value together with an unknown key reports just the key.
std::optional<std::string> CVNCGProjectDocument::canApplyValuesFromRESTDictionary(const Dictionary& values) const {
  std::optional<std::string> message;
  std::vector<std::string> others;
  for (const auto& [key, value] : values) {
    if (key != "loop" && key != "metadata" && key != "cc_enabled") others.push_back(key);
  }
  const Value all(values);
  // A number passes as well as a boolean.
  if (all.contains("loop") && !all["loop"].isNumber() && !all["loop"].isBoolean()) {
    message = "Property loop has to be boolean";
  }
  if (all.contains("metadata")) {
    if (!all["metadata"].isDictionary()) {
      message = "Property metadata has to be dictionary";
    } else {
      // The limit applies to the metadata written out as JSON. Exactly 65536 bytes pass and one
      // more is refused; metadata that cannot be written as JSON gets the same message.
      auto text = foundation::CVNJSONUtilities::JSONDataWithContainer(all["metadata"]);
      if (!text || text->size() > kMaxRemoteMetadataBytes) message = "Property metadata is too large";
    }
  }
  if (all.contains("cc_enabled") && !all["cc_enabled"].isNumber() && !all["cc_enabled"].isBoolean()) {
    message = "Property cc_enabled has to be boolean";
  }
  if (!others.empty()) {
    std::string joined;
    for (const auto& key : others) joined += (joined.empty() ? "" : ", ") + key;
    // One key gives "Property 'a' can't be updated", two give "Properties 'a, b' can't be
    // updated".
    message = std::string("Propert") + (others.size() == 1 ? "y" : "ies") + " '" + joined + "' can't be updated";
  }
  return message;
}

void CVNCGProjectDocument::applyValuesFromRESTDictionary(const Dictionary& values) {
  const Value all(values);
  // A key that is missing or cannot be read as a boolean leaves its setting alone.
  if (auto loop = all["loop"].boolean()) {
    onMainQueue([on = *loop](CVNCGProjectDocument& self) { self.setEndBehavior(on ? 1 : 0); });
  }
  // Set at once on the calling thread, unlike the loop and caption settings, which go through
  // onMainQueue.
  if (const Dictionary* metadata = all["metadata"].dictionary()) setMetadata(*metadata);
  if (auto captions = all["cc_enabled"].boolean()) {
    onMainQueue([on = *captions](CVNCGProjectDocument& self) {
      // Captions are switched by telling the delegate which project has them: this one for on,
      // null for off. The project's own flag is not touched here.
      if (self.remoteControlDelegate_) self.remoteControlDelegate_->setClosedCaptionProject(on ? &self : nullptr);
    });
  }
}

// --- WebSocket ---

std::string CVNCGProjectDocument::webSocketPath() const { return "projects/" + uniqueID(); }

void CVNCGProjectDocument::sendWebSocketMessage(const Dictionary& message, const std::string& path) const {
  if (auto* delegate = webSocketDelegate()) {
    // Made once: the clock sends a message at every frame.
    static const std::vector<std::string> protocols{kCGProjectMainUpdatesProtocol};
    delegate->sendWebSocketMessageWithJSONDictionary(message, path, protocols);
  }
}

void CVNCGProjectDocument::sendPublishedItemMessage(const ItemRef& item, bool added) {
  // Asked before the message is built, to save the work when there is no one to send it.
  if (!webSocketDelegate()) return;
  sendWebSocketMessage(added ? webSocketInfoDictionaryForAddedPublishedItem(*item)
                             : webSocketInfoDictionaryForRemovedPublishedItem(*item),
                       webSocketPath());
}

void CVNCGProjectDocument::sendPublishedItemChange(const items::CVNCGItem& item, const std::string& key,
                                                   const Value& now) {
  if (!webSocketDelegate() || !item.isPublished()) return;
  const auto keys = item.publishedKeys();
  // Just the keys the item itself publishes are sent; its other properties change without a
  // message.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) return;
  std::lock_guard guard(publishedLock_);
  // Item changes go to a path below the project's, ending in the item's ID, whereas insertions and
  // removals go to the project's own path.
  sendWebSocketMessage(webSocketInfoDictionaryForChange(Dictionary{{key, now}}, item),
                       webSocketPath() + "/" + item.uniqueID());
}

void CVNCGProjectDocument::startObservingProjectForWSUpdates() {
  // Observing a second time would send each change twice.
  if (isSelfObservingForWSUpdates()) return;
  auto keys = projectsKeyToObserveForWSUpdates();
  // The list was copied into a local, so this addition does not alter the shared static one.
  keys.push_back("elapsed");  // the clock's own message
  for (const std::string& key : keys) {
    // The callback uses the document directly. The observations are kept in wsObservations_, which
    // stopObservingProjectForWSUpdates empties.
    wsObservations_.push_back(observeKey(key, [this, key](const Value&, const Value& now) {
      handleProjectWSUpdateContextChangesForKey(key, now);
    }));
  }
}

void CVNCGProjectDocument::stopObservingProjectForWSUpdates() { wsObservations_.clear(); }

void CVNCGProjectDocument::handleProjectWSUpdateContextChangesForKey(const std::string& key, const Value& newValue) {
  if (!webSocketDelegate()) return;
  const auto& table = projectPropertyKeyToJSONKeyDictionary();
  auto found = table.find(key);
  if (found == table.end()) return;
  Value value = newValue;
  // Dates go out as the same text that JSONDictionary gives for them.
  if (value.isDate()) value = dateText(value.date());
  // The announced value is replaced by the mode's name, as clients know the mode under
  // display_mode_name.
  if (key == "displayMode") value = Value(displayModeName());
  sendWebSocketMessage(webSocketInfoDictionaryForProjectChanges(Dictionary{{found->second, value}}), webSocketPath());
}

Dictionary CVNCGProjectDocument::webSocketInfoDictionaryForProjectChanges(Dictionary changes) const {
  // Emplaced: the clock sends one at every frame, and a braced list copies each value.
  Dictionary message;
  message.emplace("kind", "replacement");
  message.emplace("type", "project property");
  message.emplace("projectUniqueID", uniqueID());
  message.emplace("changes", std::move(changes));
  return message;
}

// Carries IDs only, none of the item's values.
Dictionary CVNCGProjectDocument::webSocketInfoDictionaryForAddedPublishedItem(const items::CVNCGItem& item) const {
  return Dictionary{{"kind", Value("insertion")},
                    {"type", Value("item")},
                    {"itemUniqueID", Value(item.uniqueID())},
                    {"projectUniqueID", Value(uniqueID())}};
}

Dictionary CVNCGProjectDocument::webSocketInfoDictionaryForRemovedPublishedItem(const items::CVNCGItem& item) const {
  return Dictionary{{"kind", Value("removal")},
                    {"type", Value("item")},
                    {"itemUniqueID", Value(item.uniqueID())},
                    {"projectUniqueID", Value(uniqueID())}};
}

// The changes keep the item's own property keys; the translation table is for project properties.
Dictionary CVNCGProjectDocument::webSocketInfoDictionaryForChange(Dictionary changes,
                                                                  const items::CVNCGItem& item) const {
  return Dictionary{{"kind", Value("replacement")},
                    {"type", Value("item property")},
                    {"itemUniqueID", Value(item.uniqueID())},
                    {"projectUniqueID", Value(uniqueID())},
                    {"changes", Value(std::move(changes))}};
}

// Names the project in a list of IDs and carries no changes, so a client cannot update its copy
// from the message alone.
Dictionary CVNCGProjectDocument::webSocketInfoDictionaryForProjectReversion() const {
  return Dictionary{{"kind", Value("replacement")},
                    {"type", Value("project")},
                    {"uniqueIDs", Value(Array{Value(uniqueID())})}};
}

// Metadata has its own message type because it is not among the observed keys, so the change
// handler does not report it.
Dictionary CVNCGProjectDocument::webSocketInfoDictionaryForMetadataUpdate(Dictionary metadata) const {
  return Dictionary{{"kind", Value("replacement")},
                    {"type", Value("project metadata")},
                    {"projectUniqueID", Value(uniqueID())},
                    {"changes", Value(std::move(metadata))}};
}

}  // namespace graphics::projects
