/*
 * Holds clips back until their graphics are ready, with one entry per waiting clip in a map under
 * one mutex. An entry opens when preparation starts, is given a readiness test when it ends, and
 * goes once the clip is let through or dropped. A clip without an entry is free to go, so asking
 * again after a yes gives yes.
 */
#include "engine/mixer/ClipGraphicsWaits.h"

#include <utility>

#include "foundation/log/CVNLogController.h"

namespace engine::mixer {

void ClipGraphicsWaits::preparing(const std::string& clipID) {
  std::lock_guard guard(mutex_);
  // An edit keeps the time the clip has waited already.
  waits_[clipID].preparing = true;
}

void ClipGraphicsWaits::prepared(const std::string& clipID, std::function<bool()> isReady) {
  std::lock_guard guard(mutex_);
  const auto found = waits_.find(clipID);
  // Gone on air or dropped meanwhile.
  if (found == waits_.end()) return;
  found->second.preparing = false;
  found->second.isReady = std::move(isReady);
}

bool ClipGraphicsWaits::mayGoOnAir(const std::string& clipID, const std::string& displayName, bool cued) {
  std::unique_lock lock(mutex_);
  const auto found = waits_.find(clipID);
  if (found == waits_.end()) return true;
  Wait& wait = found->second;
  // An empty test counts as ready. The test runs with mutex_ held, so it must not call back into
  // this object.
  if (!wait.preparing && (!wait.isReady || wait.isReady())) {
    waits_.erase(found);
    return true;
  }
  const auto now = platform::Clock::current().now();
  // Time runs from the first refusal, not from preparing(). The limit is chosen anew at each call:
  // a clip first asked about as cued and asked again uncued 2 s later is past 1500 ms and goes at
  // once.
  if (!wait.firstAsked) wait.firstAsked = now;
  const platform::Clock::Duration limit = cued ? platform::Clock::Duration(kCuedClipGraphicsWait)
                                               : platform::Clock::Duration(kClipGraphicsWait);
  if (now - *wait.firstAsked < limit) return false;
  waits_.erase(found);
  // The entry is gone already, so the line is logged once, and other callers need not wait for the
  // logging.
  lock.unlock();
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      0, false,
      "GRV: the clip '" + displayName + "' went on air without its graphics, not ready after " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
          " ms: what is missing is left out until it is");
  return true;
}

void ClipGraphicsWaits::forget(const std::string& clipID) {
  std::lock_guard guard(mutex_);
  waits_.erase(clipID);
}

void ClipGraphicsWaits::forgetAll() {
  std::lock_guard guard(mutex_);
  waits_.clear();
}

}  // namespace engine::mixer
