/*
 * Turns stroke settings into project-file text and back. Cap and join names sit in tables indexed
 * by their numeric value, so one bounds-checked lookup and one search serve both kinds. A dash
 * pattern is written as lengths joined by "-" and read by cutting the text at each "-".
 */
#include "graphics/items/shapes/CVNCoreGraphicsUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graphics/items/base/LenientText.h"
#include "platform/Diagnostics.h"

namespace graphics::items {

namespace {

// The position in the table is the stored value, so the order must not change.
constexpr std::array<const char*, 3> kCaps{"LineCapButt", "LineCapRound", "LineCapSquare"};
constexpr std::array<const char*, 3> kJoins{"LineJoinMiter", "LineJoinRound", "LineJoinBevel"};

std::string nameOf(const std::array<const char*, 3>& names, std::int32_t value, const char* invalid) {
  return value >= 0 && value < static_cast<std::int32_t>(names.size()) ? names[value] : invalid;
}

std::int32_t valueOf(const std::array<const char*, 3>& names, std::optional<std::string_view> text,
                     std::int32_t fallback, const char* complaint) {
  if (text) {
    for (std::size_t index = 0; index < names.size(); ++index) {
      if (*text == names[index]) return static_cast<std::int32_t>(index);
    }
  }
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning, complaint);
  return fallback;
}

}  // namespace

std::string CVNCoreGraphicsUtil::stringFromCGLineCap(std::int32_t cap) { return nameOf(kCaps, cap, "Invalid Line Cap"); }

std::int32_t CVNCoreGraphicsUtil::lineCapFromString(std::optional<std::string_view> text) {
  return valueOf(kCaps, text, 0, "invalid Line Cap");
}

std::string CVNCoreGraphicsUtil::stringFromCGLineJoin(std::int32_t join) {
  return nameOf(kJoins, join, "Invalid Line Join");
}

std::int32_t CVNCoreGraphicsUtil::lineJoinFromString(std::optional<std::string_view> text) {
  return valueOf(kJoins, text, 1, "invalid Line Join");
}

std::string CVNCoreGraphicsUtil::strokePatternStringWithPattern(std::span<const double> pattern, std::int64_t count) {
  // Clamped while still signed: a negative count reads nothing instead of becoming a huge unsigned
  // length.
  const std::size_t length = static_cast<std::size_t>(
      std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(std::min(pattern.size(), kStrokePatternLength))));
  std::size_t last = length;
  // Trailing zeros are left out; NaN is not 0, so it is written.
  while (last > 0 && pattern[last - 1] == 0) --last;
  // Zeros between lengths stay: {4, 0, 2, 0} with count 4 is cut to three and gives "4.0-0.0-2.0".
  if (last == 0) return "0";
  std::string text;
  for (std::size_t index = 0; index < last; ++index) {
    char piece[64];
    std::snprintf(piece, sizeof piece, index == 0 ? "%0.1f" : "-%0.1f", pattern[index]);
    text += piece;
  }
  return text;
}

void CVNCoreGraphicsUtil::patternFromString(std::string_view text, std::array<double, kStrokePatternLength>& outPattern,
                                            std::int64_t& outCount) {
  outCount = 0;
  // Cleared first, so slots the text doesn't reach are 0 and not the caller's old values.
  outPattern.fill(0);
  std::size_t slot = 0;
  while (slot < kStrokePatternLength) {
    // Each "-" separates, even a leading one: "-3" reads as an empty piece, then 3, giving {0, 3}
    // and count 2.
    const std::size_t dash = text.find('-');
    outPattern[slot] = leadingDouble(text.substr(0, dash));
    // Zeros at the end don't raise the count, but one before a positive length is covered by it:
    // "4-2-0" counts 2, "4-0-2" counts 3.
    if (outPattern[slot] > 0) outCount = static_cast<std::int64_t>(slot) + 1;
    ++slot;
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
}

}  // namespace graphics::items
