#pragma once
// KeyTable: what a class says about its keys, for values by key and key path
// and for the observers of those keys (the desktop design's key-value coding
// and observing). One table per class, made once and never changed after; a
// subclass's table starts from its base class's and may replace keys.
//
// For each key: a getter and a setter over Values, the value type a setter
// accepts, a related object that key paths continue into ("inAnimation" in
// "inAnimation.duration"), the key paths whose changes are changes of this key,
// and whether a set through the table announces the change itself.
//
// What a change of each key or key path reaches is worked out as the table
// is built, so announcing a change follows a ready list instead of walking
// the dependencies each time.
//
// Immutable once built, so any thread may read it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/plist/Value.h"

namespace platform {

class ObservableObject;

struct KeyDescription {
  std::string name;
  // The type setValue accepts; None accepts any value. Integer, Real and
  // Boolean accept one another, as numbers do.
  Value::Type type = Value::Type::None;
  // Empty: the key has no value of its own; it is observed only for the keys
  // it depends on (its observers hear of every change of those).
  std::function<Value(const ObservableObject&)> getter;
  // Empty: read-only.
  std::function<void(ObservableObject&, const Value&)> setter;
  // The related object a key path continues into; nullptr when there is none now.
  std::function<ObservableObject*(const ObservableObject&)> object;
  // Changes of these key paths are changes of this key.
  std::vector<std::string> affectingKeyPaths;
  // A set through the table announces the change; off for keys whose changes
  // are announced through the keys they depend on.
  bool notifiesAutomatically = true;
};

class KeyTable {
 public:
  // `inherited` (not owned; a class's table lives as long as the program) is
  // the base class's table, or nullptr.
  explicit KeyTable(const KeyTable* inherited = nullptr);

  // Adds the key, replacing an inherited one of the same name.
  KeyTable& add(KeyDescription key);

  // nullptr when there is no such key. Stays valid until the next add (a
  // built table is never added to).
  const KeyDescription* find(std::string_view name) const;
  // The key paths whose values change with `keyPath`, following dependencies
  // through any number of steps, nearest first, without `keyPath` itself. A
  // key with a related object also changes every key path that continues
  // through it ("inAnimation" changes "inAnimation.duration").
  const std::vector<std::string>& dependentKeyPaths(std::string_view keyPath) const;

 private:
  // Where `name` is in keys_, or keys_.size() when it is not.
  std::size_t position(std::string_view name) const;
  // dependentKeyPaths of `keyPath`, walked through dependents_.
  std::vector<std::string> walkDependents(const std::string& keyPath) const;

  // In the order added; a replaced key keeps its place.
  std::vector<KeyDescription> keys_;
  // Key name -> its place in keys_.
  std::map<std::string, std::size_t, std::less<>> positions_;
  // Key path -> the key paths that depend on it directly.
  std::map<std::string, std::vector<std::string>, std::less<>> dependents_;
  // Key path -> every key path that depends on it, made again at each add.
  std::map<std::string, std::vector<std::string>, std::less<>> allDependents_;
};

namespace key_values {

// Conversions between plain C++ values and Values for the typed helpers.
template <typename T>
Value toValue(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return Value(value);
  } else if constexpr (std::is_integral_v<T>) {
    return Value(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value(static_cast<double>(value));
  } else {
    return Value(std::string(value));
  }
}

template <typename T>
std::optional<T> fromValue(const Value& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value.boolean();
  } else if constexpr (std::is_integral_v<T>) {
    if (auto number = value.integer()) return static_cast<T>(*number);
    return std::nullopt;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (auto number = value.real()) return static_cast<T>(*number);
    return std::nullopt;
  } else {
    if (const std::string* text = value.string()) return T(*text);
    return std::nullopt;
  }
}

template <typename T>
constexpr Value::Type valueTypeOf() {
  if constexpr (std::is_same_v<T, bool>) return Value::Type::Boolean;
  if constexpr (std::is_integral_v<T>) return Value::Type::Integer;
  if constexpr (std::is_floating_point_v<T>) return Value::Type::Real;
  return Value::Type::String;
}

}  // namespace key_values

// A read-only key of class Object read through a member function; the value
// type follows the getter's (bool, integers, floating point, strings).
template <typename Object, typename Result>
KeyDescription readOnlyProperty(std::string name, Result (Object::*getter)() const) {
  using Plain = std::remove_cvref_t<Result>;
  KeyDescription key;
  key.name = std::move(name);
  key.type = key_values::valueTypeOf<Plain>();
  key.getter = [getter](const ObservableObject& object) {
    return key_values::toValue<Plain>((static_cast<const Object&>(object).*getter)());
  };
  return key;
}

// The same, written through a member function.
template <typename Object, typename Result, typename Argument>
KeyDescription property(std::string name, Result (Object::*getter)() const, void (Object::*setter)(Argument)) {
  KeyDescription key = readOnlyProperty(std::move(name), getter);
  key.setter = [setter](ObservableObject& object, const Value& value) {
    if (auto converted = key_values::fromValue<std::remove_cvref_t<Argument>>(value)) {
      (static_cast<Object&>(object).*setter)(*converted);
    }
  };
  return key;
}

}  // namespace platform
