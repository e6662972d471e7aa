/*
 * Writes a rectangle as nested braces and reads one back from the first four numbers of a text,
 * whatever stands between them.
 */
#include "foundation/geometry/GeometryStrings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace foundation {

namespace {

bool startsNumber(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

}  // namespace

std::string stringFromRect(Rect rect) {
  // One buffer: every item's JSON carries its frame.
  std::array<char, 4 * 32 + 12> text{};
  char* at = text.data();
  const auto put = [&](std::string_view piece) { at = std::copy(piece.begin(), piece.end(), at); };
  // The shortest form of a double takes at most 24 characters, so 32 is enough for each number;
  // the 12 more in the buffer hold the braces, commas and spaces.
  const auto number = [&](double value) { at = std::to_chars(at, at + 32, value).ptr; };
  put("{{");
  number(rect.origin.x);
  put(", ");
  number(rect.origin.y);
  put("}, {");
  number(rect.size.width);
  put(", ");
  number(rect.size.height);
  put("}}");
  return std::string(text.data(), at);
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
    // A lone sign or dot passes startsNumber but strtod takes nothing from it; stepping past it
    // keeps the loop from standing still.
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
