#pragma once
// A queue of command buffers run in commit order on its own GL thread and
// context. Releasing the queue runs what was already committed, then ends the
// thread before the release returns; buffers committed afterwards fail.
// Do not release a queue from one of its own completed handlers.

#include <memory>
#include <string>

namespace platform::gpu {

namespace detail {
class DisplayConnection;
class GlWorker;
}  // namespace detail

class CommandBuffer;

// A queue whose work keeps a clock (an output's frames) runs its GL thread
// ahead of normal work where the system allows it.
enum class QueuePriority { Normal, Raised };

class CommandQueue {
 public:
  CommandQueue(std::shared_ptr<detail::DisplayConnection> display, std::string label,
               QueuePriority priority = QueuePriority::Normal);
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  const std::string& label() const { return label_; }
  // False, with the reason, when the queue's GL context could not be made.
  bool isUsable(std::string* reason = nullptr) const;
  std::shared_ptr<CommandBuffer> commandBuffer();

 private:
  std::string label_;
  std::shared_ptr<detail::GlWorker> worker_;
};

}  // namespace platform::gpu
