#include "graphics/items/text/layout/CVNTextLineLayout.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <pango/pangocairo.h>
#include <unicode/utf16.h>

#include "graphics/items/text/layout/CVNTextFont.h"

namespace graphics::items {
namespace {

foundation::Rect upwardRect(const PangoRectangle& r) {
  const double scale = PANGO_SCALE;
  return {{r.x / scale, -(r.y + r.height) / scale}, {r.width / scale, r.height / scale}};
}

guint16 channel(double value) { return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535)); }

// UTF-8 byte offset of every UTF-16 index (one past the end included).
std::vector<guint> byteOffsets(const icu::UnicodeString& text) {
  std::vector<guint> offsets(static_cast<std::size_t>(text.length()) + 1, 0);
  guint bytes = 0;
  for (std::int32_t i = 0; i < text.length();) {
    offsets[static_cast<std::size_t>(i)] = bytes;
    UChar32 c;
    const std::int32_t start = i;
    U16_NEXT(text.getBuffer(), i, text.length(), c);
    for (std::int32_t j = start + 1; j < i; ++j) offsets[static_cast<std::size_t>(j)] = bytes;
    bytes += static_cast<guint>(U8_LENGTH(c));
  }
  offsets.back() = bytes;
  return offsets;
}

// The fill pango's renderer would set for a run: its colour, opaque unless
// an alpha other than 0 is given; `leftOut` (when not null) for a run
// without one. False for runs drawn with anything else.
bool keepFillColor(GSList* attributes, const double* leftOut, double fill[4]) {
  const PangoColor* color = nullptr;
  int alpha = 0;
  for (GSList* node = attributes; node != nullptr; node = node->next) {
    const auto* attribute = static_cast<const PangoAttribute*>(node->data);
    if (attribute->klass->type == PANGO_ATTR_FOREGROUND) {
      color = &reinterpret_cast<const PangoAttrColor*>(attribute)->color;
    } else if (attribute->klass->type == PANGO_ATTR_FOREGROUND_ALPHA) {
      alpha = reinterpret_cast<const PangoAttrInt*>(attribute)->value;
    } else if (attribute->klass->type != PANGO_ATTR_SHOW) {
      // What single-paragraph layouts add (which marks to show) was used in
      // shaping; anything else might change the drawing.
      return false;
    }
  }
  if (color == nullptr) {
    if (leftOut == nullptr) return false;
    std::copy(leftOut, leftOut + 4, fill);
    return true;
  }
  fill[0] = color->red / 65535.;
  fill[1] = color->green / 65535.;
  fill[2] = color->blue / 65535.;
  fill[3] = alpha != 0 ? alpha / 65535. : 1.;
  return true;
}

// Adds the font and fill of `attributes` over bytes [start, end) to `list`.
void insertRunAttributes(PangoAttrList* list, const CVNTextAttributes& attributes, guint start, guint end) {
  PangoFontDescription* font = createFontDescription(attributes.fontName, attributes.fontSize);
  double rgba[4];
  colorComponents(attributes.fillColor, rgba);
  for (PangoAttribute* attribute :
       {pango_attr_font_desc_new(font), pango_attr_foreground_new(channel(rgba[0]), channel(rgba[1]), channel(rgba[2])),
        pango_attr_foreground_alpha_new(channel(rgba[3]))}) {
    attribute->start_index = start;
    attribute->end_index = end;
    pango_attr_list_insert(list, attribute);
  }
  pango_font_description_free(font);
}

// The font of a string in one run, over all its text: the last list made is
// kept, as the words of a text mostly share their font. A layout only reads
// the list it is given. Under textEngineLock().
PangoAttrList* wholeTextFont(const CVNTextAttributes& attributes) {
  struct Kept {
    std::string fontName;
    double fontSize = 0;
    PangoAttrList* list = nullptr;
  };
  static Kept kept;
  if (kept.list == nullptr || kept.fontName != attributes.fontName || kept.fontSize != attributes.fontSize) {
    PangoAttrList* list = pango_attr_list_new();
    PangoFontDescription* font = createFontDescription(attributes.fontName, attributes.fontSize);
    pango_attr_list_insert(list, pango_attr_font_desc_new(font));
    pango_font_description_free(font);
    if (kept.list != nullptr) pango_attr_list_unref(kept.list);
    kept = {attributes.fontName, attributes.fontSize, list};
  }
  return pango_attr_list_ref(kept.list);
}

// The fill pango's renderer sets for `color` given as foreground and foreground alpha.
void pangoFill(const foundation::Color& color, double fill[4]) {
  double rgba[4];
  colorComponents(color, rgba);
  for (int i = 0; i < 3; ++i) fill[i] = channel(rgba[i]) / 65535.;
  const guint16 alpha = channel(rgba[3]);
  fill[3] = alpha != 0 ? alpha / 65535. : 1.;
}

}  // namespace

void colorComponents(const foundation::Color& color, double rgba[4]) {
  const auto& components = color.components();
  if (components.size() == 1) {
    rgba[0] = rgba[1] = rgba[2] = components[0];
  } else {
    rgba[0] = color.red();
    rgba[1] = color.green();
    rgba[2] = color.blue();
  }
  rgba[3] = color.alpha();
}

