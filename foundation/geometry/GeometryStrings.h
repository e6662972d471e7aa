#pragma once
// The text form of rectangles the desktop design writes into dictionaries,
// pasteboard descriptions and project files: "{{x, y}, {width, height}}".
// Stateless; any thread.

#include <string>
#include <string_view>

#include "foundation/geometry/Geometry.h"

namespace foundation {

// Each number in its shortest form that reads back to the same double
// ("{{10.5, 0}, {1920, 1080}}").
std::string stringFromRect(Rect rect);
// Leniently, as the desktop reader does: the first four numbers found in the
// text, in order; a missing one reads 0.
Rect rectFromString(std::string_view text);

}  // namespace foundation
