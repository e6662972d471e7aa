// CVNCGItem: its keys (values, dependencies, the guard against re-entrant
// sets), the properties expressions may use, the keys and names of undo, and
// its expressions.
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "foundation/geometry/GeometryStrings.h"
#include "foundation/log/CVNLogController.h"
#include "graphics/items/animation/CVNExpression.h"
#include "graphics/items/base/CVNCGItem.h"
#include "platform/Diagnostics.h"

namespace graphics::items {

namespace {

// The sets by key in progress on this thread, innermost last. Nested sets
// end in the reverse order they began, and each key outlives its own set.
struct KeyBeingSet {
  // Compared only by address, so that a set of the same key on another item is not taken for a
  // loop.
  const CVNCGItem* item;
  std::string_view key;
};
// Each thread has its own stack, so it needs no lock, and a set running on another thread does not
// count as re-entrant here.
thread_local std::vector<KeyBeingSet> keysBeingSet;

using platform::KeyDescription;
using platform::KeyTable;
using platform::property;
using platform::readOnlyProperty;

// The keys that decide when the item appears and how long it stays. A dot leads into a preset:
// "inAnimation.duration" is the key "duration" of the object behind "inAnimation". The "timing"
// summary key depends on this list, and transitionKeys() starts with it, so a key added here
// reaches the "timing" and "transitions" observers and the undo keys together.
const std::vector<std::string>& timingKeys() {
  static const std::vector<std::string> keys{"beginTime",    "stayForever",          "stayForeverDelay",
                                             "holdDuration", "inAnimation.duration", "outAnimation.duration"};
  return keys;
}

// Six timing keys followed by six for the look of the two presets, twelve in all. They are built
// on the first call and shared after that, so callers may keep the reference.
const std::vector<std::string>& transitionKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all = timingKeys();
    for (const char* key : {"inAnimation.type", "inAnimation.option", "inAnimation.timingFunction", "outAnimation.type",
                            "outAnimation.option", "outAnimation.timingFunction"}) {
      all.emplace_back(key);
    }
    return all;
  }();
  return keys;
}

// Takes the description by value, changes the copy and returns it, so it can wrap property() or
// readOnlyProperty() inside a call to add(). The list given replaces any dependencies the
// description already had; it is not added to them.
KeyDescription dependingOn(KeyDescription key, std::vector<std::string> affecting, bool notifiesAutomatically = true) {
  key.affectingKeyPaths = std::move(affecting);
  key.notifiesAutomatically = notifiesAutomatically;
  return key;
}

// A key observed only for the keys it depends on.
KeyDescription summaryKey(std::string name, std::vector<std::string> affecting) {
  // No getter, setter or object is filled in, so the key carries no value of its own and only its
  // dependencies matter.
  KeyDescription key;
  key.name = std::move(name);
  key.affectingKeyPaths = std::move(affecting);
  return key;
}

// Describes a key that leads to another object instead of holding a value. The filled-in object
// function is what setValueForUndefinedKey() looks for before it follows a dotted key.
KeyDescription presetKey(std::string name, std::shared_ptr<CVNBasicAnimation> (CVNCGItem::*preset)() const) {
  KeyDescription key;
  key.name = std::move(name);
  // The cast relies on this table being used only with items. The pointer handed back is borrowed:
  // the shared_ptr from the getter is gone when the function returns, so the caller must not keep
  // or delete it.
  key.object = [preset](const platform::ObservableObject& object) -> platform::ObservableObject* {
    return (static_cast<const CVNCGItem&>(object).*preset)().get();
  };
  return key;
}

