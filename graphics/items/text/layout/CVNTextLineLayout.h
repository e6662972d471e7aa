#pragma once
// CVNTextLineLayout: one line of attributed text laid out by pango (one
// PangoLayout, a single paragraph, never wrapped). Bounds are in points with
// the baseline at y = 0 and y growing upwards: the typographic bounds are the
// logical extents, the image bounds the ink extents.
//
// Immutable once made; draw() and the bounds take textEngineLock() themselves.

#include <memory>

#include <cairo.h>

#include "foundation/geometry/Geometry.h"
#include "graphics/items/text/layout/CVNAttributedString.h"

typedef struct _PangoLayout PangoLayout;

namespace graphics::items {

class CVNTextLineLayout {
 public:
  // Null for an empty string.
  static std::shared_ptr<const CVNTextLineLayout> create(const CVNAttributedString& string);
  ~CVNTextLineLayout();
  CVNTextLineLayout(const CVNTextLineLayout&) = delete;
  CVNTextLineLayout& operator=(const CVNTextLineLayout&) = delete;

  foundation::Rect typographicBounds() const { return typographic_; }
  foundation::Rect imageBounds() const { return image_; }
  double ascent() const { return typographic_.origin.y + typographic_.size.height; }
  double descent() const { return -typographic_.origin.y; }

  // Draws the line with its baseline's left end at (x, baselineY) of a
  // y-down cairo context: fill, then the stroke for a non-zero width.
  // False when cairo refused (the context's status), nothing promised drawn.
  bool draw(cairo_t* context, double x, double baselineY) const;

 private:
  CVNTextLineLayout(PangoLayout* layout, const CVNTextAttributes& first);

  PangoLayout* layout_;
  CVNTextAttributes first_;  // stroke colour and width of the whole line
  foundation::Rect typographic_;
  foundation::Rect image_;
};

// Descent of the font in `attributes` (the item's baseline offset).
double fontDescent(const CVNTextAttributes& attributes);
// Red, green, blue and alpha of a colour as cairo takes them.
void colorComponents(const foundation::Color& color, double rgba[4]);

}  // namespace graphics::items
