/*
 * Rounds coordinates to even numbers, moves and builds rectangles, and keeps a shared rectangle
 * behind a mutex.
 */
#include "foundation/geometry/GeometryUtil.h"

#include <cmath>

namespace foundation {
namespace {

double even(double v) { return 2.0 * std::round(v / 2.0); }

}  // namespace

Point GeometryUtil::x2Point(Point point) { return {even(point.x), even(point.y)}; }
Size GeometryUtil::x2Size(Size size) { return {even(size.width), even(size.height)}; }
// Origin and size are rounded separately, so the far edge can move: x 1 with width 3 becomes x 2
// with width 4, taking the edge from 4 to 6.
Rect GeometryUtil::x2Rect(Rect rect) { return {x2Point(rect.origin), x2Size(rect.size)}; }

Rect GeometryUtil::CGRectTranslate(Rect rect, double deltaX, double deltaY) {
  rect.origin.x += deltaX;
  rect.origin.y += deltaY;
  return rect;
}

Rect GeometryUtil::CGRectMakeWithOrigin(Point origin, Size size) { return {origin, size}; }

Rect GeometryUtil::CGRectMakeWithCenter(Point center, Size size) {
  return {{center.x - size.width / 2, center.y - size.height / 2}, size};
}

Rect GeometryUtil::CGRectFromCGSize(Size size) { return {{0, 0}, size}; }

Rect GeometryUtil::CGRectWithFromRect(Rect rect, Point center) {
  return CGRectMakeWithCenter(center, {std::fabs(rect.size.width), std::fabs(rect.size.height)});
}

Rect CVNRect::rectValue() const {
  std::lock_guard lock(mutex_);
  return rectValue_;
}

// Each call locks on its own, so reading, changing and writing back is not one step; another
// thread may write in between.
void CVNRect::setRectValue(Rect rect) {
  std::lock_guard lock(mutex_);
  rectValue_ = rect;
}

}  // namespace foundation
