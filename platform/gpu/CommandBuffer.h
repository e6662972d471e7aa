#pragma once
// One frame's GPU work. Recorded on any thread (render passes through their
// encoders, read-backs with synchronizeTexture), run in order on its queue's
// GL thread at commit. Completion waits for the GPU through a fence, at most
// one second; the completed handlers then run on that thread, once, whether
// the buffer succeeded or failed, and only then do waiters wake.
//
// A buffer never keeps its queue alive: committing after the queue was
// released fails the buffer at once (its handlers still run).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/media/PixelBuffer.h"

namespace platform::gpu {

namespace detail {
class GlWorker;
struct GlState;
}  // namespace detail

class RenderCommandEncoder;
class Texture;

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
 public:
  enum class Status { NotEnqueued, Committed, Completed, Error };
  // One recorded step; false (with the reason) fails the buffer.
  using Step = std::function<bool(detail::GlState&, std::string* error)>;
  using CompletedHandler = std::function<void(CommandBuffer&)>;

  explicit CommandBuffer(std::weak_ptr<detail::GlWorker> worker) : worker_(std::move(worker)) {}

  std::string label() const;
  void setLabel(std::string label);

  // A render pass over `pass`'s attachments; end it before committing.
  std::unique_ptr<RenderCommandEncoder> renderCommandEncoder(const RenderPassDescriptor& pass);
  // Copies the texture back so that Texture::getBytes gives what was drawn.
  void synchronizeTexture(std::shared_ptr<Texture> texture);
  // Reads the texture straight into the picture's rows (no copy in between);
  // the buffer fails when the picture cannot hold it.
  void readTextureIntoPicture(std::shared_ptr<Texture> texture, std::shared_ptr<media::PixelBuffer> picture);
  void addCompletedHandler(CompletedHandler handler);
  void commit();
  // True once completed or failed; false when `timeout` passed first.
  bool waitUntilCompleted(Clock::Duration timeout = std::chrono::seconds(1));

  Status status() const;
  // Why the buffer failed; empty otherwise.
  std::string error() const;

  void record(Step step);

 private:
  void run(detail::GlState& state);
  void finish(Status status, std::string error);

  std::weak_ptr<detail::GlWorker> worker_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::string label_;                      // guarded by mutex_
  std::vector<Step> steps_;                // guarded by mutex_ until commit
  std::vector<CompletedHandler> handlers_; // guarded by mutex_
  Status status_ = Status::NotEnqueued;    // guarded by mutex_
  std::string error_;                      // guarded by mutex_
  bool handlersDone_ = false;              // guarded by mutex_
};

}  // namespace platform::gpu
