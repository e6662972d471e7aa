// The controller's per-clip graphics settings: the clip's graphic attribute
// list resolved against what the opened projects publish and the defaults,
// then applied to the projects.

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "engine/items/ItemDictionary.h"
#include "foundation/log/CVNLogController.h"
#include "platform/dispatch/Clock.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/items/media/CVNCGAttribute.h"
#include "graphics/projects/render/CVNCGGraphicAttributes.h"
#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"

namespace graphics::projects::render {

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// How long a clip's first field waits for its new texts' words, drawn in a few milliseconds: a frame
// at 25 Hz, and the output keeps three or more ready ahead, so it does not feel it.
constexpr auto kClipTextLayoutWait = std::chrono::milliseconds(40);

// Turns a clip's attribute list into texts, files, hidden flags and runs on the open projects. The
// list is stored as current, resolved into one entry per non-global project, and then applied. A
// clip known ahead goes through three steps: its items are prepared, its start applies the runs
// and keeps the values, and showing it puts those values on. clipItems_ records which items hold
// something for which clip, until the clip is let go. attributesMutex_ guards this state and is
// released before items are called.
const Array& asList(const Value& value) {
  static const Array empty;
  return value.array() ? *value.array() : empty;
}

}  // namespace

Value CVNCGProjectsPlaybackController::becomeCurrentAttributes(const engine::items::ItemDictionary& itemDictionary) {
  const Value* attributes = engine::items::plistValueForKey(itemDictionary, kGraphicAttributesClipKey);
  // A clip without the key gives an empty value, which resolves to the defaults and the project
  // files' own values, so the previous clip's settings do not linger.
  const Value current = attributes ? *attributes : Value();
  {
    std::lock_guard guard(attributesMutex_);
    currentItemGraphicAttributes_ = current;
  }
  // Resolved after the lock is dropped, because looking up default runs takes attributesMutex_
  // again.
  return Value(resolvedGraphicsAttributesFromGraphicAttibutes(current));
}

void CVNCGProjectsPlaybackController::applySettingsForPlayerItem(const engine::items::ItemDictionary& itemDictionary,
                                                                 double playbackDuration) {
  // Values and runs go on in one pass here, with no later showing step.
  applyResolvedSettings(becomeCurrentAttributes(itemDictionary), playbackDuration, SettingsPart::All);
}

