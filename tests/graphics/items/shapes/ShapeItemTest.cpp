// The shape item's model: defaults, the setters that redraw, dash lengths and
// pattern strings, the names of its values, and its project-file element both
// ways (every kind and fill comes back as it was saved).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <pugixml.hpp>

#include "foundation/geometry/ColorAdditions.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "platform/media/ImageSource.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

// Channels come back in the order red, green, blue, alpha, as whole numbers from 0 to 255. A
// channel that holds no integer falls back to -1, which turns into the largest unsigned value, so
// it can't pass for an expected colour.
std::array<unsigned, 4> components(const foundation::Color& color) {
  const platform::Dictionary dictionary = foundation::dictionaryRepresentation(color);
  return {unsigned(dictionary.at("red").integerOr(-1)), unsigned(dictionary.at("green").integerOr(-1)),
          unsigned(dictionary.at("blue").integerOr(-1)), unsigned(dictionary.at("alpha").integerOr(-1))};
}

// Counts the redraws asked for.
class CountingShape : public CVNShapeItem {
 public:
  using CVNShapeItem::CVNShapeItem;
  // The count goes up before the base class does its work, so it records requests and not finished
  // pictures. Creating a shape can already count, which is why the tests set redraws back to 0
  // before the step they measure.
  void updateTexture() override {
    ++redraws;
    CVNShapeItem::updateTexture();
  }
  int redraws = 0;
};

// GoogleTest makes a new fixture object for each test, so defaults_ is in place before SetUp runs
// and goes away after the test body, when its shapes are already gone.
class ShapeItemTest : public ::testing::Test {
 protected:
  // The factory can only turn an element into a shape once the class is registered, and reopened()
  // depends on that. When several tests run in one process this is called again for each of them,
  // so registering must stay repeatable.
  void SetUp() override { CVNShapeItem::registerItemClass(); }

  // Saves the item and makes a new one of its element, as a reopened project does.
  static std::shared_ptr<CVNShapeItem> reopened(const CVNShapeItem& item, std::string* xml = nullptr) {
    // A pugi node is only a handle into its document, so the document has to stay alive until the
    // factory has read the element.
    pugi::xml_document document;
    const pugi::xml_node element = item.XMLElement(document);
    if (xml) {
      // The text is taken from the same document the factory reads next, so a caller can check the
      // saved words and the reopened item against each other.
      std::ostringstream text;
      document.save(text);
      *xml = text.str();
    }
    // A failed read is reported here with the factory's own message, and the null returned below
    // lets the caller's ASSERT_TRUE stop the test before it uses the item.
    auto made = CVNCGItemFactory::itemFromXMLElement(element, nullptr);
    EXPECT_TRUE(made) << (made ? "" : made.error().localizedDescription);
    // The cast also gives null if the factory made an item of another class.
    return made ? std::dynamic_pointer_cast<CVNShapeItem>(*made) : nullptr;
  }

  testing::ScopedItemDefaults defaults_;
};

// These values are what a shape has before any setter or project file touches it. A changed
// default shows up here first.
TEST_F(ShapeItemTest, ANewShapeIsABlueRectangleWithoutStroke) {
  auto shape = CVNCGItem::createWithFrame<CVNShapeItem>({{0, 0}, {100, 60}});
  EXPECT_EQ(shape->shapeType(), kShapeTypeRectangle);
  // The radius starts at 25 although the kind is a plain rectangle. Only a call to setCornerRadius
  // changes the kind; the starting value does not.
  EXPECT_EQ(shape->cornerRadius(), 25.0);
  EXPECT_EQ(shape->strokeWidth(), 0.0);
  EXPECT_EQ(shape->fillType(), kShapeFillColor);
  EXPECT_EQ(components(shape->fillColor()), (std::array<unsigned, 4>{29, 56, 146, 255}));
  EXPECT_EQ(components(shape->strokeColor()), (std::array<unsigned, 4>{33, 125, 235, 255}));
  EXPECT_EQ(shape->polygonSideCount(), 3u);
  EXPECT_EQ(shape->lineCap(), 0);
  EXPECT_EQ(shape->lineJoin(), 0);
  EXPECT_FALSE(shape->useStrokePattern());
  // With the pattern off the string is "0", the same word that turns a pattern off when it is set.
  EXPECT_EQ(shape->strokePatternString(), "0");
  EXPECT_TRUE(shape->renderer().invertRB());
  EXPECT_TRUE(shape->renderer().requiresCoreGraphicContext());
  EXPECT_EQ(shape->CGItemTypeKey(), "shape");
  EXPECT_EQ(shape->defaultDisplayName(), "Shape Item");
  EXPECT_EQ(shape->naturalSize(), (foundation::Size{100, 60}));

  // Only the presence of these keys is checked, so the order may change and further keys may be
  // added. A key dropped from the list fails with its name in the message.
  const auto undo = shape->keysForValuesToObserveForUndo();
  for (const char* key : {"frame", "fillColor", "strokeColor", "strokeWidth", "fillType", "cornerRadius", "lineCap",
                          "lineJoin", "useStrokePattern"}) {
    EXPECT_NE(std::find(undo.begin(), undo.end(), key), undo.end()) << key;
  }
  EXPECT_EQ(CVNShapeItem::presentablePropertyNameForKey("useStrokePattern"), "Stroke Pattern");
  EXPECT_EQ(CVNShapeItem::presentablePropertyNameForKey("frame"), "Item modification");
}

