// Files in a node's media folders as the stand-in probes them for its
// clients: whatever a file holds, the probe answers numbers a clip can have
// and texts that are valid UTF-8, or says the file is invalid. Each input is
// probed under a movie's, a still's and a text file's name, as the players'
// reader factory goes by the name first.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "node-standin/media/MediaProbe.h"
#include "platform/text/Utf8.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Names in a folder of their own for the one file in memory, rewritten for each input; the folder goes at exit.
struct Names {
  explicit Names(int fd) {
    char made[] = "/tmp/vz-media-probe-fuzz-XXXXXX";
    if (!::mkdtemp(made)) std::abort();
    folder = made;
    for (const char* name : {"clip.mov", "still.png", "notes.txt"}) {
      paths.push_back(folder / name);
      std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), paths.back());
    }
  }
  ~Names() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::vector<std::filesystem::path> paths;
};

void checkProbe(const std::filesystem::path& path) {
  const standin::MediaProbe probe = standin::probeMediaFile(path);
  check(std::isfinite(probe.durationInSeconds) && probe.durationInSeconds >= 0);
  check(std::isfinite(probe.framesPerSecond) && probe.framesPerSecond >= 0);
  check(probe.width >= 0 && probe.height >= 0);
  check(platform::isValidUtf8(probe.videoCodecDescription) && platform::isValidUtf8(probe.startTimeCode));
  for (const std::string& language : probe.languages) check(platform::isValidUtf8(language));
  for (const auto& [key, value] : probe.metadata) {
    check(platform::isValidUtf8(key) && (!value.isString() || platform::isValidUtf8(*value.string())));
  }
  check(!probe.isValid() || probe.problem.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("media", 0);
  if (fd < 0) std::abort();
  static const Names names(fd);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  for (const std::filesystem::path& name : names.paths) checkProbe(name);
  return 0;
}
