#include "telemetry/core/Services/DRTLServiceEnabledSetting.h"

#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"

namespace telemetry::core {

bool DRTLServiceEnabledSetting::observe(const std::string& key) {
  std::lock_guard lock(observeMutex_);
  // Taken before the defaults are looked up: a replacement after this
  // leaves the copy marked stale.
  const std::uint64_t generation = platform::UserDefaults::standardGeneration();
  if (generation_.load(std::memory_order_acquire) != generation) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const std::string fullKey = DRTLDirAradedUserDefaults::getDirAradedKeyFrom(key);
    // Observed before the first read, so no change falls between the two.
    observation_ = defaults.observeKey(
        fullKey, [this, &defaults, fullKey, generation](const platform::Value&, const platform::Value&) {
          readFrom(defaults, fullKey, generation);
        });
    readFrom(defaults, fullKey, generation);
    generation_.store(generation, std::memory_order_release);
  }
  return enabled_.load(std::memory_order_acquire);
}

void DRTLServiceEnabledSetting::readFrom(const platform::UserDefaults& defaults, const std::string& fullKey,
                                         std::uint64_t generation) {
  std::lock_guard lock(readMutex_);
  // A change of defaults that were replaced meanwhile is not theirs to tell.
  if (platform::UserDefaults::standardGeneration() != generation) return;
  enabled_.store(defaults.objectForKey(fullKey).booleanOr(true), std::memory_order_release);
}

}  // namespace telemetry::core
