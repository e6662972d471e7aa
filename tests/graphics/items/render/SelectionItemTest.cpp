// The editor's selection overlay: fill, outline and trackers that keep their
// on-screen size at any zoom.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/shapes/CVNSelectionItem.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"

namespace graphics::items {
namespace {

using platform::gpu::PrimitiveType;
using platform::gpu::TriangleFillMode;

// The byte count must be a whole multiple of sizeof(ItemVertex): the division that sizes the
// vector rounds down, while the copy takes every byte.
std::vector<ItemVertex> verticesOf(const testing::RecordedDraw& draw) {
  std::vector<ItemVertex> vertices(draw.vertices.size() / sizeof(ItemVertex));
  std::memcpy(vertices.data(), draw.vertices.data(), draw.vertices.size());
  return vertices;
}

class SelectionItemTest : public testing::GpuItemTest {
 protected:
  void SetUp() override {
    GpuItemTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    // An editor's canvas: y down, the view showing the output.
    context_.setOutputSize({64, 36});
    context_.setViewSize({64, 36});
  }

  // Order matters: the trackers flag is set before the device and prepareForTime, because turning
  // it on afterwards leaves the item drawing only fill and outline, as the late item below shows.
  std::shared_ptr<CVNSelectionItem> selection(foundation::Rect frame, bool trackers) {
    auto item = CVNSelectionItem::createWithFrame<CVNSelectionItem>(frame);
    item->setRenderTrackers(trackers);
    item->renderer().setDevice(device_);
    item->prepareForTime(0);
    return item;
  }

  // Renders into a fresh recording buffer on each call, so the result holds this render's draws
  // alone. The zoom that counts is the one context_ has at the time of the call.
  std::vector<testing::RecordedDraw> recorded(CVNSelectionItem& item) {
    testing::RecordingCommandBuffer buffer;
    auto pass = testing::targetPass(*device_, 64, 36, {});
    item.render(&context_, buffer, pass);
    return buffer.draws;
  }

  engine::CVNGraphicContext context_;
};

TEST_F(SelectionItemTest, StartsAsATranslucentBlueColourFillWithoutTrackers) {
  const auto item = CVNSelectionItem::create<CVNSelectionItem>();
  EXPECT_EQ(item->renderer().blendFactors(), (ItemRenderer::BlendFactors{4, 1, 5, 5}));
  EXPECT_EQ(item->fillColor(), CVNCGItem::defaultSelectionFillColor());
  EXPECT_EQ(item->strokeColor(), CVNCGItem::defaultSelectionStrokeColor());
  EXPECT_EQ(item->renderer().fragmentShaderOperation(), 0);
  EXPECT_FALSE(item->renderTrackers());
  // These fractions are exact in binary, so the frame can be compared for plain equality.
  item->setFrame({{10.25, 5.5}, {20.5, 7.75}});
  EXPECT_EQ(item->frame(), (foundation::Rect{{10.25, 5.5}, {20.5, 7.75}}));
}

TEST_F(SelectionItemTest, DrawsFillThenOutlineThenWhiteAndStrokedTrackers) {
  const auto item = selection({{10, 8}, {40, 20}}, true);
  const auto draws = recorded(*item);
  // Stops the test here on a wrong count, as the lines below index draws 0 to 3.
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[0].fillMode, TriangleFillMode::Fill);
  EXPECT_EQ(draws[0].primitiveType, PrimitiveType::TriangleStrip);
  EXPECT_FLOAT_EQ(verticesOf(draws[0])[0].color[3], 0.1f);
  // The corners are stored in strip order, which zigzags, so the outline visits 3 before 2 to walk
  // the perimeter and ends on 0 to close it.
  EXPECT_EQ(draws[1].indices, (std::vector<std::uint16_t>{0, 1, 3, 2, 0}));
  EXPECT_EQ(draws[1].primitiveType, PrimitiveType::LineStrip);
  EXPECT_FLOAT_EQ(verticesOf(draws[1])[0].color[3], 1.0f);

