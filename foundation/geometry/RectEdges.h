#pragma once

// A rectangle's edges and middles along each axis, as items and layers place
// and lay out against them.

#include "foundation/geometry/Geometry.h"

namespace foundation {

inline double minX(const Rect& r) { return r.origin.x; }
inline double midX(const Rect& r) { return r.origin.x + r.size.width / 2; }
inline double maxX(const Rect& r) { return r.origin.x + r.size.width; }
inline double minY(const Rect& r) { return r.origin.y; }
inline double midY(const Rect& r) { return r.origin.y + r.size.height / 2; }
inline double maxY(const Rect& r) { return r.origin.y + r.size.height; }

}  // namespace foundation
