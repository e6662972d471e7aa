// The queue-player item turns a pass's clip layers into its three layers:
// which are drawn, in which order, and what transitions do to them.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/items/media/CVNCGQueuePlayerItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"
#include "tests/graphics/projects/render/ScriptedQueuePlayer.h"

namespace graphics::items {
namespace {

using graphics::testing::ScriptedQueuePlayer;

// Each test scripts player_->info, runs one or more passes and reads the result back from the
// item. SetUp prepares the item while the script is still empty, so a test only has to change info
// before it calls renderPass.
class QueuePlayerItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so bodies can dereference device_
    // without checking it.
    VZ_GPU_DEVICE_OR_SKIP(device);
    device_ = device;
    item_ = CVNCGItem::createWithFrame<CVNCGQueuePlayerItem>({{0, 0}, {320, 180}});
    item_->setQueuePlayer(player_);
    item_->prepareForTime(0);
  }
  // Renders with no graphic context into a recording buffer. That is enough for tests that look at
  // the item's state rather than at pixels.
  void renderPass() {
    platform::gpu::RenderPassDescriptor pass;
    item_->render(nullptr, buffer_, pass);
  }
  std::vector<std::shared_ptr<CVNCGItem>> drawn() const { return item_->subItemsToRender(); }

  // Declared first, so it is in place before the player and the item are made and goes away after
  // them.
  testing::ScopedItemDefaults defaults_;
  std::shared_ptr<ScriptedQueuePlayer> player_ = std::make_shared<ScriptedQueuePlayer>();
  std::shared_ptr<CVNCGQueuePlayerItem> item_;
  testing::RecordingCommandBuffer buffer_;
  std::shared_ptr<platform::gpu::Device> device_;  // the layers' textures'
};

TEST_F(QueuePlayerItemTest, LayersAreDrawnByAscendingZOrderAndMissingTexturesAreLeftOut) {
  struct Case {
    std::array<bool, 3> present;
    std::array<std::int32_t, 3> zOrders;
    std::vector<int> expected;  // 0 fade-out, 1 current, 2 fade-in
  };
  // With z-orders {3, 4, 2} the fade-in layer is lowest, then the fade-out layer, then the current
  // one, hence {2, 0, 1}. Without a fade-out texture the same z-orders give {2, 1}.
  const Case cases[] = {
      {{true, true, true}, {0, 1, 2}, {0, 1, 2}},
      {{true, true, true}, {3, 4, 2}, {2, 0, 1}},
      {{false, true, true}, {3, 4, 2}, {2, 1}},
      {{false, true, false}, {0, 1, 2}, {1}},
  };
  // The order matches the indexes of present, zOrders and ClipLayers::layers. The item keeps the
  // same three layer items through all passes, so fetching them once is enough and the comparison
  // below is by pointer.
  const std::array layers{item_->fadeOutLayerItem(), item_->currentLayerItem(), item_->fadeInLayerItem()};
  for (const Case& c : cases) {
    player_->info = ScriptedQueuePlayer::layers(*device_, c.present, c.zOrders);
    renderPass();
    std::vector<std::shared_ptr<CVNCGItem>> expected;
    for (int index : c.expected) expected.push_back(layers[static_cast<std::size_t>(index)]);
    EXPECT_EQ(drawn(), expected) << "z-orders " << c.zOrders[0] << c.zOrders[1] << c.zOrders[2];
    // The same layer items serve every case, so the flag has to be set anew in each pass: the
    // fade-out layer is on in the second case and off in the third.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(layers[i]->shouldRender(), c.present[i]);
  }
}

