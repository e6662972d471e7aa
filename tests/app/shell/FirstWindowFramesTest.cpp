// The application's first windows, placed with no saved frame: the playlist
// window and the media browser hide neither each other nor the lower part of
// a 1920x1080 screen, where a stand-in node's preview opens (at 660 from
// its top), whatever title bars the desktop draws; a small screen cuts them
// to its free area. New playlist windows cascade from the last one, wholly
// on the screen and off the media browser where the screen has room.

#include <algorithm>

#include <gtest/gtest.h>

#include "app/shell/FirstWindowFrames.h"

namespace {

using app::shell::cascadedPlaylistWindowFrame;
using app::shell::FirstWindow;
using app::shell::firstWindowFrame;
using app::shell::OpenWindows;
using foundation::Rect;
using foundation::Size;

constexpr Size kPlaylistWindowSize{836, 560};
constexpr Size kMediaBrowserSize{760, 480};

// The window as the desktop shows it: its content under a title bar.
Rect withTitleBar(const Rect& place, double titleBarHeight) {
  return {place.origin, {place.size.width, place.size.height + titleBarHeight}};
}

bool intersect(const Rect& a, const Rect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

double sharedArea(const Rect& a, const Rect& b) {
  const double width =
      std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  const double height =
      std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  return width > 0 && height > 0 ? width * height : 0.0;
}

bool inside(const Rect& inner, const Rect& outer) {
  return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

TEST(FirstWindowFramesTest, OnAFullHDScreenTheFirstWindowsHideNeitherEachOtherNorThePreviewBand) {
  struct Case {
    const char* desktop;
    Rect area;
    double titleBarHeight;
  };
  const Case cases[] = {
      {"no panel", {{0, 0}, {1920, 1080}}, 24},
      {"a top bar", {{0, 27}, {1920, 1053}}, 38},
      {"a side dock and a top bar", {{72, 32}, {1848, 1048}}, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    const Rect playlist = withTitleBar(firstWindowFrame(FirstWindow::PlaylistWindow, c.area, kPlaylistWindowSize),
                                       c.titleBarHeight);
    const Rect browser =
        withTitleBar(firstWindowFrame(FirstWindow::MediaBrowser, c.area, kMediaBrowserSize), c.titleBarHeight);
    EXPECT_EQ(playlist.size.width, kPlaylistWindowSize.width);
    EXPECT_EQ(browser.size.width, kMediaBrowserSize.width);
    EXPECT_FALSE(intersect(playlist, browser));
    EXPECT_TRUE(inside(playlist, c.area));
    EXPECT_TRUE(inside(browser, c.area));
    EXPECT_LE(playlist.origin.y + playlist.size.height, 660);
    EXPECT_LE(browser.origin.y + browser.size.height, 660);
  }
}

TEST(FirstWindowFramesTest, ASmallScreenCutsTheWindowsToItsFreeArea) {
  const Rect area{{0, 0}, {640, 400}};
  for (const FirstWindow window : {FirstWindow::PlaylistWindow, FirstWindow::MediaBrowser}) {
    const Rect place = firstWindowFrame(window, area, kPlaylistWindowSize);
    EXPECT_TRUE(inside(place, area));
    EXPECT_EQ(place.size.width, 600);
  }
}

// Ctrl+N twice with the first windows open: each new window opens down and to
// the right of the last, wholly on the screen; on a 1920x1080 screen clear of
// the media browser, on a small one covering it no more than the first does.
TEST(FirstWindowFramesTest, NewPlaylistWindowsCascadeOnTheScreenAndOffTheMediaBrowser) {
  struct Case {
    const char* screen;
    Rect area;
    double titleBarHeight;
  };
  const Case cases[] = {
      {"1920x1080, no panel", {{0, 0}, {1920, 1080}}, 24},
      {"1920x1080, a top bar", {{0, 27}, {1920, 1053}}, 38},
      {"1920x1080, a side dock and a top bar", {{72, 32}, {1848, 1048}}, 38},
      {"1366x768, a top bar", {{0, 27}, {1366, 741}}, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    const Rect first = withTitleBar(firstWindowFrame(FirstWindow::PlaylistWindow, c.area, kPlaylistWindowSize),
                                    c.titleBarHeight);
    const Rect browser =
        withTitleBar(firstWindowFrame(FirstWindow::MediaBrowser, c.area, kMediaBrowserSize), c.titleBarHeight);
    const Size frameSize = withTitleBar({{0, 0}, kPlaylistWindowSize}, c.titleBarHeight).size;
    const Rect second = cascadedPlaylistWindowFrame(c.area, frameSize, {first, {first.origin}, browser});
    const Rect third =
        cascadedPlaylistWindowFrame(c.area, frameSize, {second, {first.origin, second.origin}, browser});
    Rect previous = first;
    for (const Rect& opened : {second, third}) {
      EXPECT_EQ(opened.size, frameSize);
      EXPECT_TRUE(inside(opened, c.area));
      EXPECT_GT(opened.origin.y, previous.origin.y);
      EXPECT_GE(opened.origin.x, previous.origin.x);
      EXPECT_LE(sharedArea(opened, browser), sharedArea(first, browser));
      previous = opened;
    }
    if (c.area.size.width >= 1848) {
      EXPECT_FALSE(intersect(second, browser));
      EXPECT_FALSE(intersect(third, browser));
      EXPECT_GT(third.origin.x, first.origin.x);
    }
  }
}

// Past the bottom of the screen the cascade starts again at the top, passing
// over the places where windows stand.
TEST(FirstWindowFramesTest, ACascadeAtTheBottomStartsAgainAtTheTopBesideTheWindowsThere) {
  const Rect area{{0, 0}, {1920, 1080}};
  const Size frameSize{836, 584};
  const Rect first{{20, 20}, frameSize};
  const Rect atTheBottom{{300, 1080 - 20 - 584}, frameSize};
  EXPECT_EQ(cascadedPlaylistWindowFrame(area, frameSize, {atTheBottom, {atTheBottom.origin}, {}}).origin,
            first.origin);
  const Rect next = cascadedPlaylistWindowFrame(area, frameSize, {atTheBottom, {first.origin, atTheBottom.origin}, {}});
  EXPECT_TRUE(inside(next, area));
  EXPECT_EQ(next.origin.y, first.origin.y + app::shell::kCascadeStep);
  // A window the operator dragged partly off the screen: the next one opens on it.
  const Rect dragged{{1700, -10}, frameSize};
  EXPECT_TRUE(inside(cascadedPlaylistWindowFrame(area, frameSize, {dragged, {dragged.origin}, {}}), area));
}

}  // namespace
