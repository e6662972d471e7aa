/*
 * Runs keyed jobs on a fixed set of threads, oldest first. A key moves from the queue to the
 * running list to the finished list under one mutex, while the job itself runs without it; the
 * owner is then told and collects the finished keys. The threads share the state by shared
 * pointer, so it outlives the pool if a job does. The stop flags are not under the mutex, so
 * adding and stopping belong to one thread.
 */
#include "node-standin/server/WorkPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace standin {

struct WorkPool::State {
  struct Queued {
    std::uint64_t key = 0;
    Job job;
    std::stop_source stop;
  };
  struct Running {
    std::uint64_t key;
    std::stop_source stop;
  };

  void work(const std::stop_token& threadStop);

  std::mutex mutex;
  std::condition_variable_any added;
  std::condition_variable threadEnded;  // waited on through the clock
  std::function<void()> jobFinished;    // under mutex; cleared by stop
  std::deque<Queued> queued;            // under mutex
  std::vector<Running> running;         // under mutex
  std::vector<std::uint64_t> finished;  // under mutex
  std::size_t threads = 0;              // under mutex: those still in work()
};

void WorkPool::State::work(const std::stop_token& threadStop) {
  while (true) {
    Queued next;
    {
      std::unique_lock lock(mutex);
      // After a stop request the wait still returns true while jobs are queued, which is why
      // requestStop() empties the queue before asking the threads to stop.
      if (!added.wait(lock, threadStop, [this] { return !queued.empty(); })) break;
      next = std::move(queued.front());
      queued.pop_front();
      running.push_back({next.key, next.stop});
    }
    next.job(next.stop.get_token());
    next.job = nullptr;  // what the job holds goes before its end is told
    std::function<void()> tell;
    {
      const std::lock_guard lock(mutex);
      // Removal goes by key, so jobs that run at the same time need different keys.
      std::erase_if(running, [&](const Running& job) { return job.key == next.key; });
      finished.push_back(next.key);
      tell = jobFinished;
    }
    // Called without the mutex and after the key is in finished, so the callee can call
    // takeFinished() and find it.
    if (tell) tell();
  }
  const std::lock_guard lock(mutex);
  --threads;
  threadEnded.notify_all();
}

WorkPool::WorkPool(const std::string& name, std::size_t threads, std::function<void()> jobFinished)
    : state_(std::make_shared<State>()) {
  state_->jobFinished = std::move(jobFinished);
  // Set before the first thread starts, as each thread counts itself out when it ends. Asking for
  // 0 threads gives 1.
  state_->threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < state_->threads; ++i) {
    threads_.push_back(std::make_unique<platform::Thread>(
        name + std::to_string(i + 1), [state = state_](std::stop_token stop) { state->work(stop); }));
  }
}

WorkPool::~WorkPool() { stop(platform::Clock::current().now() + kStopLimit); }

void WorkPool::add(std::uint64_t key, Job job) {
  if (stopRequested_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->queued.push_back({key, std::move(job), {}});
  }
  state_->added.notify_one();
}

bool WorkPool::drop(std::uint64_t key) {
  Job dropped;  // destroyed outside the lock
  const std::lock_guard lock(state_->mutex);
  auto& queued = state_->queued;
  const auto found = std::find_if(queued.begin(), queued.end(), [key](const State::Queued& job) {
    return job.key == key;
  });
  if (found == queued.end()) return false;
  dropped = std::move(found->job);
  queued.erase(found);
  return true;
}

// True means the job never started and its key will not be reported. False covers a running job,
// whose key still reaches takeFinished(), and a key no longer or never known here.
bool WorkPool::cancel(std::uint64_t key) {
  if (drop(key)) return true;
  const std::lock_guard lock(state_->mutex);
  for (State::Running& job : state_->running) {
    if (job.key == key) job.stop.request_stop();
  }
  return false;
}

std::vector<std::uint64_t> WorkPool::takeFinished() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->finished, {});
}

void WorkPool::requestStop() {
  if (std::exchange(stopRequested_, true)) return;
  std::deque<State::Queued> dropped;  // destroyed outside the lock
  {
    const std::lock_guard lock(state_->mutex);
    dropped.swap(state_->queued);
    for (State::Running& job : state_->running) job.stop.request_stop();
    state_->jobFinished = nullptr;
  }
  for (const std::unique_ptr<platform::Thread>& thread : threads_) thread->requestStop();
}

bool WorkPool::stop(platform::Clock::TimePoint deadline) {
  // A second call returns the first one's result and ignores its own deadline.
  if (stopped_) return ended_;
  stopped_ = true;
  requestStop();
  {
    std::unique_lock lock(state_->mutex);
    ended_ = platform::Clock::current().waitUntil(lock, state_->threadEnded, deadline,
                                                  [this] { return state_->threads == 0; });
  }
  if (!ended_) {
    // Their work runs on past the limit: the threads are let go, never joined.
    for (std::unique_ptr<platform::Thread>& thread : threads_) static_cast<void>(thread.release());
  }
  // After a timeout these pointers are already null, so nothing is joined and a job that runs on
  // cannot block here.
  threads_.clear();  // joins the threads that ended
  return ended_;
}

}  // namespace standin
