// Strokes summed from single glyphs' masks against cairo stroking the
// whole outline, which is what text looked like before the masks.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "graphics/items/text/layout/CVNStrokedGlyphCache.h"
#include "graphics/items/text/layout/CVNTextFont.h"
#include "graphics/items/text/layout/CVNTextLineLayout.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::items {
namespace {

class StrokedGlyphCache : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because the choice of fonts has to be in place
  // before the process first calls fontconfig.
  static void SetUpTestSuite() { testing::useTestFonts(); }

  static std::shared_ptr<const CVNTextLineLayout> line(const std::string& text, double size, double strokeWidth) {
    return CVNTextLineLayout::create(CVNAttributedString::fromUTF8(text, testing::testAttributes(size, strokeWidth)));
  }
};

struct Case {
  std::string text;
  double size;
  // Mostly fractions, so that glyphs start at different parts of a pixel; the negative x puts the
  // start of a line left of the surface.
  double x;
  double baselineY;
  // With a stroke of 3 no two glyphs' strokes meet in a pixel (joined
  // scripts and accents on letters do meet: their outline is stroked).
  bool glyphsApartAt3;
};

const std::vector<Case> kCases{
    {"Tj", 40, 5.3, 41.7, true},
    {"Hello brave world", 50, 0, 52, true},
    {"word123 ", 50, 17.77, 50.5, true},
    {"AVAWAY To.", 33, -2.4, 30.01, true},
    {"0123456789", 73, 1.001, 80.49, true},
    {"x\u00b2 \u00e9\u0303 fi", 61, 3.9, 70.3, false},
    {"\u0645\u0631\u062d\u0628\u0627", 45, 8.125, 48.9, false},
};

// The path without a last lone move (where pango or cairo leave the current point).
std::vector<cairo_path_data_t> pathOf(cairo_t* context) {
  // The elements are copied out so that cairo's path can be destroyed here. Clearing the context's
  // path afterwards keeps this outline out of the next one built on it.
  cairo_path_t* path = cairo_copy_path(context);
  std::vector<cairo_path_data_t> data(path->data, path->data + path->num_data);
  cairo_path_destroy(path);
  cairo_new_path(context);
  // A move takes two elements, its header and its point, so the header of a trailing move is
  // second from the end.
  if (data.size() >= 2 && data[data.size() - 2].header.type == CAIRO_PATH_MOVE_TO) data.resize(data.size() - 2);
  return data;
}

// Pango's own outline of the text in the test font, at (x, baselineY).
void appendPangoOutline(cairo_t* context, const Case& c) {
  // The pango context is shared, so the engine's lock is held until the layout made from it is
  // released.
  std::lock_guard guard(textEngineLock());
  PangoLayout* layout = pango_layout_new(sharedPangoContext());
  PangoFontDescription* font = createFontDescription(testing::kTestFont, c.size);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, c.text.c_str(), static_cast<int>(c.text.size()));
  // Pango puts the left end of the line's baseline at the current point, so this move is what
  // places the outline.
  cairo_move_to(context, c.x, c.baselineY);
  pango_cairo_layout_line_path(context, pango_layout_get_line_readonly(layout, 0));
  pango_font_description_free(font);
  g_object_unref(layout);
}

// Both outlines are built at the same position and compared element by element with no tolerance,
// so any difference in a glyph's choice, order or place shows up.
TEST_F(StrokedGlyphCache, GlyphsArePlacedWherePangoDrawsThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto layout = line(c.text, c.size, -3);
    testing::Surface surface(400, 120);
    appendPangoOutline(surface.context, c);
    const std::vector<cairo_path_data_t> pango = pathOf(surface.context);
    std::vector<CVNPlacedGlyphs> runs;
    ASSERT_TRUE(layout->placedGlyphs(c.x, c.baselineY, &runs));
    // The line's outline comes from the placed glyphs.
    layout->appendOutline(surface.context, c.x, c.baselineY);
    const std::vector<cairo_path_data_t> ours = pathOf(surface.context);
    // Equal sizes are required before the loop, which uses one index for both outlines.
    ASSERT_EQ(ours.size(), pango.size());
    // A move and a line take four elements together, so a longer path shows that the two did not
    // agree merely by being empty.
    ASSERT_GT(ours.size(), 4u);
    // The header's length counts the header itself and its points: 2 for a line, 4 for a curve.
    // Stepping by it lands on the next header, and the points are at 1 to length - 1.
    for (std::size_t i = 0; i < ours.size(); i += static_cast<std::size_t>(ours[i].header.length)) {
      ASSERT_EQ(ours[i].header.type, pango[i].header.type) << i;
      ASSERT_EQ(ours[i].header.length, pango[i].header.length) << i;
      for (int point = 1; point < ours[i].header.length; ++point) {
        EXPECT_EQ(ours[i + point].point.x, pango[i + point].point.x) << i;
        EXPECT_EQ(ours[i + point].point.y, pango[i + point].point.y) << i;
      }
    }
  }
}

// Black, an opaque colour (blended by hand) and a translucent one (masked by cairo).
constexpr double kStrokeColors[][4] = {{0, 0, 0, 1}, {0.3, 0.6, 0.85, 1}, {0.1, 0.5, 0.2, 0.6}};

