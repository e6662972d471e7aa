/*
 * Tests counting waits and group waits against a manual clock, so timeouts elapse only when a test
 * advances it. The fixture blocks a waiter on a second thread, moves time, optionally signals, and
 * returns the wait's answer. Group tests use empty sync() calls on the serial queue as barriers
 * before reading what notifications did.
 */
#include "platform/dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::CapturedDiagnostics;
using testing_support::Signal;
using testing_support::waitForCondition;

class SemaphoreTest : public ::testing::Test {
 protected:
  // Runs `wait` on another thread, advances the clock by `advance` once it is
  // waiting, optionally calls `thenSignal`, and returns what `wait` returned.
  bool waitOnOtherThread(const std::function<bool()>& wait, Clock::Duration advance,
                         const std::function<void()>& thenSignal = {}) {
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = wait() ? 1 : 0; });
    // The waiter must be registered with the clock before time moves. Otherwise it could take its
    // deadline after the advance, and with nothing moving the clock again, join() would hang.
    waitForCondition([&] { return clock_.waiterCount() > 0; }, "the waiter to block");
    clock_.advance(advance);
    if (thenSignal) thenSignal();
    waiter.join();
    return result == 1;
  }

  ManualClock clock_;
  ScopedClockOverride useClock_{clock_};
  CapturedDiagnostics diagnostics_;
};

TEST_F(SemaphoreTest, WaitTakesOneSignalEachAndTimesOutOnTheClock) {
  Semaphore semaphore(1);
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait(0s));
  EXPECT_TRUE(semaphore.wait(0s));
  EXPECT_FALSE(semaphore.wait(0s));

  EXPECT_FALSE(waitOnOtherThread([&] { return semaphore.wait(1s); }, 1s));
  // At 999ms the 1s wait is still 1ms short of its deadline, so only the signal can make it
  // succeed.
  EXPECT_TRUE(waitOnOtherThread([&] { return semaphore.wait(1s); }, 999ms, [&] { semaphore.signal(); }));
}

TEST_F(SemaphoreTest, GroupNotifiesWhenTheLastLeaveComes) {
  SerialQueue queue("test.group");
  DispatchGroup group;
  std::atomic<int> notified{0};
  group.enter();
  group.enter();
  group.notify(queue, [&] { ++notified; });
  EXPECT_FALSE(group.wait(0s));

  group.leave();
  EXPECT_FALSE(waitOnOtherThread([&] { return group.wait(1s); }, 1s));
  ASSERT_TRUE(queue.sync([] {}, 1s));
  EXPECT_EQ(notified, 0);

  group.leave();
  EXPECT_TRUE(group.wait(0s));
  ASSERT_TRUE(queue.sync([] {}, 1s));
  EXPECT_EQ(notified, 1);

  group.notify(queue, [&] { ++notified; });  // already empty: posted at once
  ASSERT_TRUE(queue.sync([] {}, 1s));
  EXPECT_EQ(notified, 2);

  group.leave();
  EXPECT_EQ(diagnostics_.count("leave() without a matching enter()"), 1u);
}

TEST_F(SemaphoreTest, GroupAsyncLeavesWhetherTheTaskRanThrewOrWasRefused) {
  // The bound of 2 counts waiting tasks, not the running one: once the blocker has started, two
  // more are accepted and the third is refused. A refused task must leave the group too, or the
  // final wait would never succeed.
  SerialQueue queue("test.group-async", 2);
  DispatchGroup group;
  Signal started, release;
  queue.async([&] {
    started.raise();
    release.waitFor();
  });
  ASSERT_TRUE(started.waitFor());

  std::atomic<bool> ran{false};
  EXPECT_TRUE(group.async(queue, [&] { ran = true; }));
  EXPECT_TRUE(group.async(queue, [] { throw std::runtime_error("clip missing"); }));
  EXPECT_FALSE(group.async(queue, [] {}));  // full
  EXPECT_FALSE(group.wait(0s));

  release.raise();
  EXPECT_TRUE(group.wait(1s));  // the leaves end the wait; the clock never moves
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace platform
