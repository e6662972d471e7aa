// Words shaped without a layout come out as a layout's line would, and the
// words a layout could treat otherwise are left to it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "graphics/items/text/layout/CVNTextFont.h"
#include "graphics/items/text/layout/CVNWordShaping.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

struct ShapingCase {
  const char* name;
  std::string text;
  // Whether a result is expected at all; without one the word is left to a layout and nothing more
  // is compared.
  bool shapedDirectly;
};

// The description and its text are both the caller's to free, so the text is copied into a string
// first.
std::string describe(PangoFont* font) {
  PangoFontDescription* description = pango_font_describe(font);
  char* text = pango_font_description_to_string(description);
  std::string described = text;
  g_free(text);
  pango_font_description_free(description);
  return described;
}

// Extents are integers in pango units, so they are compared exactly.
void expectSameRect(const PangoRectangle& a, const PangoRectangle& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
}

// Shapes each text directly and, where that gives a result, also lays it out with the same context
// and attributes, then compares font, glyphs, positions and extents.
TEST(WordShaping, GivesTheGlyphsAndExtentsOfALayoutLine) {
  testing::useTestFonts();
  // What is shaped directly fits in one font and one direction. A text wholly in a fallback font
  // still qualifies, while one that mixes fonts does not.
  const std::vector<ShapingCase> cases{
      {"plain word and its space", "word123 ", true},
      {"kerning pairs", "AVATAR To Ty", true},
      {"ligature candidates", "office fluff", true},
      {"precomposed accents", "café déjà", true},
      {"combining accent", "cafe\u0301", true},
      {"digits only", "2026", true},
      {"a glyph only another font has", "\U0001D400\U0001D401", true},
      {"a glyph no font has", "\U0010FFFD", true},
      {"one glyph from another font", "A\U0001D400", false},
      {"right to left", "שלום", false},
      {"mixed directions", "abc שלום", false},
      {"tab", "a\tb", false},
      {"line separator", "a\u2028b", false},
  };
  // Held for the whole test, as every step below works with the shared context.
  std::lock_guard guard(textEngineLock());
  PangoContext* context = sharedPangoContext();
  PangoFontDescription* font = createFontDescription(testing::kTestFont, 50);
  PangoAttrList* attributes = pango_attr_list_new();
  // The list takes over the attribute, which has its own copy of the description, so the
  // description can be freed right away.
  pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
  pango_font_description_free(font);
  for (const ShapingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto word = shapeWordDirectly(context, c.text, attributes);
    ASSERT_EQ(word.has_value(), c.shapedDirectly);
    if (!word) continue;
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, c.text.c_str(), static_cast<int>(c.text.size()));
    pango_layout_set_attributes(layout, attributes);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    // One run is needed for a glyph by glyph comparison, since the directly shaped word has a
    // single font and glyph string.
    ASSERT_EQ(g_slist_length(line->runs), 1u);
    const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
    EXPECT_EQ(describe(word->font.get()), describe(run->item->analysis.font));
    ASSERT_EQ(word->glyphs->num_glyphs, run->glyphs->num_glyphs);
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& ours = word->glyphs->glyphs[i];
      const PangoGlyphInfo& theirs = run->glyphs->glyphs[i];
      EXPECT_EQ(ours.glyph, theirs.glyph) << "glyph " << i;
      EXPECT_EQ(ours.geometry.width, theirs.geometry.width) << "glyph " << i;
      EXPECT_EQ(ours.geometry.x_offset, theirs.geometry.x_offset) << "glyph " << i;
      EXPECT_EQ(ours.geometry.y_offset, theirs.geometry.y_offset) << "glyph " << i;
    }
    // A shift of the run as a whole would not show in its glyphs' geometry, so it is checked
    // separately.
    EXPECT_EQ(run->start_x_offset, 0);
    EXPECT_EQ(run->y_offset, 0);
    PangoRectangle ink, logical;
    pango_layout_line_get_extents(line, &ink, &logical);
    expectSameRect(word->ink, ink);
    expectSameRect(word->logical, logical);
    // Releases the line and its run too, which belong to the layout; nothing may read them after
    // this.
    g_object_unref(layout);
  }
  pango_attr_list_unref(attributes);
}

}  // namespace
}  // namespace graphics::items
