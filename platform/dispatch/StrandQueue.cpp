#include "platform/dispatch/StrandQueue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Diagnostics.h"
#include "platform/dispatch/TaskQueue.h"

namespace platform {
namespace {

// Tasks run per turn on the pool before the strand yields its thread to
// other strands; it is queued again at once if more are ready.
constexpr int kTasksPerTurn = 64;
// Turns of strands handed off to one pool thread in a row before the next
// goes to the pool, so one chain of hand-offs cannot keep a thread for ever.
constexpr int kHandOffsPerDrain = 16;

}  // namespace

struct StrandQueue::State {
  std::shared_ptr<detail::TaskQueue> tasks;
  std::mutex mutex;
  std::condition_variable idle;
  StrandQueue* owner = nullptr;         // guarded by mutex; null once destroyed
  bool scheduled = false;               // guarded by mutex: a drain is queued on the pool
  bool draining = false;                // guarded by mutex
  bool again = false;                   // guarded by mutex: woken while draining
  std::thread::id drainThread;          // guarded by mutex
  std::atomic<std::thread::id> holder;  // the thread in runHolding's body, if any
  TaskHandle timer;                     // guarded by mutex: wakes the strand for its next deadline
  std::optional<Clock::TimePoint> armedDeadline;  // guarded by mutex
};

namespace {

// The strand handed off to this pool thread during its drain (null outside
// one; one at a time, later ones go to the pool to run alongside), and whether
// the push under way is a hand-off.
thread_local std::shared_ptr<void>* handedOff = nullptr;
thread_local bool handingOff = false;

}  // namespace

StrandQueue::StrandQueue(std::string label, std::size_t capacity)
    : DispatchQueue(label, std::make_shared<detail::TaskQueue>(label, capacity)), state_(std::make_shared<State>()) {
  state_->tasks = tasks();
  state_->owner = this;
  std::weak_ptr<State> weak = state_;
  tasks()->setWakeUpHandler([weak] {
    if (auto state = weak.lock()) scheduleDrain(state);
  });
}

StrandQueue::~StrandQueue() {
  tasks()->setWakeUpHandler({});
  tasks()->stop();
  std::unique_lock lock(state_->mutex);
  state_->owner = nullptr;
  state_->timer.cancel();
  if (state_->draining && state_->drainThread == std::this_thread::get_id()) return;  // the drain finishes the rest
  // A drain on the pool runs tasks that may refer to this queue: let it end.
  state_->idle.wait(lock, [&] { return !state_->draining; });
  lock.unlock();
  DispatchQueue* previous = exchangeCurrent(this);
  const std::uint64_t bound = tasks()->markReady();
  while (auto item = tasks()->tryTake(bound)) detail::TaskQueue::run(*item, label());
  exchangeCurrent(previous);
}

bool StrandQueue::isCurrent() const {
  // Only this thread ever stores its own id there, so a relaxed load is exact.
  return DispatchQueue::current() == this || state_->holder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void StrandQueue::scheduleDrain(const std::shared_ptr<State>& state) {
  {
    std::lock_guard guard(state->mutex);
    if (!state->owner) return;
    if (state->draining) {
      state->again = true;
      return;
    }
    if (state->scheduled) return;
    // Installing the handler calls it once with nothing queued: a drain then
    // would only wake a pool thread for nothing. Acknowledge first, so a push
    // racing with the check calls the handler again.
    state->tasks->acknowledgeWakeUp();
    if (state->tasks->pendingCount() == 0) return;
    state->scheduled = true;
  }
  postDrain(state);
}

void StrandQueue::postDrain(const std::shared_ptr<State>& state) {
  if (handingOff && handedOff && !*handedOff) {
    *handedOff = state;
    return;
  }
  // Never under the strand's lock: the woken pool thread takes it first thing
  // and would only sleep again until the poster let go.
  DispatchQueue::global().async([state] { drain(state); });
}

bool StrandQueue::handOff(DispatchQueue& queue, Task task) {
  if (!handedOff || !dynamic_cast<StrandQueue*>(&queue)) return queue.async(std::move(task));
  handingOff = true;
  const bool queued = queue.async(std::move(task));
  handingOff = false;
  return queued;
}

StrandQueue* StrandQueue::claimLocked(State& state) {
  state.draining = true;
  state.again = false;
  state.drainThread = std::this_thread::get_id();
  return state.owner;
}

void StrandQueue::drain(const std::shared_ptr<State>& state) {
  // Only a pool thread's outermost drain takes a hand-off; it runs it here.
  std::shared_ptr<void> next;
  handedOff = &next;
  drainTurn(state);
  for (int turns = 1; next; ++turns) {
    const auto strand = std::static_pointer_cast<State>(std::exchange(next, nullptr));
    if (turns == kHandOffsPerDrain) {
      handedOff = nullptr;
      postDrain(strand);
      break;
    }
    drainTurn(strand);
  }
  handedOff = nullptr;
}

void StrandQueue::drainTurn(const std::shared_ptr<State>& state) {
  StrandQueue* owner = nullptr;
  {
    std::lock_guard guard(state->mutex);
    state->scheduled = false;
    if (!state->owner || state->draining) return;
    owner = claimLocked(*state);
  }
  runTurn(state, owner);
}

bool StrandQueue::runOrAsync(Task task) {
  StrandQueue* owner = nullptr;
  {
    std::lock_guard guard(state_->mutex);
    // Idle: no drain queued or running, so nothing ready waits ahead of it.
    if (state_->owner && !state_->draining && !state_->scheduled) owner = claimLocked(*state_);
  }
  if (!owner) return async(std::move(task));
  // Claimed: the push below only marks the strand as woken.
  const bool queued = async(std::move(task));
  runTurn(state_, owner);
  return queued;
}

void StrandQueue::runHolding(const std::function<void()>& body) {
  const std::shared_ptr<State> state = state_;
  StrandQueue* owner = nullptr;
  {
    std::lock_guard guard(state->mutex);
    if (state->owner && !state->draining && !state->scheduled) owner = claimLocked(*state);
  }
  if (!owner) {
    body();
    return;
  }
  state->holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  try {
    body();
  } catch (...) {
    state->holder.store({}, std::memory_order_relaxed);
    runTurn(state, owner);
    throw;
  }
  state->holder.store({}, std::memory_order_relaxed);
  runTurn(state, owner);
}

bool StrandQueue::syncHere(const Task& task, Clock::Duration timeout) {
  const std::shared_ptr<State> state = state_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  TaskHandle handle;
  bool queued = false;
  std::unique_lock lock(state->mutex);
  while (!done->load()) {
    if (state->draining && state->drainThread == std::this_thread::get_id()) {
      // A turn of this strand further up this thread's stack: waiting could only deadlock.
      lock.unlock();
      if (queued && !handle.cancel()) return true;  // cannot happen: only this thread runs the strand now
      reportDiagnostic(DiagnosticLevel::Error,
                       "DispatchQueue '" + label() + "': sync called from inside the queue itself; refused");
      return false;
    }
    if (!waitOnCurrentClock(lock, state->idle, timeout, [&] { return !state->owner || !state->draining || done->load(); }) ||
        !state->owner) {
      lock.unlock();
      // Not claimed in time; a task already taken by another thread's turn is waited for.
      if (!queued || handle.cancel()) return false;
      lock.lock();
      state->idle.wait(lock, [&] { return done->load(); });
      return true;
    }
    if (done->load()) break;
    StrandQueue* owner = claimLocked(*state);
    lock.unlock();
    if (!queued) {
      // Queued behind what is ready, so the turn keeps the strand's order.
      handle = after(Clock::Duration::zero(), [&task, done] {
        task();
        done->store(true);
      });
      queued = true;
      if (!handle) {
        runTurn(state, owner);
        return false;
      }
    }
    runTurn(state, owner);
    lock.lock();
  }
  return true;
}

void StrandQueue::runTurn(const std::shared_ptr<State>& state, StrandQueue* owner) {
  detail::TaskQueue& tasks = *state->tasks;
  DispatchQueue* previous = exchangeCurrent(owner);
  tasks.acknowledgeWakeUp();
  std::uint64_t bound = tasks.markReady();
  int ran = 0;
  bool more = false;
  while (!more) {
    std::optional<detail::TaskQueue::Item> item = tasks.tryTake(bound);
    if (item) {
      detail::TaskQueue::run(*item, tasks.label());
      more = ++ran == kTasksPerTurn;
      continue;
    }
    // Tasks posted meanwhile (mostly by the tasks just run) join this turn
    // instead of costing another trip through the pool.
    {
      std::lock_guard guard(state->mutex);
      state->again = false;
    }
    tasks.acknowledgeWakeUp();
    const std::uint64_t next = tasks.markReady();
    if (next == bound) break;
    bound = next;
  }
  exchangeCurrent(previous);

  const std::optional<Clock::TimePoint> deadline = tasks.nextDeadline();
  bool again = false;
  {
    std::lock_guard guard(state->mutex);
    state->draining = false;
    state->idle.notify_all();
    if (!state->owner) return;
    if (more || state->again || tasks.markReady() != bound) {
      state->again = false;
      state->scheduled = true;
      again = true;
    }
    // The next delayed task needs a wake-up; a manual clock's advance also wakes
    // the strand through its task store, the system clock only through this.
    if (deadline && deadline != state->armedDeadline) {
      state->timer.cancel();
      state->armedDeadline = deadline;
      std::weak_ptr<State> weak = state;
      state->timer = DispatchQueue::global().at(*deadline, [weak] {
        if (auto s = weak.lock()) scheduleDrain(s);
      });
    }
  }
  if (again) postDrain(state);
}

}  // namespace platform
