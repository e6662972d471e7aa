/*
 * Keeps default values in a dictionary in memory, loaded from the user defaults at construction.
 * Registering fills gaps and setting overwrites, both in memory; only a synchronized set or a
 * reset writes back, and always the whole dictionary.
 */
#include "graphics/items/base/CVNCGItemDefaults.h"

#include <atomic>

#include "graphics/items/animation/CVNBasicAnimation.h"
#include "platform/application/UserDefaults.h"

namespace graphics::items {

namespace {

std::atomic<CVNCGItemDefaults*> installedForTesting{nullptr};

}  // namespace

CVNCGItemDefaults::CVNCGItemDefaults(platform::UserDefaults& defaults) : userDefaults_(defaults) {
  if (auto stored = defaults.dictionaryForKey(kCGItemDefaultsKey)) dictionary_ = std::move(*stored);
  // Runs after the stored dictionary is loaded, so a stored value for the same key wins.
  for (const auto& [key, value] : CVNBasicAnimation::itemDefaults()) registerDefaultValue(value, key);
}

CVNCGItemDefaults& CVNCGItemDefaults::shared() {
  if (CVNCGItemDefaults* installed = installedForTesting.load()) return *installed;
  // Never destroyed: items may be made until the process ends.
  static auto* processDefaults = new CVNCGItemDefaults(platform::UserDefaults::standard());
  return *processDefaults;
}

void CVNCGItemDefaults::setSharedForTesting(CVNCGItemDefaults* defaults) { installedForTesting.store(defaults); }

platform::Dictionary CVNCGItemDefaults::defaultsDictionary() const {
  std::lock_guard guard(mutex_);
  return dictionary_;
}

void CVNCGItemDefaults::registerDefaultValue(const platform::Value& value, std::string_view key) {
  if (value.isNone() || key.empty()) return;
  std::lock_guard guard(mutex_);
  // try_emplace keeps an existing entry: with 2 stored under a key, registering 5 leaves 2.
  dictionary_.try_emplace(std::string(key), value);
}

void CVNCGItemDefaults::setDefaultValue(const platform::Value& value, std::string_view key, bool synchronize) {
  if (value.isNone() || key.empty()) return;
  platform::Dictionary snapshot;
  {
    std::lock_guard guard(mutex_);
    dictionary_.insert_or_assign(std::string(key), value);
    // The copy lets the write happen outside the lock. It also holds registered defaults, which
    // thereby become stored values and win over later registrations.
    if (synchronize) snapshot = dictionary_;
  }
  if (synchronize) write(snapshot);
}

platform::Value CVNCGItemDefaults::defaultValueForKey(std::string_view key) const {
  std::lock_guard guard(mutex_);
  auto it = dictionary_.find(key);
  return it == dictionary_.end() ? platform::Value() : it->second;
}

void CVNCGItemDefaults::resetItemsDefaults() {
  {
    std::lock_guard guard(mutex_);
    // Registered defaults go too, the animation ones included, so lookups give none until a key is
    // registered or set again.
    dictionary_.clear();
  }
  write({});
}

void CVNCGItemDefaults::write(const platform::Dictionary& dictionary) {
  userDefaults_.setObject(platform::Value(dictionary), kCGItemDefaultsKey);
}

}  // namespace graphics::items
