#pragma once
// One frame's GPU work. Recorded on any thread (render passes through their
// encoders, read-backs with synchronizeTexture), run in order on its queue's
// GL thread at commit. Completion waits for the GPU through a fence, at most
// one second; the completed handlers then run on that thread, once, whether
// the buffer succeeded or failed, and only then do waiters wake.
//
// A buffer never keeps its queue alive: committing after the queue was
// released fails the buffer at once (its handlers still run).
//
// Everything a buffer records (its encoders, their bytes, the list of steps)
// lives in the buffer's frame memory: a few blocks that grow with what the
// frame draws, given back at once with the buffer, so a frame costs a few
// allocations however many draws it holds. Finishing lets go of every
// texture, pipeline and step recorded. Made by CommandQueue only (always
// owned by a shared pointer).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Recording.h"

namespace platform::gpu {

namespace detail {
class GlWorker;
struct GlState;
class PassRecorder;
}  // namespace detail

class RenderCommandEncoder;
class Texture;

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
 public:
  enum class Status { NotEnqueued, Committed, Completed, Error };
  using CompletedHandler = std::function<void(CommandBuffer&)>;

  explicit CommandBuffer(std::weak_ptr<detail::GlWorker> worker);
  ~CommandBuffer();
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;

  std::string label() const;
  void setLabel(std::string label);

  // A render pass over `pass`'s attachments, owned by the buffer; end it
  // before committing.
  RenderCommandEncoder* renderCommandEncoder(const RenderPassDescriptor& pass);
  // Copies the texture back so that Texture::getBytes gives what was drawn.
  void synchronizeTexture(std::shared_ptr<Texture> texture);
  // Gives the texture its storage now, so that the draw that first samples it does not pay for it.
  void prepareTexture(std::shared_ptr<Texture> texture);
  // Reads the texture straight into the memory's rows (no copy in between);
  // the buffer fails when the memory cannot hold it.
  void readTextureIntoMemory(std::shared_ptr<Texture> texture, std::shared_ptr<TextureMemory> memory);
  // Reads only `regions` of the texture, each into the same place of the
  // memory's rows, leaving the rest of the memory as it is; the buffer fails
  // when the memory cannot hold the texture. No regions read nothing.
  // Regions are in texels, their rows in the drawing's: a field's texture
  // reads the texture rows holding the drawing rows within them.
  void readTextureRegionsIntoMemory(std::shared_ptr<Texture> texture, std::vector<ScissorRect> regions,
                                    std::shared_ptr<TextureMemory> memory);
  void addCompletedHandler(CompletedHandler handler);
  void commit();
  // True once completed or failed; false when `timeout` passed first.
  bool waitUntilCompleted(Clock::Duration timeout = std::chrono::seconds(1));

  Status status() const;
  // Why the buffer failed; empty otherwise.
  std::string error() const;
  // What the buffer ran, counted as it ran; nothing until it ran (and none
  // for a buffer never committed). Final once its handlers are called.
  GpuWork workDone() const;

 private:
  friend class detail::PassRecorder;

  // What encoders record; dropped once the buffer is committed.
  void recordPass(const RenderPassDescriptor& pass);
  void recordDraw(const detail::DrawState& state, const Viewport& viewport, PrimitiveType type,
                  std::size_t vertexStart, std::size_t vertexCount);
  void recordEndPass();
  // `length` bytes of frame memory, and a copy of `bytes` there (none for no bytes).
  std::span<std::uint8_t> frameBytes(std::size_t length);
  std::span<const std::uint8_t> keepBytes(const void* bytes, std::size_t length);
  void run(detail::GlState& state);
  void finish(Status status, std::string error);

  std::weak_ptr<detail::GlWorker> worker_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::string label_;                      // guarded by mutex_
  // What the buffer's recording, encoders and bytes are made in; declared
  // before them, so it outlives them.
  std::pmr::monotonic_buffer_resource frameMemory_;  // guarded by mutex_
  std::pmr::list<detail::PassRecorder> encoders_;  // guarded by mutex_
  // Written under mutex_ until commit, then used by the GL thread alone until
  // finish lets go of it. None once finished.
  std::optional<detail::Recording> recording_;
  // The buffer itself while its run is queued, so the queued task needs only
  // its address.
  std::shared_ptr<CommandBuffer> queuedSelf_;  // guarded by mutex_
  std::vector<CompletedHandler> handlers_; // guarded by mutex_
  Status status_ = Status::NotEnqueued;    // guarded by mutex_
  std::string error_;                      // guarded by mutex_
  GpuWork workDone_;                       // guarded by mutex_
  bool handlersDone_ = false;              // guarded by mutex_
};

}  // namespace platform::gpu
