#pragma once
// Resident memory of this process, for tests that show what an operation
// really commits (header only).

#include <unistd.h>

#include <cstddef>
#include <fstream>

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

}  // namespace testing_support
