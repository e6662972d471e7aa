/*
 * Builds the targets events are sent to, keeps them in a tree with a stored on/off switch each,
 * and passes their events on to DRTLAnalytics. A new target is first stored as off if what stands
 * above it is off, and then registered with the channel group, which later hands it logs to
 * prepare. An event gathers the configured properties of its target and that target's ancestors
 * before it leaves. The authentication provider sits in one slot shared by all targets, behind a
 * mutex separate from the targets' own locks.
 */
#include "telemetry/services/analytics/DRTLAnalyticsTransmissionTarget.h"

#include <vector>

#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Logs/DRTLSharedSchemaLog.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/analytics/DRTLAnalytics.h"
#include "telemetry/services/analytics/DRTLAnalyticsConstants.h"

namespace telemetry::analytics {

// The key is computed from token_ because the parameter has already been moved from, so token_
// must stay declared before isEnabledKey_.
DRTLAnalyticsTransmissionTarget::DRTLAnalyticsTransmissionTarget(
    std::string token, std::shared_ptr<DRTLAnalyticsTransmissionTarget> parent,
    std::shared_ptr<core::DRTLChannelGroupProtocol> channelGroup)
    : token_(std::move(token)),
      isEnabledKey_(std::string(kDRTLAnalyticsGroupId) + "IsEnabled/" +
                    core::DRTLUtility::targetKeyFromTargetToken(token_).value_or("")),
      parent_(std::move(parent)),
      channelGroup_(std::move(channelGroup)) {}

std::shared_ptr<DRTLAnalyticsTransmissionTarget> DRTLAnalyticsTransmissionTarget::create(
    std::string token, std::shared_ptr<DRTLAnalyticsTransmissionTarget> parent,
    std::shared_ptr<core::DRTLChannelGroupProtocol> channelGroup) {
  std::shared_ptr<DRTLAnalyticsTransmissionTarget> target(
      new DRTLAnalyticsTransmissionTarget(std::move(token), std::move(parent), std::move(channelGroup)));
  // The configurator takes a shared pointer to its target, which exists only once the constructor
  // has returned; this is why targets are made by a factory.
  target->configurator_ = std::make_shared<DRTLPropertyConfigurator>(target);
  // Only off is ever written here, so a target whose stored switch is already off stays off even
  // under an enabled parent. The write precedes registration, so channel callbacks find the switch
  // already settled.
  if (!target->isImmediateParent()) {
    core::DRTLDirAradedUserDefaults::shared()->setObject(platform::Value(false), target->isEnabledKey_);
  }
  if (target->channelGroup_) {
    target->channelGroup_->addDelegate(target->configurator_);
    target->channelGroup_->addDelegate(target);
  }
  return target;
}

namespace {

std::mutex& providerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<DRTLAnalyticsAuthenticationProvider>& providerSlot() {
  // Never destroyed: workers reach it during exit.
  static auto& provider = *new std::shared_ptr<DRTLAnalyticsAuthenticationProvider>;
  return provider;
}

}  // namespace

void DRTLAnalyticsTransmissionTarget::addAuthenticationProvider(
    std::shared_ptr<DRTLAnalyticsAuthenticationProvider> provider) {
  if (!provider) {
    DRTL_LOG(core::DRTLLogLevelError, kDRTLAnalyticsLogTag, std::string("Authentication provider may not be null."));
    return;
  }
  // Installed before the token is requested, so logs prepared meanwhile already find this
  // provider; they get no ticket key until it has a hash.
  setAuthenticationProvider(provider);
  provider->acquireTokenAsync();
}

// Returns a shared pointer copied under the lock, so a provider in use stays alive when another
// thread replaces it.
std::shared_ptr<DRTLAnalyticsAuthenticationProvider> DRTLAnalyticsTransmissionTarget::authenticationProvider() {
  std::lock_guard lock(providerMutex());
  return providerSlot();
}

// Null empties the slot, after which channelPrepareLog adds no ticket keys.
void DRTLAnalyticsTransmissionTarget::setAuthenticationProvider(
    std::shared_ptr<DRTLAnalyticsAuthenticationProvider> provider) {
  std::lock_guard lock(providerMutex());
  providerSlot() = std::move(provider);
}

void DRTLAnalyticsTransmissionTarget::channelPrepareLog(core::DRTLChannelProtocol*,
                                                        const std::shared_ptr<core::DRTLAbstractLog>& log) {
  auto* csLog = dynamic_cast<core::DRTLSharedSchemaLog*>(log.get());
  if (!csLog || !isEnabled()) return;
  const auto tokens = log->transmissionTargetTokens();
  if (!tokens || !tokens->count(token_)) return;
  auto provider = authenticationProvider();
  if (!provider || !provider->ticketKeyHash()) return;
  if (!csLog->ext) csLog->ext = std::make_shared<core::DRTLCSExtensions>();
  if (!csLog->ext->protocolExt) csLog->ext->protocolExt = std::make_shared<core::DRTLProtocolExtension>();
  // Replaces whatever keys were listed. The extension objects are created only when absent, so
  // fields already set on them survive.
  csLog->ext->protocolExt->ticketKeys = std::vector<std::string>{*provider->ticketKeyHash()};
  provider->checkTokenExpiry();
}

std::shared_ptr<DRTLAnalyticsTransmissionTarget> DRTLAnalyticsTransmissionTarget::transmissionTargetForToken(
    const std::string& token) {
  {
    std::lock_guard lock(childrenMutex_);
    if (auto found = children_.find(token); found != children_.end()) return found->second;
  }
  // Created without holding childrenMutex_, since create calls the settings store and the channel
  // group. Two threads may both get here for one token; emplace keeps the first entry and both
  // callers receive it.
  auto child = create(token, shared_from_this(), channelGroup_);
  std::lock_guard lock(childrenMutex_);
  return children_.emplace(token, std::move(child)).first->second;
}

bool DRTLAnalyticsTransmissionTarget::isEnabled() const {
  return core::DRTLDirAradedUserDefaults::shared()->objectForKey(isEnabledKey_).booleanOr(true);
}

// Tells whether what stands above this target is on: the parent if it is still alive, otherwise
// the Analytics service.
bool DRTLAnalyticsTransmissionTarget::isImmediateParent() const {
  auto parent = parentTarget();
  return parent ? parent->isEnabled() : DRTLAnalytics::isEnabledClass();
}

void DRTLAnalyticsTransmissionTarget::setEnabled(bool enabled) {
  auto analytics = DRTLAnalytics::sharedInstance();
  // Each child's setEnabled takes this lock again on the same thread, so it has to be a recursive
  // one.
  std::lock_guard lock(analytics->instanceLock());
  if (enabled != isEnabled()) {
    if (enabled && !isImmediateParent()) {
      DRTL_LOG(core::DRTLLogLevelWarning, kDRTLAnalyticsLogTag,
               std::string("Can't enable; parent transmission target and/or Analytics service is disabled."));
      return;
    }
    // Stored before resume, which refuses a disabled target, and before the children are visited,
    // since each checks this switch before it may turn on.
    core::DRTLDirAradedUserDefaults::shared()->setObject(platform::Value(enabled), isEnabledKey_);
    if (enabled) resume();
  }
  // Children are visited even when this switch did not change, but not after a refused switch-on.
  // The copy lets childrenMutex_ go before the recursion.
  std::vector<std::shared_ptr<DRTLAnalyticsTransmissionTarget>> children;
  {
    std::lock_guard childrenLock(childrenMutex_);
    for (const auto& [token, child] : children_) children.push_back(child);
  }
  for (const auto& child : children) child->setEnabled(enabled);
}

void DRTLAnalyticsTransmissionTarget::pause() {
  if (!isEnabled()) {
    DRTL_LOG(core::DRTLLogLevelError, kDRTLAnalyticsLogTag, std::string("This transmission target is disabled."));
    return;
  }
  DRTLAnalytics::pauseTransmissionTargetForToken(token_);
}

void DRTLAnalyticsTransmissionTarget::resume() {
  if (!isEnabled()) {
    DRTL_LOG(core::DRTLLogLevelError, kDRTLAnalyticsLogTag, std::string("This transmission target is disabled."));
    return;
  }
  DRTLAnalytics::resumeTransmissionTargetForToken(token_);
}

void DRTLAnalyticsTransmissionTarget::trackEvent(const std::string& name,
                                                 const std::optional<std::map<std::string, std::string>>& properties,
                                                 std::uint64_t flags) {
  std::shared_ptr<DRTLEventProperties> typed;
  if (properties) {
    typed = std::make_shared<DRTLEventProperties>();
    for (const auto& [key, value] : *properties) typed->setString(value, key);
  }
  trackEventWithTypedProperties(name, typed, flags);
}

void DRTLAnalyticsTransmissionTarget::trackEventWithTypedProperties(
    const std::string& name, const std::shared_ptr<DRTLEventProperties>& properties, std::uint64_t flags) {
  // A fresh container keeps the caller's properties unchanged while the configurators from this
  // target up to the root add theirs.
  auto merged = std::make_shared<DRTLEventProperties>();
  for (auto current = shared_from_this(); current; current = current->parentTarget()) {
    current->configurator_->mergeTypedPropertiesWith(*merged);
  }
  // Merged last, so the event's own values win: a configured "color" of "red" and an event "color"
  // of "blue" give "blue".
  if (properties) merged->mergeEventProperties(*properties);
  DRTLAnalytics::trackEventWithTypedProperties(name, merged->isEmpty() ? nullptr : merged, shared_from_this(), flags);
}

}  // namespace telemetry::analytics
