// The editor's overlays: made once in their place among the built-ins, left
// out where the context shows no selections, and drawn where the selected item
// and the drags are (on the GPU); the output renderer has none of them.
#include <gtest/gtest.h>

#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"
#include "tests/graphics/projects/render/ItemsOnlyDataSource.h"

namespace graphics::projects::render {
namespace {

using items::CVNCGItem;

std::shared_ptr<const pluginframework::CVNDisplayMode> mode320x180() {
  return pluginframework::CVNDisplayMode::displayModeWithWidth(320, 0, 180, 25, false);
}

ItemRef square(foundation::Rect frame, const foundation::Color& color) {
  auto item = CVNCGItem::createWithFrameColor(frame, color);
  item->renderer().setFragmentShaderOperation(0, false);
  return item;
}

class EditorOverlaysTest : public ::testing::Test {
 protected:
  explicit EditorOverlaysTest(std::shared_ptr<platform::gpu::Device> device = nullptr) : editor_(std::move(device)) {
    editor_.setEditionMode(true);
    editor_.setIsRenderingOnOutput(false);
    editor_.setDataSource(&source_);
    editor_.setDisplayMode(mode320x180());
    editor_.createDefaultItems();
  }

  items::testing::ScopedItemDefaults defaults_;
  graphics::testing::ItemsOnlyDataSource source_;
  CVNCGCompositionRenderer editor_;
};

TEST_F(EditorOverlaysTest, AreMadeOnceAfterTheAreasWithTheirOwnLooks) {
  editor_.createDefaultItems();
  editor_.createAndAddCurrentSelection();
  editor_.createAndAddDraggingSelection();
  editor_.createAndAddDraggingCreationItem();
  const auto current = editor_.currentSelectionItem();
  const auto dragging = editor_.draggingSelectionItem();
  const auto creation = editor_.draggingCreationItem();
  EXPECT_EQ(editor_.foregroundItems(),
            (std::vector<ItemRef>{editor_.safeAreaItem(), editor_.titleAreaItem(), current, dragging, creation}));
  EXPECT_EQ(current->displayName(), "Current SelectionItem");
  EXPECT_EQ(dragging->displayName(), "Dragging Selection");
  EXPECT_EQ(creation->displayName(), "Dragging Creation Item");
  EXPECT_TRUE(current->renderTrackers());
  EXPECT_FALSE(dragging->renderTrackers());
  EXPECT_FALSE(creation->renderTrackers());
  for (const auto& item : {current, dragging, creation}) EXPECT_EQ(item->frame(), foundation::Rect{});
  EXPECT_EQ(dragging->strokeColor(), CVNCGItem::defaultSelectionStrokeColor());
  EXPECT_EQ(creation->fillColor(), foundation::Color::calibratedRGB(231 / 255.0, 0.4, 39 / 255.0, 0.1));
  EXPECT_EQ(creation->strokeColor(), foundation::Color::calibratedRGB(231 / 255.0, 0.4, 39 / 255.0, 1.0));
  // No anchor point item of its own.
  EXPECT_EQ(editor_.anchorPointItem(), nullptr);

  engine::CVNGraphicContext noSelections;
  noSelections.setShouldRenderSelections(false);
  EXPECT_EQ(editor_.foregroundItemsForContext(noSelections),
            (std::vector<ItemRef>{editor_.safeAreaItem(), editor_.titleAreaItem()}));
}

TEST_F(EditorOverlaysTest, TheMainPlayersOverlayIsMadeOnceOutsideTheListsAndCanBeReplaced) {
  EXPECT_EQ(editor_.mainQueuePlayerOverlayItem(), nullptr);
  editor_.createMainQueuePlayerOverlayItem();
  const ItemRef overlay = editor_.mainQueuePlayerOverlayItem();
  ASSERT_NE(overlay, nullptr);
  editor_.createMainQueuePlayerOverlayItem();
  EXPECT_EQ(editor_.mainQueuePlayerOverlayItem(), overlay);
  EXPECT_EQ(overlay->displayName(), "Main Queue Player Overlay");
  EXPECT_EQ(overlay->frame(), (foundation::Rect{{0, 0}, {320, 180}}));
  EXPECT_TRUE(overlay->stayForever());
  EXPECT_FALSE(overlay->shouldRender());
  EXPECT_EQ(overlay->renderer().outputPixelFormat(), platform::media::kPixelFormat32BGRA);
  for (const auto& list : {editor_.backgroundItems(), editor_.foregroundItems()})
    EXPECT_EQ(std::count(list.begin(), list.end(), overlay), 0);

  const ItemRef other = CVNCGItem::createWithFrame({{0, 0}, {10, 10}});
  editor_.setMainQueuePlayerOverlayItem(other);
  EXPECT_EQ(editor_.mainQueuePlayerOverlayItem(), other);
}

// One selected item lends the current selection its colour; several, or
// none, leave it the default.
TEST_F(EditorOverlaysTest, TheCurrentSelectionTakesTheColourOfASingleSelectedItem) {
  const auto yellow = foundation::Color::calibratedRGB(1, 1, 0, 1);
  const ItemRef first = square({{0, 0}, {10, 10}}, yellow);
  const ItemRef second = square({{20, 0}, {10, 10}}, yellow);
  first->setSelectionColor(yellow);
  engine::CVNGraphicContext canvas;
  items::testing::RecordingCommandBuffer buffer;
  const struct {
    std::vector<ItemRef> selected;
    foundation::Color stroke;
  } cases[] = {{{first}, yellow},
               {{first, second}, CVNCGItem::defaultSelectionStrokeColor()},
               {{}, CVNCGItem::defaultSelectionStrokeColor()}};
  for (const auto& c : cases) {
    source_.items = source_.selected = c.selected;
    platform::gpu::RenderPassDescriptor pass;
    editor_.renderInGraphicContext(canvas, buffer, pass);
    EXPECT_EQ(editor_.currentSelectionItem()->strokeColor(), c.stroke) << c.selected.size() << " selected";
  }
}

class EditorOverlaysGpuTest : public EditorOverlaysTest {
 protected:
  EditorOverlaysGpuTest() : EditorOverlaysTest(device()) {}
  static std::shared_ptr<platform::gpu::Device> device() {
    const auto& device = testing_support::sharedGpuDevice();
    return device ? device.value() : nullptr;
  }
  void SetUp() override {
    if (!editor_.gpuDevice()) {
      if (testing_support::gpuIsRequired()) FAIL() << "No GPU";
      GTEST_SKIP() << "No GPU";
    }
    // The canvas at the output's size, without the chessboard and the areas:
    // black where nothing is.
    canvas_.showWholeOutput({320, 180});
    canvas_.setIsScreenPreview(true);
    canvas_.setShouldRenderTiledBackground(false);
    canvas_.setShouldRenderTitleAndSafeArea(false);
  }

