#pragma once
// The serial queue an item draws its cairo content on, one drawing at a
// time. A new drawing cancels those still waiting, so only the newest
// content is drawn; destruction cancels what waits and joins the drawing
// that runs. Any thread.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace graphics::items {

class ItemDrawingQueue {
 public:
  explicit ItemDrawingQueue(std::string label);
  ~ItemDrawingQueue();
  ItemDrawingQueue(const ItemDrawingQueue&) = delete;
  ItemDrawingQueue& operator=(const ItemDrawingQueue&) = delete;

  // Cancels the drawings not yet started, then queues `drawing`.
  void replaceWaiting(std::function<void()> drawing);

 private:
  void cancelWaiting();  // under mutex_

  std::mutex mutex_;
  std::vector<platform::TaskHandle> waiting_;  // guarded by mutex_
  // Last: destroyed (and joined) first, while the rest is still alive.
  platform::SerialQueue queue_;
};

}  // namespace graphics::items
