/*
 * Watches one property of an item and keeps a flag that tells whether it equals a wanted value. A
 * condition is made from an item directly or from XML, where the property and the kind of value
 * are checked first. It then observes the item, and each new value is compared and passed to
 * setIsMet(), which notifies observers and tells the project on the main queue. The item and the
 * callbacks are held weakly, so neither side keeps the other alive. The changing fields are
 * guarded by mutex_, which is released before observers are notified.
 */
#include "graphics/items/base/CVNCondition.h"

#include <charconv>
#include <cmath>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/LenientText.h"
#include "platform/Diagnostics.h"
#include "platform/dispatch/DispatchQueue.h"

namespace graphics::items {

namespace {

// Numbers compare by value, whatever their stored kind; strings by characters.
bool valuesEqual(const platform::Value& a, const platform::Value& b) {
  // Booleans go with the numbers. A number against a string falls through to the plain comparison.
  const bool aNumber = a.isNumber() || a.isBoolean();
  const bool bNumber = b.isNumber() || b.isBoolean();
  if (aNumber && bNumber) return a.realOr(0) == b.realOr(0);
  return a == b;
}

std::string itemValueText(const platform::Value& value) {
  if (value.isInteger() || value.isBoolean()) return std::to_string(value.integerOr(0));
  char buffer[64];
  // std::to_chars ends its output with no zero byte, so the string is built up to result.ptr. It
  // writes the shortest text that reads back as the same double, whatever the locale, and 64
  // characters are ample for that.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.realOr(0));
  return std::string(buffer, result.ptr);
}

platform::Error conditionError(std::string message) {
  return platform::Error(kConditionErrorDomain, 1, std::move(message));
}

platform::KeyTable makeConditionKeyTable() {
  platform::KeyTable keys;
  keys.add(platform::property("userDescription", &CVNCondition::userDescription, &CVNCondition::setUserDescription));
  keys.add(platform::readOnlyProperty("isMet", &CVNCondition::isMet));
  // This key has a name but no accessors. It exists so that a new item name can be announced and
  // carried on to descriptionWithItemDisplayName, which depends on it.
  platform::KeyDescription itemName;
  itemName.name = "itemDisplayName";
  keys.add(itemName);
  platform::KeyDescription description =
      platform::readOnlyProperty("descriptionWithItemDisplayName", &CVNCondition::descriptionWithItemDisplayName);
  description.affectingKeyPaths = {"userDescription", "itemDisplayName"};
  keys.add(std::move(description));
  return keys;
}

}  // namespace

CVNCondition::CVNCondition(std::string key, platform::Value value, std::string userDescription)
    : key_(std::move(key)), value_(std::move(value)), userDescription_(std::move(userDescription)) {}

CVNCondition::~CVNCondition() {
  // Ends both observations before the fields go.
  valueToken_.reset();
  nameToken_.reset();
}

const platform::KeyTable& CVNCondition::keyTable() const {
  // Built once, on the first call, and shared by all conditions. The language makes the
  // initialisation of a local static thread-safe.
  static const platform::KeyTable table = makeConditionKeyTable();
  return table;
}

std::shared_ptr<CVNCondition> CVNCondition::initWithItem(const std::shared_ptr<CVNCGItem>& item, std::string key,
                                                         platform::Value value, std::string userDescription) {
  std::shared_ptr<CVNCondition> condition(new CVNCondition(std::move(key), std::move(value), std::move(userDescription)));
  if (item) {
    // The starting flag is written directly, so a condition that is met from the outset sends no
    // notice to the project. Observation comes last, when the fields its callbacks use are filled.
    condition->isMet_ = valuesEqual(item->valueForKey(condition->key_), condition->value_);
    condition->item_ = item;
    condition->itemDisplayName_ = item->displayName();
    condition->startObservingItem();
  }
  return condition;
}

// One shared condition for the whole program. isNone_ makes isMet() answer true and setIsMet() do
// nothing.
const std::shared_ptr<CVNCondition>& CVNCondition::noneCondition() {
  static const std::shared_ptr<CVNCondition> none = [] {
    std::shared_ptr<CVNCondition> made(new CVNCondition({}, {}, "None"));
    made->isNone_ = true;
    return made;
  }();
  return none;
}

platform::Result<std::shared_ptr<CVNCondition>> CVNCondition::initWithXMLElement(const pugi::xml_node& element,
                                                                                  const ItemProject& project) {
  // Tells a missing element from an empty one: an empty userDescription is accepted, a missing one
  // fails the load below.
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const pugi::xml_node child = element.child(name);
    if (!child) return std::nullopt;
    return std::string(child.text().get());
  };
  const std::string uniqueID = text("itemUniqueID").value_or("");
  const auto property = text("itemProperty");
  const auto itemValue = text("itemValue");
  const auto valueType = text("itemValueType");
  const auto description = text("userDescription");
  const std::shared_ptr<CVNCGItem> item = project.itemWithUniqueID(uniqueID);
  if (!item) return conditionError("Item with '" + uniqueID + "' missing for Condition");
  if (!property || !itemValue || !valueType || !description) return conditionError("Missing attributes for Condition");
  const platform::KeyDescription* key = item->keyTable().find(*property);
  // A key without a getter is refused as well, because its value is read next.
  if (!key || !key->getter) return conditionError(item->className() + " doesn't respond to " + *property);
  const platform::Value current = item->valueForKey(*property);
  platform::Value value;
  // The kind named in the file must suit what the item holds now: text needs "string", numbers and
  // booleans need "number". A numeric property saved as "string" is an error, not converted.
  if (current.isString() && *valueType == "string") {
    value = platform::Value(*itemValue);
  } else if ((current.isNumber() || current.isBoolean()) && *valueType == "number") {
    value = platform::Value(leadingDouble(*itemValue));
  } else {
    return conditionError("wrong type for condition");
  }
  return initWithItem(item, *property, std::move(value), *description);
}

