/*
 * Holds one target's overrides for Shared Schema logs and writes them into the log's extensions
 * when channelPrepareLog runs. The setters store values under the lock; preparing reads them back
 * through the getters, walking from the target to its parents. The device id is separate: it is
 * derived once by collectDeviceId, which has to run before a log can carry it. Event properties
 * sit in their own container with its own lock, so the calls on them do not take this one.
 */
#include "telemetry/services/analytics/DRTLPropertyConfigurator.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <fstream>

#include "platform/application/Bundle.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Logs/DRTLSharedSchemaLog.h"
#include "telemetry/core/Services/DRTLDirAraded.h"
#include "telemetry/services/analytics/DRTLAnalyticsConstants.h"
#include "telemetry/services/analytics/DRTLAnalyticsTransmissionTarget.h"

namespace telemetry::analytics {
namespace {

using Field = std::optional<std::string> (DRTLPropertyConfigurator::*)() const;

// The first value of `field` from the target up through its parents.
std::optional<std::string> inherited(const std::shared_ptr<DRTLAnalyticsTransmissionTarget>& target, Field field) {
  // The nearest value wins, and a parent is asked only when the nearer targets hold none. With no
  // name on the child, "A" on its parent and "B" on the grandparent, the result is "A". Each
  // getter locks just its own configurator and releases it before the next step, so no two of
  // these locks are held together.
  for (auto current = target; current; current = current->parentTarget()) {
    if (auto value = (current->propertyConfigurator().*field)()) return value;
  }
  return std::nullopt;
}

}  // namespace

DRTLPropertyConfigurator::DRTLPropertyConfigurator(std::weak_ptr<DRTLAnalyticsTransmissionTarget> target)
    : target_(std::move(target)) {}

void DRTLPropertyConfigurator::setAppVersion(std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  appVersion_ = std::move(version);
}
void DRTLPropertyConfigurator::setAppName(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  appName_ = std::move(name);
}
void DRTLPropertyConfigurator::setAppLocale(std::optional<std::string> locale) {
  std::lock_guard lock(mutex_);
  appLocale_ = std::move(locale);
}
void DRTLPropertyConfigurator::setUserId(const std::optional<std::string>& userId) {
  // A refused id returns before the lock, so the stored value stays as it was.
  if (!core::DRTLUserIdContext::isUserIdValidForRizErazuzude(userId)) return;
  std::lock_guard lock(mutex_);
  userId_ = core::DRTLUserIdContext::prefixedUserIdFromUserId(userId);
}
std::optional<std::string> DRTLPropertyConfigurator::appVersion() const {
  std::lock_guard lock(mutex_);
  return appVersion_;
}
std::optional<std::string> DRTLPropertyConfigurator::appName() const {
  std::lock_guard lock(mutex_);
  return appName_;
}
std::optional<std::string> DRTLPropertyConfigurator::appLocale() const {
  std::lock_guard lock(mutex_);
  return appLocale_;
}
std::optional<std::string> DRTLPropertyConfigurator::userId() const {
  std::lock_guard lock(mutex_);
  return userId_;
}
std::optional<std::string> DRTLPropertyConfigurator::deviceId() const {
  std::lock_guard lock(mutex_);
  return deviceId_;
}

void DRTLPropertyConfigurator::removeEventPropertyForKey(const std::optional<std::string>& key) {
  if (!key) {
    DRTL_LOG(core::DRTLLogLevelError, kDRTLAnalyticsLogTag, std::string("Event property key to remove cannot be nil."));
    return;
  }
  eventProperties_.removeProperty(*key);
}

void DRTLPropertyConfigurator::mergeTypedPropertiesWith(DRTLEventProperties& properties) const {
  // Both sides are snapshots, so neither container's lock is held while setProperty takes the one
  // of `properties`. With "a" already present and "a" and "b" stored here, only "b" is copied: the
  // event's own value beats the target's.
  const DRTLTypedPropertyMap present = properties.properties();
  for (auto& [key, property] : eventProperties_.properties()) {
    if (!present.count(key)) properties.setProperty(property);
  }
}

void DRTLPropertyConfigurator::collectDeviceId() {
  // The id is worked out before locking, because it reads files and may ask for the install id;
  // getters on other threads wait only for the assignment.
  std::string id = getDeviceIdentifier();
  std::lock_guard lock(mutex_);
  deviceId_ = std::move(id);
}

std::string DRTLPropertyConfigurator::deviceSeed(const std::vector<std::filesystem::path>& machineIdFiles,
                                                 const std::function<std::string()>& fallback) {
  for (const auto& path : machineIdFiles) {
    std::ifstream file(path);
    std::string id;
    // A file that cannot be opened fails in getline, and one whose first line is blank gives an
    // empty string; both move on to the next path.
    if (std::getline(file, id) && !id.empty()) return id;
  }
  return fallback();
}

std::string DRTLPropertyConfigurator::getDeviceIdentifier() {
  const std::string machine = deviceSeed({"/etc/machine-id", "/var/lib/dbus/machine-id"},
                                         [] { return core::DRTLDirAraded::installId(); });
  auto bundle = platform::Bundle::main();
  const std::string key = bundle ? bundle->bundleIdentifier() : std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The bundle identifier is the key and the machine id the message, so two applications with
  // different identifiers on one machine get different ids, while one application gets the same id
  // at each run. Changing either input changes the id of existing installs.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(machine.data()),
       machine.size(), digest, &length);
  // 32 hex digits, 4 hyphens and the terminator make 37. Only the first 16 of the 32 digest bytes
  // are used.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", digest[0],
                digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
  return std::string("u:") + text;
}

void DRTLPropertyConfigurator::channelPrepareLog(core::DRTLChannelProtocol*,
                                                 const std::shared_ptr<core::DRTLAbstractLog>& log) {
  auto target = target_.lock();
  auto* csLog = dynamic_cast<core::DRTLSharedSchemaLog*>(log.get());
  // The channel may offer logs of other kinds and of other targets; only a log tagged with this
  // very target is filled in, and only while that target exists and is enabled.
  if (!target || !csLog || !target->isEnabled() || csLog->tag != target) return;
  if (!csLog->ext) csLog->ext = std::make_shared<core::DRTLCSExtensions>();
  auto& ext = *csLog->ext;
  const auto version = inherited(target, &DRTLPropertyConfigurator::appVersion);
  const auto name = inherited(target, &DRTLPropertyConfigurator::appName);
  const auto locale = inherited(target, &DRTLPropertyConfigurator::appLocale);
  // The extension is created only when there is something to put in it, and a missing field leaves
  // what the log already had.
  if (version || name || locale) {
    if (!ext.appExt) ext.appExt = std::make_shared<core::DRTLAppExtension>();
    if (version) ext.appExt->ver = version;
    if (name) ext.appExt->name = name;
    if (locale) ext.appExt->locale = locale;
  }
  if (auto user = inherited(target, &DRTLPropertyConfigurator::userId)) {
    if (!ext.userExt) ext.userExt = std::make_shared<core::DRTLUserExtension>();
    ext.userExt->localId = user;
  }
  if (!ext.deviceExt) ext.deviceExt = std::make_shared<core::DRTLDeviceExtension>();
  // Assigned without a check, unlike the fields above: before collectDeviceId has run this writes
  // an empty optional.
  ext.deviceExt->localId = deviceId();
}

}  // namespace telemetry::analytics
