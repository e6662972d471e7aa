#pragma once
// Resident memory of this process, for tests that show what an operation
// really commits (header only).

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace testing_support {

inline std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace testing_support
