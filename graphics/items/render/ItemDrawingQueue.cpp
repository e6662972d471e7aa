/*
 * Schedules drawings on a serial queue and keeps the handles of those it may still have to cancel.
 */
#include "graphics/items/render/ItemDrawingQueue.h"

namespace graphics::items {

ItemDrawingQueue::ItemDrawingQueue(std::string label) : queue_(std::move(label)) {}

ItemDrawingQueue::~ItemDrawingQueue() {
  std::lock_guard guard(mutex_);
  cancelWaiting();
}

void ItemDrawingQueue::cancelWaiting() {
  for (auto& handle : waiting_) handle.cancel();
  waiting_.clear();
}

// Cancelling and queuing share one lock, so two callers at once cannot both leave a drawing
// waiting.
void ItemDrawingQueue::replaceWaiting(std::function<void()> drawing) {
  std::lock_guard guard(mutex_);
  cancelWaiting();
  if (auto handle = queue_.after(platform::Clock::Duration::zero(), std::move(drawing))) {
    waiting_.push_back(std::move(handle));
  }
}

}  // namespace graphics::items
