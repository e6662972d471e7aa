#pragma once
// The bytes of a string, for the byte-oriented APIs (ciphers, digests). The
// view borrows the string's storage.

#include <cstdint>
#include <span>
#include <string_view>

namespace foundation::detail {

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace foundation::detail
