#include "platform/dispatch/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/dispatch/ThreadHooks.h"

namespace platform {
namespace {

class SelfOwnedThreadJoiner;
SelfOwnedThreadJoiner& joiner();

// Joins threads whose owner was destroyed on the thread itself. Each such
// thread is joined by the next Thread construction or destruction after its
// body returned, and the rest when the process exits.
class SelfOwnedThreadJoiner {
 public:
  ~SelfOwnedThreadJoiner() { joinAll(); }

  void adopt(std::jthread thread, std::shared_ptr<std::atomic<bool>> finished) {
    std::lock_guard guard(mutex_);
    entries_.push_back({std::move(thread), std::move(finished)});
    // At exit, before the objects with static storage made until the first
    // such thread are destroyed: it may still be tearing its owner down with
    // them (an item released at a program's end by its own drawing). Exit
    // handlers run in the reverse order of their registration.
    if (!joinsAtExit_) joinsAtExit_ = std::atexit([] { joiner().joinAll(); }) == 0;
  }

  void joinFinished() {
    std::vector<Entry> done;
    {
      std::lock_guard guard(mutex_);
      if (entries_.empty()) return;
      auto split = std::partition(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.finished->load(); });
      std::move(split, entries_.end(), std::back_inserter(done));
      entries_.erase(split, entries_.end());
    }
    // Joined outside the lock: a finished body may still be unwinding.
    for (Entry& entry : done) entry.thread.join();
  }

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void joinAll() {
    std::vector<Entry> remaining;
    {
      std::lock_guard guard(mutex_);
      remaining.swap(entries_);
    }
    for (Entry& entry : remaining) entry.thread.join();
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  bool joinsAtExit_ = false;    // guarded by mutex_
};

SelfOwnedThreadJoiner& joiner() {
  static SelfOwnedThreadJoiner instance;
  return instance;
}

void setOsThreadName(const std::string& label) {
  constexpr std::size_t kMaxName = 15;
  std::string name = label.size() > kMaxName ? label.substr(label.size() - kMaxName) : label;
  pthread_setname_np(pthread_self(), name.c_str());
}

// A new thread has its creator's priority: one made by a raised thread (a
// decoder's, made on a player's queue) would compete with the work the raise
// is for. Each starts at the process's own instead; only a lowering is asked,
// which the system always allows.
void startAtProcessPriority() {
  errno = 0;
  const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) return;
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno == 0 && own < process) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), process);
}

// Built at load time, so it outlives any object with static storage that
// owns a Thread (those are built later and destroyed earlier).
[[maybe_unused]] SelfOwnedThreadJoiner& joinerAtLoad = joiner();

// Finished flags, by thread, so a self-owned thread can be joined once done.
thread_local std::shared_ptr<std::atomic<bool>> currentFinishedFlag;

}  // namespace

namespace {
std::atomic<void (*)()> threadStartHook{nullptr};
std::atomic<void (*)()> threadEndHook{nullptr};
}  // namespace

void setThreadHooks(ThreadHooks hooks) {
  threadStartHook.store(hooks.onStart);
  threadEndHook.store(hooks.onEnd);
}

Thread::Thread(std::string label, Body body) : label_(std::move(label)) {
  joiner().joinFinished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::jthread([name = label_, body = std::move(body), finished](std::stop_token stop) {
    currentFinishedFlag = finished;
    setOsThreadName(name);
    startAtProcessPriority();
    if (auto* start = threadStartHook.load()) start();
    body(std::move(stop));
    if (auto* end = threadEndHook.load()) end();
    finished->store(true);
  });
}

Thread::~Thread() {
  thread_.request_stop();
  if (!thread_.joinable()) return;
  if (isCurrent()) {
    reportDiagnostic(DiagnosticLevel::Warning,
                     "Thread '" + label_ + "': destroyed from its own thread; it is joined once its body returns");
    joiner().adopt(std::move(thread_), currentFinishedFlag);
    return;
  }
  thread_.join();
}

bool raiseCurrentThreadPriority(std::string* error) {
  // Below normal by a margin that keeps it ahead of builds and decoders, short of the real-time classes.
  constexpr int kRaisedNice = -10;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kRaisedNice) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

void startingRaisedThreads(const std::function<void()>& work) {
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, thread);
  const bool raised = errno == 0 && raiseCurrentThreadPriority(nullptr);
  work();
  if (raised) (void)::setpriority(PRIO_PROCESS, thread, own);
}

}  // namespace platform
