/*
 * Turns inotify events on one directory into bare callbacks that something changed, without saying
 * what. Starting a watch opens the descriptor, adds the directory and only then launches the
 * thread, which polls, empties the descriptor and calls back. Destroying the object stops the
 * thread before the descriptor is closed.
 */
#include "graphics/projects/document/PackageWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/dispatch/Thread.h"

namespace graphics::projects {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* kPackageWatchErrorDomain = "PackageWatchErrorDomain";
// How often the watch thread looks at its stop request while nothing changes.
inline constexpr int kStopCheckMilliseconds = 100;
inline constexpr std::uint32_t kWatchedEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

struct PackageWatch::Impl {
  int fd = -1;
  std::optional<platform::Thread> thread;

  // The thread polls and reads fd, so it has to end first: a closed descriptor number can be
  // reused by another open. The wait can last for one poll of up to 100 ms, plus a callback still
  // running.
  ~Impl() {
    thread.reset();
    if (fd >= 0) ::close(fd);
  }
};

platform::Result<std::unique_ptr<PackageWatch>> PackageWatch::start(const fs::path& package, Callback callback) {
  auto impl = std::make_unique<Impl>();
  impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->fd < 0 || ::inotify_add_watch(impl->fd, package.c_str(), kWatchedEvents | IN_ONLYDIR) < 0) {
    return platform::Error(kPackageWatchErrorDomain, 1,
                           "Cannot watch '" + package.string() + "': " + std::strerror(errno));
  }
  const int fd = impl->fd;
  impl->thread.emplace("vz.graphics.packagewatch", [fd, callback = std::move(callback)](std::stop_token stop) {
    alignas(inotify_event) std::array<char, 4096> buffer;
    while (!stop.stop_requested()) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, kStopCheckMilliseconds) <= 0) continue;
      // Reads until the non-blocking descriptor has nothing left, so a burst of queued events
      // gives one callback.
      bool changed = false;
      while (::read(fd, buffer.data(), buffer.size()) > 0) changed = true;
      if (changed) callback();
    }
  });
  return std::unique_ptr<PackageWatch>(new PackageWatch(std::move(impl)));
}

PackageWatch::PackageWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PackageWatch::~PackageWatch() = default;

std::optional<fs::file_time_type> PackageWatch::packageModificationDate(const fs::path& package) {
  std::error_code error;
  fs::file_time_type latest = fs::last_write_time(package, error);
  if (error) return std::nullopt;
  // A folder that cannot be listed gives an empty loop, and the folder's own time is returned.
  for (const fs::directory_entry& entry : fs::directory_iterator(package, error)) {
    if (!entry.is_regular_file(error)) continue;
    const fs::file_time_type time = entry.last_write_time(error);
    if (!error && time > latest) latest = time;
  }
  return latest;
}

}  // namespace graphics::projects