void CVNCondition::startObservingItem() {
  const std::shared_ptr<CVNCGItem> item = item_.lock();
  if (!item) return;
  // The condition owns the tokens of these observations, so a strong pointer in the callbacks
  // could keep it alive through itself. The condition must already be held by a shared_ptr, or
  // weak_from_this() gives nothing to lock.
  const std::weak_ptr<CVNCondition> weakSelf = weak_from_this();
  valueToken_ = item->observeKey(key_, [weakSelf](const platform::Value&, const platform::Value& now) {
    if (const auto self = weakSelf.lock()) self->itemValueChanged(now);
  });
  nameToken_ = item->observeKey("displayName", [weakSelf](const platform::Value&, const platform::Value& now) {
    if (const auto self = weakSelf.lock())
      self->changeValueForKey("itemDisplayName", [&] {
        std::lock_guard guard(self->mutex_);
        self->itemDisplayName_ = now.stringOr("");
      });
  });
}

void CVNCondition::itemValueChanged(const platform::Value& now) { setIsMet(valuesEqual(now, value())); }

bool CVNCondition::isMet() const {
  if (isNone_) return true;
  std::lock_guard guard(mutex_);
  return isMet_;
}

void CVNCondition::setIsMet(bool isMet) {
  if (isNone_) return;
  std::weak_ptr<CVNCGItem> item;
  {
    // The lock covers only the test and the copy of the item. It must be free before
    // changeValueForKey(), since an observer may call isMet(), which takes it again.
    std::lock_guard guard(mutex_);
    if (isMet_ == isMet) return;
    item = item_;
  }
  changeValueForKey("isMet", [&] {
    std::lock_guard guard(mutex_);
    isMet_ = isMet;
  });
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, "Condition '" + userDescription() +
                                                                  "', did change to " + (isMet ? "True" : "False"));
  const std::weak_ptr<CVNCondition> weakSelf = weak_from_this();
  // If the condition or its item is gone by the time the main queue gets here, the notice is
  // dropped. isMet is copied, so two quick flips report true and false in turn, not the last state
  // twice.
  platform::DispatchQueue::main().async([weakSelf, item, isMet] {
    const auto self = weakSelf.lock();
    const auto owner = item.lock();
    if (self && owner && owner->project()) owner->project()->conditionChangedTo(self, isMet);
  });
}