// Covers the lengths a caller or a key-value write can get wrong, and the side effect a corner
// radius has on the kind.
TEST_F(ShapeItemTest, LengthsThatAreNoLengthReadAsZeroAndARadiusMakesARoundedRectangle) {
  auto shape = CVNCGItem::createWithFrame<CVNShapeItem>({{0, 0}, {100, 60}});
  shape->setShapeType(kShapeTypeEllipse);
  // A radius of 0 leaves the ellipse alone; the 10 set next turns it into a rounded rectangle.
  // Code that wants both a radius and another kind therefore has to set the radius first and the
  // kind after it.
  shape->setCornerRadius(0);
  EXPECT_EQ(shape->shapeType(), kShapeTypeEllipse);
  shape->setCornerRadius(10);
  EXPECT_EQ(shape->shapeType(), kShapeTypeRoundedRectangle);

  // NaN compares false with every number, so a check for "less than zero" alone would let it
  // through.
  shape->setStrokeWidth(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(shape->strokeWidth(), 0.0);
  shape->setStrokeWidth(-3);
  EXPECT_EQ(shape->strokeWidth(), 0.0);
  shape->setCornerRadius(-1);
  EXPECT_EQ(shape->cornerRadius(), 0.0);
  // A null value set by key is 0.
  shape->setStrokeWidth(8);
  // The width is 8 just before this, so the 0 that follows can only come from the null value.
  shape->setValue(platform::Value(), "strokeWidth");
  EXPECT_EQ(shape->strokeWidth(), 0.0);
  shape->setStrokeWidth(8);
  // The rect is the frame drawn in by half the stroke on each side, which keeps the outer edge of
  // the stroke inside the frame. A stroke of 8 gives an origin of 4, 4 and a size of 100 - 8 = 92
  // by 60 - 8 = 52.
  EXPECT_EQ(shape->rect(), (foundation::Rect{{4, 4}, {92, 52}}));
}

// The counts build up through the test, so a step added in the middle shifts the numbers expected
// after it.
TEST_F(ShapeItemTest, RedrawsForItsPictureAndSizeButNotForAMove) {
  auto shape = CVNCGItem::createWithFrame<CountingShape>({{0, 0}, {100, 60}});
  shape->redraws = 0;
  // Only the origin changes here; the next call keeps the origin and widens the frame from 100 to
  // 120, which needs a new picture.
  shape->setFrame({{30, 40}, {100, 60}});
  EXPECT_EQ(shape->redraws, 0);
  shape->setFrame({{30, 40}, {120, 60}});
  EXPECT_EQ(shape->redraws, 1);
  EXPECT_EQ(shape->naturalSize(), (foundation::Size{120, 60}));

  shape->setStrokeWidth(2);
  shape->setStrokeWidth(2);  // unchanged
  shape->setShapeType(kShapeTypeEllipse);  // a plain store
  shape->setLineCap(1);
  // One redraw came from the new size, one from the first stroke width and one from the line cap.
  // The repeated width and the kind add none, so whoever changes only the kind has to ask for the
  // redraw separately.
  EXPECT_EQ(shape->redraws, 3);
  // The gradient belongs to the shape, and a change made directly on it still reaches
  // updateTexture. This holds even while the fill type is the plain colour, as it is here.
  shape->fillGradient()->setAngle(45);
  EXPECT_EQ(shape->redraws, 4);

  int heard = 0;
  auto token = shape->observeKey("strokeWidth", [&](const platform::Value&, const platform::Value&) { ++heard; });
  // Setting by key must tell observers once, not once for the key and again for the setter. The
  // width goes from 2 to 5, so it is a real change.
  shape->setValue(platform::Value(5.0), "strokeWidth");
  EXPECT_EQ(heard, 1);
}

// A fill image is kept for whoever set it; it is neither drawn nor saved.
TEST_F(ShapeItemTest, AFillImageIsKeptWithoutARedrawAndIsNotSaved) {
  testing_support::TemporaryDirectory folder;
  const std::filesystem::path path = folder / "fill.png";
  // The picture is made on the spot, one 40 by 30 frame, so the test needs the ffmpeg program on
  // the machine. Without it the test stops here as failed.
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=40x30 -frames:v 1 " +
                                          testing_support::shellQuoted(path)));
  auto source = platform::media::ImageSource::createWithURL(path);
  ASSERT_TRUE(source);
  auto picture = (*source)->createImage();
  ASSERT_TRUE(picture);

  auto shape = CVNCGItem::createWithFrame<CountingShape>({{0, 0}, {100, 60}});
  EXPECT_EQ(shape->fillImage(), nullptr);
  shape->redraws = 0;
  shape->setFillImage(*picture);
  // The getter has to hand back the very image that was set, not an equal one.
  EXPECT_EQ(shape->fillImage(), *picture);
  EXPECT_EQ(shape->redraws, 0);
  std::string xml;
  auto again = reopened(*shape, &xml);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fillImage(), nullptr);
  // The search runs over the whole saved text, so an element or attribute with "image" in its name
  // would fail this test even if it had nothing to do with the fill.
  EXPECT_EQ(xml.find("image"), std::string::npos) << xml;
}

