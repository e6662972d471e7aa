#pragma once
// The thread that owns one GL context. Every GL call of the layer runs on a
// worker: the device's own (compiles, links) and one per command queue. Tasks
// run in order; destruction runs what was already posted, then ends the
// thread, so nothing is left running in GL once the owner is gone.
//
// Internal to platform/gpu: GL and EGL types stay out of the public headers.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Thread.h"

namespace platform::gpu::detail {

class DisplayConnection;
struct GlState;

class GlWorker {
 public:
  // Starts the thread and makes a context current on it (sharing objects with
  // the display's other contexts). `error` gets the reason when that fails,
  // and the worker then refuses every task. A raised worker's thread runs at
  // a raised priority where the system allows it.
  GlWorker(std::shared_ptr<DisplayConnection> display, std::string label, bool raised = false);
  ~GlWorker();
  GlWorker(const GlWorker&) = delete;
  GlWorker& operator=(const GlWorker&) = delete;

  bool isReady() const;
  // Why the worker refuses tasks; empty while it takes them.
  std::string failure() const;

  // False when the worker has no context or is ending; the task is dropped.
  bool post(std::function<void(GlState&)> task);
  // Runs `task` and waits for it, at most `timeout` (false on time-out or refusal).
  bool runAndWait(std::function<void(GlState&)> task, Clock::Duration timeout);
  bool isCurrentThread() const { return thread_ && thread_->isCurrent(); }

 private:
  void run(bool raised);

  std::shared_ptr<DisplayConnection> display_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Taken whole by the thread, which gives the emptied list back: both keep
  // their memory, so a steady stream of tasks does not allocate.
  std::vector<std::function<void(GlState&)>> tasks_;  // guarded by mutex_
  bool ending_ = false;                               // guarded by mutex_
  bool started_ = false;                              // guarded by mutex_
  bool ready_ = false;                                // guarded by mutex_
  std::string failure_;                               // guarded by mutex_
  std::unique_ptr<Thread> thread_;
};

}  // namespace platform::gpu::detail
