// An item's GPU state and its one drawing operation: what it encodes, byte
// for byte, and what lands in the target (goldens).
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "graphics/items/base/CVNCGItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/shapes/CVNRectangleItem.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"

namespace graphics::items {
namespace {

using platform::gpu::BlendFactor;
using platform::gpu::PixelFormat;
using platform::gpu::PrimitiveType;
using platform::gpu::TriangleFillMode;
using testing::RecordingCommandBuffer;

constexpr std::size_t kOutputWidth = 64;
// The expected scissors and regions below count rows from this height. An edge at y = 20, measured
// upwards, is row 36 - 20 = 16 from the top.
constexpr std::size_t kOutputHeight = 36;
constexpr std::uint32_t kBGRA = platform::media::kPixelFormat32BGRA;
constexpr std::uint32_t kV210 = platform::media::kPixelFormat422YpCbCr10;
const platform::gpu::ClearColor kNavy{0, 0, 0.5, 1};

// Red, green over blue, white: which corner lands where shows every flip.
std::vector<std::uint8_t> quadrantBytes() {
  return {0, 0, 255, 255, 0, 255, 0, 255,  // BGRA: red, green
          255, 0, 0, 255, 255, 255, 255, 255};
}

class ItemDrawingTest : public testing::GpuItemTest {
 protected:
  void SetUp() override {
    GpuItemTest::SetUp();
    // A skip in the base SetUp returns only from there, so without this line the rest would run
    // with no device.
    if (IsSkipped() || HasFatalFailure()) return;
    // The output as the mixer draws it: y up, the output's own size.
    context_.showWholeOutput({kOutputWidth, kOutputHeight});
    // The override belongs to the class, not to an item, so it would carry over from one test to
    // the next. -1 leaves the decision to each item's box; it is set both before and after a test.
    CVNCGItem::setOverriddenScissor(-1);
  }
  void TearDown() override { CVNCGItem::setOverriddenScissor(-1); }

  // On air at time 0, on the device, nearest sampling so goldens stay crisp.
  void ready(CVNCGItem& item) {
    item.renderer().setDevice(device_);
    item.renderer().setMinFilter(platform::gpu::SamplerFilter::Nearest);
    item.renderer().setMagFilter(platform::gpu::SamplerFilter::Nearest);
    item.prepareForTime(0);
  }
  // Stretches the 2 x 2 picture over the frame. With nearest sampling each texel fills a quarter
  // of it with one flat colour.
  std::shared_ptr<CVNCGItem> texturedItem(foundation::Rect frame) {
    auto item = CVNCGItem::createWithFrame(frame);
    ready(*item);
    item->renderer().setTexture(testing::bgraTexture(*device_, 2, 2, quadrantBytes()), kBGRA);
    return item;
  }

  // Draws with `draw` into a navy target and reads it back.
  template <typename Draw>
  testing_support::RgbaImage drawn(Draw draw) {
    auto queue = device_->newCommandQueue("ItemDrawingTest");
    auto buffer = queue->commandBuffer();
    // Wraps the real buffer in the interface items draw through, so the same render calls work
    // here and with the recorder.
    GpuItemCommandBuffer items(buffer);
    auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
    // The callback may only encode. readBack commits the buffer afterwards, and that can be done
    // once.
    draw(items, pass);
    return testing::readBack(buffer, pass.colorAttachments[0].texture);
  }

  ::testing::AssertionResult matches(const std::string& name, const testing_support::RgbaImage& image) {
    return testing_support::matchesGolden(VZ_GOLDENS_DIR, name, image);
  }

