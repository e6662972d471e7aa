#pragma once
// The running test program as a crash report sees it: its file, its build id
// (as the report's image UUID writes it) and where it was loaded.

#include <link.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "TelemetryTestSupport.h"

namespace telemetry::crashes::own_image {

inline std::filesystem::path ownImage() { return std::filesystem::read_symlink("/proc/self/exe"); }

inline std::string ownBuildId() {
  const std::string notes = core::testing_support::runCommand("readelf -n '" + ownImage().string() + "'");
  const auto at = notes.find("Build ID: ");
  return at == std::string::npos ? std::string() : notes.substr(at + 10, 32);
}

// Where the program starts, as the report's image base counts it.
inline std::uint64_t ownImageStart() {
  std::uint64_t start = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        std::uint64_t lowest = ~std::uint64_t{0};
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD) lowest = std::min<std::uint64_t>(lowest, info->dlpi_phdr[i].p_vaddr);
        }
        *static_cast<std::uint64_t*>(out) = info->dlpi_addr + lowest;
        return 1;  // the program comes first
      },
      &start);
  return start;
}

}  // namespace telemetry::crashes::own_image
