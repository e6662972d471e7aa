/*
 * Keeps none values out of dictionaries on writing and hides them on reading, with one shared
 * empty-string Value as the substitute. The getters return references, either into the caller's
 * dictionary or to that shared Value, so a result must not be used after its entry is erased or
 * its dictionary destroyed.
 */
#include "foundation/categories/DictionaryCategories.h"

namespace foundation {
namespace {

const platform::Value& emptyString() {
  // Never destroyed: workers reach it during exit.
  static const auto& empty = *new platform::Value(std::string());
  return empty;
}

}  // namespace

void setNoNillObject(platform::Dictionary& dictionary, std::string key, platform::Value object) {
  if (object.isNone()) return;
  dictionary.insert_or_assign(std::move(key), std::move(object));
}

void setNoNillValue(platform::Dictionary& dictionary, std::string key, platform::Value value) {
  dictionary.insert_or_assign(std::move(key), value.isNone() ? emptyString() : std::move(value));
}

const platform::Value& noNillObjectForKey(const platform::Dictionary& dictionary, std::string_view key) {
  const auto found = dictionary.find(key);
  // An entry holding none counts as missing, since such a value can still get in by a direct
  // write.
  if (found == dictionary.end() || found->second.isNone()) return emptyString();
  return found->second;
}

const platform::Value& noNillObjectForKey(const platform::Value& dictionary, std::string_view key) {
  const platform::Value& value = dictionary[key];
  return value.isNone() ? emptyString() : value;
}

const platform::Value& noNillValueForKey(const platform::Dictionary& dictionary, std::string_view key) {
  return noNillObjectForKey(dictionary, key);
}

const platform::Value& noNillValueForKey(const platform::Value& dictionary, std::string_view key) {
  return noNillObjectForKey(dictionary, key);
}

std::optional<platform::Dictionary> mergedDictWithMasterDict(const std::optional<platform::Dictionary>& master,
                                                             const std::optional<platform::Dictionary>& other) {
  // When both are none this returns `other`, which is none as well. A dictionary that is present
  // but empty is not none and goes on to the merge.
  if (!master) return other;
  if (!other) return master;
  // Works on a copy, so neither argument changes: master {a: 1} with other {a: 2, b: 3} gives {a:
  // 1, b: 3}.
  platform::Dictionary merged = *master;
  merged.insert(other->begin(), other->end());  // insert keeps master's entry on a shared key
  return merged;
}

}  // namespace foundation
