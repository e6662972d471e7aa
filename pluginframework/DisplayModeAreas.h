#pragma once
// The safe area (93 % of the picture) and the title area (80 % wide, 90 %
// high) of a display mode, centred in (0, 0, display width, height): the
// frames the editor outlines and its alignment actions align to. The zero
// rectangle without a mode. Any thread.

#include "foundation/geometry/Geometry.h"
#include "pluginframework/CVNDisplayMode.h"

namespace pluginframework {

foundation::Rect safeAreaRect(const CVNDisplayMode* mode);
foundation::Rect titleAreaRect(const CVNDisplayMode* mode);

}  // namespace pluginframework
