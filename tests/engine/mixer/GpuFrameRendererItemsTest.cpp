// The items over a clip on the GPU path, counted through the GPU layer's
// recording of each frame: a small item is drawn and read back within its
// rectangle alone; while nothing over the clip changes nothing is drawn or
// read back, and the items read back before are composed again over each new
// picture of the clip; an item whose colour, place or text changes is drawn
// again at once.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mixer/GpuFrameRenderer.h"
#include "engine/render/OutputRegions.h"
#include "engine/render/PictureMemory.h"
#include "engine/render/SystemGpuDevice.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/common/gpu/GpuWorkPrinting.h"
#include "tests/engine/mixer/ForwardingCompositor.h"
#include "tests/engine/mixer/GpuFrameRendering.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"
#include "tests/graphics/projects/render/ItemsOnlyDataSource.h"
#include "tests/graphics/projects/render/ScriptedQueuePlayer.h"

namespace mixer_tests {
namespace {

namespace pm = platform::media;
using engine::mixer::GpuFrameRenderer;
using graphics::projects::render::CVNCGCompositionRenderer;
using platform::gpu::GpuWork;
using platform::gpu::ScissorRect;
using PictureRef = std::shared_ptr<pm::PixelBuffer>;

// A 64 × 36 '2vuy' picture, grey of luma `luma`.
PictureRef greyPicture(std::uint8_t luma) {
  PictureRef picture;
  if (pm::PixelBuffer::create(64, 36, pm::kPixelFormat422YpCbCr8, {}, &picture) != pm::kCVReturnSuccess ||
      picture->lockBaseAddress(pm::PixelBufferLockFlags::None) != pm::kCVReturnSuccess)
    return nullptr;
  for (std::size_t row = 0; row < 36; ++row) {
    std::uint8_t* pair = picture->baseAddress() + row * picture->bytesPerRow();
    for (std::size_t at = 0; at < 32; ++at, pair += 4) pair[0] = 128, pair[1] = luma, pair[2] = 128, pair[3] = luma;
  }
  picture->unlockBaseAddress(pm::PixelBufferLockFlags::None);
  return picture;
}

// The graphics layer's renderer as the frame renderer's compositor, keeping
// the last field's description.
class DescriptionKeepingCompositor final : public ForwardingCompositor {
 public:
  using ForwardingCompositor::ForwardingCompositor;

  FieldOverlay describeField(double seconds, std::int32_t field, const engine::ClipLayers& clip,
                             const engine::CVNGraphicContext& context) override {
    described = ForwardingCompositor::describeField(seconds, field, clip, context);
    return described;
  }

  FieldOverlay described;
};

// The clips of a player, keeping the command buffer of each frame they are stepped in.
class BufferKeepingClips final : public engine::ClipLayerSource {
 public:
  explicit BufferKeepingClips(std::shared_ptr<engine::ClipLayerSource> to) : to_(std::move(to)) {}

  engine::ClipLayers nextClipLayers(std::int32_t field, engine::render::CommandBuffer* buffer) override {
    if (buffer && (buffers.empty() || buffers.back().get() != buffer)) buffers.push_back(buffer->shared_from_this());
    return to_->nextClipLayers(field, buffer);
  }

  std::vector<std::shared_ptr<platform::gpu::CommandBuffer>> buffers;  // a frame's each, in order

 private:
  std::shared_ptr<engine::ClipLayerSource> to_;
};

// A 64 × 36 '2vuy' output, upper field first, whose clip is a flat grey
// picture in the output's format, with the data source's items over it.
class GpuFrameRendererItemsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { graphics::items::testing::useTestFonts(); }

  void SetUp() override {
    VZ_GPU_DEVICE_OR_SKIP(device);
    device_ = engine::render::systemGpuDevice();
    auto renderer = CVNCGCompositionRenderer::makeOutputRenderer(device_->device(), &source_);
    player_->info = graphics::testing::ScriptedQueuePlayer::layers(*device_->device(), {false, true, false}, {0, 1, 2});
    renderer->setOutputDisplayMode(mode_, pm::kPixelFormat422YpCbCr8);
    compositor_ = std::make_shared<DescriptionKeepingCompositor>(renderer);
    clips_ = std::make_shared<BufferKeepingClips>(player_);
    renderer_ = std::make_unique<GpuFrameRenderer>(device_, clips_, compositor_, outputContext());
    auto output = target(pm::kPixelFormat422YpCbCr8, 64, 36);
    output.displayMode = mode_;
    std::string error;
    ASSERT_TRUE(renderer_->prepare(output, &error)) << error;
  }