void CVNCGProjectsPlaybackController::prepareSettingsForClip(const std::string& clipID,
                                                             const engine::items::ItemDictionary& itemDictionary) {
  // Read without becoming current: currentItemGraphicAttributes_ stays that of the clip now
  // playing while this one is prepared.
  const Value* attributes = engine::items::plistValueForKey(itemDictionary, kGraphicAttributesClipKey);
  std::vector<std::weak_ptr<items::CVNCGItem>> prepared;
  // Resolved as they will be applied: a value the clip leaves unset is the project file's own.
  for (const Value& entry : resolvedGraphicsAttributesFromGraphicAttibutes(attributes ? *attributes : Value())) {
    const ProjectRef project = projectWithName(entry["projectName"].stringOr(""));
    if (!project) continue;
    for (const Value& values : asList(entry["itemValues"])) {
      const ItemRef item = project->itemWithDisplayName(values["itemName"].stringOr(""));
      if (!item || !item->isPublished()) continue;
      if (auto* text = dynamic_cast<items::ProjectTextItem*>(item.get())) {
        const std::string* value = values["itemStringValue"].string();
        // An empty text is still prepared; only an entry without a string is skipped.
        if (!value) continue;
        text->prepareTextForClip(clipID, *value);
      } else if (auto* asset = dynamic_cast<items::CVNCGAssetItem*>(item.get())) {
        const std::string* path = values["itemPathValue"].string();
        // An empty path has no file to make ready; when applied it simply clears the item's file.
        if (!path || path->empty()) continue;
        asset->prepareFileForClip(clipID, *path);
      } else {
        continue;
      }
      // Held weakly, so this record does not keep the items of a closed project alive.
      prepared.emplace_back(item);
    }
  }
  const std::string* entry = engine::items::stringForKey(itemDictionary, "playlistItemUniqueID");
  const std::string playlistEntry = entry ? *entry : std::string();
  std::vector<std::weak_ptr<items::CVNCGItem>> before;
  ClipHoldings handedOver;
  {
    std::lock_guard guard(attributesMutex_);
    PreparedClip& clip = clipItems_[clipID];
    // The earlier item list is swapped out for comparison below. Preparing the same clip again
    // replaces its record instead of adding to it.
    before = std::exchange(clip.items, prepared);
    clip.playlistEntry = playlistEntry;
    if (!playlistEntry.empty()) {
      // The same playlist entry can return under a new clip ID. If entry E was prepared as clip A
      // and left, preparing it as clip B takes A's holdings over for release.
      handedOver = takeLeftClips([&](const std::string& left, const PreparedClip& held) {
        return left != clipID && held.playlistEntry == playlistEntry;
      });
    }
  }
  // An edit that no longer sets an item lets go of what it held there.
  for (const auto& weak : before) {
    const auto item = weak.lock();
    // Compared by the items themselves, since weak pointers have no equality. An expired one locks
    // to null and is ruled out by the test for item below.
    const bool kept = std::any_of(prepared.begin(), prepared.end(), [&](const auto& now) { return now.lock() == item; });
    if (item && !kept) releaseClipFromItem(*item, clipID);
  }
  // Let go only now that the clip asked for again holds the same files: nothing it shares is stopped.
  letGo(handedOver);
}

bool CVNCGProjectsPlaybackController::areSettingsReadyForClip(const std::string& clipID) const {
  std::vector<std::weak_ptr<items::CVNCGItem>> prepared;
  {
    std::lock_guard guard(attributesMutex_);
    const auto found = clipItems_.find(clipID);
    // A clip with no record has nothing to wait for and so counts as ready.
    if (found == clipItems_.end()) return true;
    prepared = found->second.items;
  }
  // An item gone since has nothing left to wait for.
  return std::all_of(prepared.begin(), prepared.end(), [&](const auto& weak) {
    const auto item = weak.lock();
    // A dynamic_cast of a null pointer gives null, so an expired item falls through both casts to
    // true.
    if (auto* text = dynamic_cast<items::ProjectTextItem*>(item.get())) return text->isTextReadyForClip(clipID);
    if (auto* asset = dynamic_cast<items::CVNCGAssetItem*>(item.get())) return asset->isFileReadyForClip(clipID);
    return true;
  });
}

void CVNCGProjectsPlaybackController::clipLeft(const std::string& clipID) {
  ClipHoldings left;
  {
    std::lock_guard guard(attributesMutex_);
    const auto found = clipItems_.find(clipID);
    if (found == clipItems_.end()) return;
    // Kept for its entry asked for again; a clip of no entry has nothing to hand over.
    if (!found->second.playlistEntry.empty()) {
      // The count begins at 0 on the first leaving; being told again does not restart it.
      if (!found->second.startsSinceLeft) found->second.startsSinceLeft = 0;
      return;
    }
    left.emplace_back(clipID, std::move(found->second.items));
    clipItems_.erase(found);
  }
  letGo(left);
}

// The caller must hold attributesMutex_, and passes the result to letGo after releasing it. Only
// clips marked as left reach isDone, so the callback may dereference startsSinceLeft, and it may
// also change the record.
CVNCGProjectsPlaybackController::ClipHoldings CVNCGProjectsPlaybackController::takeLeftClips(
    const std::function<bool(const std::string&, PreparedClip&)>& isDone) {
  ClipHoldings taken;
  for (auto it = clipItems_.begin(); it != clipItems_.end();) {
    if (!it->second.startsSinceLeft || !isDone(it->first, it->second)) {
      ++it;
      continue;
    }
    taken.emplace_back(it->first, std::move(it->second.items));
    // erase returns the next element, so the iterator is advanced here and not in the loop header.
    it = clipItems_.erase(it);
  }
  return taken;
}

