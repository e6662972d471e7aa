#include "node-standin/server/WorkPool.h"

#include <algorithm>
#include <string>

namespace standin {

WorkPool::WorkPool(std::size_t threads, std::function<void()> jobFinished) : jobFinished_(std::move(jobFinished)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.push_back(std::make_unique<platform::Thread>("com.dirarovazovo.standin.work" + std::to_string(i + 1),
                                                          [this](std::stop_token stop) { work(stop); }));
  }
}

WorkPool::~WorkPool() {
  for (const std::unique_ptr<platform::Thread>& thread : threads_) thread->requestStop();
  threads_.clear();  // joins: the running jobs end first
}

void WorkPool::add(std::uint64_t key, Job job) {
  {
    const std::lock_guard lock(mutex_);
    queued_.push_back({key, std::move(job)});
  }
  added_.notify_one();
}

bool WorkPool::drop(std::uint64_t key) {
  Job dropped;  // destroyed outside the lock
  const std::lock_guard lock(mutex_);
  const auto found = std::find_if(queued_.begin(), queued_.end(), [key](const Queued& job) { return job.key == key; });
  if (found == queued_.end()) return false;
  dropped = std::move(found->job);
  queued_.erase(found);
  return true;
}

std::vector<std::uint64_t> WorkPool::takeFinished() {
  const std::lock_guard lock(mutex_);
  return std::exchange(finished_, {});
}

void WorkPool::work(const std::stop_token& stop) {
  while (true) {
    Queued next;
    {
      std::unique_lock lock(mutex_);
      if (!added_.wait(lock, stop, [this] { return !queued_.empty(); })) return;
      next = std::move(queued_.front());
      queued_.pop_front();
    }
    next.job();
    next.job = nullptr;  // what the job holds goes before its end is told
    {
      const std::lock_guard lock(mutex_);
      finished_.push_back(next.key);
    }
    if (jobFinished_) jobFinished_();
  }
}

}  // namespace standin