  // The clip shows a new picture, grey of luma `luma`.
  void showClip(std::uint8_t luma) {
    const PictureRef picture = greyPicture(luma);
    ASSERT_NE(picture, nullptr);
    auto texture = device_->device()->newTexture({platform::gpu::PixelFormat::BGRG422, 64, 36}).value();
    texture->setSourceMemory(engine::render::pictureMemory(picture));
    auto& layer = player_->info.layers[engine::ClipLayers::kCurrent];
    layer.picture = picture;
    layer.texture = std::move(texture);
    layer.texturePixelFormat = pm::kPixelFormat422YpCbCr8;
  }

  // The next frame, and what its command buffer ran on the GPU.
  std::pair<PictureRef, GpuWork> nextFrame() {
    auto picture = drawnFrame(*renderer_, frameNumber_++);
    return {std::move(picture), clips_->buffers.back()->workDone()};
  }

  // The first frame the GPU makes: a loaded machine's software rasteriser
  // may outlast the first frames' fences compiling its programs.
  std::pair<PictureRef, GpuWork> firstFrameMade() {
    for (int tries = 0; tries < 3; ++tries) {
      if (auto made = nextFrame(); made.first) return made;
    }
    return {};
  }

  // The first of the next frames that runs nothing on the GPU; none when
  // none does in time. An item drawn on a queue of its own (a shape, a
  // text's words) may hand over a drawing or two after it is first shown.
  PictureRef nextStillFrame() {
    PictureRef still;
    const bool settled = testing_support::waitForCondition(
        [&] {
          auto [picture, work] = nextFrame();
          if (!(work == GpuWork{})) return false;
          still = std::move(picture);
          return true;
        },
        "a frame with nothing to draw");
    return settled ? still : nullptr;
  }

  // Where the items are drawn and read back: the rectangles the compositor
  // placed them in, in whole pixel pairs.
  std::vector<ScissorRect> regionsDrawn() const {
    return engine::render::outputRegions(compositor_->described.covered().value_or(std::vector<ScissorRect>{}),
                                         pm::kPixelFormat422YpCbCr8, 64, 36);
  }

  static graphics::projects::ItemRef square(foundation::Rect frame, const foundation::Color& color) {
    auto item = graphics::items::CVNCGItem::createWithFrameColor(frame, color);
    item->renderer().setFragmentShaderOperation(0, false);
    return item;
  }

  graphics::items::testing::ScopedItemDefaults defaults_;
  std::shared_ptr<engine::render::Device> device_;
  std::shared_ptr<const pluginframework::CVNDisplayMode> mode_ = std::make_shared<const pluginframework::CVNDisplayMode>(
      "i50", 1000, 25000, 64, 36, pluginframework::FieldDominance::TopFieldFirst);
  graphics::testing::ItemsOnlyDataSource source_;
  std::shared_ptr<graphics::testing::ScriptedQueuePlayer> player_ =
      std::make_shared<graphics::testing::ScriptedQueuePlayer>();
  std::shared_ptr<DescriptionKeepingCompositor> compositor_;
  std::shared_ptr<BufferKeepingClips> clips_;
  std::unique_ptr<GpuFrameRenderer> renderer_;
  std::int64_t frameNumber_ = 0;
};

// Every pixel of a '2vuy' picture: luma `itemLuma` within `item` (output
// pixels, row 0 the top), the clip's `clipLuma` everywhere else.
void expectItemOverClip(const PictureRef& picture, const ScissorRect& item, int itemLuma, int clipLuma) {
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly), pm::kCVReturnSuccess);
  for (std::size_t row = 0; row < 36; ++row) {
    const std::uint8_t* pair = picture->baseAddress() + row * picture->bytesPerRow();
    for (std::size_t x = 0; x < 64; ++x) {
      const bool inItem = x >= item.x && x < item.x + item.width && row >= item.y && row < item.y + item.height;
      const int luma = pair[(x / 2) * 4 + 1 + (x % 2) * 2];
      if (inItem) {
        EXPECT_NEAR(luma, itemLuma, 2) << "(" << x << ", " << row << ")";
      } else {
        EXPECT_EQ(luma, clipLuma) << "(" << x << ", " << row << ")";
      }
    }
  }
  picture->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
}

// The luma of pixel (x, y) of a '2vuy' picture.
int lumaAt(pm::PixelBuffer& picture, std::size_t x, std::size_t y) {
  if (picture.lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly) != pm::kCVReturnSuccess) return -1;
  const int luma = picture.baseAddress()[y * picture.bytesPerRow() + (x / 2) * 4 + 1 + (x % 2) * 2];
  picture.unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  return luma;
}

