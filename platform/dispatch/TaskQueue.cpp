/*
 * Keeps tasks under one mutex in two places: a first-in, first-out list of ready ones and a heap
 * of delayed ones, which move to the list when a consumer or a clock event finds them due.
 * Consumers either block in takeBlocking() or ask markReady() for a bound and tryTake() up to it,
 * then pass the item to run(). Sleepers are woken through changed_; a consumer that sleeps
 * elsewhere installs a wake-up handler instead. Tasks and handlers run with mutex_ released, so
 * they may post to the queue or query it.
 */
#include "platform/dispatch/TaskQueue.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>

#include "platform/Diagnostics.h"

namespace platform::detail {
namespace {

using namespace std::chrono_literals;

// An idle consumer re-checks this often even if nothing wakes it, so no wait
// is unbounded; real time, as it only bounds the length of one wait.
constexpr std::chrono::steady_clock::duration kIdleRecheck = 1s;

// The standard heap functions keep the greatest element in front, so ordering by later puts the
// earliest deadline there; equal deadlines go by order. Of deadlines 30, 10 (order 4) and 10
// (order 2), the last is in front.
bool laterFirst(const auto& a, const auto& b) {
  return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
}

// Stops at the ends of the range instead of overflowing: a point 5 ticks below max() moved by 10
// becomes max().
Clock::TimePoint shifted(Clock::TimePoint point, Clock::Duration by) {
  if (by > Clock::Duration::zero() && point > Clock::TimePoint::max() - by) return Clock::TimePoint::max();
  if (by < Clock::Duration::zero() && point < Clock::TimePoint::min() - by) return Clock::TimePoint::min();
  return point + by;
}

}  // namespace

TaskQueue::TaskQueue(std::string label, std::size_t capacity)
    : label_(std::move(label)), capacity_(capacity == 0 ? 1 : capacity) {
  clockObserver_ = std::make_unique<ClockObserver>(
      [this](ClockObserver::Event event, Clock& previous, Clock& current) { onClockEvent(event, previous, current); });
}

TaskQueue::~TaskQueue() {
  // Stop clock calls first: they touch the state below.
  clockObserver_.reset();
}

std::size_t TaskQueue::pendingCount() const {
  std::lock_guard guard(mutex_);
  return ready_.size() + delayed_.size();
}

// Shared by push() and pushAt(): `store` runs under the lock, only once there is room, and says
// whom to wake. A refused task stays in the caller's parameter and so is destroyed without the
// lock.
template <typename Store>
bool TaskQueue::admit(Store&& store) {
  bool signal = false;
  std::size_t refusedAt = 0;
  bool accepted = false;
  Wake wake = Wake::None;
  std::vector<Delayed> dropped;  // destroyed after the lock is released
  {
    std::lock_guard guard(mutex_);
    if (stopped_) return false;
    std::size_t pending = ready_.size() + delayed_.size();
    // Cancelled delayed tasks take up room until they are due or this check finds the queue full;
    // sweeping only then spares other pushes a walk over the whole heap.
    if (pending >= capacity_) {
      dropCancelledLocked(dropped);
      pending = ready_.size() + delayed_.size();
    }
    if (pending >= capacity_) {
      // Only the first refusal in a row is reported; the next accepted task re-arms the report.
      // refusedAt can use 0 for "no report" because capacity_ is at least 1.
      if (!refusing_) refusedAt = pending;
      refusing_ = true;
    } else {
      refusing_ = false;
      accepted = true;
      wake = store();
      signal = requestWakeUpLocked();
    }
  }
  if (refusedAt) reportRefusal(refusedAt);
  if (!accepted) return false;
  if (wake == Wake::All) {
    changed_.notify_all();
  } else if (wake == Wake::One) {
    changed_.notify_one();
  }
  if (signal) callWakeUpHandler();
  return true;
}

bool TaskQueue::push(Task task, std::shared_ptr<TaskControl> control) {
  return admit([&] {
    ready_.push_back(Item{std::move(task), std::move(control), nextSequence_++});
    // Lets spinning consumers see the push without the lock. With two of them, the first two ready
    // tasks notify no one and the third does.
    pushes_.fetch_add(1, std::memory_order_release);
    // Each spinning consumer takes one when it stops watching.
    return ready_.size() <= spinning_ ? Wake::None : Wake::One;
  });
}

bool TaskQueue::pushAt(Clock::TimePoint deadline, Task task, std::shared_ptr<TaskControl> control) {
  return admit([&] {
    const std::uint64_t order = nextOrder_++;
    delayed_.push_back(Delayed{deadline, order, Item{std::move(task), std::move(control), 0}});
    std::push_heap(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) { return laterFirst(a, b); });
    ++changes_;
    // Sleeping consumers wake by the earliest deadline they saw, which only a
    // new earliest one moves: waking them for a later one (every socket's
    // time-out, each strand's wake-up) only has them go back to sleep.
    return delayed_.front().order == order ? Wake::All : Wake::None;
  });
}

