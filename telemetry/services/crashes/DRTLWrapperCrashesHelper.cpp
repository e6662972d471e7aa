/*
 * Lets a wrapper layer reach the crash service through static calls, and keeps the one
 * process-wide set-up delegate. The delegate lives in a mutex-guarded slot in this file, while the
 * remaining operations go straight to the shared DRTLCrashes instance and return its answer.
 * Nothing else is stored here, so those calls hold no lock of their own.
 */
#include "telemetry/services/crashes/DRTLWrapperCrashesHelper.h"

#include <mutex>

#include "telemetry/services/crashes/DRTLCrashes.h"

namespace telemetry::crashes {
namespace {

std::mutex delegateMutex;
std::weak_ptr<DRTLCrashHandlerSetupDelegate>& setupDelegate() {
  // Never destroyed: workers reach it during exit. Guarded by delegateMutex.
  static auto& slot = *new std::weak_ptr<DRTLCrashHandlerSetupDelegate>;
  return slot;
}

}  // namespace

void DRTLWrapperCrashesHelper::setCrashHandlerSetupDelegate(
    const std::shared_ptr<DRTLCrashHandlerSetupDelegate>& delegate) {
  std::lock_guard lock(delegateMutex);
  // The slot takes no ownership: the caller must keep the delegate alive for as long as it should
  // be asked. A null pointer empties the slot.
  setupDelegate() = delegate;
}

std::shared_ptr<DRTLCrashHandlerSetupDelegate> DRTLWrapperCrashesHelper::crashHandlerSetupDelegate() {
  std::lock_guard lock(delegateMutex);
  // Turns the weak reference into a strong one, so the delegate cannot be destroyed while the
  // caller uses it. The result is null when none was set or its owner has let it go, so callers
  // must check it.
  return setupDelegate().lock();
}

void DRTLWrapperCrashesHelper::setAutomaticProcessing(bool enabled) {
  DRTLCrashes::sharedInstance()->setAutomaticProcessingEnabled(enabled);
}

bool DRTLWrapperCrashesHelper::automaticProcessing() {
  return DRTLCrashes::sharedInstance()->isAutomaticProcessingEnabled();
}

std::vector<std::shared_ptr<DRTLErrorReport>> DRTLWrapperCrashesHelper::unprocessedCrashReports() {
  return DRTLCrashes::sharedInstance()->unprocessedCrashReports();
}

bool DRTLWrapperCrashesHelper::sendCrashReportsOrAwaitUserConfirmationForFilteredIds(
    const std::set<std::string>& incidentIds) {
  return DRTLCrashes::sharedInstance()->sendCrashReportsOrAwaitUserConfirmationForFilteredIds(incidentIds);
}

void DRTLWrapperCrashesHelper::sendErrorAttachments(
    const std::vector<std::shared_ptr<DRTLErrorAttachmentLog>>& attachments, const std::string& incidentIdentifier) {
  DRTLCrashes::sharedInstance()->sendErrorAttachments(attachments, incidentIdentifier);
}

std::optional<std::string> DRTLWrapperCrashesHelper::trackModelException(
    const std::shared_ptr<DRTLException>& exception, const std::optional<std::map<std::string, std::string>>& properties,
    const std::vector<std::shared_ptr<DRTLErrorAttachmentLog>>* attachments) {
  return DRTLCrashes::sharedInstance()->trackModelException(exception, properties, attachments);
}

std::shared_ptr<DRTLErrorReport> DRTLWrapperCrashesHelper::buildHandledErrorReportWithErrorID(
    const std::string& errorId) {
  return DRTLCrashes::sharedInstance()->buildHandledErrorReportWithErrorID(errorId);
}

}  // namespace telemetry::crashes
