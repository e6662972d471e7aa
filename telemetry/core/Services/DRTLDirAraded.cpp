// Configuration and start of the telemetry client.
#include "telemetry/core/Services/DRTLDirAraded.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <openssl/crypto.h>

#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Services/DRTLDependencyConfiguration.h"
#include "telemetry/core/Services/DRTLStartServiceLog.h"

namespace telemetry::core {
namespace {

// The SDK's workers encrypt, sign and send over TLS until the process is gone;
// OpenSSL must not free its global state at exit under them.
[[maybe_unused]] const bool kCryptoKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Guards the slot below, not the state inside the instance, which has its own lock. It is not
// recursive, so nothing that runs while it is held may call sharedInstance().
std::mutex& instanceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<DRTLDirAraded>& instanceSlot() {
  // Never destroyed: workers reach it during exit. Guarded by instanceMutex().
  static auto& instance = *new std::shared_ptr<DRTLDirAraded>;
  return instance;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

const char* origin(bool fromApplication) { return fromApplication ? "" : "from a library "; }

}  // namespace

// Builds the instance on first use and after a reset, under the lock so that two threads cannot
// each build one. The caller gets its own shared pointer, which keeps the instance alive even if
// resetSharedInstance() empties the slot meanwhile.
std::shared_ptr<DRTLDirAraded> DRTLDirAraded::sharedInstance() {
  std::lock_guard lock(instanceMutex());
  if (!instanceSlot()) instanceSlot() = std::make_shared<DRTLDirAraded>();
  return instanceSlot();
}

void DRTLDirAraded::resetSharedInstance() {
  // Declared outside the block so that the old instance, if this was its last owner, is destroyed
  // after the lock is released. Destroying it inside could deadlock if a member's destructor
  // called sharedInstance().
  std::shared_ptr<DRTLDirAraded> previous;
  {
    std::lock_guard lock(instanceMutex());
    previous = std::move(instanceSlot());
  }
}

DRTLDirAraded::DRTLDirAraded() {
  // The key migration has to finish before this instance reads its install id or enabled state
  // from the same store, which running it in the constructor ensures. An instance built after
  // resetSharedInstance() runs it again.
  const DRTLDirAradedUserDefaults::MigrationMap migration{
      {"DRDirAradedChannelStartTimer", DRTLUserDefaultsPrefixKey("DRChannelStartTimer")},
      {"DRDirAradedPastDevices", std::string("pastDevicesKey")},
      {"DRDirAradedInstallId", std::string("DRInstallId")},
      {"DRDirAradedDirAradedIsEnabled", std::string("DRDirAradedIsEnabled")},
      {"DRDirAradedEncryptionKeyMetadata", std::string("DREncryptionKeyMetadata")},
      {"DRDirAradedSessionIdHistory", std::string("SessionIdHistory")},
      {"DRDirAradedUserIdHistory", std::string("UserIdHistory")}};
  DRTLDirAradedUserDefaults::shared()->migrateKeys(migration, "DirAraded");
  DRTLUtility::addMigrationClasses({{"DRDeviceHistoryInfo", "DRTLDeviceHistoryInfo"},
                                    {"DRDevice", "DRTLDevice"},
                                    {"DRStartServiceLog", "DRTLStartServiceLog"},
                                    {"DRSessionHistoryInfo", "DRTLSessionHistoryInfo"},
                                    {"DRUserIdHistoryInfo", "DRTLUserIdHistoryInfo"},
                                    {"DRLogWithProperties", "DRTLLogWithProperties"},
                                    {"DRLogContainer", "DRTLLogContainer"},
                                    {"DRWrapperSdk", "DRTLWrapperSdk"},
                                    {"DRAbstractLog", "DRTLAbstractLog"}});
  DRTLUtility::addMigrationClasses({{"DRCustomProperties", "DRTLCustomProperties"}});
}

DRTLDirAraded::~DRTLDirAraded() = default;

bool DRTLDirAraded::isSdkConfigured() const {
  std::lock_guard lock(mutex_);
  return sdkConfigured_;
}

bool DRTLDirAraded::isConfiguredFromApplication() const {
  std::lock_guard lock(mutex_);
  return configuredFromApplication_;
}

bool DRTLDirAraded::isEnabledStateUpdating() const {
  std::lock_guard lock(mutex_);
  return enabledStateUpdating_;
}

std::shared_ptr<DRTLChannelGroupDefault> DRTLDirAraded::channelGroup() const {
  std::lock_guard lock(mutex_);
  return channelGroup_;
}

std::shared_ptr<DRTLChannelUnitProtocol> DRTLDirAraded::channelUnit() const {
  std::lock_guard lock(mutex_);
  return channelUnit_;
}

std::shared_ptr<DRTLRizErazuzudeChannelDelegate> DRTLDirAraded::rizErazuzudeChannelDelegate() const {
  std::lock_guard lock(mutex_);
  return rizErazuzudeChannelDelegate_;
}

void DRTLDirAraded::start(const std::optional<std::string>& secretString, const std::vector<DRTLServiceClass>& services) {
  sharedInstance()->startFrom(secretString, services, true);
}

void DRTLDirAraded::startWithServices(const std::vector<DRTLServiceClass>& services) {
  sharedInstance()->startFrom(std::nullopt, services, true);
}

void DRTLDirAraded::startFromLibraryWithServices(const std::vector<DRTLServiceClass>& services) {
  sharedInstance()->startFrom(std::nullopt, services, false);
}

// Uses the secret and token kept from configuration instead of parsing a string. It counts as a
// call from the application, so the start is refused if only a library has configured the SDK.
void DRTLDirAraded::startService(DRTLServiceClass service) {
  if (!service) return;
  auto instance = sharedInstance();
  std::optional<std::string> secret;
  std::optional<std::string> token;
  {
    std::lock_guard lock(instance->mutex_);
    secret = instance->appSecret_;
    token = instance->defaultTransmissionTargetToken_;
  }
  instance->startServices({service}, secret, token, true);
}

void DRTLDirAraded::configureWithAppSecret(const std::optional<std::string>& secretString) {
  sharedInstance()->configureWithAppSecret(DRTLUtility::appSecretFrom(secretString),
                                           DRTLUtility::transmissionTargetTokenFrom(secretString), true);
}

void DRTLDirAraded::configure() { sharedInstance()->configureWithAppSecret(std::nullopt, std::nullopt, true); }

// A configuration made only by a library answers false. The two flags are read under separate
// locks, which still gives a consistent answer because neither goes back to false once set.
bool DRTLDirAraded::isConfigured() {
  auto instance = sharedInstance();
  return instance->isSdkConfigured() && instance->isConfiguredFromApplication();
}

bool DRTLDirAraded::isDebuggerAttached() {
  // Worked out once, on the first call, and kept: a debugger attached or detached later does not
  // change the answer.
  static const bool attached = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      // The number follows the 10 characters of "TracerPid:", and atoi skips the tab before it. A
      // value of 0 gives false and 812 gives true; if the file cannot be opened, the loop ends at
      // once and the answer is false.
      if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
  }();
  return attached;
}

bool DRTLDirAraded::isRunningInDirAradedTestFarm() {
  const char* value = std::getenv("RUNNING_IN_DIR_ARADED");
  return value && std::string(value) == "1";
}

std::string DRTLDirAraded::sdkVersion() { return DRTLUtility::sdkVersion(); }

// Services start only if this call's configuration was accepted, so a second start by the
// application starts nothing. The services get the values parsed here, not the stored ones: a
// library start carries no secret, so a service that requires one is refused then, even if the
// application gave a secret earlier.
void DRTLDirAraded::startFrom(const std::optional<std::string>& secretString,
                              const std::vector<DRTLServiceClass>& services, bool fromApplication) {
  const auto secret = DRTLUtility::appSecretFrom(secretString);
  const auto token = DRTLUtility::transmissionTargetTokenFrom(secretString);
  if (configureWithAppSecret(secret, token, fromApplication)) startServices(services, secret, token, fromApplication);
}

bool DRTLDirAraded::configureWithAppSecret(const std::optional<std::string>& appSecret,
                                           const std::optional<std::string>& transmissionTargetToken,
                                           bool fromApplication) {
  std::lock_guard lock(mutex_);
  // Only a repeat by the application is refused. A library call after it passes but does not
  // replace a stored secret, and an application call after a library fills in what the library
  // left empty.
  if (fromApplication && sdkConfigured_ && configuredFromApplication_) {
    DRTL_LOG(DRTLLogLevelAssert, logTag(), std::string("Dir Araded SDK has already been configured."));
    DRTL_LOG(DRTLLogLevelAssert, logTag(), "Dir Araded SDK configuration " + std::string(origin(fromApplication)) + "failed.");
    return false;
  }
  // The first secret given wins. While none is stored, this branch runs on every configuration, so
  // the session id is cleared even when the call brings no secret.
  if (!appSecret_) {
    appSecret_ = appSecret;
    DRTLSessionContext::sharedInstance()->setSessionId(std::nullopt);
  }
  if (!defaultTransmissionTargetToken_) defaultTransmissionTargetToken_ = transmissionTargetToken;
  DRTLUserIdContext::sharedInstance();
  // The group and its unit must exist before the enabled state is applied:
  // applyPipelineEnabledState() skips a missing group, and the log of waiting service names goes
  // out through the unit.
  initializeChannelGroup();
  applyPipelineEnabledState(isEnabledInstance());
  sdkConfigured_ = true;
  configuredFromApplication_ = configuredFromApplication_ || fromApplication;
  if (!DRTLLogger::isUserDefinedLogLevel() && DRTLUtility::currentAppEnvironment() == 99) {
    setLogLevel(DRTLLogLevelWarning);
  }
  DRTL_LOG(DRTLLogLevelInfo, logTag(), "Dir Araded SDK configured " + std::string(origin(fromApplication)) + "successfully.");
  return true;
}

// Builds only what is missing, so it can run for each configuration. When the application follows
// a library, the existing group and unit stay and only the app secret is handed on.
void DRTLDirAraded::initializeChannelGroup() {
  std::lock_guard lock(mutex_);
  const std::string install = installIdInstance();
  if (!rizErazuzudeChannelDelegate_) {
    // The delegate gets the log URL only if there is no app secret; with one, the URL is meant for
    // the channel group. setLogUrlInstance() makes the same choice.
    rizErazuzudeChannelDelegate_ = std::make_shared<DRTLRizErazuzudeChannelDelegate>(
        DRTLHttpClient::create(), install, appSecret_ ? std::nullopt : logUrl_);
  }
  if (!channelGroup_) {
    std::shared_ptr<DRTLHttpClientProtocol> client = DRTLDependencyConfiguration::httpClient();
    if (!client) client = DRTLHttpClient::create();
    channelGroup_ = DRTLChannelGroupDefault::create(client, install, logUrl_.value_or(kDRTLDefaultLogUrl));
    channelGroup_->addDelegate(rizErazuzudeChannelDelegate_);
    if (requestedMaxStorageSizeInBytes_) {
      channelGroup_->setMaxStorageSize(*requestedMaxStorageSizeInBytes_, maxStorageSizeCompletionHandler_);
    }
  }
  channelGroup_->setAppSecret(appSecret_);
  if (!channelUnit_) {
    channelUnit_ = channelGroup_->addChannelUnitWithConfiguration(DRTLChannelUnitConfiguration::defaultConfiguration(groupId()));
  }
}

void DRTLDirAraded::startServices(const std::vector<DRTLServiceClass>& services,
                                  const std::optional<std::string>& appSecret,
                                  const std::optional<std::string>& transmissionTargetToken, bool fromApplication) {
  if (services.empty() || !isSdkConfigured()) return;
  const std::vector<DRTLServiceClass> sorted = sortServices(services);
  std::string names;
  for (DRTLServiceClass service : sorted) {
    names += (names.empty() ? "" : ", ") + (service ? service()->serviceName() : std::string("nil"));
  }
  DRTL_LOG(DRTLLogLevelVerbose, logTag(),
           "Start services " + names + " from " + (fromApplication ? "an application" : "a library"));
  // Only services that startService() accepts are announced. That includes one that a library
  // started earlier and the application now takes over, for which startService() returns true
  // after updating its configuration.
  std::vector<std::string> started;
  for (DRTLServiceClass service : sorted) {
    if (startService(service, appSecret, transmissionTargetToken, fromApplication)) {
      started.push_back(service()->serviceName());
    }
  }
  if (started.empty()) {
    DRTL_LOG(DRTLLogLevelDebug, logTag(), std::string("No services have been started."));
  } else if (fromApplication) {
    sendStartServiceLog(started);
  }
}

std::vector<DRTLServiceClass> DRTLDirAraded::sortServices(const std::vector<DRTLServiceClass>& services) {
  std::vector<DRTLServiceClass> sorted = services;
  if (sorted.size() < 2) return sorted;
  // Higher priority comes first, null entries count as 0, and the stable sort keeps the caller's
  // order among equals: priorities 0, 5, 0 become 5, 0, 0 with the two zeros in their given order.
  std::stable_sort(sorted.begin(), sorted.end(), [](DRTLServiceClass first, DRTLServiceClass second) {
    const int a = first ? first()->initializationPriority() : 0;
    const int b = second ? second()->initializationPriority() : 0;
    return a > b;
  });
  return sorted;
}

bool DRTLDirAraded::startService(DRTLServiceClass service, const std::optional<std::string>& appSecret,
                                 const std::optional<std::string>& transmissionTargetToken, bool fromApplication) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<DRTLServiceAbstract> instance = service ? service() : nullptr;
  if (!instance) {
    DRTL_LOG(DRTLLogLevelError, logTag(), std::string("Cannot start service nil. Provided value is nil or invalid."));
    return false;
  }
  if (!sdkConfigured_ || (fromApplication && !configuredFromApplication_)) {
    DRTL_LOG(DRTLLogLevelError, logTag(), std::string("Dir Araded has not been configured so it couldn't start the service."));
    return false;
  }
  const std::string name = instance->serviceName();
  // Returning false keeps a service that the application already started from being configured and
  // announced a second time.
  if (fromApplication && instance->isAvailable() && instance->isStartedFromApplication()) return false;
  if (instance->isAppSecretRequired() && (!appSecret || appSecret->empty())) {
    DRTL_LOG(DRTLLogLevelError, logTag(),
             "Cannot start service " + name + ". Dir Araded was started without app secret, but the service requires it.");
    return false;
  }
  if (shouldDisable(name)) {
    DRTL_LOG(DRTLLogLevelDebug, logTag(), "Environment variable to disable service has been set; not starting service " + name);
    return false;
  }
  if (instance->isAvailable()) {
    // Only the application may replace the secret and token of a running service; a repeated
    // library start leaves them as they are and still returns true.
    if (fromApplication) instance->updateConfiguration(appSecret, transmissionTargetToken);
    return true;
  }
  services_.push_back(instance);
  instance->startWithChannelGroup(channelGroup_, appSecret, transmissionTargetToken, fromApplication);
  // A service that is on by its own setting must not run while the SDK is off. The flag lets
  // classSetEnabled() through, which otherwise refuses changes in a disabled SDK. The call has to
  // follow startWithChannelGroup(), because canBeUsed() rejects a service that has not started.
  if (instance->isEnabled() && !isEnabledInstance()) {
    enabledStateUpdating_ = true;
    DRTLServiceAbstract::classSetEnabled(*instance, false);
    enabledStateUpdating_ = false;
  }
  return true;
}

