#include "platform/gpu/GlWorker.h"

#include <GL/glcorearb.h>

#include "platform/gpu/DisplayConnection.h"
#include "platform/gpu/GlState.h"

namespace platform::gpu::detail {

void GlState::create() {
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glGenBuffers(1, &vertexBuffer);
  glGenBuffers(static_cast<GLsizei>(uniformBuffers.size()), uniformBuffers.data());
  glGenFramebuffers(1, &framebuffer);
}

void GlState::destroy() {
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteBuffers(static_cast<GLsizei>(uniformBuffers.size()), uniformBuffers.data());
  glDeleteBuffers(1, &vertexBuffer);
  glDeleteVertexArrays(1, &vertexArray);
}

GlWorker::GlWorker(std::shared_ptr<DisplayConnection> display, std::string label, bool raised)
    : display_(std::move(display)) {
  thread_ = std::make_unique<Thread>(std::move(label), [this, raised](std::stop_token) { run(raised); });
  std::unique_lock lock(mutex_);
  // Context creation is local and quick on a quiet machine, but took more than
  // ten seconds on one busy with the software rasteriser under the thread
  // sanitizer. A worker given up on refuses every task for good, so the bound
  // only guards against a driver that never answers.
  Clock::system().waitFor(lock, wake_, std::chrono::minutes(2), [this] { return started_; });
  if (!started_) {
    failure_ = "The GL thread did not start in time";
    ending_ = true;
  }
}

GlWorker::~GlWorker() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.reset();  // joins once the posted tasks have run
}

bool GlWorker::isReady() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

std::string GlWorker::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool GlWorker::post(std::function<void(GlState&)> task) {
  {
    std::lock_guard lock(mutex_);
    if (!ready_ || ending_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  return true;
}

bool GlWorker::runAndWait(std::function<void(GlState&)> task, Clock::Duration timeout) {
  auto done = std::make_shared<bool>(false);
  auto doneMutex = std::make_shared<std::mutex>();
  auto doneSignal = std::make_shared<std::condition_variable>();
  const bool posted = post([task = std::move(task), done, doneMutex, doneSignal](GlState& state) {
    task(state);
    std::lock_guard lock(*doneMutex);
    *done = true;
    doneSignal->notify_all();
  });
  if (!posted) return false;
  std::unique_lock lock(*doneMutex);
  return Clock::current().waitFor(lock, *doneSignal, timeout, [&] { return *done; });
}

void GlWorker::run(bool raised) {
  if (raised) (void)raiseCurrentThreadPriority(nullptr);
  std::string error;
  const bool hasContext = display_->makeContextCurrent(&error);
  GlState state;
  state.display = display_;
  if (hasContext) state.create();
  {
    std::lock_guard lock(mutex_);
    if (!hasContext) failure_ = error;  // else keeps the reason a worker given up on was given
    ready_ = hasContext && !ending_;
    started_ = true;
  }
  wake_.notify_all();
  if (!hasContext) return;
  std::vector<std::function<void(GlState&)>> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Ending is announced through wake_, so this wait needs no deadline of
      // its own; a long one only bounds how often an idle worker checks.
      while (tasks_.empty() && !ending_) wake_.wait_for(lock, std::chrono::seconds(1));
      if (tasks_.empty()) break;
      batch.swap(tasks_);
    }
    for (auto& task : batch) {
      display_->deleteParkedObjects();
      task(state);
      task = nullptr;  // what it holds goes now, as if it had run alone
    }
    batch.clear();
  }
  display_->deleteParkedObjects();
  state.destroy();
  glFinish();
  display_->releaseCurrentContext();
}

}  // namespace platform::gpu::detail