std::shared_ptr<const CVNTextLineLayout> CVNTextLineLayout::create(const CVNAttributedString& string) {
  if (string.empty()) return nullptr;
  std::lock_guard guard(textEngineLock());
  const std::string text = string.utf8();
  const auto& runs = string.runs();
  // A string in one run leaves its fill out of the layout: pango then applies
  // no colour to its runs, and the kept runs take the string's fill instead.
  const bool fillLeftOut =
      runs.size() == 1 && runs.front().range.location == 0 && runs.front().range.length == string.length();
  PangoAttrList* list;
  if (fillLeftOut) {
    list = wholeTextFont(runs.front().attributes);
    // Most words need no layout: shaped alone, they keep the same glyphs.
    if (auto word = shapeWordDirectly(sharedPangoContext(), text, list)) {
      std::shared_ptr<const CVNTextLineLayout> line(new CVNTextLineLayout(*word, runs.front().attributes));
      if (line->glyphsPlaceable_) {
        pango_attr_list_unref(list);
        return line;
      }
    }
  } else {
    list = pango_attr_list_new();
    const std::vector<guint> offsets = byteOffsets(string.string());
    for (const CVNAttributedString::Run& run : runs) {
      insertRunAttributes(list, run.attributes, offsets[static_cast<std::size_t>(run.range.location)],
                          offsets[static_cast<std::size_t>(run.range.end())]);
    }
  }
  PangoLayout* layout = pango_layout_new(sharedPangoContext());
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout, list);
  pango_attr_list_unref(list);
  return std::shared_ptr<const CVNTextLineLayout>(new CVNTextLineLayout(layout, string.attributesAtIndex(0), fillLeftOut));
}

CVNTextLineLayout::CVNTextLineLayout(PangoLayout* layout, const CVNTextAttributes& first, bool fillLeftOut)
    : layout_(layout), strokeWidth_(first.strokeWidth), fontSize_(first.fontSize) {
  colorComponents(first.strokeColor, strokeColor_);
  PangoRectangle ink;
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout_, 0), &ink, &logical);
  typographic_ = upwardRect(logical);
  image_ = upwardRect(ink);
  double leftOut[4];
  if (fillLeftOut) pangoFill(first.fillColor, leftOut);
  keepGlyphRuns(fillLeftOut ? leftOut : nullptr);
  // The kept runs draw and outline everything: going now, under the lock
  // taken to make it, the layout needs no lock of its own to go later.
  if (glyphsPlaceable_) {
    g_object_unref(layout_);
    layout_ = nullptr;
  } else if (fillLeftOut) {
    // pango draws this line itself: it takes the fill it was not given.
    PangoAttrList* list = pango_attr_list_new();
    insertRunAttributes(list, first, 0, PANGO_ATTR_INDEX_TO_TEXT_END);
    pango_layout_set_attributes(layout_, list);
    pango_attr_list_unref(list);
  }
}

CVNTextLineLayout::~CVNTextLineLayout() {
  for (const GlyphRun& run : glyphRuns_) cairo_scaled_font_destroy(run.font);
  if (layout_ == nullptr) return;
  std::lock_guard guard(textEngineLock());
  g_object_unref(layout_);
}

CVNTextLineLayout::CVNTextLineLayout(const CVNShapedWord& word, const CVNTextAttributes& attributes)
    : layout_(nullptr), strokeWidth_(attributes.strokeWidth), fontSize_(attributes.fontSize) {
  colorComponents(attributes.strokeColor, strokeColor_);
  typographic_ = upwardRect(word.logical);
  image_ = upwardRect(word.ink);
  double fill[4];
  pangoFill(attributes.fillColor, fill);
  glyphsPlaceable_ = keepGlyphRun(word.font.get(), word.glyphs.get(), nullptr, 0, 0, fill);
}

void CVNTextLineLayout::keepGlyphRuns(const double* leftOutFill) {
  // Where pango's renderer puts each run and glyph of a line (no rise, shapes
  // or underlines in our attributes); checked against pango's own outline.
  int runX = 0;
  GSList* runs = pango_layout_get_line_readonly(layout_, 0)->runs;
  glyphRuns_.reserve(g_slist_length(runs));
  for (GSList* node = runs; node != nullptr; node = node->next) {
    const auto* run = static_cast<const PangoGlyphItem*>(node->data);
    runX += run->start_x_offset;
    if (!keepGlyphRun(run->item->analysis.font, run->glyphs, run->item->analysis.extra_attrs, runX, -run->y_offset,
                      leftOutFill)) {
      glyphsPlaceable_ = false;
      return;
    }
    runX += pango_glyph_string_get_width(run->glyphs) + run->end_x_offset;
  }
}

