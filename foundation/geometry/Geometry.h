#pragma once
// Points, sizes and rectangles as pairs and quadruples of doubles: the one
// form of the drawing, window and picture coordinates. Plain values.

#include <cmath>

namespace foundation {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// No coordinate is NaN or infinite.
inline bool isFinite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
inline bool isFinite(const Rect& r) {
  return isFinite(r.origin) && std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

}  // namespace foundation
