// A line's fill, whether its kept glyph runs draw it or pango draws the line
// itself (a glyph the font lacks is drawn as a box).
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
  bool pangoDraws;
};

TEST(TextLineLayout, DrawsInTheFillOfEachRun) {
  testing::useTestFonts();
  const std::vector<FillCase> cases{
      {"one run, kept glyphs", "Tj word", {{7, kBlue}}, false},
      {"one run drawn by pango", "A\U0010FFFD B", {{5, kBlue}}, true},
      {"two runs", "red blue", {{4, kRed}, {4, kBlue}}, false},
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
    std::vector<CVNPlacedGlyphs> placed;
    EXPECT_EQ(line->placedGlyphs(5, 70, &placed), !c.pangoDraws);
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

}  // namespace
}  // namespace graphics::items
