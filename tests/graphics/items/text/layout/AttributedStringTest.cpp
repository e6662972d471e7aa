#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "graphics/items/text/layout/CVNAttributedString.h"
#include "graphics/items/text/layout/CVNTextFont.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

using testing::testAttributes;

TEST(AttributedString, RangesNeverCutASurrogatePair) {
  // "a😀b": the emoji is two UTF-16 units at 1 and 2.
  const auto string = CVNAttributedString::fromUTF8("a\xF0\x9F\x98\x80" "b", testAttributes());
  ASSERT_EQ(string.length(), 4);
  struct Case {
    CVNTextRange asked;
    CVNTextRange whole;
  };
  for (const Case& c : {Case{{2, 1}, {1, 2}}, Case{{0, 2}, {0, 3}}, Case{{1, 2}, {1, 2}}, Case{{3, 9}, {3, 1}},
                        Case{{-4, 6}, {0, 3}}, Case{{6, 1}, {4, 0}}}) {
    EXPECT_EQ(string.wholeCharacterRange(c.asked), c.whole) << c.asked.location << "+" << c.asked.length;
  }
  EXPECT_EQ(string.substring({2, 2}).utf8(), "\xF0\x9F\x98\x80" "b");
}

TEST(AttributedString, APieceOutlivesTheStringItWasCutFrom) {
  CVNAttributedString piece;
  {
    // Longer than ICU keeps inside the object: the text is on the heap.
    const auto string = CVNAttributedString::fromUTF8("a line long enough to be kept on the heap", testAttributes());
    piece = string.substring({37, 4});
  }
  // Moved, not copied: a piece sharing the gone string's buffer would read
  // freed memory (read here, in code the address sanitizer sees).
  const CVNAttributedString moved = std::move(piece);
  const icu::UnicodeString& text = moved.string();
  ASSERT_EQ(text.length(), 4);
  EXPECT_EQ(std::u16string({text.charAt(0), text.charAt(1), text.charAt(2), text.charAt(3)}), u"heap");
}

TEST(AttributedString, RunsSplitMergeAndFollowSubstrings) {
  auto string = CVNAttributedString::fromUTF8("Hello world", testAttributes());
  CVNTextAttributes red = testAttributes();
  red.fillColor = foundation::Color::calibratedRGB(1, 0, 0, 1);
  string.setAttributes(red, {6, 5});
  ASSERT_EQ(string.runs().size(), 2u);
  EXPECT_EQ(string.attributesAtIndex(5).fillColor, testAttributes().fillColor);
  EXPECT_EQ(string.attributesAtIndex(6).fillColor, red.fillColor);

  const CVNAttributedString piece = string.substring({4, 4});  // "o wo"
  ASSERT_EQ(piece.runs().size(), 2u);
  EXPECT_EQ(piece.runs()[1].range, (CVNTextRange{2, 2}));

  // Giving the first run the second's attributes leaves one run.
  string.setAttributes(red, {0, 6});
  EXPECT_EQ(string.runs().size(), 1u);
  string.append(CVNAttributedString::fromUTF8("!", red));
  ASSERT_EQ(string.runs().size(), 1u);
  EXPECT_EQ(string.runs()[0].range, (CVNTextRange{0, 12}));
}

TEST(TextFont, NamesSplitIntoFamilyAndStyleWords) {
  struct Case {
    const char* name;
    const char* family;
    PangoWeight weight;
    PangoStyle style;
  };
  for (const Case& c : {Case{"Helvetica Neue Bold", "Helvetica Neue", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
                        Case{"DejaVu Sans", "DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
                        Case{"DejaVu Serif Bold Italic", "DejaVu Serif", PANGO_WEIGHT_BOLD, PANGO_STYLE_ITALIC},
                        Case{"Bold", "Bold", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
                        Case{"  Arial   Light ", "Arial", PANGO_WEIGHT_LIGHT, PANGO_STYLE_NORMAL}}) {
    const CVNFontName name = splitFontName(c.name);
    EXPECT_EQ(name.family, c.family) << c.name;
    EXPECT_EQ(name.weight, c.weight) << c.name;
    EXPECT_EQ(name.style, c.style) << c.name;
  }
}

// A family the machine lacks takes the nearest installed one: its name
// without the last words when that is installed, else the face fontconfig
// matches; either way an installed family, with the style kept.
TEST(TextFont, OnlyListedFamiliesExistAndOthersTakeTheNearestInstalledOne) {
  testing::useTestFonts();
  EXPECT_TRUE(fontFamilyExists("DejaVu Sans"));
  EXPECT_FALSE(fontFamilyExists("No Such Family"));
  PangoFontDescription* shorter = createFontDescription("DejaVu Sans Rounded Bold", 12);
  EXPECT_STREQ(pango_font_description_get_family(shorter), "DejaVu Sans");
  EXPECT_EQ(pango_font_description_get_weight(shorter), PANGO_WEIGHT_BOLD);
  pango_font_description_free(shorter);
  PangoFontDescription* missing = createFontDescription("No Such Family Bold", 12);
  const char* family = pango_font_description_get_family(missing);
  ASSERT_NE(family, nullptr);
  EXPECT_TRUE(fontFamilyExists(family)) << family;
  EXPECT_EQ(pango_font_description_get_weight(missing), PANGO_WEIGHT_BOLD);
  pango_font_description_free(missing);
}

}  // namespace
}  // namespace graphics::items
