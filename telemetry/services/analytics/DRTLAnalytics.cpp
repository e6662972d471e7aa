/*
 * Runs the analytics service: it turns events, pages and session starts into logs and queues them
 * on a normal or a critical channel unit. Static calls are forwarded to the shared instance, where
 * event and page tracking check the service's state before sendLog picks the unit. Starting
 * supplies the channel group; enabling then attaches the session tracker and the service as its
 * delegates, and the service passes log results on to the application's delegate. instanceLock
 * guards tracking and pausing, stateMutex_ guards settings, targets and the delegate, and
 * singletonMutex guards the shared pointer.
 */
#include "telemetry/services/analytics/DRTLAnalytics.h"

#include "foundation/digests/GenerateUniqueID.h"
#include "platform/dispatch/DispatchQueue.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/analytics/DRTLAnalyticsArchiveClasses.h"
#include "telemetry/services/analytics/DRTLAnalyticsCategory.h"
#include "telemetry/services/analytics/DRTLAnalyticsConstants.h"
#include "telemetry/services/analytics/DRTLAnalyticsValidation.h"

namespace telemetry::analytics {
namespace {

#define ANALYTICS_LOG(level, expression) DRTL_LOG(level, kDRTLAnalyticsLogTag, expression)

std::mutex& singletonMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<DRTLAnalytics>& singleton() {
  // Never destroyed: workers reach it during exit.
  static auto& instance = *new std::shared_ptr<DRTLAnalytics>;
  return instance;
}

void migrateSettingsAndClassNames() {
  core::DRTLDirAradedUserDefaults::shared()->migrateKeys(
      {{"DRDirAradedAnalyticsIsEnabled", core::DRTLUserDefaultsPrefixKey("kDRAnalyticsIsEnabledKey")},
       {"DRDirAradedPastSessions", std::string("pastSessionsKey")}},
      "Analytics");
  registerAnalyticsArchiveClasses();
  // Pairs run from the name found in older archives to the class that reads it now, so an archived
  // DREventLog is decoded as a DRTLEventLog. The current name is looked up during decoding, so it
  // must be registered by then.
  core::DRTLUtility::addMigrationClasses({{"DRSessionHistoryInfo", "DRTLSessionHistoryInfo"},
                                          {"DRAbstractLog", "DRTLAbstractLog"},
                                          {"DREventLog", "DRTLEventLog"},
                                          {"DRPageLog", "DRTLPageLog"},
                                          {"DREventProperties", "DRTLEventProperties"},
                                          {"DRLogWithNameAndProperties", "DRTLLogWithNameAndProperties"},
                                          {"DRBooleanTypedProperty", "DRTLBooleanTypedProperty"},
                                          {"DRDateTimeTypedProperty", "DRTLDateTimeTypedProperty"},
                                          {"DRDoubleTypedProperty", "DRTLDoubleTypedProperty"},
                                          {"DRLongTypedProperty", "DRTLLongTypedProperty"},
                                          {"DRStringTypedProperty", "DRTLStringTypedProperty"},
                                          {"DRTypedProperty", "DRTLTypedProperty"},
                                          {"DRStartSessionLog", "DRTLStartSessionLog"}});
}

// Runs migrations before the tracker is made, which clears the migrated sessions.
std::shared_ptr<DRTLSessionTracker> migratedSessionTracker() {
  migrateSettingsAndClassNames();
  return std::make_shared<DRTLSessionTracker>();
}

}  // namespace

// The work sits in the initialiser because a constructor body would run only after sessionTracker_
// was made, too late for the migrations.
DRTLAnalytics::DRTLAnalytics() : sessionTracker_(migratedSessionTracker()) {}

// Creation happens under singletonMutex, so racing callers get one instance. The constructor must
// not call sharedInstance itself: the mutex is already held and is not recursive.
std::shared_ptr<DRTLAnalytics> DRTLAnalytics::sharedInstance() {
  std::lock_guard lock(singletonMutex());
  if (!singleton()) {
    singleton() = std::make_shared<DRTLAnalytics>();
    singleton()->sessionTracker_->setDelegate(singleton());
  }
  return singleton();
}

// Tears down outside the lock, so a stop that calls sharedInstance cannot deadlock. The next
// sharedInstance call builds a new service without the targets or delegate of the old one.
void DRTLAnalytics::resetSharedInstance() {
  std::shared_ptr<DRTLAnalytics> instance;
  {
    std::lock_guard lock(singletonMutex());
    instance = std::move(singleton());
  }
  if (!instance) return;
  instance->sessionTracker_->stop();
  instance->sessionTracker_->setDelegate(nullptr);  // the tracker held the service
}

std::optional<core::DRTLChannelUnitConfiguration> DRTLAnalytics::channelUnitConfiguration() const {
  std::lock_guard lock(stateMutex_);
  return core::DRTLChannelUnitConfiguration::defaultConfiguration(kDRTLAnalyticsGroupId, flushInterval_);
}

void DRTLAnalytics::startWithChannelGroup(std::shared_ptr<core::DRTLChannelGroupProtocol> channelGroup,
                                          std::optional<std::string> appSecret,
                                          std::optional<std::string> transmissionTargetToken, bool fromApplication) {
  DRTLServiceAbstract::startWithChannelGroup(channelGroup, std::move(appSecret), transmissionTargetToken,
                                             fromApplication);
  if (transmissionTargetToken) {
    auto target = createTransmissionTargetForToken(*transmissionTargetToken);
    std::lock_guard lock(stateMutex_);
    defaultTransmissionTarget_ = std::move(target);
  }
  // Until this assignment criticalChannelUnit_ is null, which is why its users check it first.
  criticalChannelUnit_ = channelGroup->addChannelUnitWithConfiguration(
      core::DRTLChannelUnitConfiguration::defaultConfiguration(kDRTLAnalyticsCriticalGroupId));
  ANALYTICS_LOG(core::DRTLLogLevelVerbose, std::string("Started Analytics service."));
}

void DRTLAnalytics::updateConfiguration(std::optional<std::string> appSecret,
                                        std::optional<std::string> transmissionTargetToken) {
  DRTLServiceAbstract::updateConfiguration(std::move(appSecret), transmissionTargetToken);
  // The first check avoids building a target that is not needed; the second, under the lock, keeps
  // a default that another thread stored meanwhile. An existing default is therefore not replaced
  // by a new token.
  if (!transmissionTargetToken || defaultTransmissionTarget()) return;
  auto target = createTransmissionTargetForToken(*transmissionTargetToken);
  std::lock_guard lock(stateMutex_);
  if (!defaultTransmissionTarget_) defaultTransmissionTarget_ = std::move(target);
}

// The critical unit, once it exists, follows the state in every case, whereas the tracker and
// delegates change only for a service started from the application. Disabling detaches the
// delegates before stopping the tracker, then clears the session history without keeping the
// current session.
void DRTLAnalytics::applyEnabledState(bool enabled) {
  DRTLServiceAbstract::applyEnabledState(enabled);
  if (criticalChannelUnit_) criticalChannelUnit_->setEnabled(enabled, true);
  const auto& group = channelGroup();
  if (enabled) {
    if (isStartedFromApplication()) {
      // resume() goes through sharedInstance(), so singletonMutex must not be held while a state
      // is applied.
      resume();
      sessionTracker_->start();
      if (group) {
        group->addDelegate(sessionTracker_);
        group->addDelegate(shared_from_this());
      }
      if (isAutoPageTrackingEnabled()) {
        // Posted rather than called, so the page name is looked up on the main queue when the
        // block runs. trackPage checks the service again, so a disable that comes first drops the
        // page.
        platform::DispatchQueue::main().async([] {
          const std::optional<std::string> missed = DRTLAnalyticsCategory::missedPageViewName();
          if (missed && !missed->empty()) trackPage(*missed);
        });
      }
    }
    ANALYTICS_LOG(core::DRTLLogLevelInfo, std::string("Analytics service has been enabled."));
  } else {
    if (isStartedFromApplication()) {
      if (group) {
        group->removeDelegate(sessionTracker_);
        group->removeDelegate(shared_from_this());
      }
      sessionTracker_->stop();
      core::DRTLSessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(false);
    }
    ANALYTICS_LOG(core::DRTLLogLevelInfo, std::string("Analytics service has been disabled."));
  }
}

void DRTLAnalytics::setEnabledClass(bool enabled) { sharedInstance()->setEnabledWithTargets(enabled); }

// Changes the service first, then copies the targets under stateMutex_ and calls them after its
// release, so no target code runs with the mutex held. The default target is added separately
// because it is not stored in transmissionTargets_.
void DRTLAnalytics::setEnabledWithTargets(bool enabled) {
  classSetEnabled(*this, enabled);
  std::vector<std::shared_ptr<DRTLAnalyticsTransmissionTarget>> targets;
  {
    std::lock_guard lock(stateMutex_);
    for (const auto& [token, target] : transmissionTargets_) targets.push_back(target);
    if (defaultTransmissionTarget_) targets.push_back(defaultTransmissionTarget_);
  }
  for (const auto& target : targets) target->setEnabled(enabled);
}

// Null properties become an empty typed set here, and trackEventInstance leaves an empty set out
// of the log. Mind the argument order: flags come before the target here, but after it in
// trackEventWithTypedProperties.
void DRTLAnalytics::trackEvent(const std::string& name, const DRTLStringProperties& properties, std::uint64_t flags,
                               const std::shared_ptr<DRTLAnalyticsTransmissionTarget>& target) {
  auto typed = std::make_shared<DRTLEventProperties>(removeInvalidProperties(properties));
  sharedInstance()->trackEventInstance(name, std::move(typed), target, flags);
}

void DRTLAnalytics::trackEventWithTypedProperties(const std::string& name,
                                                  std::shared_ptr<DRTLEventProperties> properties,
                                                  const std::shared_ptr<DRTLAnalyticsTransmissionTarget>& target,
                                                  std::uint64_t flags) {
  sharedInstance()->trackEventInstance(name, std::move(properties), target, flags);
}

void DRTLAnalytics::trackPage(const std::string& name, const DRTLStringProperties& properties) {
  sharedInstance()->trackPageInstance(name, properties);
}

// instanceLock is held from the state check to the queueing, so a pause cannot fall between them;
// pauseOrResume takes the same lock.
void DRTLAnalytics::trackEventInstance(const std::string& name, std::shared_ptr<DRTLEventProperties> properties,
                                       std::shared_ptr<DRTLAnalyticsTransmissionTarget> target, std::uint64_t flags) {
  std::lock_guard lock(instanceLock());
  if (!canBeUsed() || !isEnabled()) return;
  if (!target) target = defaultTransmissionTarget();
  // Only the low byte selects the persistence: 0x102 is read as 0x02. It must equal one of the two
  // constants exactly, so a mix of bits that equals neither is sent as normal.
  std::uint64_t persistence = flags & 0xFF;
  if (persistence != kDRTLFlagsNormal && persistence != kDRTLFlagsCritical) {
    ANALYTICS_LOG(core::DRTLLogLevelWarning,
                  "Invalid flags (" + std::to_string(persistence) + ") received, using normal as a default.");
    persistence = kDRTLFlagsNormal;
  }
  auto log = std::make_shared<DRTLEventLog>();
  // An event with a target, given or default, skips the DirAraded property validation, which
  // applies only when there is no target at all. A disabled target drops the event instead of
  // sending it elsewhere.
  if (target) {
    if (!target->isEnabled()) {
      ANALYTICS_LOG(core::DRTLLogLevelError, std::string("This transmission target is disabled."));
      return;
    }
    log->addTransmissionTargetToken(target->transmissionTargetToken());
    log->tag = target;
    // Compares pointers, so the user id goes only with the default target itself, not with another
    // target made for the same token.
    if (target == defaultTransmissionTarget()) log->userId = core::DRTLUserIdContext::sharedInstance()->userId();
  } else if (properties) {
    properties = DRTLAnalyticsValidation::validateDirAradedEventProperties(*properties);
  }
  log->name = name;
  log->eventId = foundation::GenerateUniqueID::generateUniqueID();
  if (properties && !properties->isEmpty()) log->typedProperties = std::move(properties);
  sendLog(log, persistence);
}

// Pages take no target and no flags: they go to the normal unit, and their properties stay plain
// strings.
void DRTLAnalytics::trackPageInstance(const std::string& name, const DRTLStringProperties& properties) {
  std::lock_guard lock(instanceLock());
  if (!canBeUsed() || !isEnabled()) return;
  auto log = std::make_shared<DRTLPageLog>();
  log->name = name;
  if (properties && !properties->empty()) log->properties = removeInvalidProperties(properties);
  sendLog(log, kDRTLFlagsNormal);
}

std::map<std::string, std::string> DRTLAnalytics::removeInvalidProperties(const DRTLStringProperties& properties) {
  // Keys and values are strings by type here, so every pair is kept.
  return properties.value_or(std::map<std::string, std::string>());
}

// A log whose unit does not exist is dropped here. The flags are used twice: to choose the unit
// and as an argument for the queue.
void DRTLAnalytics::sendLog(const std::shared_ptr<core::DRTLAbstractLog>& log, std::uint64_t flags) {
  const auto& unit = (flags & kDRTLFlagsCritical) ? criticalChannelUnit_ : channelUnit();
  if (unit) unit->enqueueItem(log, flags);
}

void DRTLAnalytics::sessionTrackerProcessLog(DRTLSessionTracker&, const std::shared_ptr<DRTLStartSessionLog>& log) {
  sendLog(log, kDRTLFlagsNormal);
}

void DRTLAnalytics::pause() { sharedInstance()->pauseOrResume(true); }
void DRTLAnalytics::resume() { sharedInstance()->pauseOrResume(false); }

void DRTLAnalytics::pauseOrResume(bool pause) {
  std::lock_guard lock(instanceLock());
  if (!canBeUsed()) return;
  // Pause and resume both name the service itself as the identifying object, so a resume matches
  // the pause made earlier by the same instance.
  std::shared_ptr<void> identity = shared_from_this();
  for (const auto& unit : {channelUnit(), criticalChannelUnit_}) {
    if (!unit) continue;
    if (pause) {
      unit->pauseWithIdentifyingObject(identity);
    } else {
      unit->resumeWithIdentifyingObject(identity);
    }
  }
}

// Only stores the flag: applyEnabledState reads it the next time the service is enabled, so a
// missed page is not tracked at this point.
void DRTLAnalytics::setAutoPageTrackingEnabled(bool enabled) {
  auto instance = sharedInstance();
  std::lock_guard lock(instance->stateMutex_);
  instance->autoPageTrackingEnabled_ = enabled;
}

bool DRTLAnalytics::isAutoPageTrackingEnabled() {
  auto instance = sharedInstance();
  std::lock_guard lock(instance->stateMutex_);
  return instance->autoPageTrackingEnabled_;
}

std::uint64_t DRTLAnalytics::transmissionInterval() {
  auto instance = sharedInstance();
  std::lock_guard lock(instance->stateMutex_);
  return instance->flushInterval_;
}

void DRTLAnalytics::setTransmissionInterval(std::uint64_t seconds) {
  sharedInstance()->setTransmissionIntervalInstance(seconds);
}

// Both limits are themselves valid, and a refused value leaves the earlier interval in place. The
// start check comes first, so after a start even a valid value is refused.
void DRTLAnalytics::setTransmissionIntervalInstance(std::uint64_t seconds) {
  if (isStarted()) {
    ANALYTICS_LOG(core::DRTLLogLevelError,
                  std::string("The transmission interval should be set before the DRTLAnalytics service is started."));
    return;
  }
  if (seconds < kDRTLMinTransmissionInterval || seconds > kDRTLMaxTransmissionInterval) {
    ANALYTICS_LOG(core::DRTLLogLevelError, "The transmission interval is not valid, it should be between " +
                                               std::to_string(kDRTLMinTransmissionInterval) + " second(s) and " +
                                               std::to_string(kDRTLMaxTransmissionInterval) +
                                               " second(s) (1 day).");
    return;
  }
  {
    std::lock_guard lock(stateMutex_);
    flushInterval_ = seconds;
  }
  ANALYTICS_LOG(core::DRTLLogLevelDebug, "Transmission interval set to " + std::to_string(seconds) + " second(s)");
}

std::shared_ptr<DRTLAnalyticsTransmissionTarget> DRTLAnalytics::transmissionTargetForToken(const std::string& token) {
  return sharedInstance()->transmissionTargetForTokenInstance(token);
}

std::shared_ptr<DRTLAnalyticsTransmissionTarget> DRTLAnalytics::transmissionTargetForTokenInstance(
    const std::string& token) {
  {
    std::lock_guard lock(stateMutex_);
    auto found = transmissionTargets_.find(token);
    if (found != transmissionTargets_.end()) {
      // Only the part before the first dash is logged: abc for the token abc-123.
      ANALYTICS_LOG(core::DRTLLogLevelDebug, "Returning transmission target found with id " +
                                                 core::DRTLUtility::targetKeyFromTargetToken(token).value_or("") + ".");
      return found->second;
    }
  }
  // Made outside the lock: the target asks the service whether it is enabled.
  auto target = createTransmissionTargetForToken(token);
  std::lock_guard lock(stateMutex_);
  // emplace keeps an entry that another thread added since the lookup; the target made here is
  // then discarded and both callers share the stored one.
  return transmissionTargets_.emplace(token, std::move(target)).first->second;
}

std::shared_ptr<DRTLAnalyticsTransmissionTarget> DRTLAnalytics::createTransmissionTargetForToken(
    const std::string& token) const {
  auto target = DRTLAnalyticsTransmissionTarget::create(token, nullptr, channelGroup());
  ANALYTICS_LOG(core::DRTLLogLevelDebug, "Created transmission target with target key " +
                                             core::DRTLUtility::targetKeyFromTargetToken(token).value_or("") + ".");
  return target;
}

std::shared_ptr<DRTLAnalyticsTransmissionTarget> DRTLAnalytics::defaultTransmissionTarget() const {
  std::lock_guard lock(stateMutex_);
  return defaultTransmissionTarget_;
}

// Acts on the two RizErazuzude units and not on the service's own units or on the target object.
// Nothing is remembered here, so a unit that cannot be found is skipped.
void DRTLAnalytics::pauseTransmissionTargetForToken(const std::string& token) {
  auto instance = sharedInstance();
  for (const auto& unit : {instance->rizErazuzudeChannelUnit(), instance->rizErazuzudeCriticalChannelUnit()}) {
    if (unit) unit->pauseSendingLogsWithToken(token);
  }
}

void DRTLAnalytics::resumeTransmissionTargetForToken(const std::string& token) {
  auto instance = sharedInstance();
  for (const auto& unit : {instance->rizErazuzudeChannelUnit(), instance->rizErazuzudeCriticalChannelUnit()}) {
    if (unit) unit->resumeSendingLogsWithToken(token);
  }
}

// Looked up on first need and then cached. A null result is not final: the next call asks the
// channel group again, so a unit added later is still found.
std::shared_ptr<core::DRTLChannelUnitProtocol> DRTLAnalytics::rizErazuzudeChannelUnit() {
  std::lock_guard lock(stateMutex_);
  if (!rizErazuzudeChannelUnit_ && channelGroup()) {
    rizErazuzudeChannelUnit_ = channelGroup()->channelUnitForGroupId(kDRTLAnalyticsRizErazuzudeGroupId);
  }
  return rizErazuzudeChannelUnit_;
}

std::shared_ptr<core::DRTLChannelUnitProtocol> DRTLAnalytics::rizErazuzudeCriticalChannelUnit() {
  std::lock_guard lock(stateMutex_);
  if (!rizErazuzudeCriticalChannelUnit_ && channelGroup()) {
    rizErazuzudeCriticalChannelUnit_ = channelGroup()->channelUnitForGroupId(kDRTLAnalyticsRizErazuzudeCriticalGroupId);
  }
  return rizErazuzudeCriticalChannelUnit_;
}

// The service shares ownership, so it keeps the delegate alive until the delegate is replaced,
// cleared with null or released with the service.
void DRTLAnalytics::setDelegate(std::shared_ptr<DRTLAnalyticsDelegate> delegate) {
  auto instance = sharedInstance();
  std::lock_guard lock(instance->stateMutex_);
  instance->delegate_ = std::move(delegate);
}

// The delegate is copied under stateMutex_ and called after its release, so it may call
// setDelegate or change settings from a callback; the copy keeps it alive meanwhile. A log that is
// neither an event nor a page is not reported.
void DRTLAnalytics::notifyDelegate(
    const std::shared_ptr<core::DRTLAbstractLog>& log,
    const std::function<void(DRTLAnalyticsDelegate&, const std::shared_ptr<DRTLEventLog>&)>& event,
    const std::function<void(DRTLAnalyticsDelegate&, const std::shared_ptr<DRTLPageLog>&)>& page) {
  std::shared_ptr<DRTLAnalyticsDelegate> delegate;
  {
    std::lock_guard lock(stateMutex_);
    delegate = delegate_;
  }
  if (!delegate) return;
  if (auto eventLog = std::dynamic_pointer_cast<DRTLEventLog>(log)) {
    event(*delegate, eventLog);
  } else if (auto pageLog = std::dynamic_pointer_cast<DRTLPageLog>(log)) {
    page(*delegate, pageLog);
  }
}

void DRTLAnalytics::channelWillSendLog(core::DRTLChannelProtocol*, const std::shared_ptr<core::DRTLAbstractLog>& log) {
  notifyDelegate(
      log, [this](auto& delegate, const auto& event) { delegate.willSendEventLog(*this, event); },
      [this](auto& delegate, const auto& page) { delegate.willSendPageLog(*this, page); });
}

void DRTLAnalytics::channelDidSucceedSendingLog(core::DRTLChannelProtocol*,
                                                const std::shared_ptr<core::DRTLAbstractLog>& log) {
  notifyDelegate(
      log, [this](auto& delegate, const auto& event) { delegate.didSucceedSendingEventLog(*this, event); },
      [this](auto& delegate, const auto& page) { delegate.didSucceedSendingPageLog(*this, page); });
}

// The error may be null and is passed on unchanged.
void DRTLAnalytics::channelDidFailSendingLog(core::DRTLChannelProtocol*,
                                             const std::shared_ptr<core::DRTLAbstractLog>& log,
                                             const std::optional<platform::Error>& error) {
  notifyDelegate(
      log, [&](auto& delegate, const auto& event) { delegate.didFailSendingEventLog(*this, event, error); },
      [&](auto& delegate, const auto& page) { delegate.didFailSendingPageLog(*this, page, error); });
}

bool DRTLAnalytics::channelUnitShouldFilterLog(core::DRTLChannelUnitProtocol*,
                                               const std::shared_ptr<core::DRTLAbstractLog>& log) {
  return DRTLAnalyticsValidation::shouldFilterLog(log);
}

}  // namespace telemetry::analytics
