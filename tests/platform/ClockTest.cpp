#include "platform/dispatch/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Semaphore.h"
#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::Signal;
using testing_support::waitForCondition;

TEST(ClockTest, WaitOnAReplacedManualClockGoesOnOnTheReplacingClock) {
  ManualClock first;
  ScopedClockOverride useFirst(first);
  Semaphore semaphore;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = semaphore.wait(1s) ? 1 : 0; });
  waitForCondition([&] { return first.waiterCount() == 1; }, "a waiter on the first clock");
  {
    ManualClock second;
    ScopedClockOverride useSecond(second);
    waitForCondition([&] { return second.waiterCount() == 1; }, "the waiter to move to the second clock");
    EXPECT_EQ(first.waiterCount(), 0u);
    second.advance(1s);
    waiter.join();
  }
  EXPECT_EQ(result, 0);
}

TEST(ClockTest, ClockObserverFollowsTheCurrentClock) {
  struct Seen {
    ClockObserver::Event event;
    Clock* previous;
    Clock* current;
    bool operator==(const Seen&) const = default;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  ManualClock first, second;
  ScopedClockOverride useFirst(first);
  {
    ClockObserver observer([&](ClockObserver::Event event, Clock& previous, Clock& current) {
      std::lock_guard guard(mutex);
      seen.push_back({event, &previous, &current});
    });
    first.advance(1s);
    {
      ScopedClockOverride useSecond(second);
      first.advance(1s);  // no longer current: not followed
      second.advance(1s);
    }
  }
  first.advance(1s);  // observer gone

  using Event = ClockObserver::Event;
  EXPECT_EQ(seen, (std::vector<Seen>{{Event::Advanced, &first, &first},
                                     {Event::Replaced, &first, &second},
                                     {Event::Advanced, &second, &second},
                                     {Event::Replaced, &second, &first}}));
}

TEST(ClockTest, DestroyingAManualClockReleasesThreadsWaitingOnIt) {
  auto clock = std::make_unique<ManualClock>();
  std::mutex mutex;
  std::condition_variable never;
  std::atomic<int> result{-1};
  ManualClock* raw = clock.get();
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    result = raw->waitUntil(lock, never, raw->now() + 1h, [] { return false; }) ? 1 : 0;
  });
  waitForCondition([&] { return clock->waiterCount() == 1; }, "a waiter on the clock");
  clock.reset();  // returns only once the waiter has left the clock
  waiter.join();
  EXPECT_EQ(result, 0);
}

// A queue worker that had just read the current clock when a test replaced
// and destroyed it went on to read the freed clock's time.
TEST(ClockTest, AHeldClockOutlivesItsReplacementUntilLetGo) {
  auto clock = std::make_unique<ManualClock>();
  auto installed = std::make_unique<ScopedClockOverride>(*clock);
  auto held = std::make_unique<CurrentClockHold>();
  ASSERT_EQ(&held->clock(), clock.get());
  installed.reset();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    clock.reset();
    destroyed = true;
  });
  const auto before = held->clock().now();
  {
    // Returns once the destroyer has begun: a clock going away ends its waits.
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    EXPECT_FALSE(held->clock().waitUntil(lock, never, before + 1h, [] { return false; }));
  }
  EXPECT_EQ(held->clock().now(), before);
  EXPECT_FALSE(destroyed);
  // Moving on lets go of it; the replacing clock is held now.
  EXPECT_TRUE(held->moveToCurrent());
  EXPECT_EQ(&held->clock(), &Clock::system());
  destroyer.join();
  EXPECT_TRUE(destroyed);
}

// A strand once ran two turns at a time through this: its waiter saw it idle,
// let go of the lock on the way out of the wait, another thread claimed the
// strand meanwhile, and the waiter was still told it was idle.
TEST(ClockTest, AManualClockWaitAnswersReadyOnlyWhenItStillHoldsAsTheLockComesBack) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool idle = false;  // guarded by mutex
  std::atomic<int> sawIdle{0};
  std::atomic<int> sawBusy{0};
  // An advance held up in an observer keeps the waiter on its way out of the wait.
  Signal stalled;
  Signal releaseAdvance;
  const auto stall = clock.addAdvanceObserver([&] {
    stalled.raise();
    releaseAdvance.waitFor();
  });
  std::atomic<int> result{-1};
  bool idleAtReturn = false;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    result = clock.waitUntil(lock, changed, clock.now() + 1h, [&] {
      ++(idle ? sawIdle : sawBusy);
      return idle;
    }) ? 1 : 0;
    idleAtReturn = idle;
  });
  EXPECT_TRUE(waitForCondition([&] { return clock.waiterCount() == 1; }, "the waiter"));
  std::thread advancer([&] { clock.advance(1s); });
  EXPECT_TRUE(stalled.waitFor());
  {
    std::lock_guard guard(mutex);
    idle = true;
    changed.notify_all();
  }
  EXPECT_TRUE(waitForCondition([&] { return sawIdle > 0; }, "the waiter to see it idle"));
  int busyBefore = 0;
  {
    std::lock_guard guard(mutex);  // free once the waiter let go of it on its way out
    idle = false;
    busyBefore = sawBusy;
  }
  releaseAdvance.raise();
  advancer.join();
  EXPECT_TRUE(waitForCondition([&] { return result != -1 || sawBusy > busyBefore; }, "the waiter to look again"));
  {
    std::lock_guard guard(mutex);
    idle = true;
    changed.notify_all();
  }
  waiter.join();
  clock.removeAdvanceObserver(stall);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(idleAtReturn) << "told ready while another thread had taken it";
}

}  // namespace
}  // namespace platform