void CVNCGProjectsPlaybackController::letGo(const ClipHoldings& clips) {
  for (const auto& [clipID, held] : clips) {
    for (const auto& weak : held) {
      // An item already destroyed has nothing to release and is skipped.
      if (const auto item = weak.lock()) releaseClipFromItem(*item, clipID);
    }
  }
}

void CVNCGProjectsPlaybackController::releaseClipFromItem(items::CVNCGItem& item, const std::string& clipID) {
  if (auto* text = dynamic_cast<items::ProjectTextItem*>(&item)) text->releaseTextForClip(clipID);
  if (auto* asset = dynamic_cast<items::CVNCGAssetItem*>(&item)) asset->releaseFileForClip(clipID);
}

void CVNCGProjectsPlaybackController::startSettingsForPlayerItem(const std::string& clipID,
                                                                 const engine::items::ItemDictionary& itemDictionary,
                                                                 double playbackDuration) {
  const Value resolved = becomeCurrentAttributes(itemDictionary);
  ClipHoldings settled;
  {
    std::lock_guard guard(attributesMutex_);
    if (!clipID.empty()) {
      // One started clip is remembered at a time. If another starts before this one is shown,
      // these values are replaced and showing the earlier clip does nothing.
      startedClipID_ = clipID;
      startedClipValues_ = resolved;
    }
    settled = takeLeftClips([](const std::string&, PreparedClip& left) {
      // Each start ages every left clip by one. With a limit of 3, a clip marked 0 would read 1,
      // 2, then 3, and be taken at the third start.
      return ++*left.startsSinceLeft >= kStartsBeforeLeftClipGoes;
    });
  }
  // Without a clip ID showSettingsForClip would return early, so the values have to go on now
  // along with the runs.
  applyResolvedSettings(resolved, playbackDuration, clipID.empty() ? SettingsPart::All : SettingsPart::Runs);
  letGo(settled);
}

void CVNCGProjectsPlaybackController::showSettingsForClip(const std::string& clipID) {
  Value values;
  {
    std::lock_guard guard(attributesMutex_);
    // Only the clip started last is accepted, and clearing the ID makes a second call for it do
    // nothing.
    if (clipID.empty() || clipID != startedClipID_) return;
    startedClipID_.clear();
    values = std::move(startedClipValues_);
  }
  // The runs were applied at the start; repeating them here could restart a project stopped since.
  applyResolvedSettings(values, -1, SettingsPart::Values, clipID);
}

void CVNCGProjectsPlaybackController::setDefaultGraphicAttributes(Value attributes) {
  {
    std::lock_guard guard(attributesMutex_);
    defaultAttributes_ = std::move(attributes);
  }
  // The clip's stored list is resolved again, so new defaults fill only what the clip itself
  // leaves open. The lock is dropped first because resolving reads the defaults under it.
  applyResolvedSettings(Value(resolvedGraphicsAttributesFromGraphicAttibutes(currentItemGraphicAttributes())), -1);
}

Value CVNCGProjectsPlaybackController::defaultGraphicAttributes() const {
  std::lock_guard guard(attributesMutex_);
  return defaultAttributes_;
}

Value CVNCGProjectsPlaybackController::currentItemGraphicAttributes() const {
  std::lock_guard guard(attributesMutex_);
  return currentItemGraphicAttributes_;
}

Value CVNCGProjectsPlaybackController::defaultRunValueForProjectName(std::string_view name) const {
  return CVNCGGraphicAttributes::projectGraphicAttributeValueFromArray(asList(defaultGraphicAttributes()), name,
                                                                       "shouldRun");
}

