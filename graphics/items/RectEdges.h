#pragma once

// A rectangle's edges and middles along each axis, as the items place and lay
// out against them.

#include "foundation/geometry/Geometry.h"

namespace graphics::items {

inline double minX(const foundation::Rect& r) { return r.origin.x; }
inline double midX(const foundation::Rect& r) { return r.origin.x + r.size.width / 2; }
inline double maxX(const foundation::Rect& r) { return r.origin.x + r.size.width; }
inline double minY(const foundation::Rect& r) { return r.origin.y; }
inline double midY(const foundation::Rect& r) { return r.origin.y + r.size.height / 2; }
inline double maxY(const foundation::Rect& r) { return r.origin.y + r.size.height; }

}  // namespace graphics::items
