#pragma once
// The value of a key frame: a number (opacity, rotation), a position or scale,
// a rectangle (a clipping box) or a colour; none where nothing applies. Held
// inline, so evaluating numbers, positions and rectangles allocates nothing.

#include <string>
#include <variant>

#include "foundation/geometry/Color.h"
#include "foundation/geometry/Geometry.h"
#include "graphics/items/animation/CVNPosition.h"

namespace graphics::items {

using AnimationValue = std::variant<std::monostate, double, CVNPosition, foundation::Rect, foundation::Color>;

// For log lines: the number, the position's or the rectangle's text, "<null>".
std::string describeAnimationValue(const AnimationValue& value);

}  // namespace graphics::items
