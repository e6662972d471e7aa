#include "foundation/geometry/GeometryStrings.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace foundation {

namespace {

std::string numberText(double value) {
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

bool startsNumber(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

}  // namespace

std::string stringFromRect(Rect rect) {
  return "{{" + numberText(rect.origin.x) + ", " + numberText(rect.origin.y) + "}, {" + numberText(rect.size.width) +
         ", " + numberText(rect.size.height) + "}}";
}

Rect rectFromString(std::string_view text) {
  const std::string copy(text);  // strtod needs the terminating zero
  std::array<double, 4> numbers{};
  std::size_t found = 0;
  const char* cursor = copy.c_str();
  while (*cursor && found < numbers.size()) {
    if (!startsNumber(*cursor)) {
      ++cursor;
      continue;
    }
    char* end = nullptr;
    const double value = std::strtod(cursor, &end);
    if (end == cursor) {
      ++cursor;
      continue;
    }
    numbers[found++] = value;
    cursor = end;
  }
  return Rect{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}};
}

}  // namespace foundation
