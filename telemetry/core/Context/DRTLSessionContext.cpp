/*
 * Keeps one live entry, currentSessionInfo_, which is also the last element of the history unless
 * a clear left it out. Setting an id rewrites that entry and saves the whole list; look-ups by
 * time scan the list from its newest end. The shared instance is created on first use under a
 * mutex of its own, separate from the one inside each context.
 */
#include "telemetry/core/Context/DRTLSessionContext.h"

#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

constexpr const char* kSessionHistoryKey = "SessionIdHistory";

std::mutex sharedSessionContextMutex;
std::shared_ptr<DRTLSessionContext>& sharedSessionContext() {
  // Never destroyed: workers reach it during exit. Guarded by sharedSessionContextMutex.
  static auto& slot = *new std::shared_ptr<DRTLSessionContext>;
  return slot;
}

}  // namespace

std::shared_ptr<DRTLSessionContext> DRTLSessionContext::sharedInstance() {
  std::lock_guard lock(sharedSessionContextMutex);
  if (!sharedSessionContext()) sharedSessionContext() = std::make_shared<DRTLSessionContext>();
  return sharedSessionContext();
}

void DRTLSessionContext::resetSharedInstance() {
  std::lock_guard lock(sharedSessionContextMutex);
  sharedSessionContext().reset();
}

DRTLSessionContext::DRTLSessionContext() : sessionHistory_(loadHistory<DRTLSessionHistoryInfo>(kSessionHistoryKey)) {
  DRTLLogDebug(std::to_string(sessionHistory_.size()) + " session(s) in the history.");
  // The run starts with an entry that has no id, so until one is set, logs from now on do not get
  // the id of an earlier run. It is not saved yet.
  currentSessionInfo_ = std::make_shared<DRTLSessionHistoryInfo>(DRTLUtility::now(), std::nullopt);
  sessionHistory_.push_back(currentSessionInfo_);
}

std::optional<std::string> DRTLSessionContext::sessionId() const {
  std::lock_guard lock(mutex_);
  return currentSessionInfo_->sessionId;
}

void DRTLSessionContext::setSessionId(const std::optional<std::string>& sessionId) {
  std::lock_guard lock(mutex_);
  // Takes out the current entry before it goes back in with new values, so several ids set in one
  // run leave only the last. The list is empty here after a clear that dropped the current
  // session.
  if (!sessionHistory_.empty()) sessionHistory_.pop_back();
  currentSessionInfo_->sessionId = sessionId;
  currentSessionInfo_->timestamp = DRTLUtility::now();
  sessionHistory_.push_back(currentSessionInfo_);
  saveHistory(sessionHistory_, kSessionHistoryKey);
  DRTLLogVerbose("Stored new session with id:" + sessionId.value_or("(null)") + " and timestamp: " +
                 DRTLUtility::dateToISO8601(*currentSessionInfo_->timestamp) + ".");
}

std::optional<std::string> DRTLSessionContext::sessionIdAt(platform::Date date) const {
  std::lock_guard lock(mutex_);
  // Not later than the time: a log stamped at the instant an id was set keeps it.
  auto entry = newestEntryNotLaterThan(sessionHistory_, date);
  // With A set at 50 and B at 110, time 105 gives A, 110 gives B and 40 gives none.
  return entry ? entry->sessionId : std::nullopt;
}

void DRTLSessionContext::clearSessionHistoryAndKeepCurrentSession(bool keepCurrentSession) {
  std::lock_guard lock(mutex_);
  sessionHistory_.clear();
  // Without it sessionIdAt finds nothing until the next setSessionId, while sessionId() still
  // returns the current id.
  if (keepCurrentSession) sessionHistory_.push_back(currentSessionInfo_);
  saveHistory(sessionHistory_, kSessionHistoryKey);
  DRTLLogVerbose(std::string("Cleared old sessions."));
}

std::vector<std::shared_ptr<DRTLSessionHistoryInfo>> DRTLSessionContext::sessionHistory() const {
  std::lock_guard lock(mutex_);
  return sessionHistory_;
}

}  // namespace telemetry::core
