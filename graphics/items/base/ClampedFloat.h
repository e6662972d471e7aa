#pragma once
// Doubles become the shaders' single-precision floats. Past a float's range a
// conversion is undefined, so values from files and clients that large stop
// at the largest float; NaN becomes 0.

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace graphics::items {

inline float clampedFloat(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

}  // namespace graphics::items