TEST_F(QueuePlayerItemTest, PullsOnlyWhenAskedAndReusesTheLastLayersOtherwise) {
  player_->info = ScriptedQueuePlayer::layers(*device_, {true, true, false}, {0, 1, 2});
  // The field number is handed on to the player's nextClipLayers, which logs it in fields.
  item_->setFieldToRender(2);
  renderPass();
  item_->setRequestNextFrame(false);
  // The second script is the opposite of the first. Had the item pulled again, fields would hold
  // two entries and only the fade-in layer would be drawn.
  player_->info = ScriptedQueuePlayer::layers(*device_, {false, false, true}, {0, 1, 2});
  renderPass();
  EXPECT_EQ(player_->fields, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(drawn(), (std::vector{item_->fadeOutLayerItem(), item_->currentLayerItem()}));

  // Without a player nothing is pulled: the layers handed in are drawn, once, and then kept.
  auto bare = CVNCGItem::createWithFrame<CVNCGQueuePlayerItem>({{0, 0}, {10, 10}});
  bare->prepareForTime(0);
  platform::gpu::RenderPassDescriptor pass;
  bare->render(nullptr, buffer_, pass);
  // With neither a player nor layers handed in, a pass is still allowed and draws no layer.
  EXPECT_TRUE(bare->subItemsToRender().empty());
  bare->setClipLayers(ScriptedQueuePlayer::layers(*device_, {false, true, false}, {0, 1, 2}));
  bare->render(nullptr, buffer_, pass);
  EXPECT_EQ(bare->subItemsToRender(), (std::vector{bare->currentLayerItem()}));
  bare->render(nullptr, buffer_, pass);
  EXPECT_EQ(bare->subItemsToRender(), (std::vector{bare->currentLayerItem()}));
}

// A layer transition draws the clips fading out and in (which it moves:
// tests/graphics/items/animation), never the current layer.
TEST_F(QueuePlayerItemTest, ALayerTransitionDrawsLayersAAndBAndNeverTheCurrentLayer) {
  // All three layers have textures, so the current layer can only be missing because of the
  // transition kind.
  player_->info = ScriptedQueuePlayer::layers(*device_, {true, true, true}, {3, 4, 5});
  player_->info.kind = engine::ClipLayers::Kind::LayerTransition;
  renderPass();
  EXPECT_FALSE(item_->currentLayerItem()->shouldRender());
  EXPECT_EQ(drawn(), (std::vector{item_->fadeOutLayerItem(), item_->fadeInLayerItem()}));
}

TEST_F(QueuePlayerItemTest, AMaskLastsOnlyForItsOwnTransition) {
  player_->info = ScriptedQueuePlayer::layers(*device_, {true, true, true}, {3, 4, 5});
  player_->info.kind = engine::ClipLayers::Kind::MovieTransition;
  player_->info.isMask = true;
  renderPass();
  // The mask is a link held at both ends: the current layer knows which item it masks, and the
  // fade-in layer knows its mask. Both ends have to be set and cleared together.
  EXPECT_EQ(item_->currentLayerItem()->maskOfItem(), item_->fadeInLayerItem());
  EXPECT_EQ(item_->fadeInLayerItem()->maskingItem(), item_->currentLayerItem());

  // The next clip fades in over a plain clip: it must not stay masked.
  player_->info.kind = engine::ClipLayers::Kind::Plain;
  // isMask is still true from the first pass. Only the kind has changed, so that alone must undo
  // the link.
  renderPass();
  EXPECT_EQ(item_->currentLayerItem()->maskOfItem(), nullptr);
  EXPECT_EQ(item_->fadeInLayerItem()->maskingItem(), nullptr);
}

TEST_F(QueuePlayerItemTest, AShaderTransitionsCutOffIsElapsedOverDurationAndOneForNoDuration) {
  struct Case {
    double elapsed, duration, cutOff;
  };
  // The cases give 0.5 / 2.0 = 0.25 and 1.0 / 1.0 = 1. A duration of 0 counts as a finished
  // transition and gives 1 instead of a division by zero.
  for (const Case c : {Case{0.5, 2.0, 0.25}, Case{1.0, 1.0, 1.0}, Case{0.3, 0.0, 1.0}}) {
    player_->info = ScriptedQueuePlayer::layers(*device_, {true, false, true}, {0, 1, 2});
    player_->info.kind = engine::ClipLayers::Kind::ShaderTransition;
    player_->info.elapsed = c.elapsed;
    player_->info.duration = c.duration;
    player_->info.shaderAnimationType = 7;
    player_->info.shaderAnimationOption = 2;
    renderPass();
    EXPECT_DOUBLE_EQ(item_->renderer().cutOff(), c.cutOff);
    // The renderer keeps the cut-off as a double while the shader block holds a float, so the two
    // are compared separately.
    EXPECT_FLOAT_EQ(item_->animationFragmentUniforms().cutOff, static_cast<float>(c.cutOff));
    EXPECT_EQ(item_->animationFragmentUniforms().type, 7);
    EXPECT_EQ(item_->animationFragmentUniforms().option, 2);
  }
}

TEST_F(QueuePlayerItemTest, NamesThePlayerAndTheLayersAndLaysTheLayersOverTheItem) {
  item_->setDisplayName("Clip");
  EXPECT_EQ(player_->name, "/Clip");
  EXPECT_EQ(item_->fadeOutLayerItem()->displayName(), "Clip - FadeOut Layer");
  EXPECT_EQ(item_->currentLayerItem()->displayName(), "Clip - Current Layer");
  // The two spaces before "FadeIn" belong to the expected name; the comparison is exact.
  EXPECT_EQ(item_->fadeInLayerItem()->displayName(), "Clip -  FadeIn Layer");

  item_->setFrame({{100, 50}, {640, 360}});
  // The layers' origin is minus half the item's size, (-320, -180), which centres them on the
  // item's anchor point: 100 + 320 = 420 and 50 + 180 = 230.
  EXPECT_EQ(item_->currentLayerItem()->frame(), (foundation::Rect{{-320, -180}, {640, 360}}));
  EXPECT_EQ(item_->anchorPoint(), (foundation::Point{420, 230}));
  EXPECT_EQ(player_->renderingSize, (foundation::Size{640, 360}));
  // The transition quad follows the item's own.
  EXPECT_EQ(item_->animationVertices()[3].position, item_->vertices()[3].position);
}

// Halfway through a wipe from the left, in one draw: the clip fading in (blue)
// on the left half, the one fading out (red) on the right.
TEST_F(QueuePlayerItemTest, AShaderTransitionBlendsBothPicturesInOneDraw) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  // The same size as the textures of solidTexture, so a texture covers the target pixel for pixel.
  constexpr std::size_t kWidth = 64, kHeight = 36;
  auto item = CVNCGItem::createWithFrame<CVNCGQueuePlayerItem>({{0, 0}, {double(kWidth), double(kHeight)}});
  item->setQueuePlayer(player_);
  // The fixture's item gets no device of its own. This one does, because its second pass really
  // draws on the GPU.
  item->renderer().setDevice(device);
  item->prepareForTime(0);
  player_->info = ScriptedQueuePlayer::layers(*device_, {true, false, true}, {0, 1, 2});
  // ScriptedQueuePlayer::layers supplies black textures. They are replaced by two distinct colours
  // so that the picture shows which clip covers which half.
  player_->info.layers[0].texture = graphics::testing::solidTexture(*device, 255, 0, 0);
  player_->info.layers[2].texture = graphics::testing::solidTexture(*device, 0, 0, 255);
  for (auto& layer : player_->info.layers) layer.texturePixelFormat = platform::media::kPixelFormat32BGRA;
  player_->info.kind = engine::ClipLayers::Kind::ShaderTransition;
  player_->info.elapsed = 1.0;
  player_->info.duration = 2.0;
  player_->info.shaderAnimationType = 1;  // a wipe
  player_->info.shaderAnimationOption = 8;  // from the left
  engine::CVNGraphicContext context;
  context.showWholeOutput({double(kWidth), double(kHeight)});

  platform::gpu::RenderPassDescriptor recorded;
  // The first pass goes to the recorder, to count the draws and inspect their inputs. The script
  // stays unchanged, so the GPU pass further down renders the same state again.
  item->render(&context, buffer_, recorded);
  ASSERT_EQ(buffer_.draws.size(), 1u);
  EXPECT_NE(buffer_.draws[0].textures[0], nullptr);
  EXPECT_NE(buffer_.draws[0].textures[1], nullptr);
  engine::render::ShaderTransitionBlock uniforms;
  // Fatal on a mismatch, because the copy below reads exactly this many bytes.
  ASSERT_EQ(buffer_.draws[0].fragmentBlock.size(), sizeof uniforms);  // the last block set: the transition's
  std::memcpy(&uniforms, buffer_.draws[0].fragmentBlock.data(), sizeof uniforms);
  EXPECT_FLOAT_EQ(uniforms.cutOff, 0.5f);

  auto queue = device->newCommandQueue("QueuePlayerItemTest");
  auto commands = queue->commandBuffer();
  GpuItemCommandBuffer items(commands);
  auto pass = testing::targetPass(*device, kWidth, kHeight, {0, 0, 0, 1});
  item->render(&context, items, pass);
  EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, "shader_transition_halfway",
                                             testing::readBack(commands, pass.colorAttachments[0].texture)));
}

}  // namespace
}  // namespace graphics::items
