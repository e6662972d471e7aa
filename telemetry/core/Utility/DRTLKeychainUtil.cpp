/*
 * Stores, reads and deletes strings in the platform keychain under a service name and a key,
 * turning the store's results into status numbers and log lines. The overloads without a service
 * name pass the default one to the full versions. Deleting reads the item first through
 * stringForKey, so it shares that method's logging and its handling of a failed read.
 */
#include "telemetry/core/Utility/DRTLKeychainUtil.h"

#include "platform/application/Bundle.h"
#include "platform/application/Keychain.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::core {
namespace {

// Log text for an item: it names the key and service and leaves out the stored string, which is a
// secret.
std::string describeItem(const std::string& key, const std::string& service) {
  return "key='" + key + "', service='" + service + "'";
}

}  // namespace

const std::string& DRTLKeychainUtil::defaultServiceName() {
  // Never destroyed: workers reach it during exit.
  static const std::string& name = *new std::string([] {
    // A bundle identifier "org.example.app" gives "org.example.app.DirAraded"; without a main
    // bundle the name is just ".DirAraded". Items are found by this name, so a change to it leaves
    // those already stored out of reach of the default overloads.
    auto bundle = platform::Bundle::main();
    return (bundle ? bundle->bundleIdentifier() : std::string()) + ".DirAraded";
  }());
  return name;
}

bool DRTLKeychainUtil::storeString(const std::string& value, const std::string& key, const std::string& serviceName) {
  // The store replaces an existing item in one write, so no delete-and-add.
  platform::Status status = platform::Keychain::standard().setPassword(serviceName, key, value);
  if (status.ok()) {
    DRTLLogVerbose("Stored a string with " + describeItem(key, serviceName) + " to keychain.");
    return true;
  }
  DRTLLogWarning("Failed to store item with " + describeItem(key, serviceName) + " to keychain. OS Status code " +
                 std::to_string(kDRTLKeychainStatusNotAvailable));
  return false;
}

bool DRTLKeychainUtil::storeString(const std::string& value, const std::string& key) {
  return storeString(value, key, defaultServiceName());
}

std::optional<std::string> DRTLKeychainUtil::stringForKey(const std::string& key, const std::string& serviceName,
                                                          int* statusCode) {
  platform::Result<std::optional<std::string>> stored = platform::Keychain::standard().password(serviceName, key);
  // The order matters: the result may be looked into only after ok() holds. A store that failed
  // and an item that is absent both return none, and only the status tells them apart.
  const int status = !stored.ok()    ? kDRTLKeychainStatusNotAvailable
                     : !stored->has_value() ? kDRTLKeychainStatusItemNotFound
                                            : kDRTLKeychainStatusSuccess;
  // Callers with no interest in the status pass null. It is set before the early return, so it is
  // filled in on failure too.
  if (statusCode) *statusCode = status;
  if (status != kDRTLKeychainStatusSuccess) {
    DRTLLogWarning("Failed to retrieve item with " + describeItem(key, serviceName) + " from keychain. OS Status code " +
                   std::to_string(status));
    return std::nullopt;
  }
  DRTLLogVerbose("Retrieved a string with " + describeItem(key, serviceName) + " from keychain.");
  return **stored;
}

std::optional<std::string> DRTLKeychainUtil::stringForKey(const std::string& key, int* statusCode) {
  return stringForKey(key, defaultServiceName(), statusCode);
}

std::optional<std::string> DRTLKeychainUtil::deleteStringForKey(const std::string& key,
                                                                const std::string& serviceName) {
  // The string has to be read before it is removed, as it is the return value. If the read finds
  // nothing or fails, no removal is tried.
  std::optional<std::string> current = stringForKey(key, serviceName, nullptr);
  if (!current) return std::nullopt;
  if (platform::Keychain::standard().removePassword(serviceName, key).ok()) {
    DRTLLogVerbose("Deleted a string with " + describeItem(key, serviceName) + " from keychain.");
    return current;
  }
  // The item was read but could not be removed; the caller gets none, the same answer as for an
  // item that was not there.
  DRTLLogWarning("Failed to delete item with " + describeItem(key, serviceName) + " from keychain. OS Status code " +
                 std::to_string(kDRTLKeychainStatusNotAvailable));
  return std::nullopt;
}

std::optional<std::string> DRTLKeychainUtil::deleteStringForKey(const std::string& key) {
  return deleteStringForKey(key, defaultServiceName());
}

// Stops at the first failure and returns false, with the items removed up to then staying deleted.
// Items stored under another service name are not touched.
bool DRTLKeychainUtil::clear() {
  platform::Keychain& keychain = platform::Keychain::standard();
  // One item at a time: each pass removes one, so the loop ends.
  for (;;) {
    const auto item = keychain.itemForService(defaultServiceName());
    if (!item.ok()) return false;
    // No item left is the only way to success; an empty service returns true on the first pass.
    if (!item.value()) return true;
    if (!keychain.removePassword(defaultServiceName(), item.value()->account).ok()) return false;
  }
}

}  // namespace telemetry::core
