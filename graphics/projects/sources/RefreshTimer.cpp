#include "graphics/projects/sources/RefreshTimer.h"

#include <atomic>

namespace graphics::projects {

// What queued firings share with the timer: the event, and the start they
// belong to (a stop or a new start makes them stale).
struct RefreshTimer::Shared {
  std::function<void()> event;
  std::atomic<std::uint64_t> generation{0};
};

RefreshTimer::RefreshTimer(platform::DispatchQueue& queue, std::function<void()> event)
    : queue_(queue), shared_(std::make_shared<Shared>()) {
  shared_->event = std::move(event);
}

RefreshTimer::~RefreshTimer() { stop(); }

void RefreshTimer::start(platform::Clock::Duration interval) {
  std::lock_guard guard(mutex_);
  if (timer_) timer_->invalidate();
  const std::uint64_t generation = ++shared_->generation;
  const auto fire = [shared = shared_, generation] {
    if (shared->generation == generation) shared->event();
  };
  queue_.async(fire);
  timer_ = platform::Timer::scheduled(queue_, interval, platform::Timer::Mode::Repeating, fire);
}

void RefreshTimer::stop() {
  std::lock_guard guard(mutex_);
  ++shared_->generation;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

bool RefreshTimer::isRunning() const {
  std::lock_guard guard(mutex_);
  return timer_ && timer_->isValid();
}

}  // namespace graphics::projects