// Builds the description of each key once for all items. No function in it captures an item; each
// gets the object as an argument, which is why a single table can serve them all.
KeyTable makeItemKeyTable() {
  KeyTable keys;
  // The frame and its parts: x, y, width and height change only with the
  // frame, which announces them; the edges follow them.
  KeyDescription frame;
  // By key the frame travels as text, written by stringFromRect() and read by rectFromString(), so
  // the two must agree on the format.
  frame.name = "frame";
  frame.type = platform::Value::Type::String;
  frame.getter = [](const platform::ObservableObject& object) {
    return platform::Value(foundation::stringFromRect(static_cast<const CVNCGItem&>(object).frame()));
  };
  // A value that is not a string leaves the frame as it was.
  frame.setter = [](platform::ObservableObject& object, const platform::Value& value) {
    if (const std::string* text = value.string())
      static_cast<CVNCGItem&>(object).setFrame(foundation::rectFromString(*text));
  };
  keys.add(dependingOn(std::move(frame), {"x", "y", "width", "height"}));
  // The false turns off the key's own announcement, as the frame already makes it; with both, one
  // change could be announced twice.
  keys.add(dependingOn(readOnlyProperty("x", &CVNCGItem::x), {"frame"}, false));
  keys.add(dependingOn(readOnlyProperty("y", &CVNCGItem::y), {"frame"}, false));
  keys.add(dependingOn(property("width", &CVNCGItem::width, &CVNCGItem::setWidth), {"frame"}, false));
  keys.add(dependingOn(property("height", &CVNCGItem::height, &CVNCGItem::setHeight), {"frame"}, false));
  keys.add(dependingOn(property("minX", &CVNCGItem::minX, &CVNCGItem::setMinX), {"x"}));
  // The right edge moves when either the position or the width does, so it names both, while the
  // left edge needs only x.
  keys.add(dependingOn(property("maxX", &CVNCGItem::maxX, &CVNCGItem::setMaxX), {"x", "width"}));
  keys.add(dependingOn(property("minY", &CVNCGItem::minY, &CVNCGItem::setMinY), {"y"}));
  keys.add(dependingOn(property("maxY", &CVNCGItem::maxY, &CVNCGItem::setMaxY), {"y", "height"}));
  keys.add(property("midX", &CVNCGItem::midX, &CVNCGItem::setMidX));
  keys.add(property("midY", &CVNCGItem::midY, &CVNCGItem::setMidY));

  // Only the setter made by property() is replaced below; its getter stays.
  KeyDescription displayName = property("displayName", &CVNCGItem::displayName, &CVNCGItem::setDisplayName);
  // Nil names the item with the empty string.
  displayName.setter = [](platform::ObservableObject& object, const platform::Value& value) {
    static_cast<CVNCGItem&>(object).setDisplayName(value.stringOr(""));
  };
  keys.add(std::move(displayName));
  keys.add(property("uniqueID", &CVNCGItem::uniqueID, &CVNCGItem::setUniqueID));
  keys.add(property("isUserItem", &CVNCGItem::isUserItem, &CVNCGItem::setIsUserItem));
  keys.add(property("isSelectable", &CVNCGItem::isSelectable, &CVNCGItem::setIsSelectable));
  keys.add(property("shouldRender", &CVNCGItem::shouldRender, &CVNCGItem::setShouldRender));
  keys.add(property("isHidden", &CVNCGItem::isHidden, &CVNCGItem::setIsHidden));
  keys.add(property("isLocked", &CVNCGItem::isLocked, &CVNCGItem::setIsLocked));
  keys.add(property("keepAspectRatio", &CVNCGItem::keepAspectRatio, &CVNCGItem::setKeepAspectRatio));
  keys.add(property("ignoreUndoChanges", &CVNCGItem::ignoreUndoChanges, &CVNCGItem::setIgnoreUndoChanges));
  keys.add(property("isPublished", &CVNCGItem::isPublished, &CVNCGItem::setIsPublished));
  keys.add(
      property("flipTextureHorizontally", &CVNCGItem::flipTextureHorizontally, &CVNCGItem::setFlipTextureHorizontally));
  keys.add(property("flipTextureVertically", &CVNCGItem::flipTextureVertically, &CVNCGItem::setFlipTextureVertically));
  keys.add(property("baselineOffset", &CVNCGItem::baselineOffset, &CVNCGItem::setBaselineOffset));
  keys.add(property("alignUsingBaseline", &CVNCGItem::alignUsingBaseline, &CVNCGItem::setAlignUsingBaseline));

  keys.add(property("opacity", &CVNCGItem::opacity, &CVNCGItem::setOpacity));
  keys.add(property("rotationX", &CVNCGItem::rotationX, &CVNCGItem::setRotationX));
  keys.add(property("rotationY", &CVNCGItem::rotationY, &CVNCGItem::setRotationY));
  keys.add(property("rotationZ", &CVNCGItem::rotationZ, &CVNCGItem::setRotationZ));
  keys.add(property("translationX", &CVNCGItem::translationX, &CVNCGItem::setTranslationX));
  keys.add(property("translationY", &CVNCGItem::translationY, &CVNCGItem::setTranslationY));
  keys.add(property("translationZ", &CVNCGItem::translationZ, &CVNCGItem::setTranslationZ));
  keys.add(property("scalingX", &CVNCGItem::scalingX, &CVNCGItem::setScalingX));
  keys.add(property("scalingY", &CVNCGItem::scalingY, &CVNCGItem::setScalingY));
  keys.add(property("scalingZ", &CVNCGItem::scalingZ, &CVNCGItem::setScalingZ));

  keys.add(property("beginTime", &CVNCGItem::beginTime, &CVNCGItem::setBeginTime));
  keys.add(property("holdDuration", &CVNCGItem::holdDuration, &CVNCGItem::setHoldDuration));
  keys.add(property("projectStoppingHoldDuration", &CVNCGItem::projectStoppingHoldDuration,
                    &CVNCGItem::setProjectStoppingHoldDuration));
  keys.add(property("stayForever", &CVNCGItem::stayForever, &CVNCGItem::setStayForever));
  keys.add(property("stayForeverDelay", &CVNCGItem::stayForeverDelay, &CVNCGItem::setStayForeverDelay));
  // These two keys make dotted keys such as "outAnimation.type" reachable through the item.
  keys.add(presetKey("inAnimation", &CVNCGItem::inAnimation));
  keys.add(presetKey("outAnimation", &CVNCGItem::outAnimation));
  // Someone who cares about timing as a whole can observe this one key instead of the six behind
  // it; "transitions" does the same for twelve.
  keys.add(summaryKey("timing", timingKeys()));
  keys.add(summaryKey("transitions", transitionKeys()));
  return keys;
}

}  // namespace

