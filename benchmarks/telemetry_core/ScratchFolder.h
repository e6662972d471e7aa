#pragma once
// The SDK directory of the telemetry benchmarks: a temporary folder, on a
// memory file system when there is one (the disk's flush time, the same for
// every mode and very noisy on a shared machine, would hide the cost of the
// code being compared), removed at exit.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace telemetry_bench {

inline const std::filesystem::path*& scratchFolderSlot() {
  static const std::filesystem::path* slot = nullptr;
  return slot;
}

inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path* folder = [] {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                                 : std::filesystem::temp_directory_path();
    std::string pattern = (base / "telemetry-bench-XXXXXX").string();
    std::filesystem::path made = mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", made.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*scratchFolderSlot(), ignored);
    });
    scratchFolderSlot() = new std::filesystem::path(made);  // kept for the exit handler
    return scratchFolderSlot();
  }();
  return *folder;
}

}  // namespace telemetry_bench