TEST_F(ShapeItemTest, DashLengthsSetTheCountTheyReach) {
  // Expected dash count when only the length at that index is set. The count reaches up to the
  // index, so index 3 gives 4, but it is never below 2: index 0 alone gives 2, a dash together
  // with its gap.
  const std::array<std::uint64_t, kStrokePatternLength> counts{2, 2, 3, 4, 5, 6};
  for (std::size_t index = 0; index < counts.size(); ++index) {
    // A new shape for each index, because a length set earlier would keep the count up.
    auto shape = CVNCGItem::createWithFrame<CVNShapeItem>({{0, 0}, {100, 60}});
    shape->setLinePatternLength(index, 4);
    EXPECT_EQ(shape->dashCount(), counts[index]) << index;
  }

  auto shape = CVNCGItem::createWithFrame<CVNShapeItem>({{0, 0}, {100, 60}});
  // The key names run dash 1, gap 1, dash 2, gap 2, so "linePatternGap2" is index 3 and brings the
  // count to 4.
  shape->setValue(platform::Value(4.0), "linePatternGap2");
  EXPECT_EQ(shape->linePatternLength(3), 4.0);
  EXPECT_EQ(shape->dashCount(), 4u);
  shape->setUseStrokePattern(true);
  shape->setValue(platform::Value(6.0), "linePatternDash1");
  shape->setValue(platform::Value(2.0), "linePatternGap1");
  shape->setValue(platform::Value(3.0), "linePatternDash2");
  shape->setValue(platform::Value(4.0), "linePatternGap2");
  pugi::xml_document document;
  // The four lengths are written in index order with one decimal, whatever the order they were set
  // in.
  EXPECT_STREQ(shape->XMLElement(document).child("stroke").attribute("pattern").value(), "6.0-2.0-3.0-4.0");

  // A new string replaces the earlier lengths as a whole: the count falls from 4 to 2, and nothing
  // of the old second dash and gap is left in the string.
  shape->setStrokePatternString("10-5");
  EXPECT_TRUE(shape->useStrokePattern());
  EXPECT_EQ(shape->dashCount(), 2u);
  EXPECT_EQ(shape->strokePatternString(), "10.0-5.0");
  // "0" is not a dash of length zero; it switches the pattern off.
  shape->setStrokePatternString("0");
  EXPECT_FALSE(shape->useStrokePattern());
  EXPECT_EQ(shape->strokePatternString(), "0");
}