// Built on the first call, which the language makes thread-safe for a local static, and shared by
// the items from then on.
const KeyTable& CVNCGItem::keyTable() const {
  static const KeyTable table = makeItemKeyTable();
  return table;
}

// Runs the set given unless the key is locked or this thread is already setting it on this item; a
// refused set is logged and dropped, with no error for the caller. Say A's width drives B's and
// B's drives A's: setting A pushes (A, width), the expression then pushes (B, width), and the set
// coming back to A finds its entry and stops there. Other keys of A can still be set meanwhile.
template <typename Set>
void CVNCGItem::setUnlessLockedOrBeingSet(std::string_view key, Set&& set) {
  // A change that comes back to a key while it is being set (an expression
  // loop) would never end.
  const bool beingSet = std::any_of(keysBeingSet.begin(), keysBeingSet.end(), [&](const KeyBeingSet& entry) {
    return entry.item == this && entry.key == key;
  });
  if (beingSet || isLockedKey(key)) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(2, false, "GRV: CGItem: Locked key: %s",
                                                                             std::string(key).c_str());
    return;
  }
  // Pushed before the set runs, so that whatever the set triggers can see it. The entry holds only
  // a view of the key, whose text must therefore live until the set returns.
  keysBeingSet.push_back({this, key});
  struct Done {
    // A destructor does the pop so that the entry also goes when the set throws; left behind, it
    // would block this key on this thread from then on.
    ~Done() { keysBeingSet.pop_back(); }
  } done;
  std::forward<Set>(set)();
}

// The base class is named explicitly because a plain setValue() would come back to this override,
// find the key being set and be dropped.
void CVNCGItem::setValue(const platform::Value& value, const platform::KeyDescription& key) {
  setUnlessLockedOrBeingSet(key.name, [&] { platform::ObservableObject::setValue(value, key); });
}

// Handles keys the table does not hold. For "inAnimation.duration" the part before the first dot,
// "inAnimation", is in the table and has an object, so the set goes on along the path. A key
// without a dot, or whose first part is unknown or a plain value, as in "width.foo", changes
// nothing and is reported as a warning.
void CVNCGItem::setValueForUndefinedKey(const platform::Value& value, std::string_view key) {
  if (const auto dot = key.find('.'); dot != std::string_view::npos) {
    const platform::KeyDescription* first = keyTable().find(key.substr(0, dot));
    if (first && first->object) {
      // Guarded under the whole dotted key, so locking "inAnimation.duration" leaves
      // "inAnimation.type" free.
      setUnlessLockedOrBeingSet(key, [&] { setValueForKeyPath(value, key); });
      return;
    }
  }
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                             "can't setValue:" + value.describe() + " forKey:" + std::string(key));
}

