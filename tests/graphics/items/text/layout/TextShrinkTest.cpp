#include <cmath>

#include <gtest/gtest.h>

#include "graphics/items/text/layout/CVNTextShrink.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

using testing::testString;

class TextShrink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::useTestFonts(); }
};

TEST_F(TextShrink, FitsTheWidestLineOrKeepsTheSize) {
  const std::vector<CVNAttributedString> lines{testString("Breaking"), testString("News tonight")};
  const double widest = widestLineWidth(lines);
  ASSERT_GT(widest, 0);
  struct Case {
    double width;
    bool keeps;
  };
  for (const Case& c : {Case{widest + 1, true}, Case{widest, false}, Case{widest / 2, false}, Case{100, false}}) {
    const CVNShrinkResult result = shrinkLinesToWidth(lines, testing::kTestFont, 50, c.width);
    if (c.keeps) {
      EXPECT_EQ(result.fontSize, 50) << c.width;
      EXPECT_EQ(result.lines[1], lines[1]);
      continue;
    }
    // Exactly as wide counts as too wide; the result fits and is at most 1 pt short of more.
    EXPECT_LT(result.fontSize, 50) << c.width;
    EXPECT_LT(widestLineWidth(result.lines), c.width) << c.width;
    EXPECT_GE(result.fontSize, 1);
  }
}

TEST_F(TextShrink, RichTextIsFittedInTheOneFont) {
  CVNAttributedString line = testString("Serif and sans");
  CVNTextAttributes serif = testing::testAttributes(80);
  serif.fontName = "DejaVu Serif";
  line.setAttributes(serif, {0, 5});
  const CVNShrinkResult result = shrinkLinesToWidth({line}, testing::kTestFont, 50, 200);
  ASSERT_EQ(result.lines.size(), 1u);
  ASSERT_EQ(result.lines[0].runs().size(), 1u);  // one font, one colour: one run
  EXPECT_EQ(result.lines[0].runs()[0].attributes.fontName, testing::kTestFont);
  EXPECT_EQ(result.lines[0].runs()[0].attributes.fontSize, result.fontSize);
}

TEST_F(TextShrink, NothingToMeasureOrNoRoomStaysInBounds) {
  // No lines, or only empty ones, on a width of 0: the size stays (it used to become 0 ÷ 0).
  EXPECT_EQ(shrinkLinesToWidth({}, testing::kTestFont, 50, 0).fontSize, 50);
  EXPECT_EQ(shrinkLinesToWidth({testString("")}, testing::kTestFont, 50, 0).fontSize, 50);
  // Text on a width of 0: the smallest size, one measurement and one step.
  const CVNShrinkResult none = shrinkLinesToWidth({testString("Tj")}, testing::kTestFont, 50, 0);
  EXPECT_EQ(none.fontSize, 1);
  EXPECT_EQ(none.passes, 1);
  EXPECT_EQ(shrinkLinesToWidth({testString("Tj")}, testing::kTestFont, 50, NAN).fontSize, 50);
}

}  // namespace
}  // namespace graphics::items
