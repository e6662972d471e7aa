// Windows open inside a screen's available area: frames by where they are
// asked to open, and a real window shown on the offscreen screen.

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/views/common/ScreenFit.h"
#include "tests/app/views/QtTestApplication.h"

namespace app::views {
namespace {

TEST(ScreenFitTest, FramesMoveIntoTheAreaTheyOverlapMostOrOntoThePrimary) {
  // A 1920x1080 screen with a 40-point panel at the bottom, and one to its right.
  const QRect primary(0, 0, 1920, 1040);
  const QRect right(1920, 0, 1280, 1024);
  const QList<QRect> areas{primary, right};
  struct Case {
    const char* name;
    QRect frame;
    QRect expected;
  };
  const Case cases[] = {
      {"inside stays", {100, 100, 800, 600}, {100, 100, 800, 600}},
      {"bottom below the area moves up", {100, 700, 800, 600}, {100, 440, 800, 600}},
      {"taller than the area shrinks to it", {0, 50, 800, 1300}, {0, 0, 800, 1040}},
      {"mostly on the second screen stays there", {2000, 900, 600, 400}, {2000, 624, 600, 400}},
      {"on no screen is centred on the primary", {-5000, 4000, 800, 600}, {560, 220, 800, 600}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameOnScreen(c.frame, areas, primary), c.expected) << c.name;
  }
}

TEST(ScreenFitTest, AShownWindowLiesWithinTheScreen) {
  testing_support::qtTestApplication();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget window;
  keepOnScreen(window);
  window.setGeometry(area.right() - 100, area.bottom() - 100, area.width() + 50, 300);
  window.show();
  EXPECT_TRUE(area.contains(window.geometry())) << window.geometry().x() << "," << window.geometry().y();
  EXPECT_EQ(window.geometry().width(), area.width());
}

}  // namespace
}  // namespace app::views