TEST_F(ShapeItemTest, KindAndFillWordsBothWaysWithTheirLogLines) {
  // Catches the log lines from here on, so that both their absence for known words and their exact
  // text for unknown ones can be checked.
  testing_support::CapturedDiagnostics diagnostics;
  struct Kind {
    const char* word;
    std::uint64_t value;
  };
  for (const Kind& kind : {Kind{"rectangle", kShapeTypeRectangle}, Kind{"roundedRectangle", kShapeTypeRoundedRectangle},
                           Kind{"ellipse", kShapeTypeEllipse}, Kind{"polygon", kShapeTypePolygon}}) {
    EXPECT_EQ(CVNShapeItem::shapeTypeFromString(kind.word), kind.value);
    EXPECT_EQ(CVNShapeItem::stringFromShapeType(kind.value), kind.word);
  }
  for (const Kind& fill : {Kind{"clearColor", kShapeFillClear}, Kind{"color", kShapeFillColor},
                           Kind{"linearGradient", kShapeFillLinearGradient},
                           Kind{"radialGradient", kShapeFillRadialGradient}}) {
    EXPECT_EQ(CVNShapeItem::fillTypeFromString(fill.word), fill.value);
    EXPECT_EQ(CVNShapeItem::stringFromFillType(fill.value), fill.word);
  }
  // This has to come before the unknown words below, which do log.
  EXPECT_TRUE(diagnostics.messages().empty());
  // An unknown word or number is no error to the caller: a kind falls back to the rectangle, a
  // fill to the plain colour, and a log line names the value that was not understood.
  EXPECT_EQ(CVNShapeItem::shapeTypeFromString("star"), kShapeTypeRectangle);
  EXPECT_EQ(CVNShapeItem::stringFromShapeType(7), "rectangle");
  EXPECT_EQ(CVNShapeItem::fillTypeFromString("pattern"), kShapeFillColor);
  EXPECT_EQ(CVNShapeItem::stringFromFillType(4), "color");
  EXPECT_EQ(diagnostics.count("Invalid ShapeType: star"), 1u);
  EXPECT_EQ(diagnostics.count("No String for shape type: 7"), 1u);
  EXPECT_EQ(diagnostics.count("No type for fillTypeString: pattern"), 1u);
  // The log texts are matched letter for letter, spelling included, so a changed wording has to be
  // changed here too.
  EXPECT_EQ(diagnostics.count("No String fro fill type: 4"), 1u);
}

