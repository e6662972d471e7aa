#pragma once
// CVNTextLineLayout: one line of attributed text laid out by pango (one
// PangoLayout, a single paragraph, never wrapped). Bounds are in points with
// the baseline at y = 0 and y growing upwards: the typographic bounds are the
// logical extents, the image bounds the ink extents.
//
// Equal strings share one line while any of them is in use, and the line
// keeps its last drawing (32 MiB of drawings at most, for all lines): a
// ticker's words come round again, and each is laid out and drawn once. Immutable once made but for that drawing (under
// a mutex of its own); pango is used under textEngineLock().

#include <memory>
#include <mutex>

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
  // y-down cairo context: fill, then the stroke for a non-zero width. On an
  // image surface the line is drawn into a picture of the surface's size and
  // that is laid over it; the picture is kept and laid over again where the
  // line is drawn at the same place on a surface of that size, which gives
  // the same pixels on a clear surface (as a word's texture is).
  // False when cairo refused (the context's status), nothing promised drawn.
  bool draw(cairo_t* context, double x, double baselineY) const;

 private:
  CVNTextLineLayout(PangoLayout* layout, const CVNAttributedString& string);
  // Fill, then the stroke of the outline, made under the text lock and
  // stroked outside it, so words are drawn on several threads at once.
  void drawLine(cairo_t* context, double x, double baselineY) const;

  PangoLayout* layout_;
  const CVNAttributedString string_;
  foundation::Rect typographic_;
  foundation::Rect image_;

  // The last drawing and where it was drawn.
  struct Picture {
    cairo_surface_t* surface = nullptr;  // referenced
    double x = 0;
    double baselineY = 0;
    cairo_matrix_t matrix{};
  };
  mutable std::mutex pictureMutex_;
  mutable Picture picture_;  // guarded by pictureMutex_
};

// Descent of the font in `attributes` (the item's baseline offset).
double fontDescent(const CVNTextAttributes& attributes);
// Red, green, blue and alpha of a colour as cairo takes them.
void colorComponents(const foundation::Color& color, double rgba[4]);

}  // namespace graphics::items
