#pragma once
// Stores a 32-bit word little-endian, whatever the host's byte order.

#include <cstdint>

namespace media::detail {

inline void put32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace media::detail
