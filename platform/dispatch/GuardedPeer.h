#pragma once
// GuardedPeer: the pointer an object keeps to a peer it calls but does not own
// (its delegate, its data source), for a peer that may be replaced or destroyed
// while calls to it are under way on other threads.
//
// - A peer set with its lifetime (a weak_ptr to it or to what owns it) is
//   called only while that lifetime can be held: call() holds it until the
//   call ends, so a peer being destroyed is never called, and a peer being
//   called is not destroyed meanwhile.
// - set() replaces the peer, then waits (bounded on platform::Clock) for calls
//   to the old one still under way on other threads; once it returns true, the
//   old peer is called no more. Setting the same peer again does not wait. Calls further up the setting thread's own stack are not
//   waited for: they can end only after set() returns, so a peer may detach
//   itself from within a call.
//
// Every member is safe from any thread. A call counts as its maker thread's.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace platform {

template <class Peer>
class GuardedPeer {
 public:
  // One call's hold on the peer: empty when there is no peer to call.
  class Call {
   public:
    Call() = default;
    Call(Call&& other) noexcept
        : lifetime_(std::move(other.lifetime_)),
          owner_(std::exchange(other.owner_, nullptr)),
          peer_(std::exchange(other.peer_, nullptr)),
          caller_(other.caller_) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Call& operator=(Call&&) = delete;
    // The call counts as ended before the lifetime goes, so a peer whose last
    // owner this was may replace itself (set()) from its destructor.
    ~Call() {
      if (owner_) owner_->leave(caller_);
    }

    explicit operator bool() const { return peer_ != nullptr; }
    Peer* operator->() const { return peer_; }
    Peer& operator*() const { return *peer_; }

   private:
    friend class GuardedPeer;
    Call(const GuardedPeer* owner, Peer* peer, std::shared_ptr<const void> lifetime, std::thread::id caller)
        : lifetime_(std::move(lifetime)), owner_(owner), peer_(peer), caller_(caller) {}

    std::shared_ptr<const void> lifetime_;
    const GuardedPeer* owner_ = nullptr;
    Peer* peer_ = nullptr;
    std::thread::id caller_;
  };

  GuardedPeer() = default;
  GuardedPeer(const GuardedPeer&) = delete;
  GuardedPeer& operator=(const GuardedPeer&) = delete;

  // Hold the result for the length of the call, and no longer.
  Call call() const {
    const std::lock_guard lock(mutex_);
    if (!peer_) return {};
    std::shared_ptr<const void> lifetime = lifetime_.lock();
    if (hasLifetime_ && !lifetime) return {};
    const std::thread::id caller = std::this_thread::get_id();
    callers_.push_back(caller);
    return Call(this, peer_, std::move(lifetime), caller);
  }

  // The peer as set: for comparing, not for calling.
  Peer* get() const {
    const std::lock_guard lock(mutex_);
    return peer_;
  }

  // `lifetime` may be empty for a peer that outlives this object. False when
  // a call under way on another thread outlasted `timeout`.
  bool set(Peer* peer, std::weak_ptr<const void> lifetime, Clock::Duration timeout) {
    std::unique_lock lock(mutex_);
    const bool replaced = peer != peer_;
    peer_ = peer;
    hasLifetime_ = peer && !lifetime.expired();
    lifetime_ = std::move(lifetime);
    const std::thread::id self = std::this_thread::get_id();
    const auto othersEnded = [&] {
      return std::all_of(callers_.begin(), callers_.end(), [&](std::thread::id caller) { return caller == self; });
    };
    // Nothing to wait for leaves the clock alone: the owner's thread may outlive a test's clock.
    if (!replaced || othersEnded()) return true;
    return waitOnCurrentClock(lock, callEnded_, timeout, othersEnded);
  }

 private:
  void leave(std::thread::id caller) const {
    const std::lock_guard lock(mutex_);
    callers_.erase(std::find(callers_.begin(), callers_.end(), caller));
    callEnded_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable callEnded_;
  Peer* peer_ = nullptr;                          // guarded by mutex_
  std::weak_ptr<const void> lifetime_;            // guarded by mutex_
  bool hasLifetime_ = false;                      // guarded by mutex_
  mutable std::vector<std::thread::id> callers_;  // guarded by mutex_: one entry per call under way
};

}  // namespace platform
