#pragma once
// Numbers written as printf's "%.<n>f" writes them ("%f" is 6 decimals), in
// the C locale, without printf's format parsing. Pure functions.

#include <string>

namespace foundation {

// The text of `value` with `decimals` (0 to 9) digits after the point.
std::string fixedDecimals(double value, int decimals);

}  // namespace foundation