TEST_F(GpuFrameRendererItemsTest, ASmallItemIsDrawnAndReadBackInItsRectangleAloneAndNotAtAllWhileItStaysStill) {
  // 10 × 6 pixels, from column 8 and row 22 (its frame counts rows up from the bottom).
  source_.items = {square({{8, 8}, {10, 6}}, foundation::Color::calibratedRGB(1, 1, 1, 1))};
  const ScissorRect item{8, 22, 10, 6};
  showClip(100);
  const auto [drawn, drawnWork] = firstFrameMade();
  expectItemOverClip(drawn, item, 235, 100);
  const auto regions = regionsDrawn();
  ASSERT_EQ(regions.size(), 1u);
  const std::size_t area = regions[0].width * regions[0].height;
  EXPECT_LT(area, 64u * 36 / 10) << "a pixel around the item, whole pairs";
  // Each field draws the item once in its rows of the rectangle, after clearing them, and reads
  // them back: the rectangle once in all, never the rest of the frame.
  EXPECT_EQ(drawnWork.draws, 2u);
  EXPECT_EQ(drawnWork.drawnTexels, area);
  EXPECT_EQ(drawnWork.clearedTexels, area);
  EXPECT_EQ(drawnWork.readBackBytes, area * 4);

  // Still, over new pictures of the clip: nothing runs on the GPU, and the item is on each.
  for (const std::uint8_t luma : {60, 140}) {
    showClip(luma);
    const auto [still, stillWork] = nextFrame();
    EXPECT_EQ(stillWork, GpuWork{}) << "clip luma " << int(luma);
    expectItemOverClip(still, item, 235, luma);
  }
}

// Whatever changes what an item shows draws it again, once in each field,
// from the first field that shows the change (a shape's fill is redrawn into
// its own texture on its drawing queue first), then it is still again once
// its drawings are in.
TEST_F(GpuFrameRendererItemsTest, AnItemWhoseColourPlaceOrFillChangesIsDrawnAgain) {
  using graphics::items::CVNCGItem;
  using graphics::items::CVNShapeItem;
  const auto white = foundation::Color::calibratedRGB(1, 1, 1, 1), red = foundation::Color::calibratedRGB(1, 0, 0, 1);
  const foundation::Rect frame{{8, 8}, {10, 6}};
  struct Case {
    const char* name;
    std::function<graphics::projects::ItemRef()> make;
    std::function<void(CVNCGItem&)> change;
    ScissorRect item;  // where it is after the change (output pixels from the top)
    int luma;          // and its luma there
  };
  // Red over the output's BT.601 luma: 16 + 219 × 0.299.
  constexpr int kRedLuma = 81;
  const Case cases[] = {
      {"a square's colour", [&] { return square(frame, white); }, [&](CVNCGItem& item) { item.setColor(red); },
       {8, 22, 10, 6}, kRedLuma},
      {"a square's place", [&] { return square(frame, white); },
       [](CVNCGItem& item) { item.setFrame({{30, 8}, {10, 6}}); }, {30, 22, 10, 6}, 235},
      {"a shape's fill",
       [&] {
         auto shape = CVNCGItem::createWithFrame<CVNShapeItem>(frame);
         shape->setFillColor(white);
         return graphics::projects::ItemRef(shape);
       },
       [&](CVNCGItem& item) { dynamic_cast<CVNShapeItem&>(item).setFillColor(red); }, {8, 22, 10, 6}, kRedLuma},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = c.make();
    item->renderer().setDevice(device_->device());
    ASSERT_TRUE(testing_support::waitForCondition([&] { return item->shouldRender(); }, "the item's drawing"));
    source_.items = {item};
    showClip(100);
    expectItemOverClip(firstFrameMade().first, {8, 22, 10, 6}, 235, 100);
    ASSERT_NE(nextStillFrame(), nullptr) << "still";
    c.change(*item);
    // A shape's new fill lands whenever its queue is done, maybe between a
    // frame's fields: then the later field shows it a frame before the earlier
    // one does. Top field first: the even rows are the earlier field.
    const std::size_t middle = c.item.x + c.item.width / 2;
    const std::size_t earlierRow = (c.item.y + c.item.height / 2) & ~std::size_t{1};
    const auto showsChange = [&](pm::PixelBuffer& picture, std::size_t row) {
      return std::abs(lumaAt(picture, middle, row) - c.luma) <= 2;
    };
    PictureRef changed;
    GpuWork sinceChange;
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] {
          auto [picture, work] = nextFrame();
          sinceChange.draws += work.draws;
          sinceChange.readBackBytes += work.readBackBytes;
          if (!picture) return false;
          const bool earlier = showsChange(*picture, earlierRow), later = showsChange(*picture, earlierRow + 1);
          EXPECT_FALSE(earlier && !later) << "the earlier field showed the change before the later one";
          if (!earlier || !later) return false;
          changed = std::move(picture);
          return true;
        },
        "a frame showing the change in both fields"));
    EXPECT_EQ(sinceChange.draws, 2u) << "each field draws the changed item once";
    EXPECT_GT(sinceChange.readBackBytes, 0u);
    expectItemOverClip(changed, c.item, c.luma, 100);
    EXPECT_NE(nextStillFrame(), nullptr) << "still again";
  }
}

