// The item model: initial state, identity, the frame about its anchor point,
// the quad's vertices, edges and sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "foundation/geometry/GradientCustom.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/render/ItemRenderer.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

using foundation::Point;
using foundation::Rect;

// An item that accepts fractional frames, as some subclasses do, and names itself.
class UnroundedItem : public CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  // Frames pass through this override before they are stored. Returning the rectangle untouched
  // switches off the rounding up that the base item applies, which is what lets a minY of 10.5
  // survive.
  Rect validRectWithRect(Rect rect) const override { return rect; }
  std::string defaultDisplayName() const override { return "Unrounded"; }
};

std::array<float, 4> positionOf(const ItemVertex& vertex) { return vertex.position; }

class ItemModelTest : public ::testing::Test {
 protected:
  testing::ScopedItemDefaults defaults_;
};

// The natural size is 50 by 50 from the start while the frame is still empty, so the two must not
// be taken for one another. Code that relies on any of these starting values will notice a change
// here.
TEST_F(ItemModelTest, ANewItemStartsFromTheModelsInitialValues) {
  const auto item = CVNCGItem::create();
  EXPECT_EQ(item->displayName(), "Untitled Item");
  EXPECT_EQ(item->naturalSize(), (foundation::Size{50, 50}));
  EXPECT_EQ(item->frame(), Rect{});
  EXPECT_EQ(item->anchorPoint(), Point{});
  EXPECT_EQ(item->holdDuration(), 10.0);
  EXPECT_TRUE(item->stayForever());
  EXPECT_EQ(item->readyForTime(), -666.0);
  EXPECT_EQ(item->opacity(), 1.0f);
  EXPECT_EQ(item->scalingX(), 1.0f);
  EXPECT_EQ(item->scalingZ(), 1.0f);
  EXPECT_EQ(item->naturalScissorBox(), kNoScissorBox);
  EXPECT_EQ(item->scissorBox(), kNoScissorBox);
  EXPECT_EQ(item->textureRect(), (Rect{{0, 0}, {1, 1}}));
  EXPECT_EQ(item->renderer().primitiveType(), 4u);
  EXPECT_EQ(item->renderer().fragmentShaderOperation(), 1);
  EXPECT_EQ(item->vertexCount(), 4u);
  EXPECT_TRUE(item->isUserItem() && item->isSelectable() && item->shouldRender());
  EXPECT_FALSE(item->isHidden() || item->isLocked() || item->isReadyForPlayback());
  EXPECT_TRUE(item->renderer().samplerStateIsDirty() && item->renderer().renderPipelineStateIsDirty());
  EXPECT_EQ(item->renderer().cutOff(), 1.0);
  // White in every vertex; texture row 0 at the item's top.
  const ItemQuad vertices = item->vertices();
  EXPECT_EQ(vertices[kBottomLeftVertex].color, (std::array<float, 4>{1, 1, 1, 1}));
  // The vertical texture coordinate runs against the item's own axis: the bottom edge reads 1 and
  // the top edge 0. The flip tests further down start from these corners.
  EXPECT_EQ(vertices[kBottomLeftVertex].textureCoordinate, (std::array<float, 2>{0, 1}));
  EXPECT_EQ(vertices[kTopRightVertex].textureCoordinate, (std::array<float, 2>{1, 0}));
  EXPECT_EQ(item->selectionVertices()[0].color[2], 235 / 255.0f);
  EXPECT_EQ(CVNCGItem::defaultFillGradient().numberOfColorStops(), 2u);
  // Both presets exist and belong to the item.
  EXPECT_EQ(item->inAnimation()->item(), item.get());
  EXPECT_EQ(item->outAnimation()->item(), item.get());

  // A set drops duplicates, so three entries prove three different IDs.
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.insert(CVNCGItem::create()->uniqueID());
  EXPECT_EQ(ids.size(), 3u);
  // Made once, when first asked for.
  EXPECT_EQ(item->uniqueID(), item->uniqueID());
}

