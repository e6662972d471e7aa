/*
 * Computes CRC-32 a byte at a time from a compile-time table, and reverses buffers in place.
 */
#include "foundation/digests/ByteBufferUtilities.h"

#include <algorithm>
#include <array>

namespace foundation {
namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> makeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    // For i = 128, seven plain shifts leave 1, and the eighth yields the polynomial itself.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ kCrc32Polynomial : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = makeCrc32Table();

}  // namespace

std::uint32_t crc32Update(std::uint32_t running, std::span<const std::uint8_t> bytes) {
  // Undoing the final inversion of the previous call lets a chunk continue exactly where it
  // stopped.
  std::uint32_t value = ~running;
  for (std::uint8_t byte : bytes) value = (value >> 8) ^ kCrc32Table[(value ^ byte) & 0xFFu];
  return ~value;
}

void reverseBytes(std::span<std::uint8_t> bytes) { std::reverse(bytes.begin(), bytes.end()); }

}  // namespace foundation
