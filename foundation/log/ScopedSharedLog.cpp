/*
 * Installs a separately built log controller as the shared one, and on destruction blocks until
 * that controller has really been deleted. A custom deleter reports the deletion through a small
 * state block that it and this object co-own, so the block outlives whichever side finishes first.
 */
#include "foundation/log/ScopedSharedLog.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace foundation {

struct ScopedSharedLog::Release {
  std::mutex mutex;
  std::condition_variable done;
  bool destroyed = false;  // guarded by mutex
};

ScopedSharedLog::ScopedSharedLog(CVNLogController::Environment environment) : release_(std::make_shared<Release>()) {
  // Whichever holder lets go last destroys the controller, then says so.
  log_ = std::shared_ptr<CVNLogController>(new CVNLogController(std::move(environment)),
                                           [release = release_](CVNLogController* log) {
                                             delete log;
                                             const std::lock_guard guard(release->mutex);
                                             release->destroyed = true;
                                             release->done.notify_all();
                                           });
  CVNLogController::setSharedLogControllerForTesting(log_);
}

ScopedSharedLog::~ScopedSharedLog() {
  CVNLogController::setSharedLogControllerForTesting(nullptr);
  // Must precede the wait: while log_ kept its reference, the deleter could not run and the wait
  // would never end.
  log_.reset();
  // Locked only after the reset, because the deleter may run inside it on this very thread and
  // takes the same mutex.
  std::unique_lock lock(release_->mutex);
  // The predicate also covers a deletion that finished before the wait began, whose notification
  // nobody heard.
  release_->done.wait(lock, [this] { return release_->destroyed; });
}

}  // namespace foundation
