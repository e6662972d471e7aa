/*
 * Formats a double in fixed notation with std::to_chars, which ignores the locale.
 */
#include "foundation/text/FixedDecimals.h"

#include <charconv>

namespace foundation {

std::string fixedDecimals(double value, int decimals) {
  char buffer[512];
  // The longest result fits the buffer: a sign, 309 digits, the point and 9 decimals make 320
  // characters.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, written.ptr);
}

}  // namespace foundation
