#pragma once
// RefreshTimer: fires an event on a queue at once and then every interval
// (on platform::Clock), until stopped; starting again restarts the grid. The
// web feed source's refresh timer.
//
// Owned by its source; any thread. After stop() returns no firing that has
// not begun will run.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"

namespace graphics::projects {

class RefreshTimer {
 public:
  RefreshTimer(platform::DispatchQueue& queue, std::function<void()> event);
  ~RefreshTimer();
  RefreshTimer(const RefreshTimer&) = delete;
  RefreshTimer& operator=(const RefreshTimer&) = delete;

  void start(platform::Clock::Duration interval);
  void stop();
  bool isRunning() const;

 private:
  struct Shared;
  platform::DispatchQueue& queue_;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::Timer> timer_;  // guarded by mutex_
};

}  // namespace graphics::projects
