// The shapes' models: gradients, line styles and dash patterns, and the
// rectangle outline's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <pugixml.hpp>

#include "foundation/geometry/ColorAdditions.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/shapes/CVNCoreGraphicsUtil.h"
#include "graphics/items/shapes/CVNGradient.h"
#include "graphics/items/shapes/CVNRectangleItem.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

using foundation::Rect;

// Gives the colours in stop order as red, green, blue and alpha from 0 to 255. The stop positions
// come from the same call and are handed over only if the caller passes a vector, whose old
// content is replaced.
std::vector<std::array<unsigned, 4>> colorsOf(const CVNGradient& gradient, std::vector<double>* locations = nullptr) {
  std::vector<foundation::Color> colors;
  std::vector<double> stops;
  gradient.gradient().getColorsLocations(colors, stops);
  if (locations) *locations = stops;
  std::vector<std::array<unsigned, 4>> components;
  for (const foundation::Color& color : colors) {
    const platform::Dictionary dictionary = foundation::dictionaryRepresentation(color);
    // A channel without an integer becomes the largest unsigned value and so can't equal an
    // expected one.
    components.push_back({unsigned(dictionary.at("red").integerOr(-1)), unsigned(dictionary.at("green").integerOr(-1)),
                          unsigned(dictionary.at("blue").integerOr(-1)), unsigned(dictionary.at("alpha").integerOr(-1))});
  }
  return components;
}

// The two colours of a new gradient. The reading test also expects them where an element is
// refused, so a changed default affects both tests.
const std::vector<std::array<unsigned, 4>> kDefaultColors{{0, 113, 181, 255}, {42, 73, 115, 255}};

class ShapeModelsTest : public ::testing::Test {
 protected:
  testing::ScopedItemDefaults defaults_;
};

TEST_F(ShapeModelsTest, ANewGradientIsLinearAt270WithTheDefaultColours) {
  const CVNGradient gradient;
  EXPECT_TRUE(gradient.isLinear());
  EXPECT_EQ(gradient.angle(), 270);
  std::vector<double> locations;
  EXPECT_EQ(colorsOf(gradient, &locations), kDefaultColors);
  EXPECT_EQ(locations, (std::vector<double>{0, 1}));
  EXPECT_EQ(gradient.centerPoint(), (foundation::Point{0, 0}));
  // The same starting values can be looked up by key among the item defaults. The type is stored
  // there as the element's name and the angle as a floating-point number.
  EXPECT_EQ(CVNCGItem::defaultValueForKey("gradientType"), platform::Value("linearGradient"));
  EXPECT_EQ(CVNCGItem::defaultValueForKey("CVNGradientAngle"), platform::Value(270.0));
}

