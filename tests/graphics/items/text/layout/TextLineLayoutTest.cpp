// A line's fill in each run (a glyph the font lacks is drawn as a box), and
// the one line and drawing equal strings share.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/items/text/layout/CVNTextLineLayout.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

constexpr std::uint32_t kBlue = 0xFF3399FF;  // ARGB of calibrated (0.2, 0.6, 1)
constexpr std::uint32_t kRed = 0xFFFF0000;

foundation::Color calibratedOf(std::uint32_t argb) {
  auto channel = [&](int shift) { return ((argb >> shift) & 0xFF) / 255.0; };
  return foundation::Color::calibratedRGB(channel(16), channel(8), channel(0), 1);
}

struct FillCase {
  const char* name;
  std::string text;
  // Each run's UTF-16 length and fill; the last run takes the rest.
  std::vector<std::pair<std::int32_t, std::uint32_t>> runs;
};

TEST(TextLineLayout, DrawsInTheFillOfEachRun) {
  testing::useTestFonts();
  const std::vector<FillCase> cases{
      {"one run", "Tj word", {{7, kBlue}}},
      {"one run with a missing glyph", "A\U0010FFFD B", {{5, kBlue}}},
      {"two runs", "red blue", {{4, kRed}, {4, kBlue}}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    CVNTextAttributes attributes = testing::testAttributes(60, 0);
    CVNAttributedString string = CVNAttributedString::fromUTF8(c.text, attributes);
    std::int32_t start = 0;
    std::set<std::uint32_t> fills;
    for (const auto& [length, fill] : c.runs) {
      attributes.fillColor = calibratedOf(fill);
      string.setAttributes(attributes, {start, length});
      start += length;
      fills.insert(fill);
    }
    auto line = CVNTextLineLayout::create(string);
    ASSERT_TRUE(line);
    testing::Surface surface(400, 100);
    ASSERT_TRUE(line->draw(surface.context, 5, 70));
    // Every fully covered pixel has a run's fill, and every fill is drawn.
    std::set<std::uint32_t> seen;
    for (int y = 0; y < surface.height(); ++y) {
      for (int x = 0; x < surface.width(); ++x) {
        const std::uint32_t pixel = surface.pixel(x, y);
        if ((pixel >> 24) == 0xFF) seen.insert(pixel);
      }
    }
    EXPECT_EQ(seen, fills);
  }
}

std::vector<std::uint32_t> pixelsOf(const testing::Surface& surface) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < surface.height(); ++y) {
    for (int x = 0; x < surface.width(); ++x) pixels.push_back(surface.pixel(x, y));
  }
  return pixels;
}

TEST(TextLineLayout, EqualStringsShareOneLineAndItsDrawingOnlyWhereDrawnAlike) {
  testing::useTestFonts();
  const CVNAttributedString word = testing::testString("Ticker", 40);
  auto line = CVNTextLineLayout::create(word);
  ASSERT_TRUE(line);
  EXPECT_EQ(CVNTextLineLayout::create(word), line);
  CVNTextAttributes red = testing::testAttributes(40);
  red.fillColor = calibratedOf(kRed);
  EXPECT_NE(CVNTextLineLayout::create(CVNAttributedString::fromUTF8("Ticker", red)), line);

  testing::Surface first(300, 80);
  ASSERT_TRUE(line->draw(first.context, 5.25, 60.5));
  testing::Surface again(300, 80);
  ASSERT_TRUE(CVNTextLineLayout::create(word)->draw(again.context, 5.25, 60.5));
  EXPECT_EQ(pixelsOf(again), pixelsOf(first));
  // Elsewhere, or on a surface of another size, the line is drawn there.
  testing::Surface moved(300, 80);
  ASSERT_TRUE(line->draw(moved.context, 45.25, 60.5));
  const std::array<int, 4> box = first.inkBox();
  EXPECT_EQ(moved.inkBox(), (std::array<int, 4>{box[0] + 40, box[1], box[2] + 40, box[3]}));
  testing::Surface wider(400, 80);
  ASSERT_TRUE(line->draw(wider.context, 5.25, 60.5));
  EXPECT_EQ(wider.inkBox(), box);
}

}  // namespace
}  // namespace graphics::items
