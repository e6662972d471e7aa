#pragma once
// CVNRectangleItem: the outline of a rectangle in one colour, one pixel wide
// (the editor preview's safe and title areas). Its frame is kept on pixel
// centres: each value rounded up, then the origin moved by half a pixel.
// Drawn by the renderer as a line strip; a built-in item, not stored in
// projects. Threads as CVNCGItem.

#include "graphics/items/base/CVNCGItem.h"

namespace graphics::items {

class CVNRectangleItem : public CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;

  // `lineWidth` is not used: the lines are one pixel wide.
  static std::shared_ptr<CVNRectangleItem> createWithFrameColors(foundation::Rect frame, const foundation::Color& color,
                                                                 double lineWidth);

  // An origin already on a pixel centre stays, so setting the frame it
  // answers again does not move it.
  foundation::Rect validRectWithRect(foundation::Rect rect) const override;

 protected:
  void initWithFrameColor(foundation::Rect frame, const foundation::Color& color) override;
};

}  // namespace graphics::items
