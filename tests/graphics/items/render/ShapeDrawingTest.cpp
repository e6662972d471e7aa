// What shape items draw: each kind, the gradient fills at their angles, dashed
// round caps and a clear fill with its stroke (goldens drawn with cairo as
// the item's drawing queue does), strokes cairo would refuse, polygons out of
// range, and one shape carried through the GPU into an output.
#include <cstring>
#include <limits>

#include <cairo.h>
#include <gtest/gtest.h>

#include "foundation/geometry/GradientCustom.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "tests/common/GoldenImage.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/OutputDrawing.h"

namespace graphics::items {
namespace {

constexpr int kShapePictureWidth = 96;
constexpr int kShapePictureHeight = 64;

// The drawing of `shape` over dark grey, as a picture (rows top first).
testing_support::RgbaImage drawn(const ShapeDrawing& shape) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kShapePictureWidth, kShapePictureHeight);
  cairo_t* context = cairo_create(surface);
  cairo_set_source_rgb(context, 0.2, 0.2, 0.2);
  cairo_paint(context);
  drawShape(context, shape);
  cairo_destroy(context);
  cairo_surface_flush(surface);
  testing_support::RgbaImage image{kShapePictureWidth, kShapePictureHeight,
                                   std::vector<std::uint8_t>(kShapePictureWidth * kShapePictureHeight * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kShapePictureHeight; ++y) {
    for (int x = 0; x < kShapePictureWidth; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, data + y * stride + x * 4, 4);
      std::uint8_t* out = image.pixels.data() + (y * kShapePictureWidth + x) * 4;
      out[0] = (pixel >> 16) & 0xff;
      out[1] = (pixel >> 8) & 0xff;
      out[2] = pixel & 0xff;
      out[3] = pixel >> 24;
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

class ShapeDrawingTest : public ::testing::Test {
 protected:
  // A shape filling the picture: orange fill, a white 4-point stroke.
  std::shared_ptr<CVNShapeItem> shape(std::uint64_t kind, std::uint64_t fill = kShapeFillColor) {
    auto item = CVNCGItem::createWithFrame<CVNShapeItem>({{0, 0}, {kShapePictureWidth, kShapePictureHeight}});
    item->setCornerRadius(14);
    item->setShapeType(kind);
    item->setFillType(fill);
    item->setPolygonSideCount(6);
    item->setFillColor(foundation::Color::calibratedRGB(1, 0.5, 0, 1));
    item->setStrokeColor(foundation::Color::calibratedRGB(1, 1, 1, 1));
    item->setStrokeWidth(4);
    if (fill >= kShapeFillLinearGradient) {
      item->fillGradient()->setGradient(*foundation::Gradient::withColors(
          {foundation::Color::calibratedRGB(1, 0, 0, 1), foundation::Color::calibratedRGB(0, 0, 1, 1)}, {0, 1}));
      item->fillGradient()->setIsLinear(fill == kShapeFillLinearGradient);
    }
    return item;
  }

  static ::testing::AssertionResult matches(const std::string& name, const ShapeDrawing& drawing) {
    return testing_support::matchesGolden(VZ_GOLDENS_DIR, name, drawn(drawing));
  }

  testing::ScopedItemDefaults defaults_;
};

TEST_F(ShapeDrawingTest, GoldenEachKind) {
  const std::pair<const char*, std::uint64_t> kinds[] = {{"shape_rectangle", kShapeTypeRectangle},
                                                         {"shape_rounded_rectangle", kShapeTypeRoundedRectangle},
                                                         {"shape_ellipse", kShapeTypeEllipse},
                                                         {"shape_hexagon", kShapeTypePolygon}};
  for (const auto& [golden, kind] : kinds) EXPECT_TRUE(matches(golden, shape(kind)->drawingSnapshot()));
}

// Red to blue: at 0 left to right, at 45 from the lower left, at 270 top to
// bottom (y runs upwards); the radial one from the centre out to half the width.
TEST_F(ShapeDrawingTest, GoldenGradientFills) {
  for (const auto& [golden, angle] : {std::pair{"shape_linear_0", 0.0}, std::pair{"shape_linear_45", 45.0},
                                      std::pair{"shape_linear_270", 270.0}}) {
    auto item = shape(kShapeTypeRectangle, kShapeFillLinearGradient);
    item->fillGradient()->setAngle(angle);
    EXPECT_TRUE(matches(golden, item->drawingSnapshot()));
  }
  EXPECT_TRUE(matches("shape_radial", shape(kShapeTypeEllipse, kShapeFillRadialGradient)->drawingSnapshot()));
}

TEST_F(ShapeDrawingTest, GoldenDashedRoundCapsAndAClearFillWithItsStroke) {
  auto dashed = shape(kShapeTypeRectangle);
  dashed->setStrokeWidth(6);
  dashed->setLineCap(1);
  dashed->setStrokePatternString("12-10");
  EXPECT_TRUE(matches("shape_dashed_round_caps", dashed->drawingSnapshot()));

  auto clear = shape(kShapeTypeEllipse, kShapeFillClear);
  EXPECT_TRUE(matches("shape_clear_fill_stroke", clear->drawingSnapshot()));
}

// A pattern cairo would refuse (it would put the whole surface in error)
// draws the solid stroke; so does one of zeros only.
TEST_F(ShapeDrawingTest, UnusableDashPatternsDrawSolid) {
  const testing_support::RgbaImage solid = drawn(shape(kShapeTypeRectangle)->drawingSnapshot());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::array<double, kStrokePatternLength>& lengths :
       {std::array<double, 6>{8, -2, 0, 0, 0, 0}, std::array<double, 6>{nan, 4, 0, 0, 0, 0},
        std::array<double, 6>{0, 0, 0, 0, 0, 0}}) {
    ShapeDrawing drawing = shape(kShapeTypeRectangle)->drawingSnapshot();
    drawing.useStrokePattern = true;
    drawing.linePattern = lengths;
    drawing.dashCount = 2;
    EXPECT_EQ(drawn(drawing).pixels, solid.pixels) << lengths[0] << " " << lengths[1];
  }
}

TEST_F(ShapeDrawingTest, PolygonsDrawThreeToAThousandSides) {
  auto item = shape(kShapeTypePolygon);
  ShapeDrawing drawing = item->drawingSnapshot();
  ShapeDrawing clear;
  clear.fillType = kShapeFillClear;
  const testing_support::RgbaImage background = drawn(clear);
  drawing.polygonSideCount = 2;
  EXPECT_EQ(drawn(drawing).pixels, background.pixels);
  drawing.polygonSideCount = 1000;
  const testing_support::RgbaImage thousand = drawn(drawing);
  EXPECT_NE(thousand.pixels, background.pixels);
  drawing.polygonSideCount = 4000000000u;
  EXPECT_EQ(drawn(drawing).pixels, thousand.pixels);
}

// The shape's own texture drawn into a navy output: y up, colours in place.
class ShapeOnGpuTest : public testing::GpuItemTest {};

TEST_F(ShapeOnGpuTest, GoldenATriangleOverAnOutput) {
  engine::CVNGraphicContext context;
  testing::setUpOutputContext(context, kShapePictureWidth, kShapePictureHeight);

  auto item = CVNCGItem::createWithFrame<CVNShapeItem>({{16, 8}, {64, 48}});
  item->setShapeType(kShapeTypePolygon);
  item->setFillColor(foundation::Color::calibratedRGB(0, 1, 0, 1));
  item->setStrokeColor(foundation::Color::calibratedRGB(1, 0, 0, 1));
  item->setStrokeWidth(2);
  item->renderer().setDevice(device_);
  item->prepareForTime(0);
  item->updateTexture();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return item->shouldRender(); }, "the shape's drawing"));

  EXPECT_TRUE(testing_support::matchesGolden(
      VZ_GOLDENS_DIR, "shape_triangle_gpu",
      testing::drawnIntoOutput(
          *device_, context, *item,
          testing::targetPass(*device_, kShapePictureWidth, kShapePictureHeight, {0, 0, 0.5, 1}))));
}

}  // namespace
}  // namespace graphics::items
