#pragma once
// Line caps, line joins and dash patterns of shape strokes as the project
// file writes them. Caps and joins use the drawing library's values (0 to
// 2: butt, round, square; miter, round, bevel). Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace graphics::items {

inline constexpr std::size_t kStrokePatternLength = 6;

class CVNCoreGraphicsUtil {
 public:
  CVNCoreGraphicsUtil() = delete;

  // "LineCapButt", "LineCapRound", "LineCapSquare"; any other value "Invalid Line Cap".
  static std::string stringFromCGLineCap(std::int32_t cap);
  // Any other string (none included) is logged and gives 0 (butt).
  static std::int32_t lineCapFromString(std::optional<std::string_view> text);
  // "LineJoinMiter", "LineJoinRound", "LineJoinBevel"; any other value "Invalid Line Join".
  static std::string stringFromCGLineJoin(std::int32_t join);
  // Any other string (none included) is logged and gives 1 (round).
  static std::int32_t lineJoinFromString(std::optional<std::string_view> text);

  // The lengths up to the last one that is not 0, "%0.1f" each, joined by
  // "-"; "0" when there is none. At most `count` (and six) lengths are read.
  static std::string strokePatternStringWithPattern(std::span<const double> pattern, std::int64_t count);
  // Fills all six lengths from the pieces between "-" (a piece that is not a
  // number is 0; pieces past the sixth are ignored); the count is the
  // position of the last positive length.
  static void patternFromString(std::string_view text, std::array<double, kStrokePatternLength>& outPattern,
                                std::int64_t& outCount);
};

}  // namespace graphics::items