Array CVNCGProjectsPlaybackController::availableGRVSettingsIncludingGlobalProjects(bool includingGlobal) const {
  Array settings;
  for (const auto& project : projects()) {
    if (includingGlobal || !project->isGlobal()) settings.emplace_back(project->projectGRVSettingsDictionary());
  }
  return settings;
}

// Built from the open projects, not from the clip's list: a project the clip does not mention
// still gets an entry, and one that is not open is dropped. The clip's value comes first, then the
// default run or the item's own value from its project.
Array CVNCGProjectsPlaybackController::resolvedGraphicsAttributesFromGraphicAttibutes(const Value& attributes) const {
  using A = CVNCGGraphicAttributes;
  const Array& list = asList(attributes);
  Array resolved;
  for (const Value& settings : availableGRVSettingsIncludingGlobalProjects(false)) {
    const std::string name = settings["projectName"].stringOr("");
    Dictionary project{{"projectName", Value(name)}};
    Value run = A::projectGraphicAttributeValueFromArray(list, name, "shouldRun");
    // A negative run counts as unset: a clip's -1 with a default of 1 resolves to 1. With no
    // default either, the key is left out and the project is neither started nor stopped.
    if (run.isNone() || run.realOr(0) < 0) run = defaultRunValueForProjectName(name);
    if (!run.isNone()) project["shouldRun"] = run;
    Array items;
    for (const Value& entry : asList(settings["itemValues"])) {
      const std::string itemName = entry["itemName"].stringOr("");
      // The published type decides the key, so an item carries either a path or a string, never
      // both.
      const bool isPath = entry["CGItemPropertyValueType"] == Value("CGItemPropertyValueTypePath");
      const char* key = isPath ? "itemPathValue" : "itemStringValue";
      Value value = A::itemGraphicAttributeValueFromArray(list, name, itemName, key);
      if (value.isNone()) value = entry["itemDefaultValue"];
      Dictionary item{{"itemName", Value(itemName)}};
      // With no value anywhere the key is left out, and applying then leaves the item's content as
      // it is.
      if (!value.isNone()) item[key] = value;
      // A clip hides or shows an item for its own time; without a word of it the item is as its file has it.
      Value hidden = A::itemGraphicAttributeValueFromArray(list, name, itemName, "itemHiddenValue");
      // A value of another type, such as a string, is treated as unset and gives way to the item's
      // own default.
      if (!hidden.isNumber() && !hidden.isBoolean()) hidden = entry["itemDefaultHiddenValue"];
      if (hidden.isNumber() || hidden.isBoolean()) item["itemHiddenValue"] = hidden;
      items.emplace_back(std::move(item));
    }
    project["itemValues"] = Value(std::move(items));
    resolved.emplace_back(std::move(project));
  }
  return resolved;
}

