/*
 * Checks how colours, gradients, paths and checkerboards are stored, compared and drawn. Colours
 * go out to dictionaries, XML attributes and archived property lists and are read back, with the
 * defaults for absent entries pinned on the way; gradients build on the same colour dictionaries.
 * The drawing tests render into a small Cairo image and compare every pixel with a value worked
 * out in the test. Expected numbers are written out or derived from the geometry, so rounding,
 * clamping and orientation are all part of what is fixed here.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/geometry/BezierPathQuartzUtilities.h"
#include "foundation/geometry/ChessboardUtil.h"
#include "foundation/geometry/ColorAdditions.h"
#include "foundation/geometry/GradientCustom.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/CapturedDiagnostics.h"

namespace foundation {
namespace {

// Copies the characters without a terminating zero, so the data is exactly the text of the
// property list.
platform::Data bytesOf(const std::string& text) { return platform::Data(text.begin(), text.end()); }

TEST(ColorAdditionsTest, DictionaryForms) {
  // Green, blue and alpha are left out on purpose: absent colour components read as 0, but an
  // absent alpha reads as fully opaque. 255 maps to 1.
  const platform::Dictionary redOnly = {{"type", "colorRGBA"}, {"red", 255}};
  Color red = *colorFromDictionary(redOnly);
  EXPECT_EQ(red.colorSpaceName(), kCalibratedRGBColorSpace);
  EXPECT_EQ(red.components(), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(red.alpha(), 1.0);
  // A dictionary with no type, or with an unknown one, still gives a colour, namely light grey, so
  // a caller cannot detect a bad type from an empty result.
  EXPECT_TRUE(isEqualToColor(*colorFromDictionary({}), Color::lightGray()));
  EXPECT_TRUE(isEqualToColor(*colorFromDictionary({{"type", "other"}}), Color::lightGray()));

  // Components are scaled by 255 and cut down, not rounded: 0.5 gives 127.5 and so 127, 0.999
  // gives 254.7 and so 254, and 0.25 gives 63.75 and so 63.
  const platform::Dictionary written = dictionaryRepresentation(Color::calibratedRGB(0.5, 1.0, 0.999, 0.25));
  const platform::Dictionary expected = {
      {"type", "colorRGBA"}, {"red", 127}, {"green", 255}, {"blue", 254}, {"alpha", 63}};
  EXPECT_EQ(written, expected);
  // A grey becomes RGB in its dictionary form.
  EXPECT_EQ(dictionaryRepresentation(Color::calibratedWhite(1, 1))["red"], platform::Value(255));
  // A component below zero is written as 0, not as a negative number.
  EXPECT_EQ(dictionaryRepresentation(Color::calibratedRGB(-0.5, 0, 0, 1))["red"], platform::Value(0));
}

// Each case wraps a property list in a dataColor dictionary and states the colour it must give, or
// none. The desktop archives hold their components as text inside the data element, with alpha as
// an optional last number: the RGB case has four numbers, while the grey one has only its white
// value and reads as opaque.
TEST(ColorAdditionsTest, ArchivedColoursFromStoredFiles) {
  struct Case {
    const char* what;
    std::string plist;
    std::optional<Color> expected;
  } cases[] = {
      {"our archive",
       "<plist version=\"1.0\"><dict><key>$archiver</key><string>VZKeyedArchive</string><key>$version</key>"
       "<integer>1</integer><key>$top</key><dict><key>$class</key><string>Color</string><key>colorSpace</key>"
       "<string>DeviceRGB</string><key>components</key><array><real>0.25</real><real>0.5</real><real>1</real>"
       "</array><key>alpha</key><real>0.5</real></dict></dict></plist>",
       Color::deviceRGB(0.25, 0.5, 1, 0.5)},
      {"desktop RGB",
       "<plist version=\"1.0\"><dict><key>$archiver</key><string>NSKeyedArchiver</string><key>$objects</key><array>"
       "<string>$null</string><dict><key>NSColorSpace</key><integer>1</integer><key>NSRGB</key>"
       "<data>MC4yNSAwLjUgMSAwLjUA</data></dict></array></dict></plist>",  // "0.25 0.5 1 0.5\0"
       Color::calibratedRGB(0.25, 0.5, 1, 0.5)},
      {"desktop grey",
       "<plist version=\"1.0\"><dict><key>$archiver</key><string>NSKeyedArchiver</string><key>$objects</key><array>"
       "<dict><key>NSColorSpace</key><integer>3</integer><key>NSWhite</key><data>MC43NQ==</data></dict>"  // "0.75"
       "</array></dict></plist>",
       Color::calibratedWhite(0.75, 1)},
      {"not a property list", "garbage", std::nullopt},
      {"no components",
       "<plist version=\"1.0\"><dict><key>$archiver</key><string>NSKeyedArchiver</string><key>$objects</key><array>"
       "<dict><key>NSColorSpace</key><integer>1</integer></dict></array></dict></plist>",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Color> color = colorFromDictionary({{"type", "dataColor"}, {"colorData", bytesOf(c.plist)}});
    // Must stop the test on a mismatch, because the lines below dereference the expected colour as
    // soon as one was read.
    ASSERT_EQ(color.has_value(), c.expected.has_value());
    if (color) {
      EXPECT_TRUE(isEqualToColor(*color, *c.expected));
    }
  }
}

// Covers the XML form and the derived colours. Attributes use the same truncated 0 to 255 scale as
// the dictionaries: 0.5 becomes 127, and 0.2 becomes 51.
TEST(ColorAdditionsTest, XMLElementAndVariants) {
  pugi::xml_document document;
  pugi::xml_node element = XMLElement(Color::calibratedRGB(1, 0.5, 0, 0.2), document);
  EXPECT_STREQ(element.name(), "color");
  EXPECT_STREQ(element.attribute("red").value(), "255");
  EXPECT_STREQ(element.attribute("green").value(), "127");
  EXPECT_STREQ(element.attribute("alpha").value(), "51");
  pugi::xml_node partial = document.append_child("c");
  partial.append_attribute("red").set_value("255");
  const Color read = colorWithXMLElement(partial);
  // Absent green and blue read as 0 here too; only the alpha default differs from the dictionary
  // form, so the two readers cannot share one default.
  EXPECT_EQ(read.components(), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(read.alpha(), 0);  // a missing alpha reads as transparent

  const Color base = Color::calibratedRGB(0.5, 0.25, 0.25, 1);
  EXPECT_NEAR(lighterColor(base).red(), 0.65, 1e-9);
  EXPECT_NEAR(darkerColor(base).red(), 0.35, 1e-9);
  // The lightened red would pass 1 and is held there. Green goes from 0.45 to 0.5 and so stays
  // half of red, which shows that the limit acts on the brightness as a whole and not on each
  // component separately.
  EXPECT_NEAR(lighterColor(Color::calibratedRGB(0.9, 0.45, 0, 1)).red(), 1.0, 1e-9);
  EXPECT_NEAR(lighterColor(Color::calibratedRGB(0.9, 0.45, 0, 1)).green(), 0.5, 1e-9);
  // Unlike lighterColor, this result may go above 1: red 1 becomes 1.1 and is not held back.
  EXPECT_NEAR(brightnessColor(Color::calibratedRGB(1, 0.5, 0, 1)).red(), 1.1, 1e-9);
  const Color random = randomColor();
  EXPECT_EQ(random.alpha(), 1);
  EXPECT_LT(random.red(), 1.0);
}

TEST(GradientCustomTest, DictionaryLikenessAndAngles) {
  // Has to exist before the failing call below, so that the message it logs can be counted.
  testing_support::CapturedDiagnostics diagnostics;
  // Two colours against three locations: no gradient is made, and the mismatch is reported exactly
  // once.
  const platform::Dictionary mismatched = {
      {"colors", platform::Array{platform::Dictionary{{"type", "colorRGBA"}}, platform::Dictionary{}}},
      {"locations", platform::Array{0.0, 0.5, 1.0}}};
  EXPECT_FALSE(Gradient::initWithDictionary(mismatched));
  EXPECT_EQ(diagnostics.count("Gradient init failed: colors count != locations count"), 1u);

  const platform::Dictionary stored = {
      {"colors", platform::Array{platform::Dictionary{{"type", "colorRGBA"}, {"red", 255}, {"green", 0}, {"blue", 0}, {"alpha", 255}},
                                 platform::Dictionary{{"type", "colorRGBA"}, {"red", 0}, {"green", 0}, {"blue", 255}, {"alpha", 128}}}},
      {"locations", platform::Array{0.0, 1.0}}};
  auto gradient = Gradient::initWithDictionary(stored);
  ASSERT_TRUE(gradient);
  // The stored alpha of 128 tests the round trip, since it must survive being turned into a
  // fraction and cut back to a whole number without dropping to 127.
  EXPECT_EQ(gradient->dictionaryRepresentation(), stored);
  EXPECT_TRUE(gradient->isEqualToGradient(*Gradient::initWithDictionary(gradient->dictionaryRepresentation())));
  EXPECT_FALSE(gradient->isEqualToGradient(gradient->gradientWithAlphaComponent(0.5)));

  // The tolerance lies between the two differences tried: 0.0009 still counts as alike, 0.002 does
  // not. Equal numbers in different colour spaces are not alike either.
  EXPECT_TRUE(Gradient::isColorLikeColor(Color::calibratedRGB(0.5, 0, 0, 1), Color::calibratedRGB(0.5009, 0, 0, 1)));
  EXPECT_FALSE(Gradient::isColorLikeColor(Color::calibratedRGB(0.5, 0, 0, 1), Color::calibratedRGB(0.502, 0, 0, 1)));
  EXPECT_FALSE(Gradient::isColorLikeColor(Color::calibratedRGB(0.5, 0, 0, 1), Color::deviceRGB(0.5, 0, 0, 1)));

  Point start, end;
  // At 0 degrees the line crosses the rectangle from the middle of the left edge to the middle of
  // the right one. At 90 degrees it ends at the middle of the edge with the largest y, here (50,
  // 50).
  Gradient::getStartPointEndPoint(&start, &end, 0, {{0, 0}, {100, 50}});
  EXPECT_NEAR(start.x, 0, 1e-9);
  EXPECT_NEAR(start.y, 25, 1e-9);
  EXPECT_NEAR(end.x, 100, 1e-9);
  EXPECT_NEAR(end.y, 25, 1e-9);
  Gradient::getStartPointEndPoint(&start, &end, 90, {{0, 0}, {100, 50}});
  EXPECT_NEAR(end.y, 50, 1e-9);
  EXPECT_NEAR(end.x, 50, 1e-9);
}

TEST(BezierPathTest, QuartzCopyAndPolygons) {
  // An empty path has nothing to copy and gives none.
  EXPECT_FALSE(copyQuartzPath(BezierPath()));
  BezierPath open;
  open.moveTo({0, 0});
  open.lineTo({1, 1});
  auto copy = copyQuartzPath(open);
  ASSERT_TRUE(copy);
  // The move and the line make two elements, and the copy adds a closing one. Once the path is
  // closed by hand it already has three, and the copy must not close it again.
  EXPECT_EQ(copy->elements().size(), 3u);
  EXPECT_EQ(copy->elements().back().type, PathElement::Type::ClosePath);
  open.closePath();
  EXPECT_EQ(copyQuartzPath(open)->elements().size(), 3u);
  BezierPath broken;
  broken.moveTo({0, 0});
  // A coordinate that is not a number cannot be drawn, so the copy replaces the entire path with a
  // 25 by 25 square at the origin.
  broken.curveTo({1, 1}, {NAN, 0}, {0, 0});
  BezierPath square;
  square.appendRect({{0, 0}, {25, 25}});
  EXPECT_EQ(*copyQuartzPath(broken), square);

  // The corners lie on the unit circle, starting at (1, 0) and moving on by 90 degrees towards
  // positive y. Four corners make five elements.
  const BezierPath polygon = bezierPathForRegularPolygon(4);
  ASSERT_EQ(polygon.elements().size(), 5u);
  const Point corners[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(polygon.elements()[i].points[0].x, corners[i].x, 1e-7);
    EXPECT_NEAR(polygon.elements()[i].points[0].y, corners[i].y, 1e-7);
  }
  EXPECT_EQ(bezierPathForRegularPolygon(1).elements().size(), 2u);
}

// A 96 x 96 ARGB canvas for drawing checks.
class Canvas {
 public:
  // The context is created from surface_, which works because surface_ is declared first and
  // members are initialised in declaration order. Cairo hands out a new image surface cleared, so
  // untouched pixels read as 0.
  Canvas() : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 96, 96)), context_(cairo_create(surface_)) {}
  ~Canvas() {
    cairo_destroy(context_);
    cairo_surface_destroy(surface_);
  }
  cairo_t* context() { return context_; }
  // Returns the premultiplied pixel as 0xAARRGGBB. The flush is needed before reading memory
  // directly, since Cairo may still hold pending drawing. Rows are found through the stride, which
  // may exceed 96 * 4 bytes. The coordinates are not checked and must lie in 0 to 95.
  std::uint32_t pixel(int x, int y) {
    cairo_surface_flush(surface_);
    const auto* data = cairo_image_surface_get_data(surface_);
    return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface_) + x * 4);
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* context_;
};

TEST(ChessboardUtilTest, DrawsTheCheckerboardPixelByPixel) {
  Canvas canvas;
  ChessboardUtil::drawInContext(canvas.context(), {{10, 10}, {80, 80}});
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      const bool inside = x >= 10 && x < 90 && y >= 10 && y < 90;
      // Squares are 24 pixels wide and are counted from the canvas origin, not from the corner of
      // the rectangle. Pixel (10, 10) is dark because both coordinates fall in the first half of
      // their 48-pixel period, while (24, 10) is light.
      const bool dark = ((x % 48) < 24) == ((y % 48) < 24);
      const std::uint32_t grey = dark ? 7 : 24;
      const std::uint32_t expected = inside ? (0xff000000u | grey << 16 | grey << 8 | grey) : 0;
      ASSERT_EQ(canvas.pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST(GradientCustomTest, DrawsA135DegreeGradient) {
  auto gradient = Gradient::withColors({Color::calibratedRGB(1, 0, 0, 1), Color::calibratedRGB(0, 0, 1, 1)}, {0, 1});
  ASSERT_TRUE(gradient);
  Canvas canvas;
  BezierPath square;
  square.appendRect({{0, 0}, {96, 96}});
  gradient->myDrawInBezierPath(canvas.context(), square, 135);
  // At 135° the gradient runs from the top-right corner (red) to the bottom-left
  // (blue); every pixel is red and blue mixed by its position along that line.
  Point start, end;
  Gradient::getStartPointEndPoint(&start, &end, 135, {{0, 0}, {96, 96}});
  const double dx = end.x - start.x, dy = end.y - start.y;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      // Projects the pixel centre, hence the 0.5, onto the gradient line, with 0 at the start and
      // 1 at the end. With the line from (96, 0) to (0, 96), pixel (0, 0) gives 9216 / 18432 =
      // 0.5, an equal mix of red and blue.
      double t = ((x + 0.5 - start.x) * dx + (y + 0.5 - start.y) * dy) / (dx * dx + dy * dy);
      t = std::clamp(t, 0.0, 1.0);
      const std::uint32_t p = canvas.pixel(x, y);
      ASSERT_EQ(p >> 24, 0xffu);
      // Allows two steps of 255 for the rounding of the renderer. Alpha is asserted to be 255
      // first, so premultiplied and plain components are the same.
      ASSERT_NEAR(static_cast<int>((p >> 16) & 0xff), (1 - t) * 255, 2) << x << "," << y;
      ASSERT_NEAR(static_cast<int>(p & 0xff), t * 255, 2) << x << "," << y;
      ASSERT_EQ((p >> 8) & 0xff, 0u);
    }
  }
}

TEST(ColorAdditionsTest, ChessboardPatternColour) {
  auto pattern = chessboardColorWithFirstColor(Color::calibratedRGB(1, 0, 0, 1), Color::calibratedRGB(0, 0, 1, 1), 3);
  ASSERT_TRUE(pattern);
  const auto& image = *pattern->patternImage();
  // A square side of 3 gives a repeating tile of 6 by 6. Pixels are indexed as y * 6 + x, so 4 * 6
  // + 4 is (4, 4), diagonally across from the first square and of the same colour.
  ASSERT_EQ(image.width, 6);
  EXPECT_EQ(image.pixels[0], 0xffff0000u);      // (0, 0) first
  EXPECT_EQ(image.pixels[3], 0xff0000ffu);      // (3, 0) second
  EXPECT_EQ(image.pixels[3 * 6], 0xff0000ffu);  // (0, 3) second
  EXPECT_EQ(image.pixels[4 * 6 + 4], 0xffff0000u);
  // A side of 0 leaves no tile to draw, so no colour is made.
  EXPECT_FALSE(chessboardColorWithFirstColor(Color(), Color(), 0));
}

}  // namespace
}  // namespace foundation
