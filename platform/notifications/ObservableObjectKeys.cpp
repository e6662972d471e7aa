// ObservableObject's values by key and key path, and its change announcements
// through the class's key table.
#include "platform/notifications/Observable.h"

#include <algorithm>
#include <set>

#include "platform/Diagnostics.h"

namespace platform {

namespace {

// First component and the rest of a key path; the rest is empty without a dot.
std::pair<std::string_view, std::string_view> splitKeyPath(std::string_view keyPath) {
  // Splits at the first dot only: "a.b.c" gives "a" and "b.c", so callers recurse one step at a
  // time. Both parts are views into the caller's string and must not outlive it. A trailing dot
  // leaves the rest empty, so "a." is treated as the plain key "a".
  const auto dot = keyPath.find('.');
  if (dot == std::string_view::npos) return {keyPath, {}};
  return {keyPath.substr(0, dot), keyPath.substr(dot + 1)};
}

bool isNumeric(Value::Type type) {
  return type == Value::Type::Integer || type == Value::Type::Real || type == Value::Type::Boolean;
}

// A missing value is a nil object, which numbers cannot be.
bool accepts(Value::Type type, const Value& value) {
  // A key whose type is None takes any value.
  if (type == Value::Type::None) return true;
  // Integer, Real and Boolean pass for one another, so a setter may receive a different numeric
  // type from the one its key declares.
  if (isNumeric(type)) return isNumeric(value.type());
  return value.isNone() || value.type() == type;
}

}  // namespace

const KeyTable& ObservableObject::keyTable() const {
  // Never destroyed: workers reach it during exit.
  static auto& empty = *new const KeyTable();
  return empty;
}

Value ObservableObject::valueForKey(std::string_view key) const {
  const KeyDescription* description = keyTable().find(key);
  if (!description || !description->getter) return Value();
  return description->getter(*this);
}

Value ObservableObject::valueForKeyPath(std::string_view keyPath) const {
  const auto [first, rest] = splitKeyPath(keyPath);
  if (rest.empty()) return valueForKey(first);
  const KeyDescription* description = keyTable().find(first);
  if (!description || !description->object) return Value();
  const ObservableObject* object = description->object(*this);
  // Each object resolves the rest through its own table, so every step may belong to a different
  // class.
  return object ? object->valueForKeyPath(rest) : Value();
}

bool ObservableObject::hasValueForKeyPath(std::string_view keyPath) const {
  const auto [first, rest] = splitKeyPath(keyPath);
  const KeyDescription* description = keyTable().find(first);
  if (!description) return false;
  if (rest.empty()) return static_cast<bool>(description->getter);
  if (!description->object) return false;
  // A path through a missing object has a value: none.
  const ObservableObject* object = description->object(*this);
  // Counting this as a value lets an object that appears be noticed: with no object
  // "inAnimation.duration" reads as none, and once one with duration 2 is in place the two values
  // differ.
  return !object || object->hasValueForKeyPath(rest);
}

void ObservableObject::setValue(const Value& value, std::string_view key) {
  if (const KeyDescription* description = keyTable().find(key)) {
    setValue(value, *description);
  } else {
    setValueForUndefinedKey(value, key);
  }
}

void ObservableObject::setValue(const Value& value, const KeyDescription& key) {
  // Both refusals come before any announcement, so a refused set is never heard of by observers.
  if (!key.setter) {
    reportDiagnostic(DiagnosticLevel::Warning, "Key '" + key.name + "' is read-only: " + value.describe() + " not set");
    return;
  }
  if (!accepts(key.type, value)) {
    reportDiagnostic(DiagnosticLevel::Warning, "Key '" + key.name + "' takes " + typeName(key.type) +
                                                   " values: " + value.describe() + " not set");
    return;
  }
  // Nobody to tell, here or in an owner: most sets, an expression's among them.
  const bool announced = key.notifiesAutomatically && (hasObservers() || hasOwner_.load(std::memory_order_acquire));
  if (announced) {
    changeValueForKey(key.name, [&] { key.setter(*this, value); });
  } else {
    key.setter(*this, value);
  }
}

void ObservableObject::setValueForKeyPath(const Value& value, std::string_view keyPath) {
  const auto [first, rest] = splitKeyPath(keyPath);
  if (rest.empty()) {
    setValue(value, first);
    return;
  }
  const KeyDescription* description = keyTable().find(first);
  if (!description || !description->object) {
    // Passes on the whole path as seen from this object, not just the step that failed.
    setValueForUndefinedKey(value, keyPath);
    return;
  }
  if (ObservableObject* object = description->object(*this)) {
    object->setValueForKeyPath(value, rest);
  } else {
    reportDiagnostic(DiagnosticLevel::Warning, "No object for '" + std::string(first) + "': " + value.describe() +
                                                   " not set for '" + std::string(keyPath) + "'");
  }
}

void ObservableObject::setValuesForKeysWithDictionary(const Dictionary& values) {
  // Each key is set and announced separately, and one that is refused doesn't stop the rest. To
  // have observers hear once at the end, the caller must hold an announcement open around the
  // call.
  for (const auto& [key, value] : values) setValue(value, key);
}

void ObservableObject::setValueForUndefinedKey(const Value& value, std::string_view key) {
  reportDiagnostic(DiagnosticLevel::Warning,
                   "Undefined key '" + std::string(key) + "': " + value.describe() + " not set");
}

// Must run before the change, while the old values can still be read, and on the same thread as
// the matching didChangeValueForKey, because pending changes are kept per thread.
void ObservableObject::willChangeValueForKey(std::string_view key) {
  if (detail::ObserverRegistry* registry = registryIfMade(); registry && registry->hasAnyObservers()) {
    std::vector<detail::ObserverRegistry::PendingChange> changes;
    auto note = [&](std::string keyPath) {
      detail::ObserverRegistry::PendingChange change;
      change.hasValue = hasValueForKeyPath(keyPath);
      if (change.hasValue) change.old = valueForKeyPath(keyPath);
      change.keyPath = std::move(keyPath);
      changes.push_back(std::move(change));
    };
    note(std::string(key));
    for (const std::string& dependent : keyTable().dependentKeyPaths(key)) note(dependent);
    // The getters above have run by now, outside the registry's lock, which beginChanges takes.
    registry->beginChanges(std::move(changes));
  }
  std::string keyInOwner;
  // Passed on even when nobody observes this object, since the owner may have observers. An owner
  // with an owner of its own lengthens the path again.
  if (ObservableObject* owner = keyPathOwner(&keyInOwner)) {
    owner->willChangeValueForKey(keyInOwner + "." + std::string(key));
  }
}

void ObservableObject::didChangeValueForKey(std::string_view key) {
  // Doesn't ask whether anyone still observes: if the last observer left since
  // willChangeValueForKey, the level begun there must still be ended.
  detail::ObserverRegistry* registry = registryIfMade();
  if (auto changes = registry ? registry->endChanges() : std::nullopt) {
    // Key paths whose value changed, and keys without values that are heard
    // of because a key they depend on directly was.
    std::set<std::string, std::less<>> changed;
    // Parallel to the pending changes. All new values are read before the first observer is
    // called, so an observer that changes this object again doesn't alter what later ones are
    // told.
    std::vector<Value> now(changes->size());
    for (std::size_t i = 0; i < changes->size(); ++i) {
      const auto& change = (*changes)[i];
      if (!change.hasValue) continue;
      now[i] = valueForKeyPath(change.keyPath);
      if (now[i] != change.old) changed.insert(change.keyPath);
    }
    // A second pass, because a key without a value may have been announced before the keys it
    // depends on have been compared.
    for (const auto& change : *changes) {
      if (change.hasValue) continue;
      const KeyDescription* description = keyTable().find(change.keyPath);
      if (!description) continue;
      const auto& affecting = description->affectingKeyPaths;
      if (std::any_of(affecting.begin(), affecting.end(),
                      [&](const std::string& path) { return changed.contains(path); })) {
        changed.insert(change.keyPath);
      }
    }
    for (std::size_t i = 0; i < changes->size(); ++i) {
      const auto& change = (*changes)[i];
      if (!changed.contains(change.keyPath)) continue;
      if (change.hasValue) {
        didChangeValueForKey(change.keyPath, change.old, now[i]);
      } else {
        // Called directly because didChangeValueForKey would see two equal values and return
        // without telling anyone.
        notifyKeyObservers(change.keyPath, Value(), Value());
      }
    }
  }
  std::string keyInOwner;
  // Done at every nesting level, not just the outermost, to match the levels willChangeValueForKey
  // opened in the owner. This object's observers hear first.
  if (ObservableObject* owner = keyPathOwner(&keyInOwner)) {
    owner->didChangeValueForKey(keyInOwner + "." + std::string(key));
  }
}

void ObservableObject::setKeyPathOwner(ObservableObject* owner, std::string keyInOwner) {
  std::lock_guard guard(ownerLock_);
  owner_ = owner;
  keyInOwner_ = owner ? std::move(keyInOwner) : std::string();
  hasOwner_.store(owner != nullptr, std::memory_order_release);
}

ObservableObject* ObservableObject::keyPathOwner(std::string* keyInOwner) const {
  if (!hasOwner_.load(std::memory_order_acquire)) return nullptr;
  // Keeps the pointer and the name a matching pair while setKeyPathOwner may be replacing both.
  // The result can still be nullptr if the link was cleared after the check above.
  std::lock_guard guard(ownerLock_);
  if (keyInOwner) *keyInOwner = keyInOwner_;
  return owner_;
}

}  // namespace platform
