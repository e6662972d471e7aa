#pragma once
// Numbers and flags read from project-file text the lenient way stored
// projects were written for: leading blanks skipped, the longest number at
// the start taken, anything else (or nothing) 0 or NO. Pure functions.

#include <cstdint>
#include <string_view>

namespace graphics::items {

// A whole number; a fraction is cut off ("10.7" is 10); clamped to 32 bits.
std::int32_t leadingInteger(std::string_view text);
// A finite decimal number; infinities and NaN read 0.
double leadingDouble(std::string_view text);
// YES for "Y", "y", "T", "t" or a number whose digits are not all 0 ("true", "1", "YES").
bool leadingBool(std::string_view text);

}  // namespace graphics::items
