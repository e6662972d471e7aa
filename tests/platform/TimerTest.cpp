/*
 * Tests repeating and one-shot timers that call back on a serial queue under a manual clock. A
 * test moves time and then flushes the queue with an empty sync(), so callbacks that became due
 * have finished before their effects are read. The remaining cases stop a timer from the test
 * thread, from its own callback or by destroying it, and check that no further calls come.
 */
#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::Signal;

class TimerTest : public ::testing::Test {
 protected:
  // Moves the clock and lets the queue run what became due.
  void advance(Clock::Duration by) {
    clock_.advance(by);
    // A failed ASSERT leaves only this helper, not the test that called it, so the test carries on
    // with its own checks.
    ASSERT_TRUE(queue_.sync([] {}, 1s));
  }
  Clock::Duration sinceStart() const { return clock_.now() - start_; }

  ManualClock clock_;
  // The override is set up before the queue and removed after it, as members are destroyed in
  // reverse order; the queue thus lives entirely under the manual clock.
  ScopedClockOverride useClock_{clock_};
  const Clock::TimePoint start_ = clock_.now();
  SerialQueue queue_{"test.timer"};
};

TEST_F(TimerTest, RepeatingTimerKeepsItsGridAndSkipsMissedTicks) {
  std::vector<Clock::Duration> fired;  // touched on the queue only
  auto timer = Timer::scheduled(queue_, 40ms, Timer::Mode::Repeating, [&] { fired.push_back(sinceStart()); });
  advance(40ms);
  advance(40ms);
  advance(130ms);  // late by 90 ms: one call now, then back on the 40 ms grid
  advance(30ms);
  advance(39ms);
  // The ticks due at 120, 160 and 200ms collapse into one call at 210ms. The next falls on the
  // grid at 240ms, not 40ms after the late call, and the final advance stops at 279ms, just short
  // of 280ms.
  EXPECT_EQ(fired, (std::vector<Clock::Duration>{40ms, 80ms, 210ms, 240ms}));
  EXPECT_TRUE(timer->isValid());
}

TEST_F(TimerTest, OneShotTimerFiresOnceAndThenIsInvalid) {
  int fired = 0;
  auto timer = Timer::scheduled(queue_, 1s, Timer::Mode::OneShot, [&] { ++fired; });
  advance(999ms);
  EXPECT_EQ(fired, 0);
  advance(1ms);
  advance(5s);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, InvalidateFromAnotherThreadDoesNotWaitForARunningCallback) {
  std::atomic<int> fired{0};
  Signal entered, release;
  auto timer = Timer::scheduled(queue_, 40ms, Timer::Mode::Repeating, [&] {
    ++fired;
    entered.raise();
    release.waitFor();
  });
  // The clock is moved directly because the advance() helper would also sync the queue, and that
  // would time out behind the blocked callback.
  clock_.advance(40ms);
  ASSERT_TRUE(entered.waitFor());
  timer->invalidate();  // the callback is still blocked on the queue
  EXPECT_FALSE(timer->isValid());
  release.raise();
  advance(400ms);
  EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, NoCallAfterInvalidateOrDestruction) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<Timer>&)> stop;  // runs on the test thread, or in the callback
    bool fromCallback;
  } cases[] = {
      {"destroyed", [](std::unique_ptr<Timer>& t) { t.reset(); }, false},
      {"invalidated", [](std::unique_ptr<Timer>& t) { t->invalidate(); }, false},
      {"invalidated by its own callback", [](std::unique_ptr<Timer>& t) { t->invalidate(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fired = 0;
    std::unique_ptr<Timer> timer;
    // The callback captures `timer` by reference before it is assigned. That is fine because it
    // cannot run until the clock is advanced below.
    timer = Timer::scheduled(queue_, 40ms, Timer::Mode::Repeating, [&] {
      ++fired;
      if (c.fromCallback) c.stop(timer);
    });
    // In the callback case one period is needed to reach the stop, hence one call. Otherwise the
    // timer is stopped before its first tick, hence none. The 400ms that follow would cover ten
    // more periods.
    if (c.fromCallback) advance(40ms);
    else c.stop(timer);
    advance(400ms);
    EXPECT_EQ(fired, c.fromCallback ? 1 : 0);
  }
}

}  // namespace
}  // namespace platform