// Locks are not counted: locking a key twice adds it once, and a single unlock frees it.
void CVNCGItem::lockValueForKey(std::string_view key) {
  std::lock_guard guard(lockedKeysLock_);
  if (std::find(lockedKeys_.begin(), lockedKeys_.end(), key) == lockedKeys_.end()) lockedKeys_.emplace_back(key);
  // Written while the mutex is held, here and in unlockValueForKey(), so the flag cannot end up
  // disagreeing with the list.
  hasLockedKeys_.store(true, std::memory_order_release);
}

// Unlocking a key that is not locked does nothing.
void CVNCGItem::unlockValueForKey(std::string_view key) {
  std::lock_guard guard(lockedKeysLock_);
  if (auto it = std::find(lockedKeys_.begin(), lockedKeys_.end(), key); it != lockedKeys_.end()) {
    *it = std::move(lockedKeys_.back());
    // The last key has been moved into the gap, which avoids shifting the rest; the order of the
    // list has no meaning. If the key was itself the last, it was moved onto itself, which does no
    // harm as it is removed here.
    lockedKeys_.pop_back();
  }
  hasLockedKeys_.store(!lockedKeys_.empty(), std::memory_order_release);
}

bool CVNCGItem::isLockedKey(std::string_view key) const {
  // Spares each set the mutex while the item has no locked keys. The answer holds only for the
  // moment of the call, since another thread may lock or unlock right after.
  if (!hasLockedKeys_.load(std::memory_order_acquire)) return false;
  std::lock_guard guard(lockedKeysLock_);
  return std::find(lockedKeys_.begin(), lockedKeys_.end(), key) != lockedKeys_.end();
}

// Pairs the name shown to the user with the key an expression uses, such as "Left Edge" with
// "minX". Bottom is minY and top is maxY, so y grows upwards.
const std::vector<CVNProperty>& CVNCGItem::availableProperties() {
  static const std::vector<CVNProperty> properties{
      CVNProperty("Left Edge", "minX"), CVNProperty("Right Edge", "maxX"), CVNProperty("Bottom Edge", "minY"),
      CVNProperty("Top Edge", "maxY"),  CVNProperty("width", "width"),     CVNProperty("height", "height")};
  return properties;
}

// In the same order as availablePropertyKeys(), since both walk availableProperties(): the name at
// an index belongs to the key at that index.
std::vector<std::string> CVNCGItem::availablePropertyNames() {
  std::vector<std::string> names;
  for (const CVNProperty& property : availableProperties()) names.push_back(property.displayName());
  return names;
}

std::vector<std::string> CVNCGItem::availablePropertyKeys() {
  std::vector<std::string> keys;
  for (const CVNProperty& property : availableProperties()) keys.push_back(property.key());
  return keys;
}

// Ten keys of the item itself followed by the twelve transition keys. Each has an action name in
// presentablePropertyNameForKey(), so a key added here needs a row there too, or it gets no name.
const std::vector<std::string>& CVNCGItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all{"frame",
                                 "keepAspectRatio",
                                 "isLocked",
                                 "isHidden",
                                 "isPublished",
                                 "displayName",
                                 "flipTextureVertically",
                                 "flipTextureHorizontally",
                                 "baselineOffset",
                                 "alignUsingBaseline"};
    all.insert(all.end(), transitionKeys().begin(), transitionKeys().end());
    return all;
  }();
  return keys;
}

// Keeps the parent's order and appends only what is new. The search covers the growing list, so a
// key repeated within the additions is dropped as well: {frame, isHidden} with {isHidden, text,
// text} gives {frame, isHidden, text}.
std::vector<std::string> CVNCGItem::undoKeysAdding(const std::vector<std::string>& parentKeys,
                                                   std::initializer_list<std::string_view> more) {
  std::vector<std::string> keys = parentKeys;
  for (std::string_view key : more) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
  }
  return keys;
}

