/*
 * Decides when a session begins and keeps the current id in the shared session context. Activity
 * notifications record when the application left and came back, channelPrepareLog records when the
 * last log was made, and renewSessionId weighs these times to keep the id or replace it. The lock
 * must stay recursive, since start and the foreground handler hold it while calling
 * renewSessionId, which in turn calls hasSessionTimedOut.
 */
#include "telemetry/services/analytics/DRTLSessionTracker.h"

#include "foundation/digests/GenerateUniqueID.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Services/DRTLStartServiceLog.h"
#include "telemetry/services/analytics/DRTLAnalyticsConstants.h"

namespace telemetry::analytics {

DRTLSessionTracker::DRTLSessionTracker()
    : sessionTimeout_(std::chrono::seconds(20)), context_(core::DRTLSessionContext::sharedInstance()) {
  core::DRTLDirAradedUserDefaults::shared()->removeObjectForKey("PastSessions");
}

DRTLSessionTracker::~DRTLSessionTracker() { stopObserving(); }

// The tokens are moved out under the lock but destroyed after the inner block has released it.
// Removing an observer waits for a running callback, and that callback needs the same lock.
void DRTLSessionTracker::stopObserving() {
  platform::ObserverToken resign;
  platform::ObserverToken activate;
  {
    std::lock_guard lock(mutex_);
    resign = std::move(resignObserver_);
    activate = std::move(activateObserver_);
  }
}

void DRTLSessionTracker::start() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  // Set before renewSessionId, which does nothing while the tracker is not started.
  started_ = true;
  // An application started in the background gets no session here; its first one comes with the
  // notification that it becomes active.
  if (core::DRTLUtility::applicationState() < core::DRTLApplicationStateBackground) renewSessionId();
  auto& center = platform::NotificationCenter::defaultCenter();
  // The callbacks hold a bare `this`, so the tokens must be gone before the tracker is; the
  // destructor sees to that.
  resignObserver_ = center.addObserver(kDRTLApplicationDidResignActiveNotification, nullptr,
                                       [this](const platform::Notification&) { applicationDidEnterBackground(); });
  activateObserver_ = center.addObserver(kDRTLApplicationWillBecomeActiveNotification, nullptr,
                                         [this](const platform::Notification&) { applicationWillEnterForeground(); });
}

void DRTLSessionTracker::stop() {
  platform::ObserverToken resign;
  platform::ObserverToken activate;
  std::lock_guard lock(mutex_);
  if (!started_) return;
  started_ = false;
  // With no id in the context, the next renewSessionId skips the timeout test and makes a new
  // session.
  context_->setSessionId(std::nullopt);
  resign = std::move(resignObserver_);
  activate = std::move(activateObserver_);
  // The tokens are let go after the lock (declared before it): removal waits
  // for a running callback, which may be waiting for the lock.
}

bool DRTLSessionTracker::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void DRTLSessionTracker::applicationDidEnterBackground() {
  std::lock_guard lock(mutex_);
  lastEnteredBackgroundTime_ = now();
}

void DRTLSessionTracker::applicationWillEnterForeground() {
  std::lock_guard lock(mutex_);
  lastEnteredForegroundTime_ = now();
  renewSessionId();
}

void DRTLSessionTracker::renewSessionId() {
  std::lock_guard lock(mutex_);
  if (!started_) return;
  // A missing id is always replaced; an existing one only after a timeout.
  if (context_->sessionId() && !hasSessionTimedOut()) return;
  const std::string sessionId = foundation::GenerateUniqueID::generateUniqueID();
  context_->setSessionId(sessionId);
  DRTL_LOG(core::DRTLLogLevelInfo, kDRTLAnalyticsLogTag, "New session ID: " + sessionId);
  auto log = std::make_shared<DRTLStartSessionLog>();
  log->sid = sessionId;
  // The context already holds the new id when the delegate hears of it. Without a delegate the
  // session still changes, but no start-session log goes out.
  if (delegate_) delegate_->sessionTrackerProcessLog(*this, log);
}

bool DRTLSessionTracker::hasSessionTimedOut() const {
  std::lock_guard lock(mutex_);
  const TimePoint current = now();
  // With no log recorded yet this counts as long ago. The second test covers an application still
  // in the background, the third one that has returned. With a timeout of 20 s, leaving at 100 and
  // returning at 125 is 25 s away: a last log at 98 is 27 s old, so the session ends, while one at
  // 110 is 15 s old and keeps it. Exactly 20 s counts as timed out.
  const bool noLogSentForLong = !lastCreatedLogTime_ || current - *lastCreatedLogTime_ >= sessionTimeout_;
  const bool isBackgroundForLong = lastEnteredBackgroundTime_ && lastEnteredForegroundTime_ &&
                                   *lastEnteredBackgroundTime_ > *lastEnteredForegroundTime_ &&
                                   current - *lastEnteredBackgroundTime_ >= sessionTimeout_;
  const bool wasBackgroundForLong =
      lastEnteredBackgroundTime_ &&
      lastEnteredForegroundTime_.value_or(*lastEnteredBackgroundTime_) - *lastEnteredBackgroundTime_ >= sessionTimeout_;
  return noLogSentForLong && (isBackgroundForLong || wasBackgroundForLong);
}

void DRTLSessionTracker::channelPrepareLog(core::DRTLChannelProtocol*,
                                           const std::shared_ptr<core::DRTLAbstractLog>& log) {
  // These two kinds neither take the current id nor count as activity, so announcing a session
  // does not push back its own timeout.
  if (!log || dynamic_cast<DRTLStartSessionLog*>(log.get()) ||
      dynamic_cast<core::DRTLStartServiceLog*>(log.get())) {
    return;
  }
  // A log that carries its own session id keeps it, yet still updates the last-log time below.
  if (!dynamic_cast<core::DRTLNoAutoAssignSessionIdLog*>(log.get())) log->sid = context_->sessionId();
  std::lock_guard lock(mutex_);
  lastCreatedLogTime_ = now();
}

void DRTLSessionTracker::setDelegate(std::shared_ptr<DRTLSessionTrackerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

platform::Clock::Duration DRTLSessionTracker::sessionTimeout() const {
  std::lock_guard lock(mutex_);
  return sessionTimeout_;
}

void DRTLSessionTracker::setSessionTimeout(platform::Clock::Duration timeout) {
  std::lock_guard lock(mutex_);
  sessionTimeout_ = timeout;
}

std::optional<DRTLSessionTracker::TimePoint> DRTLSessionTracker::lastCreatedLogTime() const {
  std::lock_guard lock(mutex_);
  return lastCreatedLogTime_;
}

std::optional<DRTLSessionTracker::TimePoint> DRTLSessionTracker::lastEnteredForegroundTime() const {
  std::lock_guard lock(mutex_);
  return lastEnteredForegroundTime_;
}

std::optional<DRTLSessionTracker::TimePoint> DRTLSessionTracker::lastEnteredBackgroundTime() const {
  std::lock_guard lock(mutex_);
  return lastEnteredBackgroundTime_;
}

}  // namespace telemetry::analytics
