#pragma once
// WorkPool: a few threads that run the node's slow work (pictures decoded for
// thumbnails, folders listed and their files probed, long playlists read and
// written) off the port's thread, so that thread only reads commands, routes
// them and writes replies.
//
// Jobs start in the order they were added. The server gives each client at
// most one job at a time, so first come, first served is fair among clients:
// one client's requests cannot starve another's. A job's key names its
// client; the key of each job that ends is handed back (`takeFinished`) and
// the owner is woken (`jobFinished`), so the reply goes out on the port's
// thread. Each job has a stop token of its own: a job still queued can be
// dropped, and one that runs is asked to stop (`cancel`, its client left);
// its end is reported all the same.
//
// Stopping asks every running job to stop, drops the queued ones and waits
// for the running ones until a deadline (on Clock::current(); kStopLimit from
// now when the pool is destroyed unstopped). Work that
// watches its token (a still's decode, a movie's frames) ends well within it.
// Work that cannot be interrupted (a folder's listing, a file's probe inside
// the demuxer) may not: rather than hold the node's exit unbounded on a file,
// such work is left running, the pool's threads with it, and stop() says so;
// its owner must then end the process without destroying what the work uses
// (main ends it with _Exit after closing its outputs). Threads left running
// keep the pool's shared state alive and never call back after the stop.
//
// Owned by the server; add, drop, cancel, take and stop from one thread.
// Destruction stops.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Thread.h"

namespace standin {

class WorkPool {
 public:
  using Job = std::function<void(std::stop_token stop)>;

  static constexpr std::chrono::milliseconds kStopLimit{1000};

  // Threads are named `name` and their number ("com.dirarovazovo.standin.work1").
  // `jobFinished` is called on a worker after each job, outside the pool's lock, never after a stop.
  WorkPool(const std::string& name, std::size_t threads, std::function<void()> jobFinished);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void add(std::uint64_t key, Job job);
  // True when the job queued under `key` was dropped before it started.
  bool drop(std::uint64_t key);
  // Drops the job queued under `key` (true), or asks it to stop when it runs.
  bool cancel(std::uint64_t key);
  // The keys of the jobs that ended since the last call, in the order they ended.
  std::vector<std::uint64_t> takeFinished();
  // Asks the running jobs to stop and drops the queued ones; adds no more.
  void requestStop();
  // requestStop, then waits: true when every running job ended by `deadline`;
  // false when some run on, abandoned. Idempotent.
  bool stop(platform::Clock::TimePoint deadline);

 private:
  struct State;

  std::shared_ptr<State> state_;
  std::vector<std::unique_ptr<platform::Thread>> threads_;
  bool stopRequested_ = false;
  bool stopped_ = false;
  bool ended_ = true;
};

}  // namespace standin
