#include "foundation/text/FixedDecimals.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace foundation {

namespace {

constexpr std::int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
// Below this the scaled value's rounding error stays far under one half, so a
// whole scaled value is what printf's exact rounding gives too.
constexpr double kExactScaledLimit = 1125899906842624.0;  // 2^50

}  // namespace

std::string fixedDecimals(double value, int decimals) {
  char buffer[512];
  const double scaled = value * double(kPowersOfTen[decimals]);
  // Times and sizes are mostly whole numbers of the last digit: their
  // digits come from integer arithmetic, the rest from the general writer.
  if (std::fabs(scaled) < kExactScaledLimit && scaled == std::trunc(scaled) && !(scaled == 0 && std::signbit(value))) {
    const std::int64_t whole = static_cast<std::int64_t>(std::fabs(scaled));
    const std::int64_t power = kPowersOfTen[decimals];
    char* at = buffer;
    if (scaled < 0) *at++ = '-';
    at = std::to_chars(at, buffer + sizeof buffer, whole / power).ptr;
    if (decimals > 0) {
      *at++ = '.';
      std::int64_t fraction = whole % power;
      for (int digit = decimals - 1; digit >= 0; --digit) {
        at[digit] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
      }
      at += decimals;
    }
    return std::string(buffer, at);
  }
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, written.ptr);
}

}  // namespace foundation
