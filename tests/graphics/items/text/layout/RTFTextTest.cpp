#include <string>

#include <gtest/gtest.h>

#include "graphics/items/text/layout/CVNRTFText.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

TEST(RTFText, WrittenRichTextReadsBackRunForRun) {
  CVNTextAttributes first = testing::testAttributes(36, -3);
  first.fillColor = foundation::Color::calibratedRGB(1, 0, 0, 1);
  CVNTextAttributes second = testing::testAttributes(18, 2);
  second.fontName = "DejaVu Serif Italic";
  second.strokeColor = foundation::Color::calibratedRGB(0, 0, 1, 1);
  CVNAttributedString string = CVNAttributedString::fromUTF8("Caf\xC3\xA9 {\\braces}\n", first);
  string.append(CVNAttributedString::fromUTF8("\xF0\x9F\x98\x80 line two", second));

  const std::string rtf = RTFFromAttributedString(string);
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  const auto back = attributedStringFromRTF(rtf);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->utf8(), string.utf8());
  ASSERT_EQ(back->runs().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const CVNTextAttributes& want = string.runs()[i].attributes;
    const CVNTextAttributes& got = back->runs()[i].attributes;
    EXPECT_EQ(back->runs()[i].range, string.runs()[i].range);
    EXPECT_EQ(got.fontName, want.fontName);
    EXPECT_EQ(got.fontSize, want.fontSize);
    EXPECT_EQ(got.strokeWidth, want.strokeWidth);
    EXPECT_EQ(got.fillColor.red(), want.fillColor.components()[0]);
    EXPECT_EQ(got.strokeColor.blue(), want.strokeColor.isRGB() ? want.strokeColor.blue() : 0);
  }
}

TEST(RTFText, ReadsBoldItalicAndHexBytesAndRefusesHostileInput) {
  const auto read = attributedStringFromRTF(
      "{\\rtf1{\\fonttbl\\f0\\fswiss DejaVu Sans;}{\\*\\generator skipped;}\\f0\\fs40 \\b Bold\\b0  \\'e9t\\'e9\\par}");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->utf8(), "Bold \xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(read->attributesAtIndex(0).fontName, "DejaVu Sans Bold");
  EXPECT_EQ(read->attributesAtIndex(0).fontSize, 20);
  EXPECT_EQ(read->attributesAtIndex(5).fontName, "DejaVu Sans");

  std::string deep = "{\\rtf1 ";
  for (int i = 0; i < kMaxRTFDepth + 1; ++i) deep += "{";
  EXPECT_FALSE(attributedStringFromRTF(deep));
  EXPECT_FALSE(attributedStringFromRTF("{\\rtf1 " + std::string(kMaxRTFBytes, 'x') + "}"));
  EXPECT_FALSE(attributedStringFromRTF("plain text"));
}

}  // namespace
}  // namespace graphics::items