std::shared_ptr<CVNCGItem> CVNCondition::item() const {
  std::lock_guard guard(mutex_);
  return item_.lock();
}

void CVNCondition::setItem(const std::shared_ptr<CVNCGItem>& item) {
  platform::ObservationToken oldValue, oldName;
  {
    std::lock_guard guard(mutex_);
    // The tokens are moved out under the lock but ended after it is released, because the
    // observation callbacks take mutex_ too.
    oldValue = std::move(valueToken_);
    oldName = std::move(nameToken_);
    item_ = item;
  }
  oldValue.reset();
  oldName.reset();
  changeValueForKey("itemDisplayName", [&] {
    std::lock_guard guard(mutex_);
    itemDisplayName_ = item ? item->displayName() : std::string();
  });
  // Does nothing without an item. The flag then keeps its last state, as there is no value to
  // compare.
  startObservingItem();
  // The initial notice: the new item's value now decides the flag.
  if (item) itemValueChanged(item->valueForKey(key_));
}

platform::Value CVNCondition::value() const {
  std::lock_guard guard(mutex_);
  return value_;
}

void CVNCondition::setValue(platform::Value value) {
  std::lock_guard guard(mutex_);
  value_ = std::move(value);
}

std::string CVNCondition::userDescription() const {
  std::lock_guard guard(mutex_);
  return userDescription_;
}

void CVNCondition::setUserDescription(std::string description) {
  changeValueForKey("userDescription", [&] {
    std::lock_guard guard(mutex_);
    userDescription_ = std::move(description);
  });
}

std::string CVNCondition::descriptionWithItemDisplayName() const {
  std::lock_guard guard(mutex_);
  // Once the item is gone its stored name is no longer shown. For a living item named Logo and the
  // description "is visible", the result is "'Logo' is visible".
  if (itemDisplayName_.empty() || item_.expired()) return userDescription_;
  return "'" + itemDisplayName_ + "' " + userDescription_;
}

bool CVNCondition::isEqualTo(const CVNCondition& other) const {
  // Must come before the locking, which would otherwise take the same mutex twice.
  if (this == &other) return true;
  // Takes both mutexes without deadlock, even when another thread compares the same two conditions
  // the other way round.
  std::scoped_lock guard(mutex_, other.mutex_);
  // Neither pointer owned before the other means the same item, and this holds even after the item
  // has gone. Whether the condition is currently met plays no part.
  return !item_.owner_before(other.item_) && !other.item_.owner_before(item_) && key_ == other.key_ &&
         valuesEqual(value_, other.value_) && value_.isString() == other.value_.isString() &&
         userDescription_ == other.userDescription_;
}

void CVNCondition::writeXMLChildren(pugi::xml_node element) const {
  // Item and value are copied through their getters, each of which locks for itself, so mutex_
  // must not be held here.
  const std::shared_ptr<CVNCGItem> owner = item();
  const platform::Value current = value();
  element.append_child("itemUniqueID").text().set(owner ? owner->uniqueID().c_str() : "");
  element.append_child("itemProperty").text().set(key_.c_str());
  if (current.isNumber() || current.isBoolean()) {
    // The kind names written here are the ones initWithXMLElement() accepts. A value of another
    // kind writes neither of the two elements, and reading that back ends in the missing
    // attributes error.
    element.append_child("itemValueType").text().set("number");
    element.append_child("itemValue").text().set(itemValueText(current).c_str());
  } else if (current.isString()) {
    element.append_child("itemValueType").text().set("string");
    element.append_child("itemValue").text().set(current.string()->c_str());
  } else {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "wrong");
  }
  element.append_child("userDescription").text().set(userDescription().c_str());
}

}  // namespace graphics::items