  engine::CVNGraphicContext context_;
};

// One and OneMinusSourceAlpha fit colours already multiplied by their alpha: half-transparent red,
// stored as 0.5, 0, 0, 0.5, adds 0.5 red and leaves half of what was there.
TEST_F(ItemDrawingTest, StartsWithAClampedLinearSamplerAndPremultipliedBlending) {
  const auto item = CVNCGItem::create();
  const auto sampler = item->renderer().samplerDescriptor();
  EXPECT_EQ(sampler.sAddressMode, platform::gpu::SamplerAddressMode::ClampToBorderColor);
  EXPECT_EQ(sampler.tAddressMode, platform::gpu::SamplerAddressMode::ClampToBorderColor);
  EXPECT_EQ(sampler.minFilter, platform::gpu::SamplerFilter::Linear);
  EXPECT_EQ(sampler.magFilter, platform::gpu::SamplerFilter::Linear);
  const auto colour = item->renderer().renderPipelineDescriptor().colorAttachments[0];
  EXPECT_TRUE(colour.blendingEnabled);
  EXPECT_EQ(colour.pixelFormat, PixelFormat::BGRA8Unorm);
  EXPECT_EQ(colour.sourceRGBBlendFactor, BlendFactor::One);
  EXPECT_EQ(colour.sourceAlphaBlendFactor, BlendFactor::One);
  EXPECT_EQ(colour.destinationRGBBlendFactor, BlendFactor::OneMinusSourceAlpha);
  EXPECT_EQ(colour.destinationAlphaBlendFactor, BlendFactor::OneMinusSourceAlpha);

  // A tile size makes the texture repeat. Setting it back to zero gives ClampToEdge, not the
  // border clamping a new item starts with.
  item->renderer().setTileSize({48, 48});
  EXPECT_EQ(item->renderer().samplerDescriptor().sAddressMode, platform::gpu::SamplerAddressMode::Repeat);
  item->renderer().setTileSize({0, 0});
  EXPECT_EQ(item->renderer().samplerDescriptor().tAddressMode, platform::gpu::SamplerAddressMode::ClampToEdge);
}

// An item's pipelines are made where it is given its device (a project opened or applied, off the rendering queue),
// so the first field it shows in does not wait for their compiling.
TEST_F(ItemDrawingTest, AnItemGivenItsDeviceHasItsPipelinesBeforeItIsFirstDrawn) {
  const auto item = CVNCGItem::createWithFrame({{0, 0}, {8, 8}});
  // Dirty here because there is no device to build with. setDevice does the building, so nothing
  // has asked for the state between the two checks.
  EXPECT_TRUE(item->renderer().renderPipelineStateIsDirty());
  item->renderer().setDevice(device_);
  EXPECT_FALSE(item->renderer().renderPipelineStateIsDirty());
}

// Only a change into or out of v210 alters the pipeline's target format. Going from one 8-bit
// output to another must keep the same state object, since a rebuild costs a compile.
TEST_F(ItemDrawingTest, OutputCrossingV210SwitchesThePipelineFormatAndRebuildsAtTheNextDraw) {
  const auto item = texturedItem({{0, 0}, {8, 8}});
  const struct {
    std::uint32_t output;
    PixelFormat format;
    bool rebuilt;
  } steps[] = {
      {kBGRA, PixelFormat::BGRA8Unorm, false},
      {kV210, PixelFormat::RGB10A2Unorm, true},
      {platform::media::kPixelFormat422YpCbCr8, PixelFormat::BGRA8Unorm, true},
      {kBGRA, PixelFormat::BGRA8Unorm, false},
  };
  // Asking for the state builds it if needed, so the steps start from a finished one and the first
  // BGRA step can show that nothing changes.
  auto previous = item->renderer().renderPipelineState();
  ASSERT_TRUE(previous);
  for (const auto& step : steps) {
    item->renderer().setOutputPixelFormat(step.output);
    EXPECT_EQ(item->renderer().renderPipelineDescriptor().colorAttachments[0].pixelFormat, step.format) << step.output;
    // Must be read before the state is asked for on the next line, because a successful build
    // clears the flag.
    EXPECT_EQ(item->renderer().renderPipelineStateIsDirty(), step.rebuilt) << step.output;
    const auto state = item->renderer().renderPipelineState();
    EXPECT_EQ(state != previous, step.rebuilt) << step.output;
    EXPECT_EQ(state->descriptor().colorAttachments[0].pixelFormat, step.format);
    EXPECT_EQ(item->renderer().selectionRenderPipelineState()->descriptor().colorAttachments[0].pixelFormat,
              step.format);
    previous = state;
  }
}

TEST_F(ItemDrawingTest, DerivedStatesMaskThroughTheTargetAlphaOutlineUnblendedAndThumbnailInBGRA) {
  const auto item = texturedItem({{0, 0}, {8, 8}});
  // A v210 output makes the main pipeline RGB10A2, so a BGRA thumbnail pipeline can be told apart
  // from it.
  item->renderer().setOutputPixelFormat(kV210);
  const auto transitions = item->renderer().renderPipelineStateForTransitions()->descriptor().colorAttachments[0];
  EXPECT_TRUE(transitions.blendingEnabled);
  // The item's colour is multiplied by the alpha already in the target, and the target's own
  // colour is dropped. Where the target's alpha is 0 nothing is left, and where it is 1 the item
  // shows in full.
  EXPECT_EQ(transitions.sourceRGBBlendFactor, BlendFactor::DestinationAlpha);
  EXPECT_EQ(transitions.sourceAlphaBlendFactor, BlendFactor::DestinationAlpha);
  EXPECT_EQ(transitions.destinationRGBBlendFactor, BlendFactor::Zero);
  const auto selection = item->renderer().selectionRenderPipelineState()->descriptor();
  EXPECT_FALSE(selection.colorAttachments[0].blendingEnabled);
  EXPECT_EQ(selection.vertexFunction->name(), "passThroughVertexShader");
  EXPECT_EQ(selection.fragmentFunction->name(), "passThroughColorFragmentShader");
  EXPECT_EQ(item->renderer().thumbnailRenderPipelineState()->descriptor().colorAttachments[0].pixelFormat,
            PixelFormat::BGRA8Unorm);
  EXPECT_EQ(item->renderer().renderPipelineState()->descriptor().colorAttachments[0].pixelFormat,
            PixelFormat::RGB10A2Unorm);
}

TEST_F(ItemDrawingTest, AFailedPipelineKeepsThePreviousStateAndStaysDirty) {
  const auto item = texturedItem({{0, 0}, {8, 8}});
  // Built before the shader is broken, so there is a working state to fall back on.
  const auto good = item->renderer().renderPipelineState();
  ASSERT_TRUE(good);
  item->renderer().setFragmentFunction(std::make_shared<platform::gpu::Function>(
      "broken", platform::gpu::Function::Stage::Fragment, "#version 330 core\nthis is not glsl"));
  // This call tries to build with the new function, fails to compile it and returns the old state.
  // The flag is checked afterwards: it stays up, so the failure is not taken for a finished build.
  EXPECT_EQ(item->renderer().renderPipelineState(), good);
  EXPECT_TRUE(item->renderer().renderPipelineStateIsDirty());
}

TEST_F(ItemDrawingTest, ShadersFollowTheTextureFormatForAnyDestination) {
  const auto item = CVNCGItem::create();
  // Reads the descriptor, not a built pipeline, so it shows the choice of shader without compiling
  // it.
  const auto fragmentName = [&] {
    const auto function = item->renderer().renderPipelineDescriptor().fragmentFunction;
    return function ? function->name() : std::string("none");
  };
  // Without a texture: BGRA, and no conversion for an unnamed destination.
  item->renderer().setDevice(device_);
  EXPECT_EQ(fragmentName(), "passThrough2DTextureFragmentShader");
  EXPECT_EQ(item->renderer().renderPipelineDescriptor().vertexFunction->name(), "passThroughVertexShader");

  // A packed 4:2:2 texture is unpacked.
  platform::gpu::TextureDescriptor packed{PixelFormat::BGRG422, 4, 2, platform::gpu::kTextureUsageShaderRead};
  item->renderer().setTexture(device_->newTexture(packed).value(), platform::media::kPixelFormat422YpCbCr8);
  EXPECT_EQ(fragmentName(), "yuv8bits2rgba2DTextureFragmentShader");

  // An operation with no functions keeps the previous ones.
  item->renderer().setFragmentShaderOperation(9, false);
  EXPECT_EQ(fragmentName(), "yuv8bits2rgba2DTextureFragmentShader");
  EXPECT_EQ(item->renderer().fragmentShaderOperation(), 9);

  // A fresh shared manager answers the next choice.
  engine::CVNMetalShaderManager::resetShaderManager();
  item->renderer().setFragmentShaderOperation(0, false);
  EXPECT_EQ(fragmentName(), "passThroughColorFragmentShader");
}

// Reads a value of type T at `offset` of recorded bytes.
template <typename T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value;
  // Copies instead of casting the pointer, since the bytes carry no alignment for T. There is no
  // bounds check, so the tests assert the block's size before they read from it.
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

TEST_F(ItemDrawingTest, EncodesTheQuadAndBothParameterBlocksExactly) {
  const auto item = texturedItem({{8, 4}, {32, 16}});
  item->setDisplayName("Lower third");
  // A power of two, so the float can be compared exactly below.
  item->setOpacity(0.25f);
  item->renderer().setInvertRB(true);
  RecordingCommandBuffer buffer;
  auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
  item->render(&context_, buffer, pass);

  ASSERT_EQ(buffer.draws.size(), 1u);
  const auto& draw = buffer.draws[0];
  EXPECT_EQ(draw.label, "Draw item Lower third (item)");
  // Four corners of 48 bytes each, 192 in all, and they must equal the item's own vertices byte
  // for byte.
  ASSERT_EQ(draw.vertices.size(), 4 * 48u);
  const ItemQuad quad = item->vertices();
  EXPECT_EQ(std::memcmp(draw.vertices.data(), quad.data(), draw.vertices.size()), 0);
  // As a strip, the four corners give two triangles, 0-1-2 and 1-2-3.
  EXPECT_EQ(draw.indices, (std::vector<std::uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(draw.primitiveType, PrimitiveType::TriangleStrip);
  EXPECT_EQ(draw.textures[0], item->renderer().texture());
  EXPECT_TRUE(draw.hasSampler);
  EXPECT_EQ(draw.viewport->width, kOutputWidth);
  EXPECT_FALSE(draw.scissor);

  // 16 bytes ahead of a 64-byte matrix. Only the first byte carries a value, and the other 15 must
  // be zero, so equal draws give equal bytes.
  ASSERT_EQ(draw.vertexBlock.size(), 80u);
  EXPECT_EQ(draw.vertexBlock[0], 1);
  for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(draw.vertexBlock[i], 0) << i;
  // The projection is on the left: a corner is placed by the item first and then taken to the
  // target.
  const foundation::Matrix4x4 expected = context_.projectionMatrix() * item->modelViewMatrix();
  EXPECT_EQ(std::memcmp(draw.vertexBlock.data() + 16, &expected, 64), 0);

  // Floats at 0 and 8, single bytes at 4 and 5, two zero bytes at 6, and 32-bit values at 12, 16
  // and 20. A change to this layout has to be made in the shaders' block too.
  ASSERT_EQ(draw.fragmentBlock.size(), 24u);
  EXPECT_EQ(at<float>(draw.fragmentBlock, 0), 0.25f);
  EXPECT_EQ(draw.fragmentBlock[4], 1);
  EXPECT_EQ(draw.fragmentBlock[5], 1);
  EXPECT_EQ(at<std::uint16_t>(draw.fragmentBlock, 6), 0);
  EXPECT_EQ(at<float>(draw.fragmentBlock, 8), 1.0f);
  EXPECT_EQ(at<std::uint32_t>(draw.fragmentBlock, 12), kBGRA);
  EXPECT_EQ(at<std::uint32_t>(draw.fragmentBlock, 16), 1u);
  EXPECT_EQ(at<std::uint32_t>(draw.fragmentBlock, 20), 0u);
  // The next item drawn keeps this one.
  EXPECT_EQ(pass.colorAttachments[0].loadAction, platform::gpu::LoadAction::Load);
  EXPECT_TRUE(item->didPerformLastDrawRequest());

  // 'v210' pictures hold 1.5 pixels a texel.
  item->renderer().setTexture(item->renderer().texture(), kV210);
  item->render(&context_, buffer, pass);
  EXPECT_EQ(at<float>(buffer.draws.back().fragmentBlock, 8), 1.5f);

  // The label is kept from frame to frame, but not past a rename.
  item->setDisplayName("Headline");
  item->render(&context_, buffer, pass);
  EXPECT_EQ(buffer.draws.back().label, "Draw item Headline (item)");
}

// Told before it is drawn, an item's draw says where it lands (a pixel
// around it, cut to the target) and what it takes: the same again is the
// same record, a texture filled again or a masked item changed makes another.
// A draw through another vertex function cannot be placed; a masked item is
// drawn by its mask.
TEST_F(ItemDrawingTest, ADescribedDrawLandsWhereItWillAndRecordsWhatItTakes) {
  using Region = platform::gpu::ScissorRect;
  // A new description for each call, on the same context, so two records differ only if the item's
  // state does.
  const auto describe = [&](CVNCGItem& item) {
    ItemDrawingDescription description(&context_);
    item.describe(description);
    return description;
  };
  const auto item = texturedItem({{8, 4}, {32, 16}});
  auto first = describe(*item);
  EXPECT_EQ(first.draws(), 1u);
  // y up: the frame's top (20) is 16 rows below the target's; its corners' floats round outwards.
  EXPECT_EQ(first.covered(), (std::vector<Region>{{7, 14, 34, 20}}));
  EXPECT_TRUE(describe(*item).record() == first.record());
  // The bytes written are the same as before. The record changes all the same, so it goes by the
  // filling and does not compare pictures.
  item->renderer().texture()->replaceRegion(quadrantBytes().data(), 8);
  EXPECT_FALSE(describe(*item).record() == first.record()) << "filled again";

  const auto wide = texturedItem({{50, 30}, {40, 40}});
  // The left edge 50 grows to 49 and the right is cut at 64, which leaves 15 columns. The bottom
  // edge, y = 30, is row 6, grown to 7, and the top is cut at row 0.
  EXPECT_EQ(describe(*wide).covered(), (std::vector<Region>{{49, 0, 15, 7}})) << "cut to the target";

  const auto masked = texturedItem({{8, 4}, {32, 16}}), mask = texturedItem({{12, 6}, {16, 8}});
  mask->setMaskOfItem(masked);
  // The masked item has no draw of its own. The mask's region comes from the mask's frame, and its
  // record must take in the masked item's state, or a change there would go unseen.
  EXPECT_EQ(describe(*masked).draws(), 0u);
  auto masking = describe(*mask);
  EXPECT_EQ(masking.covered(), (std::vector<Region>{{11, 20, 18, 11}}));
  masked->setOpacity(0.5f);
  EXPECT_FALSE(describe(*mask).record() == masking.record()) << "the masked item changed";

  const auto animated = texturedItem({{8, 4}, {32, 16}});
  animated->renderer().setVertexFunction(
      engine::CVNMetalShaderManager::sharedShaderManager()->functionWithName("passThroughTextureAnimationVertexShader"));
  const auto unplaced = describe(*animated);
  EXPECT_EQ(unplaced.draws(), 1u);
  // An empty result means that the place is unknown, not that nothing is covered: the draw above
  // is still counted.
  EXPECT_FALSE(unplaced.covered());
}

TEST_F(ItemDrawingTest, LineModeDrawsTheStrokeIndicesWithNoTexture) {
  const auto item = texturedItem({{8, 4}, {32, 16}});
  // 1 selects lines as the fill mode, and 2 below selects a line strip, as the recorded draw
  // shows.
  item->renderer().setTriangleFillMode(1);
  item->renderer().setPrimitiveType(2);
  RecordingCommandBuffer buffer;
  auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
  item->render(&context_, buffer, pass);
  ASSERT_EQ(buffer.draws.size(), 1u);
  // The corners are numbered for a triangle strip, where 1 to 2 is the diagonal. Going 0, 1, 3, 2
  // and back to 0 follows the outline instead.
  EXPECT_EQ(buffer.draws[0].indices, (std::vector<std::uint16_t>{0, 1, 3, 2, 0}));
  EXPECT_EQ(buffer.draws[0].primitiveType, PrimitiveType::LineStrip);
  EXPECT_EQ(buffer.draws[0].fillMode, TriangleFillMode::Lines);
  EXPECT_FALSE(buffer.draws[0].textures[0]);
  EXPECT_FALSE(buffer.draws[0].hasSampler);
}

TEST_F(ItemDrawingTest, HiddenOffAirOrUnrenderableItemsEncodeNothing) {
  const struct {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*change)(CVNCGItem&);
  } cases[] = {
      {"hidden", [](CVNCGItem& item) { item.setIsHidden(true); }},
      {"off air", [](CVNCGItem& item) {
         item.setStayForever(false);
         // The item begins at 5 and is prepared for time 1, so it is not on air yet.
         item.setBeginTime(5);
         item.prepareForTime(1);
       }},
      {"not renderable", [](CVNCGItem& item) { item.setShouldRender(false); }},
  };
  for (const auto& c : cases) {
    const auto item = texturedItem({{8, 4}, {32, 16}});
    c.change(*item);
    RecordingCommandBuffer buffer;
    auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
    item->render(&context_, buffer, pass);
    // Not even an encoder may be asked for. Opening a pass would use up the clear, and the load
    // action checked below must still be Clear for the next item that draws.
    EXPECT_EQ(buffer.passes, 0) << c.name;
    EXPECT_FALSE(item->didPerformLastDrawRequest()) << c.name;
    EXPECT_EQ(pass.colorAttachments[0].loadAction, platform::gpu::LoadAction::Clear) << c.name;
  }
}

TEST_F(ItemDrawingTest, ScissorFollowsTheBoxTheClassOverrideAndTheTarget) {
  // A box equal to this frame clips nothing, so by default no scissor is set for it.
  const foundation::Rect frame{{8, 4}, {32, 16}};
  const struct {
    // -1 lets the box decide, 0 turns scissoring off even for a narrower box, and 1 sets the
    // scissor even when the box equals the frame.
    int overridden;
    foundation::Rect box;
    // Fractions round outwards: a box from 10.5 to 18.5 covers columns 10 to 19, 9 wide. A box
    // reaching past the target is cut to it, so one at 60, 30 keeps 4 columns and 6 rows.
    std::optional<platform::gpu::ScissorRect> scissor;
    // False when box and target have nothing in common. The item is then left out, because an
    // empty scissor is no substitute for having none.
    bool drawn;
  } cases[] = {
      {-1, kNoScissorBox, std::nullopt, true},
      {-1, frame, std::nullopt, true},
      // y up: the box's top edge (20) is 16 rows below the target's top.
      {-1, {{10.5, 4}, {8, 16}}, platform::gpu::ScissorRect{10, 16, 9, 16}, true},
      {0, {{10, 4}, {8, 16}}, std::nullopt, true},
      {1, frame, platform::gpu::ScissorRect{8, 16, 32, 16}, true},
      {-1, {{60, 30}, {40, 40}}, platform::gpu::ScissorRect{60, 0, 4, 6}, true},
      // Wholly outside the target: nothing this frame.
      {-1, {{100, 4}, {8, 16}}, std::nullopt, false},
      {-1, {{8, -40}, {8, 16}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Applies to all items at once, so it is set again for each case; TearDown puts it back after
    // the last.
    CVNCGItem::setOverriddenScissor(c.overridden);
    const auto item = texturedItem(frame);
    item->setScissorBox(c.box);
    RecordingCommandBuffer buffer;
    auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
    item->render(&context_, buffer, pass);
    SCOPED_TRACE(::testing::Message() << c.overridden << " " << c.box.origin.x << "," << c.box.origin.y);
    ASSERT_EQ(buffer.draws.size(), c.drawn ? 1u : 0u);
    EXPECT_EQ(item->didPerformLastDrawRequest(), c.drawn);
    if (c.drawn) {
      EXPECT_EQ(buffer.draws[0].scissor, c.scissor);
    }
  }
}

TEST_F(ItemDrawingTest, SelectionOutlineShowsThePictureAtHalfOpacityWhileResizing) {
  const auto item = texturedItem({{8, 4}, {32, 16}});
  RecordingCommandBuffer buffer;
  auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
  item->renderSelection(&context_, buffer, pass);
  // With no drag under way there is just the outline, drawn by the selection pipeline without a
  // texture.
  ASSERT_EQ(buffer.draws.size(), 1u);
  EXPECT_EQ(buffer.draws[0].indices, (std::vector<std::uint16_t>{0, 1, 3, 2, 0}));
  EXPECT_EQ(buffer.draws[0].pipeline, item->renderer().selectionRenderPipelineState());
  EXPECT_FALSE(buffer.draws[0].textures[0]);

  // Dragging the right edge 4 points out, with the item clipped to its left half.
  item->setSelectionRect({{12, 4}, {32, 16}});
  item->setScissorBox({{8, 4}, {16, 16}});
  // Emptied so that the indices below count from this render.
  buffer.draws.clear();
  item->renderSelection(&context_, buffer, pass);
  ASSERT_EQ(buffer.draws.size(), 2u);
  // The picture comes first, at half opacity, and the outline is drawn over it from the
  // selection's corners.
  EXPECT_EQ(at<float>(buffer.draws[0].fragmentBlock, 0), 0.5f);
  EXPECT_EQ(buffer.draws[0].textures[0], item->renderer().texture());
  const ItemQuad outline = item->selectionVertices();
  EXPECT_EQ(std::memcmp(buffer.draws[1].vertices.data(), outline.data(), sizeof outline), 0);
  // The box moves with the outline: x 12, 36 - 20 rows from the top.
  EXPECT_EQ(buffer.draws[1].scissor, (platform::gpu::ScissorRect{12, 16, 16, 16}));
}

TEST_F(ItemDrawingTest, AThumbnailContextDrawsWithTheThumbnailPipeline) {
  const auto item = texturedItem({{8, 4}, {32, 16}});
  // With v210 as the output, the ordinary pipeline has another target format, so drawing a
  // thumbnail with it would not match a BGRA target.
  item->renderer().setOutputPixelFormat(kV210);
  context_.setIsThumbnailContext(true);
  RecordingCommandBuffer buffer;
  auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
  item->render(&context_, buffer, pass);
  ASSERT_EQ(buffer.draws.size(), 1u);
  EXPECT_EQ(buffer.draws[0].pipeline, item->renderer().thumbnailRenderPipelineState());
  EXPECT_EQ(buffer.draws[0].pipeline->descriptor().colorAttachments[0].pixelFormat, PixelFormat::BGRA8Unorm);
}

TEST_F(ItemDrawingTest, ModelViewAppliesRotationThenScaleThenTranslationUnderTheParent) {
  auto parent = CVNCGItem::create();
  auto item = CVNCGItem::create();
  // Passed as a plain pointer. The parent is declared first and therefore outlives the item.
  item->setSuperItem(parent.get());
  parent->setTranslationX(100);
  item->setRotationZ(static_cast<float>(M_PI / 2));
  item->setScalingX(2);
  item->setScalingY(3);
  item->setTranslationX(10);
  // The point (1, 0) turns by 90 degrees to (0, 1), is scaled to (0, 3), moves by 10 to (10, 3)
  // and by the parent's 100 to (110, 3). Scaling before turning would give a y of 2.
  const foundation::Vector4 point = item->modelViewMatrix() * foundation::Vector4{1, 0, 0, 1};
  EXPECT_NEAR(point[0], 110, 1e-5);
  EXPECT_NEAR(point[1], 3, 1e-5);
}

TEST_F(ItemDrawingTest, AMaskLetsGoOfTheItemItMaskedWhenReplacedOrCleared) {
  auto mask = texturedItem({{0, 0}, {64, 36}});
  auto first = texturedItem({{8, 4}, {32, 16}});
  auto second = texturedItem({{8, 4}, {32, 16}});
  // The link is kept on both sides: the mask knows its item, and the item can name its mask.
  // Whatever changes one side must update the other, or an item would stay hidden with no mask to
  // draw it.
  mask->setMaskOfItem(first);
  EXPECT_EQ(first->maskingItem(), mask);
  RecordingCommandBuffer buffer;
  auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
  first->render(&context_, buffer, pass);
  EXPECT_TRUE(buffer.draws.empty()) << "the mask draws it";

  mask->setMaskOfItem(second);
  EXPECT_FALSE(first->maskingItem());
  EXPECT_EQ(second->maskingItem(), mask);
  // Free of its mask, the item draws itself again. The recorder was empty until now, so one draw
  // is this one.
  first->render(&context_, buffer, pass);
  EXPECT_EQ(buffer.draws.size(), 1u);

  mask->setMaskOfItem(nullptr);
  EXPECT_FALSE(second->maskingItem());
}

// One render of the mask makes three draws: its picture into a copy, the masked item onto that
// copy with the pipeline that multiplies by the target's alpha, and the copy into the output. The
// order matters, since the second draw needs the alpha that the first one put there.
TEST_F(ItemDrawingTest, TheMaskDrawsItsItemIntoACopyOfItsPictureFirst) {
  auto mask = texturedItem({{0, 0}, {64, 36}});
  auto masked = texturedItem({{8, 4}, {32, 16}});
  mask->setMaskOfItem(masked);
  RecordingCommandBuffer buffer;
  auto pass = testing::targetPass(*device_, kOutputWidth, kOutputHeight, kNavy);
  mask->render(&context_, buffer, pass);
  ASSERT_EQ(buffer.draws.size(), 3u);
  EXPECT_EQ(buffer.draws[0].label, "Copy mask");
  EXPECT_EQ(buffer.draws[0].textures[0], mask->renderer().texture());
  EXPECT_EQ(buffer.draws[1].pipeline, masked->renderer().renderPipelineStateForTransitions());
  EXPECT_EQ(buffer.draws[2].pipeline, mask->renderer().renderPipelineState());
  // The last draw must sample the copy. Its texture being the mask's own would mean that the
  // masked item was drawn into the picture.
  EXPECT_NE(buffer.draws[2].textures[0], mask->renderer().texture());
  // The switch for drawing into the masking texture is only up during the mask's render. Left on,
  // it would affect the item's later draws.
  EXPECT_FALSE(masked->renderer().shouldRenderInMaskingTexture());
}

// A translucent masked item drawn frame after frame: drawn into the mask's
// own picture, it would fade each frame and the picture would be lost.
TEST_F(ItemDrawingTest, AMaskKeepsItsPictureFrameAfterFrame) {
  auto mask = texturedItem({{0, 0}, {64, 36}});
  auto masked = texturedItem({{0, 0}, {64, 36}});
  masked->setOpacity(0.5f);
  mask->setMaskOfItem(masked);
  // Each frame gets a new target and command buffer, while the mask and its item stay the same.
  // Any difference between two frames therefore comes from what the items keep.
  const auto frame = [&] {
    return drawn([&](auto& buffer, auto& pass) {
      // Encodes nothing, since the mask draws this item. It is called because a scene would go
      // through both.
      masked->render(&context_, buffer, pass);
      mask->render(&context_, buffer, pass);
    });
  };
  const auto first = frame();
  const auto second = frame();
  EXPECT_EQ(first.pixels, second.pixels);

  // The frames' buffers are already committed, so reading the mask's picture takes a new one. It
  // must still be the four opaque colours it was given.
  auto queue = device_->newCommandQueue("ItemDrawingTest");
  const auto picture = testing::readBack(queue->commandBuffer(), mask->renderer().texture());
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255,  // RGBA: red, green
                                                       0, 0, 255, 255, 255, 255, 255, 255}));
}

// Goldens: 64 x 36 over navy, the item's quadrants red, green / blue, white.
TEST_F(ItemDrawingTest, GoldenHalfOpacityOverAColour) {
  const auto item = texturedItem({{8, 4}, {48, 28}});
  // Over navy, whose blue is 0.5, the red quarter comes out as half red with a quarter blue, as
  // premultiplied blending gives.
  item->setOpacity(0.5f);
  EXPECT_TRUE(matches("item_half_opacity", drawn([&](auto& buffer, auto& pass) {
    item->render(&context_, buffer, pass);
  })));
}

TEST_F(ItemDrawingTest, GoldenScissorStrip) {
  const auto item = texturedItem({{0, 0}, {64, 36}});
  // Only columns 24 to 40 show. The quadrants meet at column 32, so the strip still holds all four
  // colours.
  item->setScissorBox({{24, 0}, {16, 36}});
  EXPECT_TRUE(matches("item_scissor", drawn([&](auto& buffer, auto& pass) { item->render(&context_, buffer, pass); })));
}

TEST_F(ItemDrawingTest, GoldenBothFlips) {
  const auto item = texturedItem({{8, 4}, {48, 28}});
  // Both flips together are a half turn: white moves to the top left and red to the bottom right.
  item->setFlipTextureHorizontally(true);
  item->setFlipTextureVertically(true);
  EXPECT_TRUE(matches("item_both_flips", drawn([&](auto& buffer, auto& pass) {
    item->render(&context_, buffer, pass);
  })));
}

TEST_F(ItemDrawingTest, GoldenLineMode) {
  // The edges lie at half pixels, from 8.5 to 55.5 across, which is the middle of a pixel. Each
  // line then falls on one row or column and not on the border between two.
  auto item = CVNCGItem::createWithFrameColor({{8.5, 4.5}, {47, 27}}, foundation::Color::calibratedRGB(1, 1, 0, 1));
  ready(*item);
  // Operation 0 selects the plain colour shader, so the yellow shows without a texture.
  item->renderer().setFragmentShaderOperation(0, false);
  item->renderer().setTriangleFillMode(1);
  item->renderer().setPrimitiveType(2);
  EXPECT_TRUE(matches("item_lines", drawn([&](auto& buffer, auto& pass) { item->render(&context_, buffer, pass); })));
}

TEST_F(ItemDrawingTest, GoldenTileRepeatEvery48Points) {
  const auto item = texturedItem({{0, 0}, {64, 36}});
  item->renderer().setTileSize({48, 48});
  // 64 / 48 is about 1.33, so the picture ends at 48 points and starts again for the last 16.
  // Coordinates above 1 need the repeat mode that the tile size sets. Down the frame, 36 / 48
  // shows three quarters of one tile.
  item->setTextureRect({{0, 0}, {64.0 / 48, 36.0 / 48}});
  EXPECT_TRUE(matches("item_tile_48", drawn([&](auto& buffer, auto& pass) { item->render(&context_, buffer, pass); })));
}

TEST_F(ItemDrawingTest, GoldenMask) {
  // The mask covers the output; its left half is opaque white, so only that
  // part of the masked item shows.
  std::vector<std::uint8_t> halves(kOutputWidth * kOutputHeight * 4, 0);
  // A row is 64 * 4 = 256 bytes, and 64 * 2 = 128 of them are set, which is 32 pixels. The rest
  // stay zero, so fully transparent.
  for (std::size_t y = 0; y < kOutputHeight; ++y)
    std::fill_n(halves.begin() + y * kOutputWidth * 4, kOutputWidth * 2, 255);
  auto mask = CVNCGItem::createWithFrame({{0, 0}, {64, 36}});
  ready(*mask);
  platform::gpu::TextureDescriptor descriptor{PixelFormat::BGRA8Unorm, kOutputWidth, kOutputHeight,
                                              platform::gpu::kTextureUsageShaderRead |
                                                  platform::gpu::kTextureUsageRenderTarget};
  auto maskTexture = device_->newTexture(descriptor).value();
  maskTexture->replaceRegion(halves.data(), kOutputWidth * 4);
  mask->renderer().setTexture(maskTexture, kBGRA);
  auto masked = texturedItem({{0, 0}, {64, 36}});
  mask->setMaskOfItem(masked);
  EXPECT_TRUE(matches("item_mask", drawn([&](auto& buffer, auto& pass) {
    // Both are rendered as in a scene, but this call adds nothing; the mask's render below draws
    // the two together.
    masked->render(&context_, buffer, pass);
    mask->render(&context_, buffer, pass);
  })));
}

TEST_F(ItemDrawingTest, GoldenRectangleItem) {
  auto item = CVNRectangleItem::createWithFrameColors({{8, 4}, {47, 27}}, foundation::Color::calibratedRGB(0, 1, 0, 1), 1);
  // Gives the item a device and a time but no texture, so the golden shows what the rectangle
  // draws by itself.
  ready(*item);
  EXPECT_TRUE(matches("rectangle_item", drawn([&](auto& buffer, auto& pass) {
    item->render(&context_, buffer, pass);
  })));
}

}  // namespace
}  // namespace graphics::items