TEST_F(ShapeModelsTest, GradientElementsReadLenientlyWithTheirErrors) {
  struct Case {
    const char* xml;
    // Zero is a real error code here, so "no error" needs an empty optional and can't be written
    // as 0.
    std::optional<std::int64_t> errorCode;
    std::uint64_t type;
    double angle;
    std::vector<std::array<unsigned, 4>> colors;
  };
  // A radial element ignores its angle attribute and, without colours, ends up with none instead
  // of the defaults. An unknown element name gives code 0 and a default linear gradient. Three
  // locations against two colours give code 3 and the default colours. In the last row, one of
  // three colours is skipped, which leaves two for the two locations; channels left out, such as
  // green, read as 0.
  const Case cases[] = {
      {"<linearGradient angle='45'><locations><location value='0'/><location value='1'/></locations>"
       "<colors><color red='255' green='0' blue='0' alpha='255'/><color red='0' green='0' blue='255' alpha='128'/>"
       "</colors></linearGradient>",
       std::nullopt, 0, 45, {{255, 0, 0, 255}, {0, 0, 255, 128}}},
      {"<radialGradient angle='45'/>", std::nullopt, 1, 270, {}},
      {"<conicGradient angle='45'/>", 0, 0, 270, kDefaultColors},
      {"<linearGradient><locations><location value='0'/><location value='0.5'/><location value='1'/></locations>"
       "<colors><color/><color/></colors></linearGradient>",
       3, 0, 270, kDefaultColors},
      // A colour child without components is skipped, and the others still make the gradient.
      {"<linearGradient><locations><location value='0'/><location value='1'/></locations>"
       "<colors><color red='255' alpha='255'/><color/><color blue='255' alpha='255'/></colors></linearGradient>",
       1, 0, 270, {{255, 0, 0, 255}, {0, 0, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(c.xml));
    platform::Error error;
    // A gradient comes back even when an error is set, so a caller who wants to know about bad
    // input has to look at the error.
    const auto gradient = CVNGradient::initWithXMLElement(document.first_child(), &error);
    // The domain tells whether an error was set, because the code alone can't: 0 is used by the
    // unknown element.
    EXPECT_EQ(!error.domain.empty(), c.errorCode.has_value());
    if (c.errorCode) {
      EXPECT_EQ(error.code, *c.errorCode);
    }
    if (c.errorCode == 1) {
      EXPECT_EQ(error.domain, "Invalid Color Element");
      // The error carries the text of the element that was skipped, so a message can show which
      // one it was.
      EXPECT_EQ(error.userInfo.at("error"), platform::Value("<color/>"));
    }
    EXPECT_EQ(gradient->gradientType(), c.type);
    EXPECT_EQ(gradient->angle(), c.angle);
    EXPECT_EQ(colorsOf(*gradient), c.colors);
  }
}

TEST_F(ShapeModelsTest, AGradientWritesWhatItReads) {
  pugi::xml_document source;
  // The numbers have six decimals because the written text is compared character by character;
  // "45.5" would read the same but not match.
  ASSERT_TRUE(source.load_string(
      "<linearGradient angle=\"45.500000\"><locations><location value=\"0.000000\"/><location value=\"0.250000\"/>"
      "</locations><colors><color red=\"255\" green=\"0\" blue=\"0\" alpha=\"255\"/>"
      "<color red=\"0\" green=\"0\" blue=\"255\" alpha=\"128\"/></colors></linearGradient>"));
  const auto gradient = CVNGradient::initWithXMLElement(source.first_child(), nullptr);
  pugi::xml_document written;
  std::ostringstream original, again;
  // Raw format leaves out indentation and line breaks, so only the content is compared.
  source.first_child().print(original, "", pugi::format_raw);
  gradient->XMLElement(written).print(again, "", pugi::format_raw);
  EXPECT_EQ(again.str(), original.str());

  // Making a gradient from the dictionary and asking for the dictionary again must lose nothing.
  const auto fromDictionary = CVNGradient::initWithDictionary(gradient->dictionaryRepresentation());
  EXPECT_EQ(fromDictionary->dictionaryRepresentation(), gradient->dictionaryRepresentation());

  gradient->setIsLinear(false);
  pugi::xml_document radial;
  std::ostringstream radialText;
  gradient->XMLElement(radial).print(radialText, "", pugi::format_raw);
  // Searching backwards from position 0 can only match at the very start. The locations follow the
  // element name directly, so no angle is written for a radial gradient.
  EXPECT_EQ(radialText.str().rfind("<radialGradient><locations>", 0), 0u);
}

TEST_F(ShapeModelsTest, AppearanceObserversHearOfEveryChange) {
  CVNGradient gradient;
  int heard = 0;
  auto token = gradient.observeKey("gradientAppearance", [&](const platform::Value&, const platform::Value&) { ++heard; });
  gradient.setIsLinear(false);
  EXPECT_EQ(gradient.gradientType(), kGradientTypeRadial);
  EXPECT_EQ(heard, 1);
  gradient.setAngle(90);
  gradient.setCenterPoint({1, 2});
  CVNGradient other;
  gradient.clone(other);  // angle, centre and type change back; the colours are the same
  // One call came from the type, two from the angle and the centre, and three more from clone,
  // which puts these three back to the values of a new gradient.
  EXPECT_EQ(heard, 6);
  EXPECT_TRUE(gradient.isLinear());
}

TEST(LineStyleTest, CapsJoinsAndTheirStrings) {
  testing_support::CapturedDiagnostics diagnostics;
  EXPECT_EQ(CVNCoreGraphicsUtil::stringFromCGLineCap(2), "LineCapSquare");
  // 3 is the first number past the known caps, and -1 lies below them; both ends of the range have
  // to be checked before a name is looked up.
  EXPECT_EQ(CVNCoreGraphicsUtil::stringFromCGLineCap(3), "Invalid Line Cap");
  EXPECT_EQ(CVNCoreGraphicsUtil::stringFromCGLineCap(-1), "Invalid Line Cap");
  EXPECT_EQ(CVNCoreGraphicsUtil::stringFromCGLineJoin(0), "LineJoinMiter");
  EXPECT_EQ(CVNCoreGraphicsUtil::stringFromCGLineJoin(7), "Invalid Line Join");
  EXPECT_EQ(CVNCoreGraphicsUtil::lineCapFromString("LineCapRound"), 1);
  // The fallbacks differ: a missing cap reads as 0, an unknown join as 1. The shape item's reading
  // of older files relies on the join's value.
  EXPECT_EQ(CVNCoreGraphicsUtil::lineCapFromString(std::nullopt), 0);
  EXPECT_EQ(CVNCoreGraphicsUtil::lineJoinFromString("LineJoinBevel"), 2);
  EXPECT_EQ(CVNCoreGraphicsUtil::lineJoinFromString(""), 1);
  // One line for the missing cap and one for the empty join; the words that were known add none.
  EXPECT_EQ(diagnostics.count("invalid Line Cap"), 1u);
  EXPECT_EQ(diagnostics.count("invalid Line Join"), 1u);
}

TEST(LineStyleTest, DashPatternsBothWays) {
  struct Write {
    std::vector<double> lengths;
    std::int64_t count;
    const char* text;
  };
  // Zeros after the last real length are dropped, while zeros before it stay, since they hold the
  // places: a lone 4 at index 3 gives "0.0-0.0-0.0-4.0". With no length left, or a count of 0 or
  // less, the text is "0". A count of 100 stops at the six lengths there are.
  const Write writes[] = {
      {{10, 5, 0, 0, 0, 0}, 6, "10.0-5.0"},
      {{0, 0, 0, 4, 0, 0}, 6, "0.0-0.0-0.0-4.0"},
      {{0, 0, 0, 0, 0, 0}, 6, "0"},
      {{3, 2}, 0, "0"},
      {{3, 2}, -4, "0"},
      {{1, 2, 3, 4, 5, 6}, 100, "1.0-2.0-3.0-4.0-5.0-6.0"},
  };
  for (const Write& w : writes)
    EXPECT_EQ(CVNCoreGraphicsUtil::strokePatternStringWithPattern(w.lengths, w.count), w.text);

  struct Read {
    const char* text;
    std::array<double, 6> lengths;
    std::int64_t count;
  };
  // The count ends at the last length that isn't zero, so "1-0-0" counts 1. A word that is no
  // number reads as 0 but keeps its place, so "dash-4" puts the 4 at index 1 and counts 2. Lengths
  // beyond the sixth are left out.
  const Read reads[] = {
      {"10.0-5.0", {10, 5, 0, 0, 0, 0}, 2},
      {"0", {0, 0, 0, 0, 0, 0}, 0},
      {"1-0-0", {1, 0, 0, 0, 0, 0}, 1},
      {"1-2-3-4-5-6-7-8", {1, 2, 3, 4, 5, 6}, 6},
      {"dash-4", {0, 4, 0, 0, 0, 0}, 2},
      {"", {0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.text);
    std::array<double, 6> lengths;
    // The 99s and the -1 can't come from these texts, so a slot or count the function fails to
    // write shows up in the comparison.
    lengths.fill(99);
    std::int64_t count = -1;
    CVNCoreGraphicsUtil::patternFromString(r.text, lengths, count);
    EXPECT_EQ(lengths, r.lengths);
    EXPECT_EQ(count, r.count);
  }
}

TEST_F(ShapeModelsTest, ARectangleOutlineSitsOnPixelCentresAndStaysThere) {
  struct Case {
    Rect given;
    Rect kept;
  };
  // In the first row 10.2 goes up to 11 and gets a half added, giving 11.5, and the width 100.1
  // goes up to 101. The second does the same with a whole and a negative origin: -3 becomes -2.5.
  // The third is already on pixel centres and must stay; rounding 11.5 up again would give 12.5.
  const Case cases[] = {
      {Rect{{10.2, 20.7}, {100.1, 50}}, Rect{{11.5, 21.5}, {101, 50}}},
      {Rect{{10, -3}, {4, 4}}, Rect{{10.5, -2.5}, {4, 4}}},
      {Rect{{11.5, 21.5}, {101, 50}}, Rect{{11.5, 21.5}, {101, 50}}},
  };
  // The quad is kept in floats.
  const auto expectNear = [](Rect a, Rect b) {
    EXPECT_NEAR(a.origin.x, b.origin.x, 1e-4);
    EXPECT_NEAR(a.origin.y, b.origin.y, 1e-4);
    EXPECT_NEAR(a.size.width, b.size.width, 1e-4);
    EXPECT_NEAR(a.size.height, b.size.height, 1e-4);
  };
  for (const Case& c : cases) {
    const auto item = CVNRectangleItem::createWithFrameColors(c.given, foundation::Color::calibratedRGB(1, 0, 0, 1), 3);
    expectNear(item->frame(), c.kept);
    // Feeding the item its own frame is what a move or a reload may do many times, and an outline
    // that shifted by one pixel each time would wander off.
    for (int again = 0; again < 3; ++again) item->setFrame(item->frame());  // no creeping
    expectNear(item->frame(), c.kept);
  }
  // The renderer's settings are compared as plain numbers, so a renumbered constant fails here as
  // well as a changed setting.
  const auto item = CVNRectangleItem::createWithFrameColors(Rect{{0, 0}, {10, 10}}, foundation::Color::calibratedRGB(1, 0, 0, 1), 1);
  EXPECT_EQ(item->renderer().primitiveType(), 2u);
  EXPECT_EQ(item->renderer().triangleFillMode(), 1u);
  EXPECT_EQ(item->renderer().fragmentShaderOperation(), 0);
  EXPECT_TRUE(item->isReadyForPlayback());
  EXPECT_EQ(item->renderer().blendFactors(), (ItemRenderer::BlendFactors{4, 4, 5, 5}));
}

}  // namespace
}  // namespace graphics::items