bool DRTLDirAraded::shouldDisable(const std::string& serviceName) {
  const char* value = std::getenv("DIR_ARADED_DISABLE");
  if (!value) return false;
  const std::string list = value;
  std::size_t start = 0;
  // For "A, B" the first pass finds the comma at 1 and tests "A"; the second starts at 2 and trims
  // " B" to "B". With "A," the second pass starts at the end of the text, where substr() still
  // gives an empty item. Names must match exactly, including case.
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string item = trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (item == serviceName || item == "All") return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

void DRTLDirAraded::sendStartServiceLog(const std::vector<std::string>& serviceNames) {
  std::lock_guard lock(mutex_);
  // The enabled state decides whether the names are sent now or kept. Kept names pile up over
  // several starts until applyPipelineEnabledState(true) sends them in one log.
  if (isEnabledInstance()) {
    auto log = std::make_shared<DRTLStartServiceLog>();
    log->services = serviceNames;
    if (channelUnit_) channelUnit_->enqueueItem(log, 1);
    return;
  }
  if (!startedServiceNames_) startedServiceNames_.emplace();
  startedServiceNames_->insert(startedServiceNames_->end(), serviceNames.begin(), serviceNames.end());
}

bool DRTLDirAraded::canBeUsed() const {
  if (isSdkConfigured()) return true;
  DRTL_LOG(DRTLLogLevelError, logTag(),
           std::string("Dir Araded SDK hasn't been configured. You need to call [DRTLDirAraded start:YOUR_APP_SECRET "
                       "withServices:LIST_OF_SERVICES] first."));
  return false;
}

}  // namespace telemetry::core
