/*
 * Draws the resize and rotate cursors in code and hands them out by name. One table ties each name
 * to an arrow shape and an angle, and the arrow is drawn about the centre of a small square. The
 * first request for a cursor builds all twelve and later ones return references to the same
 * objects, while cursorImageNamed() draws a new picture at each call.
 */
#include "graphics/views/CursorAdditions.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

#include <array>
#include <cmath>

namespace graphics::views {

namespace {

constexpr int kSide = 16;
constexpr int kHotSpot = 8;

// A transparent picture drawn by `draw` about the hot spot, turned by `degrees`
// (clockwise on screen).
template <typename Draw>
QImage drawnAboutHotSpot(double degrees, Draw draw) {
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Move first, then turn: in the other order the origin itself would swing about the top-left
  // corner.
  painter.translate(kHotSpot, kHotSpot);
  painter.rotate(degrees);
  draw(painter);
  return image;
}

// A double-headed arrow through the centre at `degrees` (0 is horizontal).
QImage resizeArrow(double degrees) {
  QPainterPath arrow;
  // No point lies further than 7 from the centre, so with half the pen's width (0.75) the arrow
  // stays inside the 8 available at any angle.
  arrow.moveTo(-7, 0);
  arrow.lineTo(-3, -4);
  arrow.lineTo(-3, -1.5);
  arrow.lineTo(3, -1.5);
  arrow.lineTo(3, -4);
  arrow.lineTo(7, 0);
  arrow.lineTo(3, 4);
  arrow.lineTo(3, 1.5);
  arrow.lineTo(-3, 1.5);
  arrow.lineTo(-3, 4);
  arrow.closeSubpath();
  return drawnAboutHotSpot(degrees, [&](QPainter& painter) {
    // White edge around black, readable on any picture.
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Qt::black);
    painter.drawPath(arrow);
  });
}

// A quarter-circle arrow turning about the item, opening away from the
// handle at `degrees` (0 the middle of the right edge, counter-clockwise in
// view coordinates, y down).
QImage rotateArrow(double degrees) {
  QPainterPath arc;
  // The circle has its centre at (-6, 0) and radius 6. Qt counts these angles counter-clockwise,
  // so a start of 60 and a sweep of -120 run from about (-3, -5.2) through the hot spot to (-3,
  // 5.2). Without arcMoveTo() a line from the origin would be added.
  arc.arcMoveTo(QRectF(-12, -6, 12, 12), 60);
  arc.arcTo(QRectF(-12, -6, 12, 12), 60, -120);
  QPainterPath heads;
  heads.moveTo(-3, -8);
  heads.lineTo(1, -5.5);
  heads.lineTo(-3.5, -2.5);
  heads.closeSubpath();
  heads.moveTo(-3, 8);
  heads.lineTo(1, 5.5);
  heads.lineTo(-3.5, 2.5);
  heads.closeSubpath();
  // Negated because the painter turns clockwise: 90 becomes -90 and the bulge points up, for the
  // top middle handle.
  return drawnAboutHotSpot(-degrees, [&](QPainter& painter) {
    // White goes first and black over it, which leaves an edge of (4.0 - 1.8) / 2 = 1.1 on each
    // side; the heads, with pens of 2.5 and 0.3, get the same edge.
    for (const auto& [colour, width] : {std::pair{QColor(Qt::white), 4.0}, std::pair{QColor(Qt::black), 1.8}}) {
      painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(arc);
      painter.setPen(QPen(colour, width - 1.5));
      painter.setBrush(colour);
      painter.drawPath(heads);
    }
  });
}

struct CursorPicture {
  std::string_view name;
  bool rotate;
  // Clockwise for a resize arrow, counter-clockwise for a rotate arrow: 45 turns the right-hand
  // side down in one and up in the other.
  double degrees;
};

// Diagonal down runs from top-left to bottom-right on screen.
constexpr std::array<CursorPicture, 12> kPictures{{
    {"CursorResizeDiagonalDown", false, 45},
    {"CursorResizeDiagonalUp", false, -45},
    {"CursorResizeHeight", false, 90},
    {"CursorResizeWidth", false, 0},
    {"CursorRotateTopLeft", true, 135},
    {"CursorRotateTopMiddle", true, 90},
    {"CursorRotateTopRight", true, 45},
    {"CursorRotateMiddleLeft", true, 180},
    {"CursorRotateMiddleRight", true, 0},
    {"CursorRotateBottomLeft", true, 225},
    {"CursorRotateBottomMiddle", true, 270},
    {"CursorRotateBottomRight", true, 315},
}};

// Made once, on the first call (function-local statics are thread-safe).
const QCursor& cursorNamed(std::string_view name) {
  static const std::array<QCursor, kPictures.size()> cursors = [] {
    std::array<QCursor, kPictures.size()> made;
    for (std::size_t i = 0; i < kPictures.size(); ++i) {
      made[i] = QCursor(QPixmap::fromImage(CursorAdditions::cursorImageNamed(kPictures[i].name)), kHotSpot, kHotSpot);
    }
    return made;
  }();
  for (std::size_t i = 0; i < kPictures.size(); ++i) {
    if (kPictures[i].name == name) return cursors[i];
  }
  return cursors[0];
}

}  // namespace

QImage CursorAdditions::cursorImageNamed(std::string_view name) {
  for (const auto& picture : kPictures) {
    if (picture.name == name) return picture.rotate ? rotateArrow(picture.degrees) : resizeArrow(picture.degrees);
  }
  return {};
}

// A name missing from kPictures would not fail here: cursorNamed() then returns the first cursor,
// so keep these strings equal to the table's.
const QCursor& CursorAdditions::myResizeDiagonalDown() { return cursorNamed("CursorResizeDiagonalDown"); }
const QCursor& CursorAdditions::myResizeDiagonalUp() { return cursorNamed("CursorResizeDiagonalUp"); }
const QCursor& CursorAdditions::myResizeHeight() { return cursorNamed("CursorResizeHeight"); }
const QCursor& CursorAdditions::myResizeWidth() { return cursorNamed("CursorResizeWidth"); }
const QCursor& CursorAdditions::myRotateTopLeft() { return cursorNamed("CursorRotateTopLeft"); }
const QCursor& CursorAdditions::myRotateTopMiddle() { return cursorNamed("CursorRotateTopMiddle"); }
const QCursor& CursorAdditions::myRotateTopRight() { return cursorNamed("CursorRotateTopRight"); }
const QCursor& CursorAdditions::myRotateMiddleLeft() { return cursorNamed("CursorRotateMiddleLeft"); }
const QCursor& CursorAdditions::myRotateMiddleRight() { return cursorNamed("CursorRotateMiddleRight"); }
const QCursor& CursorAdditions::myRotateBottomLeft() { return cursorNamed("CursorRotateBottomLeft"); }
const QCursor& CursorAdditions::myRotateBottomMiddle() { return cursorNamed("CursorRotateBottomMiddle"); }
const QCursor& CursorAdditions::myRotateBottomRight() { return cursorNamed("CursorRotateBottomRight"); }

}  // namespace graphics::views
