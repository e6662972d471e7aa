// The application's first windows, placed with no saved frame: the playlist
// window and the media browser hide neither each other nor the lower part of
// a 1920x1080 screen, where a stand-in node's preview opens (at 660 from
// its top), whatever title bars the desktop draws; a small screen cuts them
// to its free area.

#include <gtest/gtest.h>

#include "app/shell/FirstWindowFrames.h"

namespace {

using app::shell::FirstWindow;
using app::shell::firstWindowFrame;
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

}  // namespace
