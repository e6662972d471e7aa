#pragma once
// WorkPool: a few threads that run the node's slow work (pictures decoded for
// thumbnails, folders listed and their files probed) off the port's thread,
// so that thread only reads commands, routes them and writes replies.
//
// Jobs start in the order they were added. The server gives each client at
// most one job at a time, so first come, first served is fair among clients:
// one client's requests cannot starve another's. A job's key names its
// client; the key of each job that ends is handed back (`takeFinished`) and
// the owner is woken (`jobFinished`), so the reply goes out on the port's
// thread. A job still queued can be dropped (its client left); one that runs
// cannot be stopped, and its end is reported all the same.
//
// Owned by the server; add, drop and take from one thread. Destruction drops
// the queued jobs and waits for the running ones to end.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <vector>

#include "platform/dispatch/Thread.h"

namespace standin {

class WorkPool {
 public:
  using Job = std::function<void()>;

  // `jobFinished` is called on a worker after each job, outside the pool's lock.
  WorkPool(std::size_t threads, std::function<void()> jobFinished);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void add(std::uint64_t key, Job job);
  // True when the job queued under `key` was dropped before it started.
  bool drop(std::uint64_t key);
  // The keys of the jobs that ended since the last call, in the order they ended.
  std::vector<std::uint64_t> takeFinished();

 private:
  struct Queued {
    std::uint64_t key;
    Job job;
  };

  void work(const std::stop_token& stop);

  std::function<void()> jobFinished_;
  std::mutex mutex_;
  std::condition_variable_any added_;
  std::deque<Queued> queued_;             // under mutex_
  std::vector<std::uint64_t> finished_;   // under mutex_
  std::vector<std::unique_ptr<platform::Thread>> threads_;
};

}  // namespace standin
