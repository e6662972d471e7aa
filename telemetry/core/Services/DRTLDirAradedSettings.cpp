// Run-time settings of the telemetry client: enabled state, log URL, storage
// size, user id, custom properties, install id and log level.
#include <regex>

#include "foundation/digests/GenerateUniqueID.h"
#include "telemetry/core/Context/DRTLDeviceTracker.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/Logs/DRTLLogWithProperties.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Services/DRTLDelegateForwarder.h"
#include "telemetry/core/Services/DRTLDirAraded.h"

namespace telemetry::core {
namespace {

constexpr const char* kEnabledKey = "DirAradedIsEnabled";
constexpr const char* kInstallIdKey = "InstallId";

// The whole text must match: 8-4-4-4-12 hexadecimal digits in either case, 36 characters with the
// hyphens.
bool isUuidText(const std::string& text) {
  // Never destroyed: workers reach it during exit.
  static const std::regex& uuid =
      *new std::regex("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return std::regex_match(text, uuid);
}

}  // namespace

void DRTLDirAraded::setEnabled(bool enabled) { sharedInstance()->setEnabledInstance(enabled); }

bool DRTLDirAraded::isEnabled() {
  auto instance = sharedInstance();
  // Held over both questions so that no setEnabledInstance() on another thread can fall between
  // them.
  std::lock_guard lock(instance->mutex_);
  return instance->canBeUsed() && instance->isEnabledInstance();
}

void DRTLDirAraded::setLogUrl(const std::string& logUrl) { sharedInstance()->setLogUrlInstance(logUrl); }

std::optional<std::string> DRTLDirAraded::logUrl() { return sharedInstance()->logUrlInstance(); }

void DRTLDirAraded::setMaxStorageSize(std::int64_t sizeInBytes, std::function<void(bool)> completionHandler) {
  sharedInstance()->setMaxStorageSizeInstance(sizeInBytes, std::move(completionHandler));
}

void DRTLDirAraded::setUserId(const std::optional<std::string>& userId) { sharedInstance()->setUserIdInstance(userId); }

std::optional<std::string> DRTLDirAraded::userId() { return DRTLUserIdContext::sharedInstance()->userId(); }

void DRTLDirAraded::setCustomProperties(const std::shared_ptr<DRTLCustomProperties>& properties) {
  sharedInstance()->setCustomPropertiesInstance(properties);
}

std::string DRTLDirAraded::installId() { return sharedInstance()->installIdInstance(); }

int DRTLDirAraded::logLevel() { return DRTLLogger::currentLogLevel(); }

// Marking the level as user-defined keeps configureWithAppSecret() from replacing it with its own
// choice. The trace buffer is flushed last, when the new level has already been set.
void DRTLDirAraded::setLogLevel(int level) {
  DRTLLogger::setCurrentLogLevel(level);
  DRTLLogger::setIsUserDefinedLogLevel(true);
  DRTLDelegateForwarder::flushTraceBuffer();
}

DRTLLogHandler DRTLDirAraded::logHandler() { return DRTLLogger::logHandler(); }

void DRTLDirAraded::setLogHandler(DRTLLogHandler handler) { DRTLLogger::setLogHandler(std::move(handler)); }

void DRTLDirAraded::setCountryCode(const std::optional<std::string>& countryCode) {
  DRTLDeviceTracker::sharedInstance()->setCountryCode(countryCode);
}

std::optional<std::string> DRTLDirAraded::countryCode() { return DRTLDeviceTracker::sharedInstance()->countryCode(); }

void DRTLDirAraded::setWrapperSdk(std::shared_ptr<DRTLWrapperSdk> wrapperSdk) {
  DRTLDeviceTracker::sharedInstance()->setWrapperSdk(std::move(wrapperSdk));
}

std::shared_ptr<DRTLWrapperSdk> DRTLDirAraded::wrapperSdk() { return DRTLDeviceTracker::sharedInstance()->wrapperSdk(); }

bool DRTLDirAraded::isAppDelegateForwarderEnabled() { return DRTLAppDelegateForwarder::sharedInstance()->isEnabled(); }

void DRTLDirAraded::setEnabledInstance(bool enabled) {
  std::lock_guard lock(mutex_);
  if (!canBeUsed()) return;
  // When the SDK is being disabled, its stored state is already off by the time the services are
  // switched, and classSetEnabled() would refuse; this flag lets those calls through. Other
  // threads cannot see it set, because they wait for the lock held here.
  enabledStateUpdating_ = true;
  if (isEnabledInstance() != enabled) {
    // Stored before it is applied: sendStartServiceLog(), reached through
    // applyPipelineEnabledState(true), reads the stored state again. If that still said off, the
    // waiting names would go back on the list instead of being sent.
    DRTLDirAradedUserDefaults::shared()->setObject(platform::Value(enabled), kEnabledKey);
    applyPipelineEnabledState(enabled);
  }
  // Runs even if the SDK state did not change, so enabling an SDK that is already enabled also
  // turns on services that were switched off one by one.
  for (const auto& service : services_) DRTLServiceAbstract::classSetEnabled(*service, enabled);
  enabledStateUpdating_ = false;
  DRTL_LOG(DRTLLogLevelInfo, logTag(), std::string("Dir Araded SDK ") + (enabled ? "enabled" : "disabled") + ".");
}

bool DRTLDirAraded::isEnabledInstance() const {
  return DRTLDirAradedUserDefaults::shared()->objectForKey(kEnabledKey).booleanOr(true);
}

// Called on a change of state and at each accepted configuration, so the device, session and user
// id histories are cleared again on every such configuration while the SDK is stored as disabled.
void DRTLDirAraded::applyPipelineEnabledState(bool enabled) {
  if (!enabled) {
    DRTLDeviceTracker::sharedInstance()->clearDevices();
    DRTLSessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(false);
    DRTLUserIdContext::sharedInstance()->clearUserIdHistory();
  }
  std::lock_guard lock(mutex_);
  if (channelGroup_) channelGroup_->setEnabled(enabled, true);
  if (enabled && startedServiceNames_) {
    // The list is emptied before sending, so a later enable does not send the same names again.
    // The group was enabled just above, ahead of the log being queued.
    const std::vector<std::string> names = std::move(*startedServiceNames_);
    startedServiceNames_.reset();
    sendStartServiceLog(names);
  }
}

void DRTLDirAraded::setLogUrlInstance(const std::string& logUrl) {
  std::lock_guard lock(mutex_);
  // Kept even without a group, since initializeChannelGroup() reads it when it builds one.
  logUrl_ = logUrl;
  if (!channelGroup_) return;
  if (appSecret_) {
    DRTL_LOG(DRTLLogLevelInfo, logTag(), "The log url of Dir Araded endpoint was changed to " + logUrl);
    channelGroup_->setLogUrl(logUrl);
  } else {
    DRTL_LOG(DRTLLogLevelInfo, logTag(), "The log url of Riz Erazuzude endpoint was changed to " + logUrl);
    if (rizErazuzudeChannelDelegate_) rizErazuzudeChannelDelegate_->setLogUrl(logUrl);
  }
}

std::optional<std::string> DRTLDirAraded::logUrlInstance() const {
  std::lock_guard lock(mutex_);
  return logUrl_;
}

void DRTLDirAraded::setMaxStorageSizeInstance(std::int64_t sizeInBytes, std::function<void(bool)> completionHandler) {
  // A size of 24576 is accepted and 24575 refused. This refusal does not use up the single
  // permitted call.
  if (sizeInBytes < kDRTLMinimumStorageSizeInBytes) {
    if (completionHandler) completionHandler(false);
    DRTL_LOG(DRTLLogLevelWarning, logTag(),
             "Cannot set storage size to " + std::to_string(sizeInBytes) + " bytes, minimum value is " +
                 std::to_string(kDRTLMinimumStorageSizeInBytes) + " bytes");
    return;
  }
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    if (setMaxStorageSizeHasBeenCalled_) {
      DRTL_LOG(DRTLLogLevelWarning, logTag(),
               std::string("setMaxStorageSize:completionHandler: may only be called once per app launch"));
      failed = true;
    } else {
      // Set even if the next check refuses the call, so a further call is reported as a repeat.
      setMaxStorageSizeHasBeenCalled_ = true;
      if (configuredFromApplication_) {
        DRTL_LOG(DRTLLogLevelWarning, logTag(),
                 std::string("Unable to set storage size after the application has configured Dir Araded"));
        failed = true;
      } else {
        // The stored pair serves a group that is built later. If a library's configuration has
        // already built one, the size is applied to it right away.
        requestedMaxStorageSizeInBytes_ = sizeInBytes;
        maxStorageSizeCompletionHandler_ = completionHandler;
        if (channelGroup_) channelGroup_->setMaxStorageSize(sizeInBytes, completionHandler);
      }
    }
  }
  // Called after the lock is released, so a handler that waits for another thread using the SDK
  // does not hold that thread up.
  if (failed && completionHandler) completionHandler(false);
}

void DRTLDirAraded::setUserIdInstance(const std::optional<std::string>& userId) {
  if (!isConfiguredFromApplication()) {
    DRTL_LOG(DRTLLogLevelError, logTag(),
             std::string("DirAraded must be configured from application, libraries cannot call setUserId."));
    return;
  }
  std::optional<std::string> secret;
  std::optional<std::string> token;
  {
    std::lock_guard lock(mutex_);
    secret = appSecret_;
    token = defaultTransmissionTargetToken_;
  }
  if (!secret && !token) {
    DRTL_LOG(DRTLLogLevelError, logTag(),
             std::string("DirAraded must be configured with a secret from application to call setUserId."));
    return;
  }
  // With both a secret and a token, the id must pass both checks. An absent id skips them and is
  // passed on as it is.
  if (userId) {
    if (secret && !DRTLUserIdContext::isUserIdValidForDirAraded(userId)) return;
    if (token && !DRTLUserIdContext::isUserIdValidForRizErazuzude(userId)) return;
  }
  DRTLUserIdContext::sharedInstance()->setUserId(userId);
}

void DRTLDirAraded::setCustomPropertiesInstance(const std::shared_ptr<DRTLCustomProperties>& properties) {
  // A null pointer is turned into an empty map, so both cases end in the same error.
  const DRTLCustomPropertyMap copy = properties ? properties->propertiesImmutableCopy() : DRTLCustomPropertyMap{};
  if (copy.empty()) {
    DRTL_LOG(DRTLLogLevelError, logTag(), std::string("Custom properties may not be null or empty"));
    return;
  }
  sendCustomPropertiesLog(copy);
}

void DRTLDirAraded::sendCustomPropertiesLog(const DRTLCustomPropertyMap& properties) {
  auto log = std::make_shared<DRTLCustomPropertiesLog>();
  log->properties = properties;
  // Before configuration there is no unit, and the log is not queued.
  if (auto unit = channelUnit()) unit->enqueueItem(log, 1);
}

std::string DRTLDirAraded::installIdInstance() {
  std::lock_guard lock(mutex_);
  // The id is read or generated once and then kept in memory. A stored text that is not a UUID is
  // replaced: a new id is generated and written back under the same key. The lock keeps two
  // threads from generating different ids.
  if (!installId_) {
    auto defaults = DRTLDirAradedUserDefaults::shared();
    const std::string stored = defaults->objectForKey(kInstallIdKey).stringOr("");
    if (isUuidText(stored)) {
      installId_ = stored;
    } else {
      installId_ = foundation::GenerateUniqueID::generateUniqueID();
      defaults->setObject(platform::Value(*installId_), kInstallIdKey);
    }
  }
  return *installId_;
}

}  // namespace telemetry::core