TEST_F(ItemModelTest, FramesAreRoundedUpAndTheQuadSitsAboutTheAnchorPoint) {
  const auto item = CVNCGItem::create();
  item->setFrame(Rect{{10.2, -3.5}, {99.1, 50}});
  // Rounding goes towards positive infinity for origin and size alike: 10.2 becomes 11, -3.5
  // becomes -3 and not -4, and 99.1 becomes 100.
  EXPECT_EQ(item->frame(), (Rect{{11, -3}, {100, 50}}));
  // The anchor moved with the origin from (0, 0).
  EXPECT_EQ(item->anchorPoint(), (Point{11, -3}));
  EXPECT_EQ(item->translationX(), 11.0f);
  const ItemQuad quad = item->vertices();
  // Vertices are stored relative to the anchor point, not in the frame's coordinates. Frame origin
  // and anchor are both (11, -3), so the bottom left corner is (0, 0) and the opposite one is
  // simply the size.
  EXPECT_EQ(positionOf(quad[kBottomLeftVertex]), (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(positionOf(quad[kTopLeftVertex]), (std::array<float, 4>{0, 50, 1, 1}));
  EXPECT_EQ(positionOf(quad[kBottomRightVertex]), (std::array<float, 4>{100, 0, 1, 1}));
  EXPECT_EQ(positionOf(quad[kTopRightVertex]), (std::array<float, 4>{100, 50, 1, 1}));
  EXPECT_EQ(item->selectionRect(), item->frame());

  // A rectangle that rounds to the same frame changes nothing, not even the anchor.
  item->setFrameAnchorPoint(Rect{{11, -3}, {100, 50}}, Point{61, 22});
  // The comparison is made after rounding: 10.5, -3.9, 99.5 and 49.2 become 11, -3, 100 and 50,
  // the frame already held. The anchor stays at the centre, which puts the bottom left corner at
  // 11 - 61 = -50 and -3 - 22 = -25.
  item->setFrame(Rect{{10.5, -3.9}, {99.5, 49.2}});
  EXPECT_EQ(item->anchorPoint(), (Point{61, 22}));
  EXPECT_EQ(positionOf(item->vertices()[kBottomLeftVertex]), (std::array<float, 4>{-50, -25, 1, 1}));

  // Frames that are not numbers are refused.
  item->setFrame(Rect{{NAN, 0}, {10, 10}});
  item->setFrame(Rect{{0, 0}, {INFINITY, 10}});
  // A bad anchor refuses the whole call, even though the rectangle passed with it is valid.
  // Nothing is applied in part.
  item->setFrameAnchorPoint(Rect{{0, 0}, {10, 10}}, Point{NAN, 0});
  EXPECT_EQ(item->frame(), (Rect{{11, -3}, {100, 50}}));

  // Made with a frame: anchored at its centre.
  const auto centred = CVNCGItem::createWithFrame(Rect{{0, 0}, {200, 100}});
  EXPECT_EQ(centred->anchorPoint(), (Point{100, 50}));
  EXPECT_EQ(positionOf(centred->vertices()[kBottomLeftVertex]), (std::array<float, 4>{-100, -50, 1, 1}));
}

TEST_F(ItemModelTest, EdgesMoveTheFrameAndSizesKeepTheOrigin) {
  const auto item = CVNCGItem::createWithFrame(Rect{{10, 20}, {100, 50}});
  struct Case {
    const char* name;
    void (CVNCGItem::*setter)(double);
    double value;
    Rect frame;
  };
  // Setting an edge or a centre moves the frame and keeps its size: midX 100 less half the width
  // gives x = 50, and maxY 100 less the height gives y = 50. Width and height change the size and
  // leave the origin at (10, 20).
  const Case cases[] = {
      {"minX", &CVNCGItem::setMinX, 0, {{0, 20}, {100, 50}}},
      {"midX", &CVNCGItem::setMidX, 100, {{50, 20}, {100, 50}}},
      {"maxX", &CVNCGItem::setMaxX, 300, {{200, 20}, {100, 50}}},
      {"minY", &CVNCGItem::setMinY, 5, {{10, 5}, {100, 50}}},
      {"midY", &CVNCGItem::setMidY, 100, {{10, 75}, {100, 50}}},
      {"maxY", &CVNCGItem::setMaxY, 100, {{10, 50}, {100, 50}}},
      {"width", &CVNCGItem::setWidth, 30, {{10, 20}, {30, 50}}},
      {"height", &CVNCGItem::setHeight, 7, {{10, 20}, {100, 7}}},
  };
  for (const Case& c : cases) {
    // Each row starts again from the same frame, so no expected value depends on the row before
    // it.
    item->setFrame(Rect{{10, 20}, {100, 50}});
    (item.get()->*c.setter)(c.value);
    EXPECT_EQ(item->frame(), c.frame) << c.name;
  }

  item->setNaturalSize(foundation::Size{99.2, 49.5});  // rounded up: 100 x 50
  // The ratio comes from the natural size, 100 to 50, not from the current frame, which the last
  // row left at 100 by 7. A width of 240 thus gives a height of 120, and a height of 25 gives a
  // width of 50.
  item->setKeepAspectRatio(true);
  item->setWidth(240);
  EXPECT_EQ(item->frame().size, (foundation::Size{240, 120}));
  item->setHeight(25);
  EXPECT_EQ(item->frame().size, (foundation::Size{50, 25}));
  item->revertToNaturalSize();  // about the centre (35, 32.5), then rounded up
  // Half the natural size is taken from the centre: 35 - 50 = -15, and 32.5 - 25 = 7.5, which
  // rounds up to 8.
  EXPECT_EQ(item->frame(), (Rect{{-15, 8}, {100, 50}}));
}

TEST_F(ItemModelTest, SubclassesInitialiseThroughTheirOverridesAndUnroundedFramesTruncateOnlyTheTopEdge) {
  // In C++ a virtual call made from a base constructor does not reach the derived override, so the
  // display name has to be set once the object is fully built. Items should therefore be made
  // through create.
  const auto item = CVNCGItem::create<UnroundedItem>();
  EXPECT_EQ(item->displayName(), "Unrounded");  // initialisation reaches the subclass
  item->setFrame(Rect{{0, 10.5}, {40, 20}});
  EXPECT_EQ(item->minY(), 10.5);
  // The top edge is 10.5 + 20 = 30.5 and is reported as 30; below, 30.75 gives 30 too. Adding a
  // height to minY can therefore differ from maxY when a frame is fractional.
  EXPECT_EQ(item->maxY(), 30);
  item->setFrame(Rect{{0, 10.5}, {40, 20.25}});
  EXPECT_EQ(item->maxY(), 30);
}

TEST_F(ItemModelTest, AnchorPlaceAndInterpolatedRectDivideByAtLeastOne) {
  const auto flat = CVNCGItem::createWithFrameAnchorPoint(Rect{{10, 20}, {0, 0}}, Point{15, 20});
  // The anchor's place is its distance from the origin divided by the size, with 1 standing in for
  // a smaller size. Here the width is 0, so (15 - 10) / 1 gives 5 and nothing is divided by zero.
  EXPECT_EQ(flat->relativeAnchorPoint(), (Point{5, 0}));

  const auto item = CVNCGItem::createWithFrameAnchorPoint(Rect{{0, 0}, {200, 100}}, Point{50, 100});
  EXPECT_EQ(item->relativeAnchorPoint(), (Point{0.25, 1}));
  item->setScalingX(2);
  item->setScalingY(0.5);
  item->setTranslationX(300);
  item->setTranslationY(200);
  testing_support::CapturedDiagnostics diagnostics;
  // Scaling turns 200 by 100 into 400 by 50. The translation gives where the anchor sits, so the
  // origin is 300 - 0.25 * 400 = 200 and 200 - 1 * 50 = 150. The call also writes the rectangle to
  // the console.
  EXPECT_EQ(item->currentInterpolatedRect(), (Rect{{200, 150}, {400, 50}}));
  EXPECT_EQ(diagnostics.count("interpolated {{200, 150}, {400, 50}}"), 1u);
  // Scaling and translation leave the frame alone, so the animation box is still the unscaled
  // frame. A natural scissor box, once set, takes its place.
  EXPECT_EQ(item->animationBox(), item->frame());
  item->setNaturalScissorBox(Rect{{5, 5}, {10, 10}});
  EXPECT_EQ(item->animationBox(), (Rect{{5, 5}, {10, 10}}));
}

TEST_F(ItemModelTest, IdentityAndFlags) {
  const auto item = CVNCGItem::createWithFrame(Rect{{0, 0}, {640, 360}});
  item->setDisplayName("Lower third");
  item->setUniqueID("ID-1");
  // The description joins the name, the frame and the unique ID with tabs, with a colon after the
  // name.
  EXPECT_EQ(item->pasteboardDescription(), "Lower third:\t{{0, 0}, {640, 360}}\tID-1");
  item->setValue(platform::Value(), "displayName");  // nil names it with the empty string
  EXPECT_EQ(item->displayName(), "");
  item->regenerateUniqueID();
  EXPECT_NE(item->uniqueID(), "ID-1");

  item->setIsUserItem(false);
  // Clearing the user flag also clears selectability, but the link works in that direction only.
  EXPECT_FALSE(item->isSelectable());
  item->setIsUserItem(true);
  EXPECT_FALSE(item->isSelectable());  // stays off until set again
}

TEST_F(ItemModelTest, ColoursAndTextureFlipsAreWrittenIntoTheVertices) {
  const auto item = CVNCGItem::createWithFrameColor(Rect{{0, 0}, {10, 10}}, foundation::Color::deviceWhite(0.5, 0.25));
  // A grey colour is spread over red, green and blue, with its alpha kept as the fourth component;
  // the item then reports an RGB colour.
  EXPECT_EQ(item->vertices()[kTopRightVertex].color, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.25f}));
  EXPECT_TRUE(item->color().isRGB());

  item->setFlipTextureHorizontally(true);
  EXPECT_EQ(item->vertices()[kBottomLeftVertex].textureCoordinate, (std::array<float, 2>{1, 1}));
  item->setFlipTextureVertically(true);
  EXPECT_EQ(item->vertices()[kBottomLeftVertex].textureCoordinate, (std::array<float, 2>{1, 0}));
  // A texture stored bottom-up cancels the vertical flip.
  item->setTextureUploadedUpsideDown(true);
  item->setTextureRect(Rect{{0.5, 0}, {0.5, 0.5}});
  // With the vertical flip cancelled, only the horizontal one acts on the texture rectangle. The
  // left corner reads its right edge, 0.5 + 0.5 = 1, and the bottom reads 0 + 0.5 = 0.5. The
  // selection vertices carry the same coordinates, so both quads must be updated together.
  EXPECT_EQ(item->vertices()[kBottomLeftVertex].textureCoordinate, (std::array<float, 2>{1, 0.5}));
  EXPECT_EQ(item->selectionVertices()[kBottomLeftVertex].textureCoordinate, (std::array<float, 2>{1, 0.5}));
}

}  // namespace
}  // namespace graphics::items
