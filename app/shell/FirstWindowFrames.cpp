/*
 * Computes where playlist windows and the media browser open, as plain geometry on the free screen
 * area. Both public functions first cut the wanted size with cutToArea, so later steps can assume
 * a frame that leaves the margin free. The cascade then walks from the last playlist window
 * through a chain of candidate places, comparing each with the open windows, until one is free or
 * the chain is used up.
 */
#include "app/shell/FirstWindowFrames.h"

#include <algorithm>
#include <cmath>

namespace app::shell {
namespace {

// Every step of a cascade down a tall screen and back; past it, a place is
// taken even where a window stands.
constexpr int kCascadePlaces = 64;

// The margin counts on both sides: an area 1920 wide allows at most 1880. An area narrower than 40
// gives width 0, never a negative one.
foundation::Size cutToArea(const foundation::Size& size, const foundation::Rect& area) {
  return {std::max(0.0, std::min(size.width, area.size.width - 2 * kFirstWindowMargin)),
          std::max(0.0, std::min(size.height, area.size.height - 2 * kFirstWindowMargin))};
}

// Frames that merely touch, or lie apart, share nothing. Testing both sides matters, because two
// negative overlaps would multiply to a positive area.
double sharedArea(const foundation::Rect& a, const foundation::Rect& b) {
  const double width =
      std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  const double height =
      std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  return width > 0 && height > 0 ? width * height : 0.0;
}

// Within half a step: the one window would hide the other's title.
bool standsAt(const std::vector<foundation::Point>& origins, const foundation::Point& place) {
  return std::any_of(origins.begin(), origins.end(), [&](const foundation::Point& origin) {
    return std::abs(origin.x - place.x) < kCascadeStep / 2 && std::abs(origin.y - place.y) < kCascadeStep / 2;
  });
}

}  // namespace

foundation::Rect firstWindowFrame(FirstWindow window, const foundation::Rect& availableArea,
                                  const foundation::Size& size) {
  const foundation::Size cut = cutToArea(size, availableArea);
  // On an area 1920 wide starting at 0, a browser 600 wide gets left edge 1300.
  const double left = window == FirstWindow::MediaBrowser
                          ? availableArea.origin.x + availableArea.size.width - kFirstWindowMargin - cut.width
                          : availableArea.origin.x + kFirstWindowMargin;
  return {{left, availableArea.origin.y + kFirstWindowMargin}, cut};
}

foundation::Rect cascadedPlaylistWindowFrame(const foundation::Rect& availableArea, const foundation::Size& frameSize,
                                             const OpenWindows& open) {
  const foundation::Size size = cutToArea(frameSize, availableArea);
  const foundation::Point first{availableArea.origin.x + kFirstWindowMargin,
                                availableArea.origin.y + kFirstWindowMargin};
  const double lastLeft = availableArea.origin.x + availableArea.size.width - kFirstWindowMargin - size.width;
  const double lastTop = availableArea.origin.y + availableArea.size.height - kFirstWindowMargin - size.height;
  const auto browserCovered = [&](const foundation::Point& place) {
    return open.mediaBrowser ? sharedArea({place, size}, *open.mediaBrowser) : 0.0;
  };
  // With an 800x600 window on a 1920x1080 area at 0,0, lastLeft is 1100 and lastTop 460. From
  // 20,20 the next place is 48,48; from a top of 440 the step to 468 passes 460 and returns to the
  // first place. The inner std::max keeps the clamp bounds in order when the area is narrower than
  // its margins.
  const auto next = [&](const foundation::Point& from) -> foundation::Point {
    // A window the operator moved partly off the area cascades from inside it.
    const foundation::Point down{std::clamp(from.x, first.x, std::max(first.x, lastLeft)),
                                 std::max(from.y + kCascadeStep, first.y)};
    if (down.y > lastTop) return first;
    const foundation::Point diagonal{down.x + kCascadeStep, down.y};
    // Equal cover goes to the diagonal, so without a browser the cascade moves right whenever the
    // width allows.
    return diagonal.x <= lastLeft && browserCovered(diagonal) <= browserCovered(down) ? diagonal : down;
  };
  const foundation::Point cascaded = next(open.lastPlaylistWindow.origin);
  foundation::Point place = cascaded;
  // The bound ends the walk when the places repeat and all are taken; the plain next step is then
  // used.
  for (int tried = 1; tried < kCascadePlaces && standsAt(open.playlistWindowOrigins, place); ++tried) {
    place = next(place);
  }
  return {standsAt(open.playlistWindowOrigins, place) ? cascaded : place, size};
}

}  // namespace app::shell
