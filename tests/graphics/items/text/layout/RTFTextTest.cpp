/*
 * Checks that styled text survives being written as RTF and read back, and that the reader refuses
 * or bounds what goes past its limits. The round trips run the writer and the reader against each
 * other; the hand-written RTF pins the reader alone, where a round trip would hide a mistake both
 * share.
 */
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
  // The accent, braces, backslash, newline and emoji each need an escape or a control word in RTF,
  // so they try the writer as well as the reader.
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
    // A fill that is not RGB is compared by its first component, since the check reads the red
    // part of what came back.
    EXPECT_EQ(got.fillColor.red(), want.fillColor.components()[0]);
    EXPECT_EQ(got.strokeColor.blue(), want.strokeColor.isRGB() ? want.strokeColor.blue() : 0);
  }
}

TEST(RTFText, ReadsBoldItalicAndHexBytesAndRefusesHostileInput) {
  // One space ends a control word and is not text: of the two after \b0 one is kept, which puts
  // the first accented letter at index 5. \fs counts half points, so 40 gives 20.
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
  // The header and the closing brace put this 8 bytes over kMaxRTFBytes.
  EXPECT_FALSE(attributedStringFromRTF("{\\rtf1 " + std::string(kMaxRTFBytes, 'x') + "}"));
  EXPECT_FALSE(attributedStringFromRTF("plain text"));
}

// What reads comes back the same once written (the fuzz target's check; it
// found font names holding control characters, and names the style words
// took past the length a name is cut to), and hostile sizes and colours stay
// within what an item can draw.
TEST(RTFText, WhatIsReadComesBackTheSameOnceWritten) {
  struct Row {
    std::string rtf;
    std::string fontName;
    double fontSize;
    double red;  // of the fill
  };
  // Six short of the limit: " Bold" adds 5 and fits with one to spare, " Italic" would add 7 more
  // and go past it. So the first row expects the bold word and no italic one.
  const std::string nearlyLongest(kMaxRTFFontNameLength - 6, 'x');
  // Colour parts are clamped, 999 to 255 and -5 to 0, while \fs of 0, -8 and 99999 is ignored and
  // the 20 from \fs40 stays. Control characters drop out of font names, and an escaped semicolon
  // belongs to the name where a bare one ends it.
  const Row rows[] = {
      {"{\\rtf1{\\fonttbl\\f0\\fnil " + nearlyLongest + ";}\\f0\\b\\i x}", nearlyLongest + " Bold", 12, 0},
      {"{\\rtf1{\\fonttbl\\f0\\fnil " + std::string(2 * kMaxRTFFontNameLength, 'y') + ";}\\f0 x}",
       std::string(kMaxRTFFontNameLength, 'y'), 12, 0},
      {"{\\rtf1{\\fonttbl\\f0\\fnil Deja\x01Vu\\'07 Sans;}\\f0 x}", "DejaVu Sans", 12, 0},
      {"{\\rtf1{\\fonttbl\\f0\\fnil Caf\\'e9 Sans;}\\f0 x}", "Caf\xC3\xA9 Sans", 12, 0},
      {"{\\rtf1{\\fonttbl\\f0\\fnil \\u915?reek;}\\f0 x}", "\xCE\x93reek", 12, 0},
      {"{\\rtf1{\\fonttbl\\f0\\fnil Semi\\u59?colon;}\\f0 x}", "Semi;colon", 12, 0},
      {"{\\rtf1{\\colortbl;\\red999\\green-5\\blue128;}\\cf1 x}", "Helvetica", 12, 1},
      {"{\\rtf1\\fs40\\fs0 a\\fs-8 b\\fs99999 c}", "Helvetica", 20, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rtf);
    const auto read = attributedStringFromRTF(row.rtf);
    ASSERT_TRUE(read);
    for (const CVNAttributedString::Run& run : read->runs()) {
      EXPECT_EQ(run.attributes.fontName, row.fontName);
      EXPECT_EQ(run.attributes.fontSize, row.fontSize);
      EXPECT_EQ(run.attributes.fillColor.red(), row.red);
    }
    // The first reading is the reference, not the source: what was clamped or cut once must not
    // change again.
    const auto again = attributedStringFromRTF(RTFFromAttributedString(*read));
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *read) << RTFFromAttributedString(*read);
  }
  const auto green = attributedStringFromRTF("{\\rtf1{\\colortbl;\\red999\\green-5\\blue128;}\\cf1 x}");
  EXPECT_EQ(green->attributesAtIndex(0).fillColor.green(), 0);
  EXPECT_EQ(green->attributesAtIndex(0).fillColor.blue(), 128 / 255.0);
}

// A quarter megabyte of text whose style changes every character reads in
// time and memory that grow with it, not with its square (then minutes).
TEST(RTFText, ReadsStyleChangesInLinearTime) {
  std::string changes = "{\\rtf1 ";
  std::size_t pairs = 0;
  // Each pass adds 9 bytes that read as a bold "a" and a plain "b", the spaces being delimiters.
  // Neighbours differ in weight, so no runs merge and each pair gives two.
  for (; changes.size() < kMaxRTFBytes / 4; ++pairs) changes += "\\b a\\b0 b";
  const auto read = attributedStringFromRTF(changes + "}");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->runs().size(), 2 * pairs);
}

}  // namespace
}  // namespace graphics::items