  // Eight trackers of two triangles each: 8 * 2 * 3 = 48 indices. The second square's indices
  // start at 4, since no vertices are shared between squares.
  ASSERT_EQ(draws[2].indices.size(), 48u);
  EXPECT_EQ(std::vector<std::uint16_t>(draws[2].indices.begin(), draws[2].indices.begin() + 12),
            (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));
  EXPECT_EQ(draws[2].primitiveType, PrimitiveType::Triangle);
  const auto white = verticesOf(draws[2]);
  // Four corners for each of eight trackers, so 31 is the last corner of the last one.
  ASSERT_EQ(white.size(), 32u);
  EXPECT_EQ(white[31].color, (std::array<float, 4>{1, 1, 1, 1}));
  // Separate line segments, two indices for each of four edges: 8 * 4 * 2 = 64.
  ASSERT_EQ(draws[3].indices.size(), 64u);
  EXPECT_EQ(std::vector<std::uint16_t>(draws[3].indices.begin(), draws[3].indices.begin() + 8),
            (std::vector<std::uint16_t>{0, 1, 1, 3, 3, 2, 2, 0}));
  EXPECT_EQ(draws[3].primitiveType, PrimitiveType::Line);
  EXPECT_FLOAT_EQ(verticesOf(draws[3])[0].color[2], static_cast<float>(235 / 255.0));
}

// The expected width in item units is 9 / zoom, so 4.5 at zoom 2 and 18 at zoom 0.5. The item is
// prepared once and only rendered again, so the size has to follow the zoom at render time.
TEST_F(SelectionItemTest, TrackersStayNinePixelsWideAtAnyZoom) {
  const auto item = selection({{10, 8}, {40, 20}}, true);
  const struct {
    double zoom;
    float width;
  } cases[] = {{1, 9}, {2, 4.5f}, {0.5, 18}};
  for (const auto& c : cases) {
    context_.setZoomValue(c.zoom);
    const auto draws = recorded(*item);
    ASSERT_EQ(draws.size(), 4u) << c.zoom;
    const auto trackers = verticesOf(draws[2]);
    // Square 0 sits on the top-left corner (min x, max y), about the anchor (30, 18).
    EXPECT_FLOAT_EQ(trackers[2].position[0] - trackers[0].position[0], c.width) << c.zoom;
    // Averaging opposite corners gives the tracker's centre, which must stay on the frame's edge
    // whatever its size: x is 10 - 30 = -20 and y is 28 - 18 = 10.
    EXPECT_FLOAT_EQ((trackers[0].position[0] + trackers[2].position[0]) / 2, 10 - 30) << c.zoom;
    EXPECT_FLOAT_EQ((trackers[0].position[1] + trackers[1].position[1]) / 2, 28 - 18) << c.zoom;
    // Square 3 on the right edge's midpoint.
    EXPECT_FLOAT_EQ((trackers[12].position[0] + trackers[14].position[0]) / 2, 50 - 30) << c.zoom;
    // Square 3 starts at vertex 3 * 4 = 12. The right edge's midpoint is level with the anchor,
    // hence 0.
    EXPECT_FLOAT_EQ((trackers[12].position[1] + trackers[13].position[1]) / 2, 0) << c.zoom;
  }
}

TEST_F(SelectionItemTest, DrawsNothingForAnEmptyFrameAndNoTrackersTurnedOnAfterSetUp) {
  // A zero width alone makes the frame empty, even with a height of 20.
  EXPECT_TRUE(recorded(*selection({{10, 8}, {0, 20}}, true)).empty());
  const auto late = selection({{10, 8}, {40, 20}}, false);
  late->setRenderTrackers(true);
  EXPECT_EQ(recorded(*late).size(), 2u);
  // A drag that ended reports no draw, or the renderer would not clear its target.
  EXPECT_TRUE(late->didPerformLastDrawRequest());
  late->setFrame({});
  EXPECT_TRUE(recorded(*late).empty());
  EXPECT_FALSE(late->didPerformLastDrawRequest());
}

TEST_F(SelectionItemTest, GoldenTrackersAtZoomOneAndTwo) {
  // Both frames cover the same 64 x 36 pixels of a 128 x 72 view; the trackers
  // must look the same in both.
  const struct {
    double zoom;
    foundation::Rect frame;
    // Both frames are centred on (64, 36), the middle of the view, and 32 x 18 at zoom 2 covers 64
    // x 36 pixels.
    const char* golden;
  } cases[] = {{1, {{32, 18}, {64, 36}}, "selection_zoom_1"}, {2, {{48, 27}, {32, 18}}, "selection_zoom_2"}};
  for (const auto& c : cases) {
    engine::CVNGraphicContext context;
    context.setOutputSize({128, 72});
    context.setViewSize({128, 72});
    context.setZoomValue(c.zoom);
    const auto item = selection(c.frame, true);
    auto queue = device_->newCommandQueue("SelectionItemTest");
    auto buffer = queue->commandBuffer();
    GpuItemCommandBuffer items(buffer);
    auto pass = testing::targetPass(*device_, 128, 72, {0.1686, 0.1686, 0.1686, 1});
    item->render(&context, items, pass);
    EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, c.golden,
                                               testing::readBack(buffer, pass.colorAttachments[0].texture)));
  }
}

}  // namespace
}  // namespace graphics::items