  // One frame of `renderer` in `context`, read back with rows from the top.
  testing_support::RgbaImage drawn(CVNCGCompositionRenderer& renderer, const engine::CVNGraphicContext& context) {
    const auto& device = renderer.gpuDevice();
    auto queue = device->newCommandQueue("EditorOverlaysTest");
    auto buffer = queue->commandBuffer();
    auto pass = items::testing::targetPass(*device, 320, 180, {1, 1, 1, 1});
    std::string error;
    renderer.lockRendering();
    EXPECT_TRUE(renderer.renderAtTime(0, 0, {}, context, *buffer, pass, &error)) << error;
    renderer.unlockRendering();
    return items::testing::readBack(buffer, pass.colorAttachments[0].texture);
  }

  engine::CVNGraphicContext canvas_;
};

using Rgb = std::array<int, 3>;

Rgb rgbAt(const testing_support::RgbaImage& image, int x, int y) {
  const std::uint8_t* pixel = image.pixel(std::size_t(x), std::size_t(y));
  return {pixel[0], pixel[1], pixel[2]};
}

// Within a few codes: blending rounds either way.
bool close(Rgb found, Rgb colour) {
  return std::abs(found[0] - colour[0]) <= 3 && std::abs(found[1] - colour[1]) <= 3 &&
         std::abs(found[2] - colour[2]) <= 3;
}

// Whether a pixel within one of (x, y) is `colour`: a one-pixel line on a
// pixel edge lands on either side.
bool lineNear(const testing_support::RgbaImage& image, int x, int y, Rgb colour) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (close(rgbAt(image, x + dx, y + dy), colour)) return true;
    }
  }
  return false;
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kSelectionBlue{33, 125, 235};
constexpr Rgb kCreationOrange{231, 102, 39};

