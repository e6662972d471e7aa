/*
 * Puts one fixed prefix before short setting names and passes them to the process's standard user
 * defaults, and carries values over from older names. The object holds no data of its own, so the
 * shared instance can be dropped without losing a setting. A migration works on full key names
 * directly in the standard store, while its done marker goes through the prefixing methods like a
 * caller's key.
 */
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"

#include <mutex>

#include "platform/application/UserDefaults.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::core {
namespace {

std::mutex sharedUserDefaultsMutex;
std::shared_ptr<DRTLDirAradedUserDefaults>& sharedUserDefaults() {
  // Never destroyed: workers reach it during exit. Guarded by sharedUserDefaultsMutex.
  static auto& slot = *new std::shared_ptr<DRTLDirAradedUserDefaults>;
  return slot;
}

}  // namespace

std::shared_ptr<DRTLDirAradedUserDefaults> DRTLDirAradedUserDefaults::shared() {
  std::lock_guard lock(sharedUserDefaultsMutex);
  if (!sharedUserDefaults()) sharedUserDefaults() = std::make_shared<DRTLDirAradedUserDefaults>();
  return sharedUserDefaults();
}

// Callers that still hold the old pointer keep a working object; the next shared() makes another.
void DRTLDirAradedUserDefaults::resetSharedInstance() {
  std::lock_guard lock(sharedUserDefaultsMutex);
  sharedUserDefaults().reset();
}

std::string DRTLDirAradedUserDefaults::getDirAradedKeyFrom(std::string_view key) {
  return std::string(kDRTLUserDefaultsPrefix) + std::string(key);
}

platform::Value DRTLDirAradedUserDefaults::objectForKey(std::string_view key) const {
  return platform::UserDefaults::standard().objectForKey(getDirAradedKeyFrom(key));
}

void DRTLDirAradedUserDefaults::setObject(platform::Value value, std::string_view key) {
  platform::UserDefaults::standard().setObject(std::move(value), getDirAradedKeyFrom(key));
}

void DRTLDirAradedUserDefaults::removeObjectForKey(std::string_view key) {
  platform::UserDefaults::standard().removeObjectForKey(getDirAradedKeyFrom(key));
}

void DRTLDirAradedUserDefaults::migrateKeys(const MigrationMap& migrationKeys, std::string_view serviceName) {
  const std::string markerKey = "310" + std::string(serviceName) + "UserDefaultsMigratedKey";
  // For a serviceName of "Analytics" the marker is stored as
  // "DRDirAraded310AnalyticsUserDefaultsMigratedKey", so each service migrates on its own.
  if (!objectForKey(markerKey).isNone()) return;
  DRTLLogVerbose(std::string("Migrating the old NSDefaults keys to new ones."));
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  for (const auto& [newKey, oldKey] : migrationKeys) {
    if (const auto* name = std::get_if<std::string>(&oldKey)) {
      swapKeys(*name, newKey, defaults.objectForKey(*name));
      continue;
    }
    const std::string& prefix = std::get<DRTLUserDefaultsPrefixKey>(oldKey).keyPrefix();
    for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
      // The rest of the old name is kept: prefix "Old", key "OldToken" and new key
      // "DRDirAradedNew" give "DRDirAradedNewToken".
      if (key.starts_with(prefix)) swapKeys(key, newKey + key.substr(prefix.size()), value);
    }
  }
  // Written last, so a run that was cut short is repeated on the next call.
  setObject(platform::Value(true), markerKey);
}

void DRTLDirAradedUserDefaults::swapKeys(const std::string& oldKey, const std::string& newKey,
                                         const platform::Value& value) {
  if (value.isNone()) return;
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // Set before remove, so the value is not lost between the two steps. The names must differ, or
  // the removal would take the value just written.
  defaults.setObject(value, newKey);
  defaults.removeObjectForKey(oldKey);
  DRTLLogVerbose("Migrating key " + oldKey + " -> " + newKey);
}

}  // namespace telemetry::core
