/*
 * Collects a frame's steps in a recording while the status is NotEnqueued, then has the GL worker
 * replay them, wait on a fence and report the outcome. Encoders feed their passes and draws back
 * through the private record methods, which do nothing after commit. The path is commit, run,
 * finish: commit pins the buffer with a reference to itself, run takes that reference over, and
 * finish sets the status, drops the recording, calls the handlers and wakes waiters. If the worker
 * is gone or refuses the task, commit calls finish itself.
 */
#include "platform/gpu/CommandBuffer.h"

#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>

#include "platform/gpu/GlWorker.h"
#include "platform/gpu/PassRecorder.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu {
namespace {

// How long a fence may take before the frame counts as failed.
constexpr GLuint64 kFenceTimeoutNanoseconds = 1'000'000'000;
// A frame of a clip alone records a few kilobytes; a page of text some
// hundreds, in blocks that grow from this.
constexpr std::size_t kFirstFrameMemoryBlock = 16 * 1024;

// Pads the code to four hex digits: GL_INVALID_OPERATION reads "GL error 0x0502".
std::string glErrorText(GLenum error) {
  char text[48];
  std::snprintf(text, sizeof text, "GL error 0x%04x", error);
  return text;
}

}  // namespace

CommandBuffer::CommandBuffer(std::weak_ptr<detail::GlWorker> worker)
    : worker_(std::move(worker)),
      frameMemory_(kFirstFrameMemoryBlock),
      encoders_(&frameMemory_),
      recording_(std::in_place, &frameMemory_) {}

CommandBuffer::~CommandBuffer() = default;

std::string CommandBuffer::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void CommandBuffer::setLabel(std::string label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
}

RenderCommandEncoder* CommandBuffer::renderCommandEncoder(const RenderPassDescriptor& pass) {
  detail::PassRecorder* encoder;
  {
    std::lock_guard lock(mutex_);
    // A list never moves its elements, so the pointer handed out stays valid while later encoders
    // are added.
    encoder = &encoders_.emplace_back(*this);
  }
  // Begun outside the lock, as it records its pass through the buffer.
  encoder->begin(pass);
  return encoder;
}

// The monotonic resource does no locking of its own, so the mutex covers the allocation. The bytes
// come back uninitialised.
std::span<std::uint8_t> CommandBuffer::frameBytes(std::size_t length) {
  std::lock_guard lock(mutex_);
  return {static_cast<std::uint8_t*>(frameMemory_.allocate(length, alignof(std::max_align_t))), length};
}

std::span<const std::uint8_t> CommandBuffer::keepBytes(const void* bytes, std::size_t length) {
  if (bytes == nullptr) return {};
  // The lock is held only inside frameBytes; the copy fills bytes that nobody else has been given
  // yet.
  const std::span<std::uint8_t> kept = frameBytes(length);
  std::memcpy(kept.data(), bytes, length);
  return kept;
}

void CommandBuffer::synchronizeTexture(std::shared_ptr<Texture> texture) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->synchronize(std::move(texture));
}

void CommandBuffer::prepareTexture(std::shared_ptr<Texture> texture) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->prepare(std::move(texture));
}

void CommandBuffer::readTextureIntoMemory(std::shared_ptr<Texture> texture, std::shared_ptr<TextureMemory> memory) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->readIntoMemory(std::move(texture), std::move(memory));
}

void CommandBuffer::readTextureRegionsIntoMemory(std::shared_ptr<Texture> texture, std::vector<ScissorRect> regions,
                                                 std::shared_ptr<TextureMemory> memory) {
  if (regions.empty()) return;
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued)
    recording_->readRegionsIntoMemory(std::move(texture), std::move(regions), std::move(memory));
}

// Add handlers before commit: finish takes the list once, and only what it holds then is called.
void CommandBuffer::addCompletedHandler(CompletedHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void CommandBuffer::recordPass(const RenderPassDescriptor& pass) {
  std::lock_guard lock(mutex_);
  if (status_ != Status::NotEnqueued) return;
  recording_->beginPass(pass);
  // Whoever samples a target after this pass sees what it draws.
  for (const auto& attachment : pass.colorAttachments) {
    if (attachment.texture) attachment.texture->stampContent();
  }
}

void CommandBuffer::recordDraw(const detail::DrawState& state, const Viewport& viewport, PrimitiveType type,
                               std::size_t vertexStart, std::size_t vertexCount) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->draw(state, viewport, type, vertexStart, vertexCount);
}

void CommandBuffer::recordEndPass() {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->endPass();
}

void CommandBuffer::commit() {
  {
    std::lock_guard lock(mutex_);
    // Checking and changing the status under one lock lets a single commit through; a second one
    // returns here.
    if (status_ != Status::NotEnqueued) return;
    status_ = Status::Committed;
    queuedSelf_ = shared_from_this();
  }
  auto worker = worker_.lock();
  const bool posted = worker && worker->post([this](detail::GlState& state) { run(state); });
  if (!posted) {
    // With a failure text the context could not be made; without one, or without a worker, the
    // queue counts as released.
    const std::string refusal = worker ? worker->failure() : std::string();
    // On this path the handlers run on the committing thread, before commit returns.
    finish(Status::Error, refusal.empty() ? "The command queue was released before the buffer ran"
                                          : "The command queue has no GL context: " + refusal);
    // Declared before the lock and so destroyed after it: this may be the last reference, and the
    // mutex must not be held when the buffer goes.
    std::shared_ptr<CommandBuffer> self;
    std::lock_guard lock(mutex_);
    self.swap(queuedSelf_);  // let go of after the lock
  }
}

void CommandBuffer::run(detail::GlState& state) {
  // Keeps the buffer alive until finish has returned, even if the caller dropped its pointer after
  // commit.
  std::shared_ptr<CommandBuffer> self;
  {
    std::lock_guard lock(mutex_);
    self.swap(queuedSelf_);
  }
  std::string failure;
  GpuWork work;
  recording_->run(state, &failure, &work);
  // Empties GL's error flags so that none is blamed on the next buffer in this context. The first
  // error is kept, unless the recording already gave a failure.
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    if (failure.empty()) failure = glErrorText(error);
  }
  if (failure.empty()) {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush bit submits the fence itself; without it the wait could last the full second for a
    // fence the GPU never received.
    const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeoutNanoseconds);
    glDeleteSync(fence);
    if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED) failure = "The GPU fence timed out";
  }
  {
    std::lock_guard lock(mutex_);
    workDone_ = work;
  }
  finish(failure.empty() ? Status::Completed : Status::Error, failure);
}

void CommandBuffer::finish(Status status, std::string error) {
  std::vector<CompletedHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so the handlers run without the lock: they receive the buffer and may call
    // status or error, which take it.
    handlers.swap(handlers_);
    status_ = status;
    error_ = std::move(error);
  }
  // Past commit only this thread uses the recording. What the frame drew is
  // let go of before anyone learns it is done.
  recording_.reset();
  for (auto& handler : handlers) handler(*this);
  {
    std::lock_guard lock(mutex_);
    // Waiters test this flag and not the status, which already reads Completed or Error while
    // handlers are still running.
    handlersDone_ = true;
  }
  finished_.notify_all();
}

bool CommandBuffer::waitUntilCompleted(Clock::Duration timeout) {
  std::unique_lock lock(mutex_);
  return Clock::current().waitFor(lock, finished_, timeout,
                                  [this] { return handlersDone_; });
}

CommandBuffer::Status CommandBuffer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string CommandBuffer::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

GpuWork CommandBuffer::workDone() const {
  std::lock_guard lock(mutex_);
  return workDone_;
}

}  // namespace platform::gpu
