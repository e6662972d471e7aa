#pragma once
// CVNTextLineLayout: one line of attributed text laid out by pango (one
// PangoLayout, a single paragraph, never wrapped). Bounds are in points with
// the baseline at y = 0 and y growing upwards: the typographic bounds are the
// logical extents, the image bounds the ink extents.
//
// Immutable once made. The PangoLayout stays only for a line some of whose
// glyphs are drawn otherwise (boxes for missing glyphs); then draw() and
// appendOutline() take textEngineLock() themselves, and so does destruction.

#include <memory>
#include <vector>

#include <cairo.h>

#include "foundation/geometry/Geometry.h"
#include "graphics/items/text/layout/CVNAttributedString.h"
#include "graphics/items/text/layout/CVNStrokedGlyphCache.h"
#include "graphics/items/text/layout/CVNWordShaping.h"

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
  // y-down cairo context: fill, then the stroke for a non-zero width (from
  // the shared stroked glyph masks where they give the outline's stroke).
  // The glyphs are drawn from the kept runs without the text lock, so words
  // draw on several threads at once.
  // False when cairo refused (the context's status), nothing promised drawn.
  bool draw(cairo_t* context, double x, double baselineY) const;

  // Adds the line's outline at (x, baselineY) to the context's path.
  void appendOutline(cairo_t* context, double x, double baselineY) const;
  // The glyphs pango would draw for the line at (x, baselineY), where and in
  // which fill colour it would draw them; false when pango draws some
  // otherwise (boxes for missing glyphs).
  bool placedGlyphs(double x, double baselineY, std::vector<CVNPlacedGlyphs>* runs) const;

 private:
  // Glyph positions in pango units from the line's origin, kept to place them
  // as pango does without asking pango again.
  struct GlyphRun {
    cairo_scaled_font_t* font = nullptr;  // referenced
    double fill[4] = {0, 0, 0, 1};
    int x = 0;
    int y = 0;
    struct Glyph {
      unsigned long index;
      int x;
      int y;
    };
    std::vector<Glyph> glyphs;
  };

  // `fillLeftOut`: the layout has the font but not the fill of `first`.
  CVNTextLineLayout(PangoLayout* layout, const CVNTextAttributes& first, bool fillLeftOut);
  // A string in one run, shaped without a layout.
  CVNTextLineLayout(const CVNShapedWord& word, const CVNTextAttributes& attributes);
  // Runs without a colour take `leftOutFill` (none: they cannot be kept).
  void keepGlyphRuns(const double* leftOutFill);  // under textEngineLock()
  // False when the run cannot be kept (it is then drawn by pango).
  bool keepGlyphRun(PangoFont* font, const PangoGlyphString* glyphs, GSList* attributes, int x, int y,
                    const double* leftOutFill);

  PangoLayout* layout_;  // null once the kept runs draw everything
  // The stroke of the whole line, from its first run.
  double strokeWidth_;
  double fontSize_;
  double strokeColor_[4];
  foundation::Rect typographic_;
  foundation::Rect image_;
  std::vector<GlyphRun> glyphRuns_;
  bool glyphsPlaceable_ = true;
};

// Descent of the font in `attributes` (the item's baseline offset).
double fontDescent(const CVNTextAttributes& attributes);
// Red, green, blue and alpha of a colour as cairo takes them.
void colorComponents(const foundation::Color& color, double rgba[4]);

}  // namespace graphics::items
