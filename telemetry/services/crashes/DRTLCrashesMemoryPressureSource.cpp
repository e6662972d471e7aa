/*
 * Turns kernel signs of low memory into calls of a handler on the main queue. make() returns what
 * an installed factory builds, else the Linux source, whose resume() opens a descriptor and starts
 * a thread that blocks in poll(). cancel() wakes that thread through an eventfd and joins it. The
 * thread closes the pressure descriptor itself; the eventfd belongs to the object and is closed
 * after the join. resume() and cancel() share watcher_ and stop_ without a lock, so calls on one
 * object must not overlap.
 */
#include "telemetry/services/crashes/DRTLCrashesMemoryPressureSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::crashes {
namespace {

// Some task stalled 300 ms on memory within two seconds. The kernel takes a
// trigger from an unprivileged process only when its window is a multiple
// of two seconds.
constexpr const char* kPressureTrigger = "some 300000 2000000";

std::mutex factoryMutex;
DRTLCrashesMemoryPressureSource::Factory& factory() {
  // Never destroyed: workers reach it during exit. Guarded by factoryMutex.
  static auto& slot = *new DRTLCrashesMemoryPressureSource::Factory;
  return slot;
}

// The path of this process's cgroup v2 "memory.events", or empty.
std::string cgroupMemoryEvents() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    // "0::/app.slice/x" gives "/sys/fs/cgroup/app.slice/x/memory.events".
    if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3) + "/memory.events";
  }
  return {};
}

unsigned long long pressureEvents(int fd) {
  char text[1024];
  // Reading at offset 0 fetches the whole text afresh on every call, and also lets the next poll()
  // wait for a new change.
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return memoryPressureEventCount(std::string_view(text, static_cast<std::size_t>(n)));
}

class LinuxMemoryPressureSource final : public DRTLCrashesMemoryPressureSource {
 public:
  // A std::thread destroyed while joinable ends the process, so the watcher is joined first.
  ~LinuxMemoryPressureSource() override { cancel(); }

  void resume(Handler handler) override {
    if (watcher_.joinable()) return;
    int events = POLLPRI;
    int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // The terminating NUL is sent too: the kernel overwrites the last byte it gets, which would
    // otherwise be a digit of the window.
    if (fd >= 0 && ::write(fd, kPressureTrigger, std::strlen(kPressureTrigger) + 1) < 0) {
      ::close(fd);
      fd = -1;
    }
    bool counters = false;
    if (fd < 0) {
      const std::string path = cgroupMemoryEvents();
      fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      events = POLLPRI | POLLERR;
      counters = true;
    }
    if (fd < 0) {
      static std::once_flag told;
      std::call_once(told, [] {
        DRTLLogWarning(std::string("No memory pressure source on this system; memory warnings are not recorded."));
      });
      return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
      ::close(fd);
      return;
    }
    watcher_ = std::thread([fd, events, counters, stop = stop_, handler = std::move(handler)] {
      // The counters are cumulative, so events from before resume() form the baseline and are not
      // reported.
      unsigned long long seen = counters ? pressureEvents(fd) : 0;
      for (;;) {
        pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & (POLLPRI | POLLERR)) == 0) continue;
        if (counters) {
          const unsigned long long now = pressureEvents(fd);
          // Other counters in the file wake poll() too; they leave this sum unchanged.
          if (now == seen) continue;
          seen = now;
        }
        platform::DispatchQueue::main().async(handler);
      }
      ::close(fd);
    });
  }

  void cancel() override {
    if (!watcher_.joinable()) return;
    const std::uint64_t one = 1;
    (void)::write(stop_, &one, sizeof one);
    // The thread polls stop_ until it ends, so the join precedes the close. Handlers already
    // queued may still run afterwards.
    watcher_.join();
    ::close(stop_);
    stop_ = -1;
  }

 private:
  std::thread watcher_;
  int stop_ = -1;
};

}  // namespace

unsigned long long memoryPressureEventCount(std::string_view memoryEventsText) {
  std::istringstream in{std::string(memoryEventsText)};
  std::string line;
  unsigned long long sum = 0;
  // Line by line, so a damaged line costs only itself.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    unsigned long long value = 0;
    // Keys match whole: "high 3", "max 2", "oom 1", "oom_kill 1" sum to 6.
    if ((words >> key >> value) && (key == "high" || key == "max" || key == "oom")) sum += value;
  }
  return sum;
}

std::unique_ptr<DRTLCrashesMemoryPressureSource> DRTLCrashesMemoryPressureSource::make() {
  {
    std::lock_guard lock(factoryMutex);
    // The factory runs under factoryMutex, so it must not call make() or setFactory().
    if (factory()) return factory()();
  }
  return std::make_unique<LinuxMemoryPressureSource>();
}

void DRTLCrashesMemoryPressureSource::setFactory(Factory made) {
  std::lock_guard lock(factoryMutex);
  factory() = std::move(made);
}

}  // namespace telemetry::crashes
