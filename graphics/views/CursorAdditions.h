#pragma once
// The graphics editor's pointer shapes for resizing and rotating items: each
// made on first use from a 16 x 16 picture we draw ourselves, with its hot
// spot at (8, 8), and kept for the life of the process. Main thread only
// (a QGuiApplication must exist).

#include <QCursor>
#include <QImage>

#include <string_view>

namespace graphics::views {

class CursorAdditions {
 public:
  static const QCursor& myResizeDiagonalDown();
  static const QCursor& myResizeDiagonalUp();
  static const QCursor& myResizeHeight();
  static const QCursor& myResizeWidth();
  static const QCursor& myRotateTopLeft();
  static const QCursor& myRotateTopMiddle();
  static const QCursor& myRotateTopRight();
  static const QCursor& myRotateMiddleLeft();
  static const QCursor& myRotateMiddleRight();
  static const QCursor& myRotateBottomLeft();
  static const QCursor& myRotateBottomMiddle();
  static const QCursor& myRotateBottomRight();

  // The picture named `name` ("CursorResizeWidth", ...); a null image for an unknown name.
  static QImage cursorImageNamed(std::string_view name);
};

}  // namespace graphics::views
