#pragma once
// Where image items decode and upload their pictures: kImageLoadingThreads
// loads side by side, started in the order they were posted, so that a slow
// file (a picture near its time limit, one waiting for decoding memory) holds
// no other item's picture; the still decoding memory (platform::media::
// StillDecodeMemory) still bounds what they hold together.
//
// Thread-safe.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace graphics::items {

inline constexpr unsigned kImageLoadingThreads = 4;

class ImageItemLoading {
 public:
  static ImageItemLoading& shared();

  // Runs `load` on a loading thread; false when the queue refuses it.
  bool post(std::function<void()> load);
  // Waits until no load is queued or running; false past `limit` on platform::Clock.
  bool waitUntilIdle(platform::Clock::Duration limit);

 private:
  ImageItemLoading() = default;
  void finished();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t loads_ = 0;  // guarded by mutex_
  platform::ConcurrentQueue queue_{"ImageItemLoading", kImageLoadingThreads};
};

}  // namespace graphics::items
