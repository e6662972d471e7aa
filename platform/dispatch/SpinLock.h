#pragma once
// A lock for critical sections of a few hundred nanoseconds that busy threads
// take for every item they handle. Releasing it is a plain store, where
// releasing a mutex that another thread has just tried stalls until its
// cache line comes back. A waiter yields its processor between tries, so a
// holder that is preempted is not starved. Allocates nothing: usable where a
// mutex is not (a terminate handler). Meets Lockable's lock/unlock.

#include <atomic>
#include <thread>

namespace platform {

class SpinLock {
 public:
  void lock() noexcept {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace platform
