#pragma once
// A log controller of its own installed as the shared one for a scope (tests,
// benchmarks). Threads the scope started may still be logging into it when it
// ends: the destructor takes it down and waits until the last of them has let
// go of it, so what it was given (defaults, console) may be destroyed next.

#include <memory>

#include "foundation/log/CVNLogController.h"

namespace foundation {

class ScopedSharedLog {
 public:
  explicit ScopedSharedLog(CVNLogController::Environment environment);
  ~ScopedSharedLog();
  ScopedSharedLog(const ScopedSharedLog&) = delete;
  ScopedSharedLog& operator=(const ScopedSharedLog&) = delete;

  CVNLogController& operator*() const { return *log_; }
  CVNLogController* operator->() const { return log_.get(); }

 private:
  struct Release;
  std::shared_ptr<Release> release_;
  std::shared_ptr<CVNLogController> log_;
};

}  // namespace foundation
