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

std::string CommandBuffer::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void CommandBuffer::setLabel(std::string label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
}

std::unique_ptr<RenderCommandEncoder> CommandBuffer::renderCommandEncoder(const RenderPassDescriptor& pass) {
  return std::make_unique<RenderCommandEncoder>(*this, pass);
}

void CommandBuffer::synchronizeTexture(std::shared_ptr<Texture> texture) {
  record([texture = std::move(texture)](detail::GlState&, std::string*) {
    texture->synchronizeFromGpu();
    return true;
  });
}

void CommandBuffer::readTextureIntoPicture(std::shared_ptr<Texture> texture, std::shared_ptr<media::PixelBuffer> picture) {
  record([texture = std::move(texture), picture = std::move(picture)](detail::GlState&, std::string* error) {
    if (texture->readIntoPicture(*picture)) return true;
    *error = "The picture cannot hold the texture read back";
    return false;
  });
}

void CommandBuffer::addCompletedHandler(CompletedHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void CommandBuffer::record(Step step) {
  std::lock_guard lock(mutex_);
  if (status_ == Status::NotEnqueued) steps_.push_back(std::move(step));
}

void CommandBuffer::commit() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != Status::NotEnqueued) return;
    status_ = Status::Committed;
  }
  auto worker = worker_.lock();
  const bool posted =
      worker && worker->post([self = shared_from_this()](detail::GlState& state) { self->run(state); });
  if (!posted) finish(Status::Error, "The command queue was released before the buffer ran");
}

void CommandBuffer::run(detail::GlState& state) {
  std::vector<Step> steps;
  {
    std::lock_guard lock(mutex_);
    steps.swap(steps_);
  }
  std::string failure;
  for (const Step& step : steps) {
    if (!step(state, &failure)) break;
  }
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
  {
    std::lock_guard lock(mutex_);
    handlers.swap(handlers_);
    steps_.clear();
    status_ = status;
    error_ = std::move(error);
  }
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