// Beside an item that changes, a still one is not drawn again: each frame
// draws and reads back where the changing item was and is alone, and both
// are on every frame.
TEST_F(GpuFrameRendererItemsTest, BesideAnItemThatChangesAStillOneIsNotDrawnAgain) {
  const auto white = foundation::Color::calibratedRGB(1, 1, 1, 1), red = foundation::Color::calibratedRGB(1, 0, 0, 1);
  constexpr int kWhiteLuma = 235, kRedLuma = 81;
  const auto changing = square({{40, 8}, {10, 6}}, white);
  source_.items = {square({{8, 8}, {10, 6}}, white), changing};
  showClip(100);
  ASSERT_NE(firstFrameMade().first, nullptr);
  ASSERT_NE(nextStillFrame(), nullptr);
  const auto regions = regionsDrawn();
  ASSERT_EQ(regions.size(), 2u);
  const ScissorRect changingRegion = regions[1];
  ASSERT_GE(changingRegion.x, 32u) << "the regions in drawing order";
  struct Change {
    const char* name;
    std::function<void()> make;
    int luma;                // at the changing item's centre after the change
    std::size_t readWidth;   // of its region read back: where it was and is
  };
  const Change changes[] = {
      {"to red", [&] { changing->setColor(red); }, kRedLuma, changingRegion.width},
      {"to white", [&] { changing->setColor(white); }, kWhiteLuma, changingRegion.width},
      {"two pixels right", [&] { changing->setFrame({{42, 8}, {10, 6}}); }, kWhiteLuma, changingRegion.width + 2},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    std::pair<PictureRef, GpuWork> changed;
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] {
          changed = nextFrame();
          return changed.first && changed.second.readBackBytes > 0 &&
                 std::abs(lumaAt(*changed.first, 46, 25) - change.luma) <= 2;
        },
        "a frame showing the change"));
    EXPECT_EQ(changed.second.readBackBytes, change.readWidth * changingRegion.height * 4);
    EXPECT_NEAR(lumaAt(*changed.first, 13, 25), kWhiteLuma, 2) << "the still item";
    EXPECT_EQ(lumaAt(*changed.first, 30, 25), 100) << "the clip between them";
  }
  EXPECT_EQ(lumaAt(*nextStillFrame(), 41, 25), 100) << "the clip where the item was";
}

// The bytes two '2vuy' pictures of the output differ by.
std::size_t bytesDiffering(const PictureRef& one, const PictureRef& other) {
  std::size_t differing = 0;
  if (one->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly) != pm::kCVReturnSuccess) return 0;
  if (other->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly) == pm::kCVReturnSuccess) {
    for (std::size_t row = 0; row < 36; ++row) {
      const std::uint8_t* a = one->baseAddress() + row * one->bytesPerRow();
      const std::uint8_t* b = other->baseAddress() + row * other->bytesPerRow();
      for (std::size_t at = 0; at < 128; ++at) differing += a[at] != b[at];
    }
    other->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  }
  one->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  return differing;
}

// A text over the clip, alone (its words draw it), is on air; changed by an
// operator, the frames show the old text until its new words are drawn on
// queues of their own, never none; the first that shows the new text was
// drawn and read back again; then it is still again.
TEST_F(GpuFrameRendererItemsTest, ATextChangedOnAirIsDrawnAgain) {
  auto text = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGTextItem>({{0, 0}, {64, 36}});
  text->renderer().setDevice(device_->device());
  text->setTextFontName(graphics::items::testing::kTestFont);
  text->setFontSize(24);
  text->setText("IIII");
  source_.items = {text};
  showClip(100);
  const PictureRef clipAlone = greyPicture(100);
  PictureRef still;
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] {
        auto [picture, work] = nextFrame();
        if (!picture || !(work == GpuWork{}) || bytesDiffering(picture, clipAlone) <= 50) return false;
        still = std::move(picture);
        return true;
      },
      "a still frame showing the text"));

  text->setText("WWWW");
  std::pair<PictureRef, GpuWork> changed;
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] {
        changed = nextFrame();
        if (changed.first) {
          EXPECT_GT(bytesDiffering(changed.first, clipAlone), 50) << "a frame without the text";
        }
        return changed.first && bytesDiffering(changed.first, still) > 50 && bytesDiffering(changed.first, clipAlone) > 50;
      },
      "a frame showing the new text"));
  EXPECT_GT(changed.second.draws, 0u);
  EXPECT_GT(changed.second.readBackBytes, 0u);
  EXPECT_NE(nextStillFrame(), nullptr) << "still again";
}

}  // namespace
}  // namespace mixer_tests
