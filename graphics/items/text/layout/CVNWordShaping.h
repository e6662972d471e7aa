#pragma once
// A word shaped by pango's itemizer and shaper alone, without a PangoLayout:
// the font, glyphs, places and extents the single line of a layout would
// give, without the line breaking and character attributes a layout works
// out first, which cost as much as the shaping itself.
//
// Only where nothing a layout adds could differ: no control characters or
// line and paragraph separators (a single-paragraph layout shows those), one
// item (one font, script and bidi level) and that left to right. Elsewhere
// nothing is shaped and the caller lays the word out.

#include <memory>
#include <optional>
#include <string>

#include <pango/pango.h>

namespace graphics::items {

struct CVNShapedWord {
  struct GlyphsFree {
    void operator()(PangoGlyphString* glyphs) const { pango_glyph_string_free(glyphs); }
  };
  struct FontUnref {
    void operator()(PangoFont* font) const { g_object_unref(font); }
  };
  std::unique_ptr<PangoFont, FontUnref> font;
  std::unique_ptr<PangoGlyphString, GlyphsFree> glyphs;
  // Pango units, baseline at y = 0, y growing downwards.
  PangoRectangle ink;
  PangoRectangle logical;
};

// `attributes` apply to all of `text`. Use under textEngineLock().
std::optional<CVNShapedWord> shapeWordDirectly(PangoContext* context, const std::string& text,
                                               PangoAttrList* attributes);

}  // namespace graphics::items
