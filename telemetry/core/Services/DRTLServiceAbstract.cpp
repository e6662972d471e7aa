/*
 * Gives a service its stored enabled state, its channel unit and its secret and token.
 * startWithChannelGroup() has to come first: until then canBeUsed() is false, classIsEnabled()
 * answers false and classSetEnabled() changes nothing. Those two class operations take the
 * service's lock around the instance methods, which do not lock by themselves. A change of state
 * reaches the channel unit before it is stored.
 */
#include "telemetry/core/Services/DRTLServiceAbstract.h"

#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Services/DRTLDirAraded.h"

namespace telemetry::core {

bool DRTLServiceAbstract::isEnabled() const {
  return enabled_.value([this] { return isEnabledKey(); });
}

void DRTLServiceAbstract::setEnabled(bool enabled) {
  if (enabled == isEnabled()) return;
  applyEnabledState(enabled);  // isEnabled() still answers the old value here
  DRTLDirAradedUserDefaults::shared()->setObject(platform::Value(enabled), isEnabledKey());
}

void DRTLServiceAbstract::applyEnabledState(bool enabled) {
  if (channelUnit_) channelUnit_->setEnabled(enabled, true);
}

bool DRTLServiceAbstract::canBeUsed() const {
  if (DRTLDirAraded::sharedInstance()->isSdkConfigured() && started_) return true;
  DRTLLogError(serviceName() +
               " service hasn't been started. You need to call [DRTLDirAraded start:YOUR_APP_SECRET "
               "withServices:LIST_OF_SERVICES] first.");
  return false;
}

void DRTLServiceAbstract::startWithChannelGroup(std::shared_ptr<DRTLChannelGroupProtocol> channelGroup,
                                                std::optional<std::string> appSecret,
                                                std::optional<std::string> transmissionTargetToken,
                                                bool fromApplication) {
  startedFromApplication_ = fromApplication;
  channelGroup_ = std::move(channelGroup);
  appSecret_ = std::move(appSecret);
  defaultTransmissionTargetToken_ = std::move(transmissionTargetToken);
  // Set before the enabled state is applied below, so that code reached from there already passes
  // the started_ test in canBeUsed().
  started_ = true;
  // A service without a unit configuration gets no channel unit, and applyEnabledState() then has
  // nothing to switch.
  if (auto configuration = channelUnitConfiguration(); configuration && channelGroup_) {
    channelUnit_ = channelGroup_->addChannelUnitWithConfiguration(*configuration);
  }
  if (isEnabled()) applyEnabledState(true);
}

void DRTLServiceAbstract::updateConfiguration(std::optional<std::string> appSecret,
                                              std::optional<std::string> transmissionTargetToken) {
  // Reached when the application takes over a service that is already available; the channel unit
  // from the first start is kept.
  startedFromApplication_ = true;
  appSecret_ = std::move(appSecret);
  defaultTransmissionTargetToken_ = std::move(transmissionTargetToken);
  if (isEnabled()) applyEnabledState(true);
}

bool DRTLServiceAbstract::classIsEnabled(DRTLServiceAbstract& instance) {
  // The SDK's lock (taken by canBeUsed) comes before a service's, never under
  // it: the SDK enables its services while it holds its own.
  if (!instance.canBeUsed()) return false;
  std::lock_guard lock(instance.mutex_);
  return instance.isEnabled();
}

void DRTLServiceAbstract::classSetEnabled(DRTLServiceAbstract& instance, bool enabled) {
  // The SDK's questions first, outside the service's lock (see classIsEnabled).
  if (!instance.canBeUsed()) return;
  // With the SDK disabled, a host's call stops here whether it enables or disables. The SDK's own
  // switching passes, because enabledStateUpdating_ is true while startService() or
  // setEnabledInstance() makes the call.
  if (!DRTLDirAraded::isEnabled() && !DRTLDirAraded::sharedInstance()->isEnabledStateUpdating()) {
    DRTLLogError("The SDK is disabled. Re-enable the whole SDK from DirAraded first before enabling " +
                 instance.serviceName() + " service.");
    return;
  }
  std::lock_guard lock(instance.mutex_);
  instance.setEnabled(enabled);
}

}  // namespace telemetry::core
