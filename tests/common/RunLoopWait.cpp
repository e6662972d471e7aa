/*
 * Bounded waits for tests, by running the main loop, polling from the waiting thread or stepping a
 * manual clock. runMainLoopUntil and waitForCondition record a test failure when time runs out;
 * advanceClockUntil and Signal::waitFor only return false, leaving the verdict to the caller.
 */
#include "tests/common/RunLoopWait.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/dispatch/RunLoop.h"

namespace testing_support {

namespace {

// Between polls the waiting thread sleeps instead of spinning: a spinning waiter
// takes a whole core from the threads it waits for and from the tests running
// beside it.
constexpr std::chrono::microseconds kPollPause{500};

}  // namespace

bool runMainLoopUntil(const std::function<bool()>& done, std::string_view what, std::chrono::milliseconds limit) {
  if (platform::RunLoop::main().runUntil(done, limit)) return true;
  ADD_FAILURE() << "the main run loop ran " << limit.count() << " ms without " << what << " coming true";
  return false;
}

bool waitForCondition(const std::function<bool()>& done, std::string_view what, std::chrono::milliseconds limit) {
  const auto giveUpAt = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUpAt) {
      ADD_FAILURE() << "waited " << limit.count() << " ms without " << what << " coming true";
      return false;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

bool advanceClockUntil(platform::ManualClock& clock, platform::Clock::Duration step,
                       const std::function<bool()>& done, int maxSteps) {
  for (int taken = 0; taken < maxSteps; ++taken) {
    // Checked before advancing, so the clock moves no further than needed.
    if (done()) return true;
    clock.advance(step);
    // Gives work made due by the step up to 20 ms of real time on the main loop before the next
    // step.
    platform::RunLoop::main().runUntil(done, std::chrono::milliseconds(20));
  }
  return done();
}

bool Signal::waitFor(std::chrono::milliseconds limit) const {
  const auto giveUpAt = std::chrono::steady_clock::now() + limit;
  while (!raised_.load()) {
    if (std::chrono::steady_clock::now() >= giveUpAt) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

bool occupyUntil(platform::DispatchQueue& queue, const Signal& release) {
  // Shared with the task, which may still start after this function has given up. release is held
  // by reference instead, so the caller must keep it alive until the task ends.
  auto started = std::make_shared<Signal>();
  if (!queue.async([started, &release] {
        started->raise();
        release.waitFor();
      })) {
    return false;
  }
  return waitForCondition([&] { return started->isRaised(); }, "the occupying task to start");
}

}  // namespace testing_support
