/*
 * Checks twelve shared cursors against the pictures they are built from. The table pairs each
 * image name with the accessor that returns its cursor, and one test walks that table, collecting
 * cursor addresses and pictures as it goes to show that none repeats. An application object has to
 * exist before the first accessor runs, because Qt cannot make a pixmap without one.
 */
#include "graphics/views/CursorAdditions.h"

#include <QGuiApplication>
#include <QPixmap>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace graphics::views {
namespace {

// The one application of the binary, kept for the process.
void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // The plugin is chosen while the application is constructed, so this must come first. A platform
  // already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps references to argc and argv for the application's whole life, so they are static
  // rather than locals.
  static int argc = 1;
  static char name[] = "graphics_views_tests";
  static char* argv[] = {name, nullptr};
  static auto* application = new QGuiApplication(argc, argv);
  (void)application;
}

struct Named {
  const char* image;
  // Returns a reference, which lets the test compare object addresses and not just values.
  const QCursor& (*cursor)();
};

const Named kCursors[] = {
    {"CursorResizeDiagonalDown", &CursorAdditions::myResizeDiagonalDown},
    {"CursorResizeDiagonalUp", &CursorAdditions::myResizeDiagonalUp},
    {"CursorResizeHeight", &CursorAdditions::myResizeHeight},
    {"CursorResizeWidth", &CursorAdditions::myResizeWidth},
    {"CursorRotateTopLeft", &CursorAdditions::myRotateTopLeft},
    {"CursorRotateTopMiddle", &CursorAdditions::myRotateTopMiddle},
    {"CursorRotateTopRight", &CursorAdditions::myRotateTopRight},
    {"CursorRotateMiddleLeft", &CursorAdditions::myRotateMiddleLeft},
    {"CursorRotateMiddleRight", &CursorAdditions::myRotateMiddleRight},
    {"CursorRotateBottomLeft", &CursorAdditions::myRotateBottomLeft},
    {"CursorRotateBottomMiddle", &CursorAdditions::myRotateBottomMiddle},
    {"CursorRotateBottomRight", &CursorAdditions::myRotateBottomRight},
};

TEST(CursorAdditions, EachCursorIsMadeOnceFromItsOwnPictureWithTheHotSpotAtItsCentre) {
  ensureApplication();
  std::set<const QCursor*> seen;
  std::vector<QImage> pictures;
  for (const auto& named : kCursors) {
    const QCursor& cursor = named.cursor();
    EXPECT_EQ(&named.cursor(), &cursor) << named.image;
    // The insert fails if two accessors hand out the same object.
    EXPECT_TRUE(seen.insert(&cursor).second) << named.image;
    EXPECT_EQ(cursor.hotSpot(), QPoint(8, 8)) << named.image;
    const QImage image = CursorAdditions::cursorImageNamed(named.image);
    // Stops here on a wrong size, since the pixel reads below need coordinates up to 8 to exist.
    ASSERT_EQ(image.size(), QSize(16, 16)) << named.image;
    // The pixmap may store its pixels in another format, and images of different formats can
    // compare unequal, hence the conversion first.
    EXPECT_EQ(cursor.pixmap().toImage().convertToFormat(image.format()), image) << named.image;
    // Something is drawn, and no two pictures are alike.
    EXPECT_GT(qAlpha(image.pixel(8, 8)) + qAlpha(image.pixel(4, 8)) + qAlpha(image.pixel(8, 4)), 0) << named.image;
    // Comparing only with earlier pictures still covers each pair once: 66 comparisons for 12
    // cursors.
    for (const QImage& other : pictures) EXPECT_NE(image, other) << named.image;
    pictures.push_back(image);
  }
  EXPECT_TRUE(CursorAdditions::cursorImageNamed("CursorNone").isNull());
}

}  // namespace
}  // namespace graphics::views
