#pragma once
// CVNCGItemDefaults: the values new graphics items start from, kept for all
// item classes in one dictionary stored in the user defaults under
// "CVNCGItemDefaults". Each item class registers its own keys (beginning
// "CVN") when it is first used, never over a value the user stored; the
// animation presets' four keys are registered as the store is made.
//
// shared() is made once from the standard user defaults; tests install their
// own. Any thread (one lock, held only inside each call).

#include <mutex>
#include <string>
#include <string_view>

#include "platform/plist/Value.h"

namespace platform {
class UserDefaults;
}

namespace graphics::items {

inline constexpr const char* kCGItemDefaultsKey = "CVNCGItemDefaults";

class CVNCGItemDefaults {
 public:
  // Reads the stored dictionary (empty when there is none) from `defaults`
  // (not owned; outlives the store).
  explicit CVNCGItemDefaults(platform::UserDefaults& defaults);
  CVNCGItemDefaults(const CVNCGItemDefaults&) = delete;
  CVNCGItemDefaults& operator=(const CVNCGItemDefaults&) = delete;

  static CVNCGItemDefaults& shared();
  // Makes shared() return `defaults` (not owned) until called again; nullptr
  // goes back to the process's own.
  static void setSharedForTesting(CVNCGItemDefaults* defaults);

  platform::Dictionary defaultsDictionary() const;
  // Stores the value unless one is stored; the user defaults are not written.
  void registerDefaultValue(const platform::Value& value, std::string_view key);
  // Stores the value; with synchronize, writes the dictionary to the user defaults.
  void setDefaultValue(const platform::Value& value, std::string_view key, bool synchronize);
  // None when nothing is stored.
  platform::Value defaultValueForKey(std::string_view key) const;
  // Empties the dictionary and writes it.
  void resetItemsDefaults();

 private:
  void write(const platform::Dictionary& dictionary);

  platform::UserDefaults& userDefaults_;
  mutable std::mutex mutex_;
  platform::Dictionary dictionary_;  // guarded by mutex_
};

}  // namespace graphics::items
