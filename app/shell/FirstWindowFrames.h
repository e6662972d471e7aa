#pragma once
// Where the application's first windows open when the operator has saved no
// frame for them: the first playlist window at the top left of the screen's
// free area, the media browser at its top right. Operators drag clips from
// the browser into the playlist, so neither may hide the other; on a
// 1920x1080 screen both end above its lowest 420 pixels, where a stand-in
// node opens its output preview. A window wider or taller than the area is
// cut to it.
//
// Pure; any thread.

#include "foundation/geometry/Geometry.h"

namespace app::shell {

enum class FirstWindow { PlaylistWindow = 1, MediaBrowser = 2 };

// Space kept between a first window and the edges of the free area.
inline constexpr double kFirstWindowMargin = 20.0;

// Where the window goes in `availableArea`: the origin is the top left of
// the window with its title bar, the size that of its content (`size`, cut
// to the area).
foundation::Rect firstWindowFrame(FirstWindow window, const foundation::Rect& availableArea,
                                  const foundation::Size& size);

}  // namespace app::shell
