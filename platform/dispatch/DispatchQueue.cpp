/*
 * Hands tasks to a shared TaskQueue store and runs them on threads that loop over it. Posting
 * calls only push into the store; sync() also waits on a completion flag. Each worker marks its
 * thread with the queue it serves, and that mark answers isCurrent(), feeds current() and lets
 * sync() refuse to wait on itself. A TaskControl shared by store and handle carries the phase
 * through which a task is cancelled. Destructors stop the store before they drop the threads,
 * because that stop is what ends the worker loops.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/TaskQueue.h"
#include "platform/dispatch/Thread.h"

namespace platform {
namespace {

using detail::TaskControl;
using detail::TaskPhase;
using detail::TaskQueue;

// Null on a thread that is not inside runWorker() or another holder of the mark.
thread_local DispatchQueue* currentQueue = nullptr;

Clock::TimePoint deadlineAfter(Clock::Duration delay) {
  const Clock::TimePoint now = Clock::current().now();
  // Compares against the room left instead of adding first, since the sum could overflow. With now
  // 10 ticks short of the maximum, a delay of 11 is clamped to the maximum.
  if (delay > Clock::TimePoint::max() - now) return Clock::TimePoint::max();
  return now + delay;
}

unsigned poolSize(DispatchQueue::Priority priority) {
  // hardware_concurrency() may return 0 when the count is unknown. Counts of 0 or 1 become 2, and
  // the cap below turns 16 into 4.
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  switch (priority) {
    case DispatchQueue::Priority::High:
    case DispatchQueue::Priority::Default:
      return std::min(cores, 4u);
    case DispatchQueue::Priority::Low:
      return 2;
    case DispatchQueue::Priority::Background:
      return 1;
  }
  return 1;
}

// A pool thread out of work stays awake this long before it sleeps: work
// handed from strand to strand (a socket and its connection, request after
// request) then finds a thread without a futex wake and a context switch.
constexpr std::chrono::microseconds kPoolSpin{50};

}  // namespace

bool TaskHandle::cancel() {
  if (!control_) return false;
  TaskPhase expected = TaskPhase::Pending;
  // The exchange succeeds only from Pending, so among several handles to one task a single
  // cancel() returns true.
  return control_->phase.compare_exchange_strong(expected, TaskPhase::Cancelled);
}

bool TaskHandle::isPending() const { return control_ && control_->phase.load() == TaskPhase::Pending; }

DispatchQueue::DispatchQueue(std::string label, std::shared_ptr<detail::TaskQueue> tasks)
    : label_(std::move(label)), tasks_(std::move(tasks)) {}

DispatchQueue::~DispatchQueue() = default;

std::size_t DispatchQueue::capacity() const { return tasks_->capacity(); }

std::size_t DispatchQueue::pendingCount() const { return tasks_->pendingCount(); }

bool DispatchQueue::async(Task task) { return tasks_->push(std::move(task)); }

TaskHandle DispatchQueue::after(Clock::Duration delay, Task task) {
  // A delay of zero or less skips the deadline path, but the task still gets a control, so the
  // handle can cancel it until it starts.
  if (delay <= Clock::Duration::zero()) {
    auto control = std::make_shared<TaskControl>();
    if (!tasks_->push(std::move(task), control)) return {};
    return TaskHandle(std::move(control));
  }
  return at(deadlineAfter(delay), std::move(task));
}

TaskHandle DispatchQueue::at(Clock::TimePoint deadline, Task task) {
  auto control = std::make_shared<TaskControl>();
  // The control is shared with the store, not moved into it, because the handle returned below
  // must see the same phase.
  if (!tasks_->pushAt(deadline, std::move(task), control)) return {};
  return TaskHandle(std::move(control));
}

bool DispatchQueue::sync(Task task, Clock::Duration timeout) {
  // On a concurrent queue this refuses a call from any of its pool threads, even if others are
  // idle.
  if (isCurrent()) {
    reportDiagnostic(DiagnosticLevel::Error,
                     "DispatchQueue '" + label_ + "': sync called from the queue itself; refused (it would deadlock)");
    return false;
  }
  struct Completion {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;  // guarded by mutex
  };
  // Shared with the queued closure, which can stay in the store after a timed-out sync() has
  // returned.
  auto completion = std::make_shared<Completion>();
  auto control = std::make_shared<TaskControl>();
  // `task` is referenced, not copied: a task that did not start by the
  // timeout is cancelled, and one that started is waited for.
  bool accepted = tasks_->push(
      [&task, completion] {
        // Signals from a destructor so that a task that throws still releases the waiting caller.
        struct Signal {
          Completion& c;
          ~Signal() {
            {
              std::lock_guard guard(c.mutex);
              c.done = true;
            }
            c.finished.notify_all();
          }
        } signal{*completion};
        task();
      },
      control);
  if (!accepted) return false;

  std::unique_lock lock(completion->mutex);
  if (waitOnCurrentClock(lock, completion->finished, timeout, [&] { return completion->done; })) return true;
  lock.unlock();
  // Settles the race with a worker. If cancel() wins, the task never starts and its reference to
  // `task` is not used after this return. With a 50 ms timeout and a task begun at 49 ms, cancel()
  // fails and the wait continues past the timeout.
  if (TaskHandle(control).cancel()) return false;
  lock.lock();
  // Started just in time: it may write to the caller's stack, so let it finish.
  while (!waitOnCurrentClock(lock, completion->finished, timeout, [&] { return completion->done; })) {
  }
  return true;
}

DispatchQueue* DispatchQueue::current() {
  // The mark comes first, so a main thread that is running another queue's tasks reports that
  // queue.
  if (currentQueue) return currentQueue;
  return RunLoop::main().isMainThread() ? &main() : nullptr;
}

// The first call creates all four pools, whichever priority it asks for. On 8 cores that is 4 + 4
// + 2 + 1 = 11 threads.
DispatchQueue& DispatchQueue::global(Priority priority) {
  // Never destroyed: a task may still run while the process exits, and
  // whatever it touches must outlive it.
  static ConcurrentQueue& high = *new ConcurrentQueue("platform.global.high", poolSize(Priority::High));
  static ConcurrentQueue& normal = *new ConcurrentQueue("platform.global.default", poolSize(Priority::Default));
  static ConcurrentQueue& low = *new ConcurrentQueue("platform.global.low", poolSize(Priority::Low));
  static ConcurrentQueue& background = *new ConcurrentQueue("platform.global.background", poolSize(Priority::Background));
  switch (priority) {
    case Priority::High:
      return high;
    case Priority::Low:
      return low;
    case Priority::Background:
      return background;
    case Priority::Default:
      break;
  }
  return normal;
}

// The loop must work through `tasks` alone and never dereference `queue`, since a task may have
// destroyed the queue object while its thread is still draining the store.
void DispatchQueue::runWorker(DispatchQueue* queue, detail::TaskQueue& tasks, std::chrono::nanoseconds spin) {
  DispatchQueue* previous = exchangeCurrent(queue);
  while (auto item = tasks.takeBlocking(spin)) TaskQueue::run(*item, tasks.label());
  exchangeCurrent(previous);
}

DispatchQueue* DispatchQueue::exchangeCurrent(DispatchQueue* queue) { return std::exchange(currentQueue, queue); }

// `threadCount` must be at least 1, or accepted tasks find no thread to run them. Threads are
// named by index: label "io" with two threads gives "io.0" and "io.1".
ConcurrentQueue::ConcurrentQueue(std::string label, unsigned threadCount, std::size_t capacity)
    : DispatchQueue(label, std::make_shared<TaskQueue>(label, capacity)) {
  for (unsigned i = 0; i < threadCount; ++i) {
    // Each worker holds its own reference to the store. The stop_token is ignored, so only
    // stopping the store ends the loop.
    auto work = [this, store = tasks()](std::stop_token) { runWorker(this, *store, kPoolSpin); };
    threads_.push_back(std::make_unique<Thread>(label + "." + std::to_string(i), std::move(work)));
  }
}

ConcurrentQueue::~ConcurrentQueue() {
  // Must precede clear(): a worker still waiting for tasks would otherwise never finish and could
  // not be joined.
  tasks()->stop();
  threads_.clear();
}

bool ConcurrentQueue::isCurrent() const { return currentQueue == this; }

SerialQueue::SerialQueue(std::string label, std::size_t capacity)
    : DispatchQueue(label, std::make_shared<TaskQueue>(label, capacity)) {
  // The thread holds the task store, not the queue: a task may destroy the queue.
  thread_ = std::make_unique<Thread>(this->label(),
                                     [this, store = tasks()](std::stop_token) { runWorker(this, *store); });
}

SerialQueue::~SerialQueue() {
  // Same order as for the pool: the worker leaves its loop only once the store is stopped.
  tasks()->stop();
  thread_.reset();
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

}  // namespace platform