// Every kind with each fill, saved and reopened: a clear fill stays clear, a
// polygon keeps its kind and sides, an ellipse keeps its kind whatever its
// radius.
TEST_F(ShapeItemTest, EachKindAndFillComesBackAsSaved) {
  struct Case {
    std::uint64_t kind;
    std::uint64_t fill;
    double radius;
    std::uint32_t sides;
    const char* shapeTypeWord;
  };
  // The four rows pair each kind with a different fill, so a mix-up of kind and fill shows. The
  // ellipse has a radius of 10 on purpose: a reader that applied the radius after the kind would
  // bring it back as a rounded rectangle.
  const Case cases[] = {
      {kShapeTypeRectangle, kShapeFillColor, 25, 3, "rectangle"},
      {kShapeTypeRoundedRectangle, kShapeFillLinearGradient, 12, 3, "roundedRectangle"},
      {kShapeTypeEllipse, kShapeFillRadialGradient, 10, 3, "ellipse"},
      {kShapeTypePolygon, kShapeFillClear, 25, 6, "polygon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shapeTypeWord);
    auto shape = CVNCGItem::createWithFrame<CVNShapeItem>({{10, 20}, {200, 100}});
    // The radius goes in before the kind, since a positive radius would turn the kind into a
    // rounded rectangle.
    shape->setCornerRadius(c.radius);
    shape->setShapeType(c.kind);
    shape->setFillType(c.fill);
    shape->setPolygonSideCount(c.sides);
    shape->setFillColor(foundation::Color::calibratedRGB(1, 0, 0, 1));
    shape->setStrokeColor(foundation::Color::calibratedRGB(0, 1, 0, 0.5));
    shape->setStrokeWidth(3);
    shape->setLineCap(1);
    shape->setLineJoin(2);
    shape->setStrokePatternString("8-4");
    shape->fillGradient()->setAngle(45);
    // Whether the gradient is linear is set apart from the fill type, so the two are made to agree
    // here before saving.
    shape->fillGradient()->setIsLinear(c.fill != kShapeFillRadialGradient);

    std::string xml;
    auto back = reopened(*shape, &xml);
    ASSERT_TRUE(back);
    EXPECT_NE(xml.find(std::string("shapeType=\"") + c.shapeTypeWord + "\""), std::string::npos) << xml;
    EXPECT_EQ(back->shapeType(), c.kind);
    EXPECT_EQ(back->fillType(), c.fill);
    EXPECT_EQ(back->cornerRadius(), c.radius);
    EXPECT_EQ(back->polygonSideCount(), c.sides);
    // A gradient fill saves the gradient in place of the colour.
    if (c.fill <= kShapeFillColor) {
      // The condition leans on the order of the fill constants, with clear and colour below the
      // two gradients.
      EXPECT_EQ(components(back->fillColor()), (std::array<unsigned, 4>{255, 0, 0, 255}));
    }
    // An alpha of 0.5 is 127.5 of 255 and is kept as 127.
    EXPECT_EQ(components(back->strokeColor()), (std::array<unsigned, 4>{0, 255, 0, 127}));
    EXPECT_EQ(back->strokeWidth(), 3);
    EXPECT_EQ(back->lineCap(), 1);
    EXPECT_EQ(back->lineJoin(), 2);
    EXPECT_EQ(back->strokePatternString(), "8.0-4.0");
    EXPECT_EQ(back->frame(), (foundation::Rect{{10, 20}, {200, 100}}));
    if (c.fill >= kShapeFillLinearGradient) {
      // Only a linear gradient saves its angle. The radial one was set to 45 as well, but comes
      // back with the starting angle of 270.
      EXPECT_EQ(back->fillGradient()->angle(), c.fill == kShapeFillLinearGradient ? 45 : 270);
      EXPECT_EQ(back->fillGradient()->isLinear(), c.fill == kShapeFillLinearGradient);
    }
  }
}

TEST_F(ShapeItemTest, AStrokeWithoutColourOrJoinAndOlderFills) {
  testing_support::CapturedDiagnostics diagnostics;
  pugi::xml_document document;
  // The stroke has neither a colour nor a lineJoin, the fill has no type word, and the side count
  // is far too large. The element must still load.
  ASSERT_TRUE(document.load_string(
      "<shape shapeType=\"ellipse\"><origin x=\"0\" y=\"0\"/><size width=\"50\" height=\"40\"/>"
      "<stroke width=\"2.5\" lineCap=\"LineCapSquare\"/>"
      "<fill><color red=\"10\" green=\"20\" blue=\"30\" alpha=\"255\"/></fill>"
      "<cornerRadius>0.000000</cornerRadius><polygonSideCount>5000</polygonSideCount></shape>"));
  auto made = CVNCGItemFactory::itemFromXMLElement(document.first_child(), nullptr);
  ASSERT_TRUE(made);
  auto shape = std::dynamic_pointer_cast<CVNShapeItem>(*made);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->shapeType(), kShapeTypeEllipse);
  // A stroke without a colour reads as fully transparent, not as the blue a new shape starts with.
  EXPECT_EQ(components(shape->strokeColor()), (std::array<unsigned, 4>{0, 0, 0, 0}));
  EXPECT_EQ(shape->strokeWidth(), 2.5);
  EXPECT_EQ(shape->lineCap(), 2);
  // A missing join reads as 1 and is logged, while a new shape starts with 0. The two fallbacks
  // are different and should not be merged.
  EXPECT_EQ(shape->lineJoin(), 1);
  EXPECT_EQ(diagnostics.count("invalid Line Join"), 1u);
  // A colour fill of a file without the fill's type word.
  EXPECT_EQ(shape->fillType(), kShapeFillColor);
  EXPECT_EQ(components(shape->fillColor()), (std::array<unsigned, 4>{10, 20, 30, 255}));
  EXPECT_EQ(shape->cornerRadius(), 0.0);
  // The 5000 sides in the file are cut down to the limit instead of being refused.
  EXPECT_EQ(shape->polygonSideCount(), kShapeMaxPolygonSides);
}

}  // namespace
}  // namespace graphics::items
