#pragma once
// DRTLServiceEnabledSetting: a service's stored enabled state
// ("<groupId>IsEnabled" in DRTLDirAradedUserDefaults, true when absent), kept
// in memory. Some services ask on every log another service enqueues, where
// building the key and searching three defaults domains cost more than the
// rest of the check.
//
// The copy is refreshed by observing the key on the standard defaults, so a
// change made by anyone (the service's setEnabled, a migration, a test) is
// seen by the next read; when the standard defaults are replaced, the next
// read observes the new ones. Any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/notifications/Observable.h"
#include "platform/application/UserDefaults.h"

namespace telemetry::core {

class DRTLServiceEnabledSetting {
 public:
  DRTLServiceEnabledSetting() = default;
  DRTLServiceEnabledSetting(const DRTLServiceEnabledSetting&) = delete;
  DRTLServiceEnabledSetting& operator=(const DRTLServiceEnabledSetting&) = delete;

  // `key` (the short key) is asked for only when the copy must be made.
  template <typename KeyFunction>
  bool value(KeyFunction&& key) {
    if (generation_.load(std::memory_order_acquire) == platform::UserDefaults::standardGeneration()) {
      return enabled_.load(std::memory_order_acquire);
    }
    return observe(key());
  }

 private:
  static constexpr std::uint64_t kNotRead = UINT64_MAX;

  bool observe(const std::string& key);
  void readFrom(const platform::UserDefaults& defaults, const std::string& fullKey, std::uint64_t generation);

  std::mutex observeMutex_;  // serialises observe()
  std::mutex readMutex_;     // makes each read and its store one step, so the last change is the one kept
  std::atomic<bool> enabled_{true};
  std::atomic<std::uint64_t> generation_{kNotRead};
  platform::ObservationToken observation_;  // guarded by observeMutex_; last, so it goes first
};

}  // namespace telemetry::core
