#include "platform/gpu/CommandQueue.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/GlWorker.h"

namespace platform::gpu {

CommandQueue::CommandQueue(std::shared_ptr<detail::DisplayConnection> display, std::string label,
                           QueuePriority priority)
    : label_(std::move(label)),
      worker_(std::make_shared<detail::GlWorker>(std::move(display), label_, priority == QueuePriority::Raised)) {}

// Buffers hold the worker weakly, so this is its last owner unless a commit is
// under way on another thread; that thread then ends it the same way.
CommandQueue::~CommandQueue() = default;

bool CommandQueue::isUsable(std::string* reason) const {
  if (worker_->isReady()) return true;
  if (reason != nullptr) *reason = worker_->failure();
  return false;
}

std::shared_ptr<CommandBuffer> CommandQueue::commandBuffer() {
  return std::make_shared<CommandBuffer>(worker_);
}

}  // namespace platform::gpu
