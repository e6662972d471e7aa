#include "platform/gpu/CommandBuffer.h"

#include <GL/glcorearb.h>

#include <cstdio>

#include "platform/gpu/GlWorker.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu {
namespace {

// How long a fence may take before the frame counts as failed.
constexpr GLuint64 kFenceTimeoutNanoseconds = 1'000'000'000;

std::string glErrorText(GLenum error) {
  char text[48];
  std::snprintf(text, sizeof text, "GL error 0x%04x", error);
  return text;
}

}  // namespace

void RenderCommandEncoderRelease::operator()(RenderCommandEncoder* encoder) const {
  std::unique_ptr<RenderCommandEncoder> owned(encoder);
  // The buffer may go with this last reference, after taking the encoder back.
  if (const auto buffer = encoder->finish()) buffer->keepSpareEncoder(std::move(owned));
}

CommandBuffer::CommandBuffer(std::weak_ptr<detail::GlWorker> worker,
                             std::shared_ptr<detail::RecordingPool> recordings)
    : worker_(std::move(worker)), recordings_(std::move(recordings)), recording_(recordings_->take()) {}

// A buffer that never finished still holds its recording.
CommandBuffer::~CommandBuffer() {
  if (recording_) recordings_->giveBack(std::move(recording_));
}

std::string CommandBuffer::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void CommandBuffer::setLabel(std::string label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
}

RenderCommandEncoderPtr CommandBuffer::renderCommandEncoder(const RenderPassDescriptor& pass) {
  std::unique_ptr<RenderCommandEncoder> encoder;
  {
    std::lock_guard lock(mutex_);
    if (recording_ && !recording_->spareEncoders().empty()) {
      encoder = std::move(recording_->spareEncoders().back());
      recording_->spareEncoders().pop_back();
    }
  }
  if (!encoder) encoder.reset(new RenderCommandEncoder);
  encoder->begin(shared_from_this(), pass);
  return RenderCommandEncoderPtr(encoder.release());
}

void CommandBuffer::keepSpareEncoder(std::unique_ptr<RenderCommandEncoder> encoder) {
  std::lock_guard lock(mutex_);
  // Past finishing the recording is the queue's again: the encoder just goes.
  if (recording_) recording_->spareEncoders().push_back(std::move(encoder));
}

void CommandBuffer::synchronizeTexture(std::shared_ptr<Texture> texture) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->synchronize(std::move(texture));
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

void CommandBuffer::limitPassesInto(std::shared_ptr<Texture> target, std::vector<ScissorRect> regions,
                                    RegionClear clear) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->limitPassesInto(std::move(target), std::move(regions), clear);
}

void CommandBuffer::limitFillsOf(std::shared_ptr<Texture> texture, std::vector<ScissorRect> regions) {
  if (!texture || regions.empty()) return;
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->limitFillsOf(std::move(texture), std::move(regions));
}

void CommandBuffer::addCompletedHandler(CompletedHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void CommandBuffer::record(Step step) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->add(std::move(step));
}

void CommandBuffer::recordPass(const RenderPassDescriptor& pass) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) recording_->beginPass(pass);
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
    if (status_ != Status::NotEnqueued) return;
    status_ = Status::Committed;
    queuedSelf_ = shared_from_this();
  }
  auto worker = worker_.lock();
  const bool posted = worker && worker->post([this](detail::GlState& state) { run(state); });
  if (!posted) {
    finish(Status::Error, "The command queue was released before the buffer ran");
    std::shared_ptr<CommandBuffer> self;
    std::lock_guard lock(mutex_);
    self.swap(queuedSelf_);  // let go of after the lock
  }
}

void CommandBuffer::run(detail::GlState& state) {
  std::shared_ptr<CommandBuffer> self;
  {
    std::lock_guard lock(mutex_);
    self.swap(queuedSelf_);
  }
  std::string failure;
  recording_->run(state, &failure);
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    if (failure.empty()) failure = glErrorText(error);
  }
  if (failure.empty()) {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeoutNanoseconds);
    glDeleteSync(fence);
    if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED) failure = "The GPU fence timed out";
  }
  finish(failure.empty() ? Status::Completed : Status::Error, failure);
}

void CommandBuffer::finish(Status status, std::string error) {
  std::vector<CompletedHandler> handlers;
  std::unique_ptr<detail::Recording> recording;
  {
    std::lock_guard lock(mutex_);
    handlers.swap(handlers_);
    recording.swap(recording_);
    status_ = status;
    error_ = std::move(error);
  }
  // Cleared and back with the queue before anyone learns the buffer is done,
  // so the next frame's buffer finds it there.
  if (recording) recordings_->giveBack(std::move(recording));
  for (auto& handler : handlers) handler(*this);
  {
    std::lock_guard lock(mutex_);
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

}  // namespace platform::gpu
