/*
 * Runs the main queue's tasks on whichever thread asks to drive. The loop and
 * DispatchQueue::main() share one TaskQueue, so what is posted through the queue is what the loop
 * takes. A driving call first makes a Driving claim, which turns away a second thread and makes
 * the main queue current, then drains a bounded batch. The run variants repeat this under the same
 * claim, sleeping in the TaskQueue between batches.
 */
#include "platform/dispatch/RunLoop.h"

#include <algorithm>
#include <string>

#include "platform/Diagnostics.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TaskQueue.h"

namespace platform {
namespace {

using detail::TaskQueue;

constexpr const char* kMainQueueLabel = "main";

const std::shared_ptr<TaskQueue>& mainTasks() {
  // Never destroyed: other threads still post to it while the process exits.
  static const std::shared_ptr<TaskQueue>& tasks =
      *new std::shared_ptr<TaskQueue>(std::make_shared<TaskQueue>(kMainQueueLabel, DispatchQueue::kDefaultCapacity));
  return tasks;
}

// Counts as current by thread, not by running task: on the main thread isCurrent() holds even
// between tasks. exchangeCurrent is made public here for Driving, which is not a queue itself.
class MainQueue final : public DispatchQueue {
 public:
  MainQueue() : DispatchQueue(kMainQueueLabel, mainTasks()) {}
  bool isCurrent() const override { return RunLoop::main().isMainThread(); }

  using DispatchQueue::exchangeCurrent;
};

}  // namespace

// The calling thread's claim to drive the loop, for one runUntil/drain.
class RunLoop::Driving {
 public:
  explicit Driving(RunLoop& loop) : loop_(loop) {
    const std::thread::id self = std::this_thread::get_id();
    {
      std::lock_guard guard(loop_.mutex_);
      // A nested claim by the same thread only raises the depth; a refused one leaves accepted_
      // false, so the destructor undoes nothing.
      if (loop_.drivingDepth_ > 0 && loop_.drivingThread_ != self) return;
      ++loop_.drivingDepth_;
      loop_.drivingThread_ = self;
      loop_.mainThread_.store(self);
    }
    accepted_ = true;
    previous_ = MainQueue::exchangeCurrent(&DispatchQueue::main());
  }

  ~Driving() {
    if (!accepted_) return;
    MainQueue::exchangeCurrent(previous_);
    std::lock_guard guard(loop_.mutex_);
    --loop_.drivingDepth_;
  }

  Driving(const Driving&) = delete;
  Driving& operator=(const Driving&) = delete;

  bool accepted() const { return accepted_; }

 private:
  RunLoop& loop_;
  bool accepted_ = false;
  DispatchQueue* previous_ = nullptr;
};

RunLoop::RunLoop() : tasks_(mainTasks()) {}

RunLoop& RunLoop::main() {
  // Never destroyed: other threads still post to it while the process exits.
  static RunLoop& loop = *new RunLoop;
  return loop;
}

DispatchQueue& DispatchQueue::main() {
  static MainQueue& queue = *new MainQueue;  // never destroyed, as above
  return queue;
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeLimit) {
  return run(done, realTimeLimit, true);
}

bool RunLoop::runUntilWoken(const std::function<bool()>& done, std::chrono::milliseconds realTimeLimit) {
  return run(done, realTimeLimit, false);
}

bool RunLoop::run(const std::function<bool()>& done, std::chrono::milliseconds realTimeLimit, bool polls) {
  Driving driving(*this);
  if (!driving.accepted()) {
    reportDiagnostic(DiagnosticLevel::Error, "RunLoop: runUntil refused; another thread is driving the main run loop");
    return false;
  }
  const auto realLimit = std::chrono::steady_clock::now() + realTimeLimit;
  // `done` may read what other threads change without a post, so it is
  // polled; the poll slows down while nothing happens and speeds up again
  // with the next task.
  std::chrono::milliseconds poll = kConditionPollInterval;
  // Asked no more once it held: a test's condition may pull a frame each time.
  bool held = false;
  const std::function<bool()> holds = [&] { return held = held || done(); };
  while (true) {
    if (holds()) return true;
    const std::size_t ran = drain(&holds);
    if (holds()) return true;
    const auto realNow = std::chrono::steady_clock::now();
    if (realNow >= realLimit) return false;
    // Idle passes from the start wait up to 4, 8, 16 and then 16 ms; a pass that ran a task sets
    // the wait back to 2 ms.
    poll = ran > 0 ? kConditionPollInterval : std::min(poll * 2, kIdleConditionPollInterval);
    tasks_->waitForWork(polls ? std::min(realLimit, realNow + poll) : realLimit);
  }
}

bool RunLoop::runFor(Clock::Duration duration, std::chrono::milliseconds realTimeLimit) {
  const Clock::TimePoint end = Clock::current().now() + duration;
  return runUntil([end] { return Clock::current().now() >= end; }, realTimeLimit);
}

std::size_t RunLoop::drainReadyTasks() {
  Driving driving(*this);
  if (!driving.accepted()) {
    reportDiagnostic(DiagnosticLevel::Error, "RunLoop: drain refused; another thread is driving the main run loop");
    return 0;
  }
  return drain(nullptr);
}

std::size_t RunLoop::drain(const std::function<bool()>* done) {
  // Acknowledged before the bound is read, so a push in between calls the handler again. The other
  // way round, a task pushed between the two would lie past the bound with its wake-up request
  // wiped, and no drain would be scheduled for it.
  tasks_->acknowledgeWakeUp();
  // With a bound of 5, tasks 0 to 4 may run; one they post gets 5 or more and stays, so a task
  // that reposts itself cannot keep this loop going.
  const std::uint64_t bound = tasks_->markReady();
  std::size_t ran = 0;
  while (!done || !(*done)()) {
    std::optional<TaskQueue::Item> item = tasks_->tryTake(bound);
    if (!item) break;
    // A cancelled task is taken but not counted; one that threw is counted.
    if (TaskQueue::run(*item, tasks_->label())) ++ran;
  }
  return ran;
}

std::optional<Clock::TimePoint> RunLoop::nextDeadline() const { return tasks_->nextDeadline(); }

void RunLoop::setWakeUpHandler(std::function<void()> handler) { tasks_->setWakeUpHandler(std::move(handler)); }

void RunLoop::wakeUp() { tasks_->wake(); }

bool RunLoop::attachCurrentThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard guard(mutex_);
  if (drivingDepth_ > 0 && drivingThread_ != self) return false;
  mainThread_.store(self);
  return true;
}

// Before the first claim or attach the stored id is the default one, which no running thread has,
// so this is false everywhere.
bool RunLoop::isMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

bool isMainThread() { return RunLoop::main().isMainThread(); }

}  // namespace platform