// A red item at (100, 60, 80, 40), y up, selected: the editor gives its frame
// to the current selection, whose trackers sit on its corners and whose
// anchor point item, once supplied, on its centre (140, 80).
TEST_F(EditorOverlaysGpuTest, TheSelectionAndAnchorPointAreDrawnWhereTheSelectedItemIs) {
  const foundation::Rect frame{{100, 60}, {80, 40}};
  const ItemRef item = square(frame, foundation::Color::calibratedRGB(1, 0, 0, 1));
  source_.items = source_.selected = {item};
  editor_.currentSelectionItem()->setFrame(frame);

  // Image rows count from the top: project y is 180 minus the row.
  auto image = drawn(editor_, canvas_);
  EXPECT_EQ(rgbAt(image, 97, 78), kWhite) << "the top left tracker";
  EXPECT_EQ(rgbAt(image, 182, 122), kWhite) << "the bottom right tracker";
  EXPECT_TRUE(lineNear(image, 120, 80, kSelectionBlue)) << "the top edge";
  EXPECT_TRUE(lineNear(image, 180, 90, kSelectionBlue)) << "the right edge";
  const Rgb tintedRed = rgbAt(image, 140, 100);  // the selection's translucent fill over the item
  EXPECT_GT(tintedRed[0], 200);
  EXPECT_GT(tintedRed[2], 10);
  EXPECT_EQ(rgbAt(image, 40, 40), kBlack);

  auto anchor = square({{-3, -3}, {6, 6}}, foundation::Color::calibratedRGB(0, 1, 0, 1));
  anchor->renderer().setDevice(editor_.gpuDevice());
  anchor->prepareForTime(0);
  editor_.setAnchorPointItem(anchor);
  image = drawn(editor_, canvas_);
  const Rgb green = rgbAt(image, 140, 100);
  EXPECT_LT(green[0], 20);
  EXPECT_GT(green[1], 200);
  EXPECT_EQ(rgbAt(image, 146, 100), tintedRed) << "only the anchor's six points are green";

  // A context without selections (a plain preview) shows the item alone.
  canvas_.setShouldRenderSelections(false);
  image = drawn(editor_, canvas_);
  EXPECT_EQ(rgbAt(image, 97, 78), kBlack);
  EXPECT_EQ(rgbAt(image, 140, 100), (Rgb{255, 0, 0}));
}

// A selection dragged over (20, 20, 60, 40) and an item dragged out over
// (200, 120, 80, 40): outlines without trackers over a light fill.
TEST_F(EditorOverlaysGpuTest, DragsDrawTheirRectangles) {
  editor_.draggingSelectionItem()->setFrame({{20, 20}, {60, 40}});
  editor_.draggingCreationItem()->setFrame({{200, 120}, {80, 40}});
  auto image = drawn(editor_, canvas_);
  EXPECT_TRUE(lineNear(image, 50, 120, kSelectionBlue)) << "the selection's top edge";
  EXPECT_TRUE(lineNear(image, 20, 140, kSelectionBlue)) << "the selection's left edge";
  EXPECT_EQ(rgbAt(image, 17, 117), kBlack) << "no tracker";
  EXPECT_TRUE(close(rgbAt(image, 50, 140), {3, 12, 24})) << "a tenth of the blue";
  EXPECT_TRUE(lineNear(image, 240, 20, kCreationOrange)) << "the new item's top edge";
  EXPECT_TRUE(lineNear(image, 280, 40, kCreationOrange)) << "the new item's right edge";

  // The drag ends: nothing of it stays.
  editor_.draggingSelectionItem()->setFrame({});
  editor_.draggingCreationItem()->setFrame({});
  image = drawn(editor_, canvas_);
  for (const auto& [x, y] : {std::pair{50, 120}, std::pair{50, 140}, std::pair{240, 20}})
    EXPECT_EQ(rgbAt(image, x, y), kBlack) << x << "," << y;
}

// The output renderer makes none of the overlays, so the mixer's context
// (selections allowed) shows the item alone.
TEST_F(EditorOverlaysGpuTest, TheOutputRendererDrawsNoOverlays) {
  auto output = CVNCGCompositionRenderer::makeOutputRenderer(editor_.gpuDevice(), &source_);
  output->setOutputDisplayMode(mode320x180(), platform::media::kPixelFormat32BGRA);
  EXPECT_EQ(output->currentSelectionItem(), nullptr);
  EXPECT_EQ(output->draggingSelectionItem(), nullptr);
  EXPECT_EQ(output->draggingCreationItem(), nullptr);
  const foundation::Rect frame{{100, 60}, {80, 40}};
  source_.items = {square(frame, foundation::Color::calibratedRGB(1, 0, 0, 1))};
  engine::CVNGraphicContext mixer;
  mixer.showWholeOutput({320, 180});
  const auto image = drawn(*output, mixer);
  EXPECT_EQ(rgbAt(image, 97, 78), kBlack);
  EXPECT_EQ(rgbAt(image, 140, 100), (Rgb{255, 0, 0}));
  EXPECT_FALSE(lineNear(image, 120, 80, kSelectionBlue));
}

}  // namespace
}  // namespace graphics::projects::render
