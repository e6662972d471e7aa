// Files in a node's media folders as the stand-in probes them for its
// clients: whatever a file holds, the probe answers numbers a clip can have
// and texts that are valid UTF-8, or says the file is invalid.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "node-standin/media/MediaProbe.h"
#include "platform/text/Utf8.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("media", 0);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const standin::MediaProbe probe = standin::probeMediaFile("/proc/self/fd/" + std::to_string(fd));
  check(std::isfinite(probe.durationInSeconds) && probe.durationInSeconds >= 0);
  check(std::isfinite(probe.framesPerSecond) && probe.framesPerSecond >= 0);
  check(probe.width >= 0 && probe.height >= 0);
  check(platform::isValidUtf8(probe.videoCodecDescription) && platform::isValidUtf8(probe.startTimeCode));
  for (const std::string& language : probe.languages) check(platform::isValidUtf8(language));
  for (const auto& [key, value] : probe.metadata) {
    check(platform::isValidUtf8(key) && (!value.isString() || platform::isValidUtf8(*value.string())));
  }
  check(!probe.isValid() || probe.problem.empty());
  return 0;
}
