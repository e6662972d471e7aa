/*
 * Checks how a graphic context maps output coordinates to a view: fitted zoom, visible (ortho)
 * rectangle, projection, scissor boxes, viewport and saved state. The geometry tests set the
 * output size and then the view size, which fits the zoom, and then change a setting and compare
 * the rectangle or converted coordinates that follow. The rectangle's size is the view size
 * divided by the zoom, and scroll limits may move its origin. Tests share no state; those that
 * need a context build their own.
 */
#include "engine/graphicsservices/CVNGraphicContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace engine {
namespace {

using foundation::Point;
using foundation::Rect;
using foundation::Size;

// Clip coordinates of an output point through the projection.
foundation::Vector4 project(const CVNGraphicContext& context, double x, double y) {
  // The point goes in with z 0 and w 1, and the product is not divided by w, so callers compare
  // its components directly as clip coordinates.
  return context.projectionMatrix() * foundation::Vector4{static_cast<float>(x), static_cast<float>(y), 0, 1};
}

// The output goes first, so that the fit made when the view size changes already uses the final
// output size.
void setSizes(CVNGraphicContext& context, Size output, Size view) {
  context.setOutputSize(output);
  context.setViewSize(view);
}

TEST(GraphicContext, StartsAsAnUntitledOneToOneFlippedScreenPreview) {
  CVNGraphicContext context;
  EXPECT_EQ(context.name(), "Untitled Graphic Context");
  EXPECT_EQ(context.description(), "CVNGraphicContext Untitled Graphic Context");
  EXPECT_EQ(context.outputSize(), (Size{1, 1}));
  EXPECT_EQ(context.viewSize(), (Size{1, 1}));
  EXPECT_TRUE(context.flipHorizontal());
  EXPECT_EQ(context.zoomValue(), 1.0);
  EXPECT_EQ(context.horizontalZoomValue(), 1.0);
  EXPECT_EQ(context.verticalZoomValue(), 1.0);
  // Half the largest finite double: the scroll limits start so wide that ordinary origins are
  // never clamped.
  EXPECT_EQ(context.minOrthoToOutputSizeDeltaX(), -8.988465674311579e307);
  EXPECT_EQ(context.maxOrthoToOutputSizeDeltaY(), 8.988465674311579e307);
  EXPECT_TRUE(context.isScreenPreview());
  EXPECT_FALSE(context.isThumbnailContext());
  EXPECT_EQ(context.backgroundColor(), foundation::Color::calibratedRGB(0.16862745098039217, 0.16862745098039217,
                                                                        0.16862745098039217, 1));
  context.setHighlight(true);
  EXPECT_EQ(context.backgroundColor(), foundation::Color::calibratedRGB(0.2, 0.2, 0.2, 1));
}

TEST(GraphicContext, FitsTheOutputInTheViewInSinglePrecisionMinusTheInset) {
  CVNGraphicContext context;
  context.setInsetRectDeltaXY(0.05);
  context.setOutputSize({1920, 1080});
  context.setViewSize({960, 540});
  // The fit is min(960/1920, 540/1080) = 0.5, and the inset is then subtracted from the zoom
  // itself, not from the view's size. zoomThatFit() leaves the inset out.
  EXPECT_EQ(context.zoomValue(), 0.5f - 0.05);
  EXPECT_NEAR(context.zoomValue(), 0.45, 1e-12);
  EXPECT_EQ(context.zoomThatFit(), 0.5);
  // The view over the zoom, centred on the output.
  const Rect ortho = context.orthoRect();
  EXPECT_NEAR(ortho.size.width, 960 / context.zoomValue(), 1e-9);
  EXPECT_NEAR(ortho.origin.x + ortho.size.width / 2, 960, 1e-9);
  EXPECT_NEAR(ortho.origin.y + ortho.size.height / 2, 540, 1e-9);

  // The same size again refits nothing.
  context.setZoomValue(2);
  context.setOutputSize({1920, 1080});
  EXPECT_EQ(context.zoomValue(), 2);
}

TEST(GraphicContext, AnEmptyViewLeavesTheZoomAlone) {
  CVNGraphicContext context;
  setSizes(context, {1920, 1080}, {960, 540});
  context.setZoomValue(3);
  // Fitting to a 0 by 0 view would give a zoom of 0, by which the view size could not be divided,
  // so the earlier 3 must survive.
  context.setViewSize({0, 0});
  EXPECT_EQ(context.zoomValue(), 3);
}

TEST(GraphicContext, ZoomsAboutTheCentreOrKeepsAPointInPlace) {
  CVNGraphicContext context;
  setSizes(context, {1920, 1080}, {1920, 1080});
  ASSERT_EQ(context.orthoRect(), (Rect{{0, 0}, {1920, 1080}}));

  context.setZoomValue(2);
  // The size halves to 960 by 540 around the centre (960, 540), so the origin becomes 960 - 480 =
  // 480 and 540 - 270 = 270.
  EXPECT_EQ(context.orthoRect(), (Rect{{480, 270}, {960, 540}}));
  EXPECT_EQ(context.horizontalZoomValue(), 2);
  EXPECT_EQ(context.verticalZoomValue(), 2);

  const Point point{600, 300};
  // Gives the point's position as a fraction of the visible rectangle. It reads the rectangle
  // afresh on each call, so it serves both before and after the zoom. Here x is (600 - 480) / 960
  // = 0.125, which at zoom 4 needs an origin of 600 - 0.125 * 480 = 540.
  const auto placeInView = [&] {
    const Rect ortho = context.orthoRect();
    return Point{(point.x - ortho.origin.x) / ortho.size.width, (point.y - ortho.origin.y) / ortho.size.height};
  };
  const Point before = placeInView();
  context.setZoomValueZoomPoint(4, point);
  EXPECT_EQ(context.orthoRect().size, (Size{480, 270}));
  EXPECT_NEAR(placeInView().x, before.x, 1e-12);
  EXPECT_NEAR(placeInView().y, before.y, 1e-12);
  EXPECT_EQ(context.zoomValue(), 4);
}

TEST(GraphicContext, ScrollLimitsKeepTheOrthoRectangleOnTheOutput) {
  CVNGraphicContext context;
  setSizes(context, {1920, 1080}, {960, 540});
  // With the default limits, an origin far outside the output is kept as given.
  context.setOrthoRect({{-5000, 7000}, {100, 100}});
  EXPECT_EQ(context.orthoRect().origin, (Point{-5000, 7000}));

  context.setMinOrthoToOutputSizeDeltaX(0);
  context.setMaxOrthoToOutputSizeDeltaX(0);
  context.setMinOrthoToOutputSizeDeltaY(0);
  context.setMaxOrthoToOutputSizeDeltaY(0);
  context.setOrthoRect({{-5000, 7000}, {100, 100}});
  // Limits of 0 allow no overhang: x rises to 0, and y drops to 1080 - 100 = 980, where the
  // rectangle's far edge meets the output's.
  EXPECT_EQ(context.orthoRect(), (Rect{{0, 980}, {100, 100}}));
  context.setHorizontalScrollValue(4000);
  // The scroll value is clamped by the same limits: 1920 - 100 = 1820.
  EXPECT_EQ(context.horizontalScrollValue(), 1820);
}

TEST(GraphicContext, FlipPutsOutputYZeroAtTheTopOfTheView) {
  // Clip y +1 is the target's top row.
  CVNGraphicContext context;
  setSizes(context, {1920, 1080}, {1920, 1080});
  EXPECT_FLOAT_EQ(project(context, 0, 0)[1], 1);
  EXPECT_FLOAT_EQ(project(context, 0, 1080)[1], -1);
  EXPECT_FLOAT_EQ(project(context, 0, 0)[0], -1);
  EXPECT_FLOAT_EQ(project(context, 1920, 0)[0], 1);
  // The centre is used here, but depth does not depend on it: an input z of 0 lands at 0.5, midway
  // through a 0 to 1 depth range.
  EXPECT_FLOAT_EQ(project(context, 960, 540)[2], 0.5f);

  context.setFlipHorizontal(false);
  // The matrix is brought up to date explicitly before it is read with the new flip. Only y
  // changes sign.
  context.updateProjectionMatrix();
  EXPECT_FLOAT_EQ(project(context, 0, 0)[1], -1);
  EXPECT_FLOAT_EQ(project(context, 0, 1080)[1], 1);
}

TEST(GraphicContext, ConvertsScissorBoxesWithAndWithoutFlip) {
  CVNGraphicContext context;
  setSizes(context, {1920, 1080}, {960, 540});
  ASSERT_EQ(context.zoomValue(), 0.5);
  ASSERT_EQ(context.orthoRect(), (Rect{{0, 0}, {1920, 1080}}));
  const Rect box{{100, 200}, {300, 400}};
  // With the flip on, y is not mirrored; the box is simply scaled by 0.5 on both axes.
  EXPECT_EQ(context.scissorRectFromNaturalBox(box), (Rect{{50, 100}, {150, 200}}));

  context.setFlipHorizontal(false);
  // Changes the horizontal zoom alone. The vertical one stays at the fitted 0.5, so the next check
  // shows which zoom scales which axis: x 100 * 0.25 = 25, height 400 * 0.5 = 200.
  context.setHorizontalZoomValue(0.25);
  // y counted from the top: 1080 - 600 = 480, at the vertical zoom.
  EXPECT_EQ(context.scissorRectFromNaturalBox(box), (Rect{{25, 240}, {75, 200}}));
  EXPECT_EQ(context.scissorRect(), (Rect{{-0.0, -0.0}, {960, 540}}));
}

TEST(GraphicContext, ViewportFollowsTheViewOnlyForAScreenPreview) {
  CVNGraphicContext context;
  setSizes(context, {1920, 1080}, {640, 360});
  EXPECT_EQ(context.viewport().width, 640);
  EXPECT_EQ(context.viewport().height, 360);
  EXPECT_EQ(context.viewport().zfar, 1);
  // Off screen, the whole output is rendered at its own size, whatever the view measures.
  context.setIsScreenPreview(false);
  EXPECT_EQ(context.viewport().width, 1920);
  EXPECT_EQ(context.viewport().height, 1080);
}

TEST(GraphicContext, ConvertsViewPointsIntoTheOutput) {
  CVNGraphicContext context;
  setSizes(context, {1920, 1080}, {960, 540});
  context.setScaleFactor(2);
  context.setOrthoRect({{10, 20}, {1920, 1080}});
  context.setHorizontalZoomValue(0.5);
  // The point is multiplied by the scale factor, divided by the zoom and offset by the rectangle's
  // origin: 10 + 100 * 2 / 0.5 = 410 and 20 + 50 * 2 / 0.5 = 220.
  EXPECT_EQ(context.convertPoint({100, 50}), (Point{410, 220}));
}

TEST(GraphicContext, SixteenByNineShowsTheRectangleWithEachAxisZoomedOnItsOwn) {
  CVNGraphicContext context;
  setSizes(context, {1440, 1080}, {1920, 1080});
  context.setMinOrthoToOutputSizeDeltaX(0);
  context.setMaxOrthoToOutputSizeDeltaX(0);
  context.setOrthoRectFor169({{-100, 0}, {1440, 1080}});
  // The x limits of 0 would move this origin to 0 in setOrthoRect(); here -100 has to be kept.
  EXPECT_EQ(context.orthoRect(), (Rect{{-100, 0}, {1440, 1080}}));
  // Each axis gets view size over rectangle size, 1920 / 1440 and 1080 / 1080, while the common
  // zoom stays at the fitted 1.
  EXPECT_EQ(context.horizontalZoomValue(), 1920.0 / 1440.0);
  EXPECT_EQ(context.verticalZoomValue(), 1.0);
  EXPECT_EQ(context.zoomValue(), 1.0);
  EXPECT_FLOAT_EQ(project(context, -100, 0)[0], -1);
}

TEST(GraphicContext, StateDictionaryRestoresTheView) {
  CVNGraphicContext context;
  setSizes(context, {1920, 1080}, {960, 540});
  // Zooming about an off-centre point moves the rectangle's centre to about (492, 269), away from
  // the output's (960, 540), so a restore that merely refitted would fail the checks below.
  context.setZoomValueZoomPoint(1.3, {200, 100});
  context.setFlipHorizontal(false);
  context.setScaleFactor(2);
  const platform::Dictionary state = context.currentStateDict();
  // The zoom is saved in single precision, so 1.3 comes back as the double nearest to 1.3f, not as
  // 1.3. The restored rectangle differs slightly in size, which is why centres are compared rather
  // than whole rectangles.
  EXPECT_EQ(state.at("zoomValue"), platform::Value(static_cast<double>(1.3f)));
  EXPECT_EQ(state.at("HorizontalFlip"), platform::Value(false));

  CVNGraphicContext restored;
  restored.applySettingsFromDict(state);
  EXPECT_EQ(restored.outputSize(), context.outputSize());
  EXPECT_EQ(restored.viewSize(), context.viewSize());
  EXPECT_FALSE(restored.flipHorizontal());
  EXPECT_EQ(restored.zoomValue(), static_cast<double>(1.3f));
  EXPECT_EQ(restored.scaleFactor(), 2);
  // The zoom about the restored rectangle's centre keeps that centre.
  const Rect a = context.orthoRect(), b = restored.orthoRect();
  EXPECT_NEAR(a.origin.x + a.size.width / 2, b.origin.x + b.size.width / 2, 1e-6);
  EXPECT_NEAR(a.origin.y + a.size.height / 2, b.origin.y + b.size.height / 2, 1e-6);
}

// A zoom divides the view's size: none of these may reach the ortho rectangle,
// directly or from a saved state.
TEST(GraphicContext, AZoomThatIsNotAPositiveNumberLeavesTheViewAlone) {
  // Dividing 1920 by these gives an infinite, negative, NaN or zero width. Each value gets a fresh
  // context, so one failure cannot carry over to the next.
  for (const double zoom : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    CVNGraphicContext context;
    setSizes(context, {1920, 1080}, {1920, 1080});
    context.setZoomValue(2);
    const Rect before = context.orthoRect();
    context.setZoomValue(zoom);
    context.setZoomValueZoomPoint(zoom, {100, 100});
    platform::Dictionary state = context.currentStateDict();
    // Only the zoom entry is replaced; the rest of the state is the context's own, so any change
    // in the rectangle comes from the bad zoom.
    state["zoomValue"] = platform::Value(zoom);
    context.applySettingsFromDict(state);
    EXPECT_EQ(context.zoomValue(), 2) << zoom;
    EXPECT_EQ(context.orthoRect(), before) << zoom;
  }
}

TEST(GraphicContext, RoundsRectanglesUpToWholeNumbers) {
  // Each number is rounded up on its own: 0.2 to 1, -0.5 to -0.0, 10.01 to 11. The origin moves up
  // too, so the result need not contain the original rectangle.
  EXPECT_EQ(CVNGraphicContext::roundedCGRectFromCGRect({{0.2, -0.5}, {10.01, 3}}), (Rect{{1, -0.0}, {11, 3}}));
}

}  // namespace
}  // namespace engine
