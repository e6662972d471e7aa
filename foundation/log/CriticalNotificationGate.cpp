/*
 * Holds notification requests until it is known whether they may be shown, then posts or drops
 * them. checkAuthorization puts the question, and its outcomes all end in answer, which sets the
 * state that display reads under the same mutex. The centre is held weakly, and requests are
 * posted to it with the mutex released.
 */
#include "foundation/log/CriticalNotificationGate.h"

#include <utility>

namespace foundation {
namespace {

constexpr unsigned kRequestedOptions =
    kUserNotificationOptionBadge | kUserNotificationOptionSound | kUserNotificationOptionAlert;

}  // namespace

CriticalNotificationGate::CriticalNotificationGate(std::weak_ptr<UserNotificationCenter> center, Console console)
    : center_(std::move(center)), console_(std::move(console)) {}

void CriticalNotificationGate::checkAuthorization() {
  auto center = center_.lock();
  if (!center) return answer(false);
  std::weak_ptr<UserNotificationCenter> weakCenter = center_;
  // The callback keeps the gate alive until the answer comes, so the gate must already be owned by
  // a shared_ptr. The centre is captured weakly, so a callback it stores does not keep it alive.
  center->getNotificationSettings([self = shared_from_this(), weakCenter](UserNotificationAuthorizationStatus status) {
    switch (status) {
      case UserNotificationAuthorizationStatus::Authorized:
      case UserNotificationAuthorizationStatus::Provisional:
        self->answer(true);
        return;
      case UserNotificationAuthorizationStatus::NotDetermined:
        // Here the second callback gives the answer; if the centre is gone by now, the break leads
        // to a refusal.
        if (auto asked = weakCenter.lock()) {
          asked->requestAuthorization(kRequestedOptions, [self](bool granted) { self->answer(granted); });
          return;
        }
        break;
      case UserNotificationAuthorizationStatus::Denied:
        break;
    }
    self->answer(false);
  });
}

void CriticalNotificationGate::answer(bool allowed) {
  std::vector<UserNotificationRequest> release;
  bool reportRefusal = false;
  {
    std::lock_guard guard(mutex_);
    answered_ = true;
    allowed_ = allowed;
    if (allowed) {
      // Taken out under the lock and posted after it, so a centre that calls back into the gate
      // does not deadlock.
      release.swap(held_);
    } else {
      held_.clear();
      // True for the first refusal only, so repeated checks print the line once.
      reportRefusal = !std::exchange(refusalReported_, true);
    }
  }
  // Said as the operator meets it: most often no notification service runs (a plain X session).
  if (reportRefusal) {
    console_("Desktop notifications are not available: critical errors are not shown as notifications");
  }
  if (auto center = center_.lock()) {
    for (auto& request : release) center->addNotificationRequest(std::move(request));
  }
}

void CriticalNotificationGate::display(UserNotificationRequest request) {
  {
    std::lock_guard guard(mutex_);
    if (!answered_) {
      // When the list is full, the newest request is dropped and the earlier ones stay.
      if (held_.size() < kHeldNotificationLimit) held_.push_back(std::move(request));
      return;
    }
    if (!allowed_) return;
  }
  if (auto center = center_.lock()) center->addNotificationRequest(std::move(request));
}

bool CriticalNotificationGate::allowed() const {
  std::lock_guard guard(mutex_);
  return allowed_;
}

}  // namespace foundation
