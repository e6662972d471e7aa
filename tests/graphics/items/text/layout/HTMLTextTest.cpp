/*
 * Checks how HTML becomes an attributed string: tags and inline styles override the base
 * attributes for their own stretch of text, and markup nested too deep gives no string at all.
 */
#include <string>

#include <gtest/gtest.h>

#include "graphics/items/text/layout/CVNHTMLText.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

TEST(HTMLText, TagsBecomeRunsOverTheBaseAttributes) {
  CVNTextAttributes base = testing::testAttributes(30);
  base.fontName = "DejaVu Sans";
  const auto string = attributedStringFromHTML(
      "<p><b>Bold</b> and <font color=\"#ff0000\" size=\"7\">red</font><br>"
      "<span style=\"color: #00f; font-size: 12px; font-family: 'DejaVu Serif'\">small</span></p>"
      "<p><i>next</i> &amp; last</p>",
      base);
  ASSERT_TRUE(string);
  // The line break and the end of the first paragraph each give one newline, the last paragraph
  // none. That puts "red" at 9 and "small" at 13, the indexes read below.
  EXPECT_EQ(string->utf8(), "Bold and red\nsmall\nnext & last");
  EXPECT_EQ(string->attributesAtIndex(0).fontName, "DejaVu Sans Bold");
  const CVNTextAttributes red = string->attributesAtIndex(9);
  EXPECT_EQ(red.fillColor, foundation::Color::calibratedRGB(1, 0, 0, 1));
  // Size 7 on the font tag gives 48 here, while the 12px of the span is taken as 12.
  EXPECT_EQ(red.fontSize, 48);
  const CVNTextAttributes small = string->attributesAtIndex(13);
  EXPECT_EQ(small.fillColor, foundation::Color::calibratedRGB(0, 0, 1, 1));
  EXPECT_EQ(small.fontSize, 12);
  EXPECT_EQ(small.fontName, "DejaVu Serif");
  EXPECT_EQ(string->attributesAtIndex(4).fontName, base.fontName);  // the blank after </b>
}

TEST(HTMLText, TooDeepOrUnreadableIsRefused) {
  std::string deep;
  // Two levels past the limit, so the refusal does not hang on whether the outermost level counts.
  for (int i = 0; i < kMaxHTMLDepth + 2; ++i) deep += "<span>";
  deep += "x";
  EXPECT_FALSE(attributedStringFromHTML(deep, testing::testAttributes()));
  // External entities and DTDs are not fetched: the text stays as written.
  const auto string = attributedStringFromHTML(
      "<!DOCTYPE x SYSTEM \"http://127.0.0.1:1/x.dtd\"><p>plain &unknown; text</p>", testing::testAttributes());
  ASSERT_TRUE(string);
  EXPECT_NE(string->utf8().find("plain"), std::string::npos);
}

}  // namespace
}  // namespace graphics::items