// Draws each stroke twice, once through the glyph masks and once as pango's outline stroked by
// cairo, on surfaces prepared alike, then compares every channel of every pixel.
TEST_F(StrokedGlyphCache, SummedMasksDrawTheStrokeOfTheOutline) {
  // The shared cache may already have been used by other tests, so only the growth of its counts
  // says something about this one.
  const auto before = CVNStrokedGlyphCache::shared().counts();
  for (const double strokeWidth : {3.0, 12.0}) {
    for (const Case& c : kCases) {
      auto layout = line(c.text, c.size, strokeWidth);
      const double lineWidth = strokeWidth * c.size / 100;
      for (const auto& color : kStrokeColors) {
        SCOPED_TRACE(c.text + " stroke " + std::to_string(strokeWidth) + " alpha " + std::to_string(color[3]));
        testing::Surface ours(400, 120);
        testing::Surface outline(400, 120);
        for (testing::Surface* surface : {&ours, &outline}) {
          // Over something: the stroke blends with what is beneath its edges.
          cairo_set_source_rgba(surface->context, 0.9, 0.2, 0.4, 0.7);
          cairo_paint(surface->context);
          cairo_set_source_rgba(surface->context, color[0], color[1], color[2], color[3]);
          cairo_set_line_width(surface->context, lineWidth);
          cairo_set_line_join(surface->context, CAIRO_LINE_JOIN_ROUND);
        }
        // Read while the surface holds nothing but the uniform paint, so any corner stands for the
        // whole; pixels that differ from it later count as inked.
        const std::uint32_t background = outline.pixel(0, 0);
        std::vector<CVNPlacedGlyphs> runs;
        ASSERT_TRUE(layout->placedGlyphs(c.x, c.baselineY, &runs));
        const bool fromMasks = strokeWithGlyphMasks(ours.context, runs, lineWidth, CVNStrokedGlyphCache::shared());
        // The expected answer is known only for the narrow stroke. At 12 either way of drawing is
        // accepted, as long as the pixels match.
        if (strokeWidth == 3) {
          EXPECT_EQ(fromMasks, c.glyphsApartAt3);
        }
        // When the masks are refused, the whole outline is stroked instead. This relies on the
        // refusal leaving the surface untouched: a glyph already drawn would be blended twice,
        // which shows in the translucent colour.
        if (!fromMasks) {
          layout->appendOutline(ours.context, c.x, c.baselineY);
          cairo_stroke(ours.context);
        }
        appendPangoOutline(outline.context, c);
        cairo_stroke(outline.context);
        int differing = 0;
        int inked = 0;
        int largest = 0;
        for (int y = 0; y < ours.height(); ++y) {
          for (int x = 0; x < ours.width(); ++x) {
            const std::uint32_t a = ours.pixel(x, y);
            const std::uint32_t b = outline.pixel(x, y);
            if (b != background) ++inked;
            for (int shift = 0; shift < 32; shift += 8) {
              const int d = std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
              // A channel may be off by one step of 255 for rounding; two steps already fail the
              // test.
              if (d > 1) ++differing;
              largest = std::max(largest, d);
            }
          }
        }
        // Two surfaces without any stroke would also be equal, so some ink is required.
        EXPECT_GT(inked, 50);
        EXPECT_EQ(differing, 0) << "largest " << largest << " inked " << inked;
      }
    }
  }
  const auto after = CVNStrokedGlyphCache::shared().counts();
  // Each line's later colours find its glyphs' masks made.
  EXPECT_GT(after.hits, before.hits);
}

// Uses a cache of its own, small enough that the masks asked for below cannot all stay in it.
TEST_F(StrokedGlyphCache, KeepsToItsCapacityAndReusesWhatItHolds) {
  auto layout = line("abcdefghijklmnopqrstuvwxyz", 80, -3);
  std::vector<CVNPlacedGlyphs> runs;
  ASSERT_TRUE(layout->placedGlyphs(0, 0, &runs));
  ASSERT_FALSE(runs.empty());
  constexpr std::size_t kCapacity = 40000;
  CVNStrokedGlyphCache cache(kCapacity);
  const cairo_glyph_t& first = runs[0].glyphs[0];
  // The line width is 3 percent of size 80; the last two arguments are the glyph's horizontal and
  // vertical fractions of a pixel, which are part of what identifies a mask.
  auto kept = cache.mask(runs[0].font, first.index, 2.4, 0, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(cache.mask(runs[0].font, first.index, 2.4, 0, 0), kept);
  EXPECT_NE(cache.mask(runs[0].font, first.index, 2.4, 128, 0), kept);
  // Asks for 16 pairs of fractions for each of the letters and checks the limit after every
  // request, not just at the end. The pair (0, 0) does not come up, since 255 - fraction is at
  // least 15, so the kept mask is not refreshed and can be dropped.
  for (int fraction = 0; fraction < 256; fraction += 16) {
    for (const cairo_glyph_t& glyph : runs[0].glyphs) {
      ASSERT_NE(cache.mask(runs[0].font, glyph.index, 2.4, fraction, 255 - fraction), nullptr);
      EXPECT_LE(cache.bytes(), kCapacity);
    }
  }
  // Long gone by now: made again.
  EXPECT_NE(cache.mask(runs[0].font, first.index, 2.4, 0, 0), kept);
}

}  // namespace
}  // namespace graphics::items
