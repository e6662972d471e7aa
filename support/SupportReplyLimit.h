#pragma once
// The help desk's and the cloud storage's replies are small; a longer one is
// refused rather than held in memory.
#include <cstddef>

namespace support {

inline constexpr std::size_t kMaximumReply = std::size_t{8} << 20;

}  // namespace support
