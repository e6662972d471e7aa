/*
 * Records an item's calls as text and runs test code on the serial queue the item is given, so
 * that a test can check both the order of the calls and the queue they came on. A mutex guards the
 * list and the flag, as the test's thread reads what the queue writes. Two helpers build the
 * display mode and the picture pool an item needs.
 */
#include "tests/engine/items/ItemFakes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/RunLoopWait.h"

namespace item_fakes {

RecordingItemDelegate::RecordingItemDelegate()
    : queue_(std::make_shared<platform::SerialQueue>("com.dirarovazovo.queuePlayer.test")) {}

void RecordingItemDelegate::add(std::string call) {
  std::lock_guard guard(mutex_);
  // Sticks once set: clear() empties the list but leaves this flag, so allCallsOnQueue() covers
  // the delegate's whole life.
  if (!queue_->isCurrent()) offQueue_ = true;
  calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingItemDelegate::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

bool RecordingItemDelegate::allCallsOnQueue() const {
  std::lock_guard guard(mutex_);
  return !offQueue_;
}

void RecordingItemDelegate::clear() {
  std::lock_guard guard(mutex_);
  calls_.clear();
}

// Must not be called from the queue itself: the task would wait behind its own caller until the
// wait runs out and the process aborts.
void RecordingItemDelegate::runOnQueue(const std::function<void()>& task) {
  testing_support::Signal done;
  queue_->async([&] {
    task();
    done.raise();
  });
  if (done.waitFor()) return;
  // The task holds the caller's stack: returning before it ran would let it
  // write into freed memory later.
  ADD_FAILURE() << "the delegate's queue did not run the task";
  std::abort();
}

std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode(std::int32_t width, std::int32_t height,
                                                                   std::int64_t frameDuration, std::int32_t timeScale,
                                                                   pluginframework::FieldDominance dominance) {
  // The constructor takes duration and time scale ahead of the size, unlike this function.
  return std::make_shared<pluginframework::CVNDisplayMode>("test", frameDuration, timeScale, width, height, dominance);
}

std::shared_ptr<platform::media::PixelBufferPool> outputPool(platform::media::FourCharCode format, std::size_t width,
                                                             std::size_t height) {
  platform::media::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = format;
  attributes.width = width;
  attributes.height = height;
  std::shared_ptr<platform::media::PixelBufferPool> pool;
  platform::media::PixelBufferPool::create(attributes, &pool);
  return pool;
}

}  // namespace item_fakes
