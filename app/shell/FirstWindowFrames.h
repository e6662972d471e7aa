#pragma once
// Where the application's windows open when the operator has saved no frame
// for them: the first playlist window at the top left of the screen's free
// area, the media browser at its top right. Operators drag clips from the
// browser into the playlist, so neither may hide the other; on a 1920x1080
// screen both end above its lowest 420 pixels, where a stand-in node opens
// its output preview. A window wider or taller than the area is cut to it.
// Further playlist windows cascade from the last one, wholly on the area.
//
// Pure; any thread.

#include <optional>
#include <vector>

#include "foundation/geometry/Geometry.h"

namespace app::shell {

enum class FirstWindow { PlaylistWindow = 1, MediaBrowser = 2 };

// Space kept between a first window and the edges of the free area.
inline constexpr double kFirstWindowMargin = 20.0;
// How far a cascaded playlist window opens down (and right) of the last one.
inline constexpr double kCascadeStep = 28.0;

// Where the window goes in `availableArea`: the origin is the top left of
// the window with its title bar, the size that of its content (`size`, cut
// to the area).
foundation::Rect firstWindowFrame(FirstWindow window, const foundation::Rect& availableArea,
                                  const foundation::Size& size);

// The windows on the screen when another playlist window opens; frames are
// whole windows, title bars included.
struct OpenWindows {
  foundation::Rect lastPlaylistWindow;                   // the playlist window opened last
  std::vector<foundation::Point> playlistWindowOrigins;  // the top left of every open playlist window
  std::optional<foundation::Rect> mediaBrowser;          // when it is shown
};

// Where a playlist window of `frameSize` (title bar included, cut to the
// area as a first window is) opens while `open` are: one step down from the
// last one, and one step right too unless that covers more of the media
// browser; back at the first window's place when it would pass the bottom of
// the area. A place where an open playlist window stands is passed over while
// another is free, so none opens exactly over another.
foundation::Rect cascadedPlaylistWindowFrame(const foundation::Rect& availableArea, const foundation::Size& frameSize,
                                             const OpenWindows& open);

}  // namespace app::shell
