#include "graphics/items/media/ImageItemLoading.h"

#include <utility>

namespace graphics::items {

ImageItemLoading& ImageItemLoading::shared() {
  // Never destroyed: a load may still run while the process exits.
  static ImageItemLoading& loading = *new ImageItemLoading;
  return loading;
}

bool ImageItemLoading::post(std::function<void()> load) {
  {
    std::lock_guard guard(mutex_);
    ++loads_;
  }
  const bool posted = queue_.async([this, load = std::move(load)] {
    // Counted out also when the load throws (the queue reports it and goes on).
    struct Finish {
      ImageItemLoading* loading;
      ~Finish() { loading->finished(); }
    } finish{this};
    load();
  });
  if (!posted) finished();
  return posted;
}

bool ImageItemLoading::waitUntilIdle(platform::Clock::Duration limit) {
  std::unique_lock lock(mutex_);
  return platform::waitOnCurrentClock(lock, idle_, limit, [this] { return loads_ == 0; });
}

void ImageItemLoading::finished() {
  std::lock_guard guard(mutex_);
  if (--loads_ == 0) idle_.notify_all();
}

}  // namespace graphics::items