// Bad entries are skipped one by one and the rest still applied. The playback duration is accepted
// but not used.
void CVNCGProjectsPlaybackController::applyResolvedSettings(const Value& settings, double, SettingsPart part,
                                                            const std::string& clipID) {
  const bool values = part != SettingsPart::Runs, runs = part != SettingsPart::Values;
  // Laid out side by side, then waited for together.
  std::vector<ItemRef> texts;
  // Each problem overwrites the one before, so a pass logs at most one warning, the last found.
  std::optional<std::string> warning;
  if (!settings.isArray()) warning = "itemCGProjects must be an Array";
  for (const Value& entry : asList(settings)) {
    if (!entry.isDictionary()) {
      warning = "items in itemCGProjects must be a Dictionary";
      continue;
    }
    const std::string* name = entry["projectName"].string();
    if (!name) {
      warning = "missing project name";
      continue;
    }
    const ProjectRef project = projectWithName(*name);
    if (!project) {
      warning = "project '" + *name + "' not found";
      continue;
    }
    if (values && entry.contains("itemValues")) {
      if (!entry["itemValues"].isArray()) warning = "itemValues must be an Array";
      for (const Value& values : asList(entry["itemValues"])) {
        if (!values.isDictionary()) {
          warning = "items in itemValues must be Dictionary";
          continue;
        }
        // An entry without a name is passed over silently, while a name of the wrong type gives a
        // warning.
        if (!values.contains("itemName")) continue;
        const std::string* itemName = values["itemName"].string();
        if (!itemName) {
          warning = "itemName must be String";
          continue;
        }
        const ItemRef item = project->itemWithDisplayName(*itemName);
        if (!item) {
          warning = "item '" + *itemName + "' not found";
          continue;
        }
        if (!item->isPublished()) {
          warning = "item '" + *itemName + "', not published";
          continue;
        }
        if (auto* text = dynamic_cast<items::ProjectTextItem*>(item.get())) {
          if (const std::string* value = values["itemStringValue"].string()) {
            text->setTextForClip(clipID, *value);
            // The shared reference keeps the item alive until the wait at the end of the pass.
            texts.push_back(item);
          }
        } else if (auto* asset = dynamic_cast<items::CVNCGAssetItem*>(item.get())) {
          // An empty path: the item shows no file, as its project file gives it none.
          if (const std::string* path = values["itemPathValue"].string())
            asset->setFileURLForClip(clipID,
                                     path->empty() ? std::nullopt : std::optional<std::filesystem::path>(*path));
        }
        // Checked for every published item, whatever its class, so items that take neither text
        // nor file can be hidden too.
        if (values["itemHiddenValue"].isNumber() || values["itemHiddenValue"].isBoolean()) {
          item->setIsHidden(values["itemHiddenValue"].booleanOr(false));
        }
      }
    }
    // Comes after the item values of the same project, so in a full pass its texts and files are
    // set before it starts. Exactly 1 starts and 0 stops; other numbers change nothing.
    if (entry.contains("shouldRun")) {
      const Value& run = entry["shouldRun"];
      if (!run.isNumber() && !run.isBoolean()) {
        warning = "shouldRun must be a Boolean";
      } else if (runs && run.integerOr(-1) == 1) {
        startProject(*project);
      } else if (runs && run.integerOr(-1) == 0) {
        stopProject(*project);
      }
    }
  }
  // One deadline is shared by all texts, so five of them wait 40 ms together and not 200 ms. A
  // runs-only pass has collected none and does not wait.
  const auto deadline = platform::Clock::current().now() + kClipTextLayoutWait;
  // The cast to a reference would throw on another type, but texts holds only items that passed
  // the same cast above.
  for (const ItemRef& text : texts) dynamic_cast<items::ProjectTextItem&>(*text).showTextForClipBy(deadline);
  // Told once a clip, with its values: the runs come first and see the same settings.
  if (warning && values) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(0, false,
                                                                             "GRV Attributes warning: " + *warning);
  }
}

// Sets the items directly, with no clip ID and no preparing. Attributes that are null, have no
// item or hold no string are skipped.
void CVNCGProjectsPlaybackController::applyAttributesValue(
    const std::vector<std::shared_ptr<items::CVNCGAttribute>>& attributes) {
  using Attribute = items::CVNCGAttribute;
  for (const auto& attribute : attributes) {
    items::CVNCGItem* item = attribute ? attribute->item() : nullptr;
    const Value value = item ? attribute->attributeValue() : Value();
    const std::string* text = value.string();
    if (!text) continue;
    // The attribute's type and the item's class must agree; on a mismatch nothing is set.
    if (attribute->attributeType() == Attribute::kTextItem) {
      if (auto* textItem = dynamic_cast<items::ProjectTextItem*>(item)) textItem->setText(*text);
    } else if (attribute->attributeType() == Attribute::kAssetItem) {
      if (auto* asset = dynamic_cast<items::CVNCGAssetItem*>(item)) asset->setFileURL(std::filesystem::path(*text));
    }
  }
}

}  // namespace graphics::projects::render
