/*
 * Turns the start of a text into a number or a flag, and answers 0 or NO instead of reporting an
 * error. Whole numbers go through the decimal reader and share its rules, while flags are decided
 * character by character without parsing a number.
 */
#include "graphics/items/base/LenientText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace graphics::items {

namespace {

std::string_view trimmedStart(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

}  // namespace

// "1e3" gives 1000 and "-10.7" gives -10, since the fraction is cut towards zero.
std::int32_t leadingInteger(std::string_view text) {
  const double value = leadingDouble(text);
  // Clamping comes before the cast, which is undefined outside the 32-bit range: "3000000000"
  // gives 2147483647.
  const double clamped = std::clamp(std::trunc(value), double(std::numeric_limits<std::int32_t>::min()),
                                    double(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(clamped);
}

double leadingDouble(std::string_view text) {
  text = trimmedStart(text);
  // std::from_chars accepts a minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Only decimal digits count: no "inf", "nan" or hexadecimal.
  const std::size_t start = !text.empty() && text.front() == '-' ? 1 : 0;
  if (start >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[start])) || text[start] == '.')) return 0;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed |
                                                                                     std::chars_format::scientific);
  // A number too large for a double, such as "1e999", gives 0, not the largest value.
  if (result.ec != std::errc() || !std::isfinite(value)) return 0;
  return value;
}

bool leadingBool(std::string_view text) {
  text = trimmedStart(text);
  if (text.empty()) return false;
  const char first = text.front();
  if (first == 'Y' || first == 'y' || first == 'T' || first == 't') return true;
  // "-05" loses its sign and zero and reads YES; "00" runs out and reads NO.
  if (first == '+' || first == '-') text.remove_prefix(1);
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  return !text.empty() && text.front() >= '1' && text.front() <= '9';
}

}  // namespace graphics::items
