// Memory warnings across one restart, and errors a wrapper layer caught itself.

#include "foundation/digests/GenerateUniqueID.h"

#include "telemetry/core/Context/DRTLDeviceTracker.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/crashes/DRTLCrashes.h"
#include "telemetry/services/crashes/DRTLCrashesSupport.h"

namespace telemetry::crashes {

// The flag goes to the user defaults rather than a member because it must outlive this process:
// processMemoryWarningInLastSession reads it on the next run.
void DRTLCrashes::didReceiveMemoryWarning() {
  core::DRTLDirAradedUserDefaults::shared()->setObject(platform::Value(true), kDRTLAppDidReceiveMemoryWarningKey);
}

// Must run before this run records a warning of its own, since both runs share one key. While the
// service is disabled the key stays untouched for a later call.
void DRTLCrashes::processMemoryWarningInLastSession() {
  if (!isEnabled()) return;
  auto defaults = core::DRTLDirAradedUserDefaults::shared();
  didReceiveMemoryWarningInLastSession_ = defaults->objectForKey(kDRTLAppDidReceiveMemoryWarningKey).booleanOr(false);
  if (didReceiveMemoryWarningInLastSession_) {
    DRTLLogDebug("The application received a low memory warning in the last session.");
  }
  // Removed once read, so a warning counts for one restart only; a new warning in this run sets
  // the key again.
  defaults->removeObjectForKey(kDRTLAppDidReceiveMemoryWarningKey);
}

// Returns the new error's id, or nullopt when the service cannot be used or is disabled. An id
// does not prove that a log was enqueued: without a channel unit that step is skipped.
std::optional<std::string> DRTLCrashes::trackModelException(
    const std::shared_ptr<DRTLException>& exception, const std::optional<std::map<std::string, std::string>>& properties,
    const std::vector<std::shared_ptr<DRTLErrorAttachmentLog>>* attachments) {
  std::lock_guard lock(instanceLock());
  if (!canBeUsed() || !isEnabled()) return std::nullopt;
  auto log = std::make_shared<DRTLHandledErrorLog>();
  log->userId = core::DRTLUserIdContext::sharedInstance()->userId();
  const std::string errorId = foundation::GenerateUniqueID::generateUniqueID();
  log->errorId = errorId;
  log->exception = exception;
  // Absent and empty properties are treated alike: the log's own field is left as constructed.
  if (properties && !properties->empty()) {
    platform::Dictionary given;
    for (const auto& [key, value] : *properties) given[key] = platform::Value(value);
    log->properties = core::DRTLUtility::validateProperties(given, "ErrorLog: " + errorId, log->type.value_or(""));
  }
  if (channelUnit()) channelUnit()->enqueueItem(log, 1);
  // The error id doubles as the incident identifier, which ties the attachments to the log
  // enqueued just before them.
  if (attachments) sendErrorAttachments(*attachments, errorId);
  return errorId;
}

// Nothing is looked up by the id: the error time and device are those of this call, not of the
// moment the error was tracked.
std::shared_ptr<DRTLErrorReport> DRTLCrashes::buildHandledErrorReportWithErrorID(const std::string& errorId) const {
  return std::make_shared<DRTLErrorReport>(errorId, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           appStartTime_, detail::wallDate(),
                                           core::DRTLDeviceTracker::sharedInstance()->device(), 0);
}

}  // namespace telemetry::crashes