std::optional<TaskQueue::Item> TaskQueue::takeBlocking(std::chrono::nanoseconds spin) {
  std::unique_lock lock(mutex_);
  bool spun = spin <= std::chrono::nanoseconds::zero();
  while (true) {
    if (!delayed_.empty()) promoteDueLocked(Clock::current().now());
    if (!ready_.empty()) {
      Item item = std::move(ready_.front());
      ready_.pop_front();
      return item;
    }
    if (stopped_) return std::nullopt;
    if (!spun) {
      spun = true;
      ++spinning_;
      // push() raises pushes_ under the lock still held here, so no push can slip between the
      // empty check above and this reading.
      const std::uint64_t seen = pushes_.load(std::memory_order_relaxed);
      lock.unlock();
      // Real time: it only bounds how long this thread stays awake.
      const auto until = std::chrono::steady_clock::now() + spin;
      while (pushes_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
      --spinning_;
      continue;
    }
    lock.unlock();
    waitForWork(std::chrono::steady_clock::now() + kIdleRecheck);
    lock.lock();
  }
}

// Promotes what is due first, so the bound covers it. Two equal results mean that nothing became
// ready in between, which StrandQueue::runTurn() relies on to end a turn.
std::uint64_t TaskQueue::markReady() {
  std::lock_guard guard(mutex_);
  if (!delayed_.empty()) promoteDueLocked(Clock::current().now());
  return nextSequence_;
}

std::optional<TaskQueue::Item> TaskQueue::tryTake(std::uint64_t before) {
  std::lock_guard guard(mutex_);
  if (ready_.empty() || ready_.front().sequence >= before) return std::nullopt;
  Item item = std::move(ready_.front());
  ready_.pop_front();
  return item;
}

void TaskQueue::waitForWork(RealTime realLimit) {
  std::unique_lock lock(mutex_);
  const RealTime realNow = std::chrono::steady_clock::now();
  RealTime wakeAt = std::min(realLimit, realNow + kIdleRecheck);
  if (!delayed_.empty()) {
    // The remaining delay, waited in real time: exact for the system clock; a
    // manual clock instead wakes this wait through the clock observer.
    const Clock::Duration remaining = delayed_.front().deadline - Clock::current().now();
    if (remaining <= Clock::Duration::zero()) return;
    // A delay of 300 ms beats the one-second cap and is waited; a far deadline loses the
    // comparison and is never added to realNow, which could overflow.
    if (remaining < wakeAt - realNow) wakeAt = realNow + remaining;
  }
  const std::uint64_t seen = changes_;
  changed_.wait_until(lock, wakeAt, [&] { return !ready_.empty() || stopped_ || changes_ != seen; });
}

void TaskQueue::wake() {
  {
    std::lock_guard guard(mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

std::optional<Clock::TimePoint> TaskQueue::nextDeadline() const {
  std::lock_guard guard(mutex_);
  if (delayed_.empty()) return std::nullopt;
  return delayed_.front().deadline;
}

void TaskQueue::stop() {
  // Ready tasks stay for the consumers; only delayed ones go. Their captures may post when
  // destroyed, as DispatchGroup's Leaver does, and under the lock that would take mutex_ twice on
  // this thread.
  std::vector<Delayed> dropped;  // destroyed after the lock is released
  {
    std::lock_guard guard(mutex_);
    stopped_ = true;
    dropped.swap(delayed_);
    ++changes_;
  }
  changed_.notify_all();
}

void TaskQueue::setWakeUpHandler(std::function<void()> handler) {
  const bool has = static_cast<bool>(handler);
  {
    std::lock_guard call(handlerMutex_);
    wakeUpHandler_ = std::move(handler);
  }
  {
    std::lock_guard guard(mutex_);
    hasWakeUpHandler_ = has;
    wakeUpPending_ = has;
  }
  // Work queued before the handler existed still needs a drain.
  if (has) callWakeUpHandler();
}

void TaskQueue::acknowledgeWakeUp() {
  std::lock_guard guard(mutex_);
  wakeUpPending_ = false;
}

bool TaskQueue::run(Item& item, const std::string& label) {
  if (item.control) {
    TaskPhase expected = TaskPhase::Pending;
    // Decides the race with cancellation: only a task still Pending may start. An item without a
    // control has no phase to check and runs regardless.
    if (!item.control->phase.compare_exchange_strong(expected, TaskPhase::Running)) return false;
  }
  try {
    item.task();
  } catch (const std::exception& e) {
    reportDiagnostic(DiagnosticLevel::Error, "DispatchQueue '" + label + "': task threw: " + e.what());
  } catch (...) {
    reportDiagnostic(DiagnosticLevel::Error, "DispatchQueue '" + label + "': task threw a non-standard exception");
  }
  if (item.control) item.control->phase.store(TaskPhase::Finished);
  return true;
}

void TaskQueue::dropCancelledLocked(std::vector<Delayed>& dropped) {
  const auto live = std::partition(delayed_.begin(), delayed_.end(), [](const Delayed& d) {
    return !d.item.control || d.item.control->phase.load() != TaskPhase::Cancelled;
  });
  if (live == delayed_.end()) return;
  std::move(live, delayed_.end(), std::back_inserter(dropped));
  delayed_.erase(live, delayed_.end());
  std::make_heap(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) { return laterFirst(a, b); });
}

void TaskQueue::promoteDueLocked(Clock::TimePoint now) {
  // Cancelled tasks are promoted too and skipped by run(): destroying them here
  // would run their captures' destructors under the lock.
  while (!delayed_.empty() && delayed_.front().deadline <= now) {
    std::pop_heap(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) { return laterFirst(a, b); });
    Item item = std::move(delayed_.back().item);
    delayed_.pop_back();
    // Numbered on promotion, not when posted: if 8 is next, tasks due at 10 and 20 that are both
    // promoted at 25 get 8 and 9, behind everything already ready.
    item.sequence = nextSequence_++;
    ready_.push_back(std::move(item));
  }
}

bool TaskQueue::requestWakeUpLocked() {
  if (!hasWakeUpHandler_ || wakeUpPending_) return false;
  wakeUpPending_ = true;
  return true;
}

void TaskQueue::callWakeUpHandler() {
  // Held through the call, so setWakeUpHandler() cannot swap the handler while it runs. It may
  // have been removed since the request was made, hence the test for an empty one.
  std::lock_guard call(handlerMutex_);
  if (wakeUpHandler_) wakeUpHandler_();
}

void TaskQueue::reportRefusal(std::size_t pending) {
  reportDiagnostic(DiagnosticLevel::Error, "DispatchQueue '" + label_ + "': full with " + std::to_string(pending) +
                                               " pending tasks; refusing new tasks");
}

void TaskQueue::onClockEvent(ClockObserver::Event event, Clock& previous, Clock& current) {
  bool signal = false;
  {
    std::lock_guard guard(mutex_);
    if (event == ClockObserver::Event::Replaced) {
      // Keeps the time left: at 100 on the old clock a deadline of 130 has 30 to go; if the new
      // clock reads 5000, it becomes 5030.
      const Clock::Duration delta = current.now() - previous.now();
      for (Delayed& d : delayed_) d.deadline = shifted(d.deadline, delta);
      std::make_heap(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) { return laterFirst(a, b); });
      // Requested even if nothing is due yet: a timer armed for the old deadline has to be set
      // again.
      if (!delayed_.empty()) signal = requestWakeUpLocked();
    } else if (!delayed_.empty() && delayed_.front().deadline <= current.now()) {
      promoteDueLocked(current.now());
      signal = requestWakeUpLocked();
    }
    ++changes_;
  }
  changed_.notify_all();
  if (signal) callWakeUpHandler();
}

}  // namespace platform::detail
