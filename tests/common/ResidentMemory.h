#pragma once
// Resident memory of this process, for tests that show what an operation
// really commits (header only).

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace testing_support {

// False in a sanitizer build: its shadow memory, and the quarantine that
// keeps freed blocks a while, make resident memory say little about what the
// code under test holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentMemoryIsTheCodes = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kResidentMemoryIsTheCodes = false;
#else
inline constexpr bool kResidentMemoryIsTheCodes = true;
#endif
#else
inline constexpr bool kResidentMemoryIsTheCodes = true;
#endif

inline std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Starts the process's peak resident memory again from what it holds now.
inline bool resetPeakResidentBytes() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// The most resident memory since the process started or the last reset.
inline std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;  // in kB
  }
  return 0;
}

// What `work` added to the process's peak resident memory.
template <typename Work>
std::size_t peakResidentGrowth(Work&& work) {
  resetPeakResidentBytes();
  const std::size_t before = residentBytes();
  work();
  const std::size_t peak = peakResidentBytes();
  return peak > before ? peak - before : 0;
}

}  // namespace testing_support