// Gives the name of the undo action for a key, or nothing for a key not listed. The in and out
// transitions share their names, so a name does not lead back to one key.
std::optional<std::string> CVNCGItem::presentablePropertyNameForKey(std::string_view key) {
  // The size must equal the number of rows. More rows would not compile; fewer would leave null
  // names at the end, which the comparison below would then read.
  static const std::array<std::pair<const char*, const char*>, 22> kNames{{
      {"frame", "Item modification"},
      {"keepAspectRatio", "Keep Aspect Ratio"},
      {"isLocked", "is Locked"},
      {"isHidden", "is Hidden"},
      {"isPublished", "is Published"},
      {"displayName", "Rename Item"},
      {"flipTextureVertically", "Flip Vertically"},
      {"flipTextureHorizontally", "Flip Horizontally"},
      {"beginTime", "Change Delay"},
      {"stayForever", "Stay Forever"},
      {"stayForeverDelay", "Stop Delay"},
      {"holdDuration", "Change Hold Duration"},
      {"inAnimation.duration", "Change Transition Duration"},
      {"outAnimation.duration", "Change Transition Duration"},
      {"inAnimation.type", "Change Transition Type"},
      {"outAnimation.type", "Change Transition Type"},
      {"inAnimation.option", "Change Transition Option"},
      {"outAnimation.option", "Change Transition Option"},
      {"inAnimation.timingFunction", "Change Transition Timing Function"},
      {"outAnimation.timingFunction", "Change Transition Timing Function"},
      {"baselineOffset", "Baseline Offset"},
      {"alignUsingBaseline", "Align Using Baseline"},
  }};
  for (const auto& [name, actionName] : kNames) {
    if (key == name) return actionName;
  }
  return std::nullopt;
}

// Holds one expression per key, the newest winning. It does not start the expression: the caller
// follows with updateObservers() and updateValue(), or startExpressions() does so later.
void CVNCGItem::addExpression(std::shared_ptr<ItemExpression> expression) {
  if (!expression) return;
  const std::string key = expression->keyToUpdate();
  // The old expression must stop observing before it is replaced, or it could go on setting the
  // key alongside the new one. Adding the same expression again leaves its observers alone.
  if (auto it = expressions_.find(key); it != expressions_.end() && it->second != expression)
    it->second->stopObservers();
  expressions_[key] = std::move(expression);
}

// Observers are stopped before the entry goes because expressionForKey() hands out shared
// pointers: erasing the entry alone need not destroy the expression.
void CVNCGItem::removeExpressionForKey(std::string_view key) {
  auto it = expressions_.find(key);
  if (it == expressions_.end()) return;
  it->second->stopObservers();
  expressions_.erase(it);
}

std::shared_ptr<ItemExpression> CVNCGItem::expressionForKey(std::string_view key) const {
  auto it = expressions_.find(key);
  return it == expressions_.end() ? nullptr : it->second;
}

// Ties the item's left and bottom edges and its size to another item, keeping the present
// differences. Without another item it removes the expressions for these four keys, whoever added
// them. The item must already be owned by a shared_ptr, as shared_from_this() is used.
void CVNCGItem::autoresizeWithItem(const std::shared_ptr<CVNCGItem>& other) {
  static constexpr std::array<std::pair<const char*, double (CVNCGItem::*)() const>, 4> kKeys{{
      {"minX", &CVNCGItem::minX},
      {"minY", &CVNCGItem::minY},
      {"width", &CVNCGItem::width},
      {"height", &CVNCGItem::height}}};
  for (const auto& [key, value] : kKeys) {
    if (!other) {
      removeExpressionForKey(key);
      continue;
    }
    char offset[64];
    // The difference at this moment becomes a constant. With minX 150 here and 100 in the other
    // item the text is " + 50.000000"; the other way round it is " + -50.000000", so the plus sign
    // stays.
    std::snprintf(offset, sizeof offset, " + %f", (this->*value)() - ((*other).*value)());
    auto expression = CVNExpression::initWithObject(shared_from_this(), key,
                                                    project_ ? project_->expressionDataSource() : nullptr);
    expression->setExpressionString("$(" + other->uniqueID() + "." + key + ")" + offset);
    // Added before it starts, so an earlier expression for the key has stopped observing by the
    // time this one sets its value.
    addExpression(expression);
    expression->updateObservers();
    expression->updateValue();
  }
}

void CVNCGItem::startExpressions() {
  // A copy: setting a value may reach code that changes the expressions.
  const auto expressions = expressions_;
  // The copy also holds a reference to each expression, so one that is replaced during the loop
  // stays alive until the loop ends.
  for (const auto& [key, expression] : expressions) {
    expression->updateObservers();
    expression->updateValue();
  }
}

}  // namespace graphics::items