bool CVNTextLineLayout::keepGlyphRun(PangoFont* font, const PangoGlyphString* glyphs, GSList* attributes, int x,
                                     int y, const double* leftOutFill) {
  cairo_scaled_font_t* scaled = PANGO_IS_CAIRO_FONT(font) ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
  if (scaled == nullptr || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return false;
  GlyphRun kept;
  if (!keepFillColor(attributes, leftOutFill, kept.fill)) return false;
  kept.font = cairo_scaled_font_reference(scaled);
  kept.x = x;
  kept.y = y;
  int position = 0;
  bool placeable = true;
  kept.glyphs.reserve(static_cast<std::size_t>(glyphs->num_glyphs));
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyphInfo& glyph = glyphs->glyphs[i];
    if (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
      // A box with the code inside, except for blanks.
      if (glyph.glyph != (0x20 | PANGO_GLYPH_UNKNOWN_FLAG)) placeable = false;
    } else if (glyph.glyph != PANGO_GLYPH_EMPTY) {
      kept.glyphs.push_back({glyph.glyph, position + glyph.geometry.x_offset, glyph.geometry.y_offset});
    }
    position += glyph.geometry.width;
  }
  // Kept either way: the destructor releases its font.
  glyphRuns_.push_back(std::move(kept));
  return placeable;
}

bool CVNTextLineLayout::placedGlyphs(double x, double baselineY, std::vector<CVNPlacedGlyphs>* runs) const {
  if (!glyphsPlaceable_) return false;
  // pango starts from the context's current point, which cairo keeps in 1/256 pixel.
  const double originX = std::nearbyint(x * 256) / 256;
  const double originY = std::nearbyint(baselineY * 256) / 256;
  runs->clear();
  for (const GlyphRun& run : glyphRuns_) {
    const double runX = originX + static_cast<double>(run.x) / PANGO_SCALE;
    const double runY = originY + static_cast<double>(run.y) / PANGO_SCALE;
    CVNPlacedGlyphs placed{run.font, {run.fill[0], run.fill[1], run.fill[2], run.fill[3]}, {}};
    placed.glyphs.reserve(run.glyphs.size());
    for (const GlyphRun::Glyph& glyph : run.glyphs) {
      placed.glyphs.push_back({glyph.index, runX + static_cast<double>(glyph.x) / PANGO_SCALE,
                               glyph.y == 0 ? runY : runY + static_cast<double>(glyph.y) / PANGO_SCALE});
    }
    runs->push_back(std::move(placed));
  }
  return true;
}

void CVNTextLineLayout::appendOutline(cairo_t* context, double x, double baselineY) const {
  cairo_move_to(context, x, baselineY);
  std::vector<CVNPlacedGlyphs> runs;
  if (placedGlyphs(x, baselineY, &runs)) {
    // The path pango makes from the same glyphs at the same places.
    cairo_save(context);
    for (const CVNPlacedGlyphs& run : runs) {
      cairo_set_scaled_font(context, run.font);
      cairo_glyph_path(context, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
    }
    cairo_restore(context);
    return;
  }
  std::lock_guard guard(textEngineLock());
  pango_cairo_layout_line_path(context, pango_layout_get_line_readonly(layout_, 0));
}

bool CVNTextLineLayout::draw(cairo_t* context, double x, double baselineY) const {
  cairo_save(context);
  std::vector<CVNPlacedGlyphs> runs;
  const bool placed = placedGlyphs(x, baselineY, &runs);
  if (strokeWidth_ <= 0 && placed) {
    for (const CVNPlacedGlyphs& run : runs) {
      cairo_save(context);
      cairo_set_source_rgba(context, run.fill[0], run.fill[1], run.fill[2], run.fill[3]);
      cairo_set_scaled_font(context, run.font);
      cairo_show_glyphs(context, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
      cairo_restore(context);
    }
  } else if (strokeWidth_ <= 0) {
    std::lock_guard guard(textEngineLock());
    cairo_move_to(context, x, baselineY);
    pango_cairo_show_layout_line(context, pango_layout_get_line_readonly(layout_, 0));
  }
  if (strokeWidth_ != 0 && std::isfinite(strokeWidth_)) {
    cairo_new_path(context);
    cairo_set_source_rgba(context, strokeColor_[0], strokeColor_[1], strokeColor_[2], strokeColor_[3]);
    const double lineWidth = std::fabs(strokeWidth_) * fontSize_ / 100;
    if (!placed ||
        !strokeWithGlyphMasks(context, runs, lineWidth, CVNStrokedGlyphCache::shared())) {
      // The outline is made under the text lock, stroked outside it.
      appendOutline(context, x, baselineY);
      cairo_set_line_width(context, lineWidth);
      cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(context);
    }
  }
  cairo_restore(context);
  return cairo_status(context) == CAIRO_STATUS_SUCCESS;
}

double fontDescent(const CVNTextAttributes& attributes) {
  std::lock_guard guard(textEngineLock());
  PangoFontDescription* font = createFontDescription(attributes.fontName, attributes.fontSize);
  PangoFontMetrics* metrics = pango_context_get_metrics(sharedPangoContext(), font, nullptr);
  const double descent = pango_font_metrics_get_descent(metrics) / static_cast<double>(PANGO_SCALE);
  pango_font_metrics_unref(metrics);
  pango_font_description_free(font);
  return descent;
}

}  // namespace graphics::items
