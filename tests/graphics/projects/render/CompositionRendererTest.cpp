// The composition renderer: its clock, fields, lists, built-ins, what lands
// in the frame (on the GPU) and the audio mix.
#include <gtest/gtest.h>

#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/application/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"
#include "tests/graphics/projects/render/ScriptedQueuePlayer.h"

namespace graphics::projects::render {
namespace {

using graphics::testing::ScriptedQueuePlayer;

class ScriptedDataSource : public CVNCGRendererDataSource {
 public:
  ProjectRef activeProject() const override { return nullptr; }
  ProjectRef closedCaptionProject() const override { return nullptr; }
  std::vector<ProjectRef> projectsToRender() const override { return projects; }
  std::vector<ItemRef> itemsToDraw() const override { return items; }
  std::vector<ItemRef> selectedItemsToDraw() const override { return {}; }
  std::vector<ItemRef> itemsToPrepare() const override { return {}; }
  void compositionRendererDidRenderField(CVNCGCompositionRenderer&, std::int32_t field) override {
    fields.push_back(field);
  }
  void resetProjectsForNewOutputSettings() override { ++resets; }

  std::vector<ProjectRef> projects;
  std::vector<ItemRef> items;
  std::vector<std::int32_t> fields;
  int resets = 0;
};

std::shared_ptr<const pluginframework::CVNDisplayMode> mode(int width, int height, double rate) {
  return pluginframework::CVNDisplayMode::displayModeWithWidth(width, 0, height, rate, false);
}

class CompositionRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_.setDataSource(&source_);
    context_.setIsScreenPreview(false);
    context_.setShouldRenderSelections(false);
  }
  void TearDown() override { CVNCGCompositionRenderer::setShouldMixAudio(false); }
  void frameAt(double time, std::int32_t field = 0) {
    platform::gpu::RenderPassDescriptor pass;
    renderer_.renderAtTime(time, field, context_, buffer_, pass);
  }

  items::testing::ScopedItemDefaults defaults_;
  testing_support::CapturedTechnicalLog log_{defaults_.userDefaults()};
  CVNCGCompositionRenderer renderer_{nullptr};
  ScriptedDataSource source_;
  items::CVNGraphicContext context_;
  items::testing::RecordingCommandBuffer buffer_;
};

TEST_F(CompositionRendererTest, StartsWithTheOutputDefaults) {
  EXPECT_EQ(renderer_.outputPixelFormat(), platform::media::kPixelFormat32BGRA);
  EXPECT_TRUE(renderer_.isPaused());
  EXPECT_TRUE(renderer_.isRenderingOnOutput());
  EXPECT_FALSE(renderer_.editionMode());
  EXPECT_EQ(renderer_.maxAudioInput(), 5);
  EXPECT_EQ(renderer_.volume(), 1.0);
  const auto audio = CVNCGCompositionRenderer::defaultAudioStreamBasicDescription();
  EXPECT_EQ(audio.sampleRate, 48000.0);
  EXPECT_EQ(audio.formatID, platform::media::fourCC("lpcm"));
  EXPECT_EQ(audio.formatFlags, 12u);
  EXPECT_EQ(audio.bytesPerPacket, 4u);
  EXPECT_EQ(audio.framesPerPacket, 1u);
  EXPECT_EQ(audio.bytesPerFrame, 4u);
  EXPECT_EQ(audio.channelsPerFrame, 2u);
  EXPECT_EQ(audio.bitsPerChannel, 16u);
}

TEST_F(CompositionRendererTest, PausedKeepsTheTimeAndResumingContinuesWithoutAJump) {
  frameAt(10.0);
  EXPECT_EQ(renderer_.currentTime(), 0.0);  // created paused
  renderer_.setIsPaused(false);
  frameAt(10.04);
  frameAt(10.08);
  EXPECT_NEAR(renderer_.currentTime(), 0.08, 1e-9);
  renderer_.setIsPaused(true);
  frameAt(12.0);
  EXPECT_NEAR(renderer_.currentTime(), 0.08, 1e-9);
  EXPECT_EQ(renderer_.timeStamp(), 12.0);
  renderer_.setIsPaused(false);
  frameAt(12.04);
  EXPECT_NEAR(renderer_.currentTime(), 0.12, 1e-9);

  // A screen preview on an output renderer does not move the clock.
  context_.setIsScreenPreview(true);
  frameAt(20.0);
  EXPECT_NEAR(renderer_.currentTime(), 0.12, 1e-9);
}

TEST_F(CompositionRendererTest, ShowAllItemsPreparesEveryItemAtMinusOneAndStaysThere) {
  auto item = items::CVNCGItem::createWithFrame({{0, 0}, {10, 10}});
  item->setStayForever(false);
  item->setBeginTime(5);
  source_.items = {item};
  renderer_.showAllItems();
  frameAt(1.0);
  frameAt(2.0);
  EXPECT_EQ(renderer_.currentTime(), -1.0);
  EXPECT_TRUE(renderer_.isPaused());
  // Below zero an item is prepared at its preview time: on air, fully in.
  EXPECT_EQ(item->readyForTime(), item->previewTime());
}

TEST_F(CompositionRendererTest, EachFieldIsRenderedAndReported) {
  auto player = std::make_shared<ScriptedQueuePlayer>();
  renderer_.createDefaultItems();
  renderer_.setMainSource(player);
  frameAt(0.0, 1);
  frameAt(0.02, 2);
  EXPECT_EQ(source_.fields, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(player->fields, (std::vector<std::int32_t>{1, 2}));
}

TEST_F(CompositionRendererTest, BuiltInsAreMadeOnceInTheirListsOrder) {
  renderer_.createDefaultItems();
  renderer_.createDefaultItems();
  renderer_.createAndAddQueuePlayerItem();
  EXPECT_EQ(renderer_.backgroundItems(), (std::vector<CVNCGCompositionRenderer::ItemRef>{renderer_.queuePlayerItem()}));
  EXPECT_EQ(renderer_.foregroundItems(), (std::vector{renderer_.overlayLogoItem()}));
  EXPECT_EQ(renderer_.queuePlayerItem()->displayName(), "Main Queue Player");
  EXPECT_EQ(renderer_.overlayLogoItem()->displayName(), "Logo Overlay");
  EXPECT_FALSE(renderer_.overlayLogoItem()->shouldRender());
  EXPECT_EQ(renderer_.clearItem()->displayName(), "Clear Color Item");

  // The output format sizes the player and the logo.
  renderer_.setOutputDisplayMode(mode(320, 180, 25), platform::media::kPixelFormat32BGRA,
                                 CVNCGCompositionRenderer::defaultAudioStreamBasicDescription());
  EXPECT_EQ(renderer_.queuePlayerItem()->frame(), (foundation::Rect{{0, 0}, {320, 180}}));
  EXPECT_EQ(renderer_.overlayLogoItem()->frame(), (foundation::Rect{{0, 0}, {320, 180}}));
  EXPECT_EQ(source_.resets, 1);
}

TEST_F(CompositionRendererTest, TheEditorsSafeAndTitleAreasFollowTheRectangleItemsRule) {
  CVNCGCompositionRenderer editor(nullptr);
  editor.setEditionMode(true);
  editor.setDisplayMode(mode(1920, 1080, 25));
  editor.createDefaultItems();
  // 93 % and 80 % × 90 % of the canvas, put on pixel centres by the item.
  EXPECT_EQ(editor.safeAreaItem()->frame(), editor.safeAreaItem()->validRectWithRect({{67.2, 37.8}, {1785.6, 1004.4}}));
  EXPECT_EQ(editor.titleAreaItem()->frame(), editor.titleAreaItem()->validRectWithRect({{192, 54}, {1536, 972}}));
  EXPECT_EQ(editor.backgroundItems(),
            (std::vector{editor.coloredBackgroundItem(), editor.tiledBackgroundItem()}));
  EXPECT_EQ(editor.foregroundItems().size(), 2u);

  items::CVNGraphicContext context;
  context.setShouldRenderTiledBackground(false);
  context.setShouldRenderTitleAndSafeArea(false);
  EXPECT_EQ(editor.backGroundItemsForContext(context), (std::vector{editor.coloredBackgroundItem()}));
  EXPECT_TRUE(editor.foregroundItemsForContext(context).empty());
}

// Six sound sources over five inputs: the sixth is dropped with its line.
TEST_F(CompositionRendererTest, SoundSourcesBeyondTheInputsAreDroppedAndMissingOnesGetSilence) {
  CVNCGCompositionRenderer::setShouldMixAudio(true);
  renderer_.setOutputDisplayMode(mode(320, 180, 25), platform::media::kPixelFormat32BGRA,
                                 CVNCGCompositionRenderer::defaultAudioStreamBasicDescription());
  const auto addSoundItems = [&](int count) {
    source_.items.clear();
    for (int i = 0; i < count; ++i) {
      auto item = items::CVNCGItem::createWithFrame<items::CVNCGQueuePlayerItem>({{0, 0}, {10, 10}});
      auto player = std::make_shared<ScriptedQueuePlayer>();
      player->audioIndexes[0] = true;
      item->setQueuePlayer(player);
      source_.items.push_back(item);
    }
  };
  const char* kTooFew = "Number of audio inputs for CompositionRender is too small";
  std::uint32_t size = 0;
  addSoundItems(6);
  EXPECT_NE(renderer_.nextAudioSamples(1920, &size, context_), nullptr);
  EXPECT_EQ(size, 1920u * 4);
  EXPECT_EQ(log_.linesWith(kTooFew), 1u);

  addSoundItems(2);
  EXPECT_NE(renderer_.nextAudioSamples(1920, &size, context_), nullptr);
  EXPECT_EQ(log_.linesWith(kTooFew), 1u);

  // A screen preview on the output gets no audio.
  context_.setIsScreenPreview(true);
  EXPECT_EQ(renderer_.nextAudioSamples(1920, &size, context_), nullptr);
}

// 23.976 frames at 96 kHz are 4004 samples: twice the 48 kHz frame. The
// silence buffer must hold them (the address sanitizer sees any overrun).
TEST_F(CompositionRendererTest, TheSilenceOfTheLongestFrameIsSizedFromTheFormat) {
  CVNCGCompositionRenderer::setShouldMixAudio(true);
  auto audio = CVNCGCompositionRenderer::defaultAudioStreamBasicDescription();
  audio.sampleRate = 96000;
  renderer_.setOutputDisplayMode(mode(320, 180, 24000.0 / 1001.0), platform::media::kPixelFormat32BGRA, audio);
  std::uint32_t size = 0;
  const std::uint8_t* bytes = renderer_.nextAudioSamples(4004, &size, context_);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(size, 4004u * 4);
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < size; ++i) sum += bytes[i];
  EXPECT_EQ(sum, 0u);
}

class CompositionRendererGpuTest : public CompositionRendererTest {
 protected:
  // The output renderer as the video mixer makes it, over a scripted main
  // player whose current clip is a solid blue.
  std::shared_ptr<CVNCGCompositionRenderer> outputRenderer(const std::shared_ptr<platform::gpu::Device>& device) {
    auto renderer = CVNCGCompositionRenderer::makeOutputRenderer(device, &source_);
    auto player = std::make_shared<ScriptedQueuePlayer>();
    player->info = ScriptedQueuePlayer::layers({false, true, false}, {0, 1, 2});
    player->info.layers[1].texture = graphics::testing::solidTexture(*device, 0x20, 0x40, 0xC0);
    player->info.layers[1].texturePixelFormat = platform::media::kPixelFormat32BGRA;
    renderer->setMainSource(std::shared_ptr<items::ItemQueuePlayer>(player));
    renderer->setOutputDisplayMode(mode(320, 180, 25), platform::media::kPixelFormat32BGRA);
    return renderer;
  }
  // One field drawn into a white 320 × 180 target, read back.
  testing_support::RgbaImage field(const std::shared_ptr<platform::gpu::Device>& device,
                                   CVNCGCompositionRenderer& renderer, double time, std::int32_t field = 0) {
    auto queue = device->newCommandQueue("CompositionRendererTest");
    auto buffer = queue->commandBuffer();
    auto pass = items::testing::targetPass(*device, 320, 180, {1, 1, 1, 1});
    std::string error;
    renderer.lockRendering();
    EXPECT_TRUE(renderer.renderField(buffer, pass.colorAttachments[0].texture, time, field, 1.0, &error)) << error;
    renderer.unlockRendering();
    return items::testing::readBack(buffer, pass.colorAttachments[0].texture);
  }
  static ItemRef square(foundation::Rect frame, const foundation::Color& color) {
    auto item = items::CVNCGItem::createWithFrameColor(frame, color);
    item->setFragmentShaderOperation(0, false);
    return item;
  }
};

// Items of two projects over the main video: the first project's (red) on top
// of the second's (green), the video's blue under both.
TEST_F(CompositionRendererGpuTest, DrawsTheMainVideoUnderTwoProjectsWithTheFirstOnTop) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto renderer = outputRenderer(device);
  const auto second = square({{120, 40}, {120, 80}}, foundation::Color::calibratedRGB(0, 1, 0, 1));
  const auto first = square({{180, 20}, {100, 70}}, foundation::Color::calibratedRGB(1, 0, 0, 1));
  source_.items = {second, first};
  const auto image = field(device, *renderer, 0);
  EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, "two_projects_over_video", image));
  EXPECT_EQ(source_.fields, (std::vector<std::int32_t>{0}));
}

TEST_F(CompositionRendererGpuTest, AFrameWithEverythingHiddenIsStillCleared) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto renderer = outputRenderer(device);
  const auto item = square({{0, 0}, {320, 180}}, foundation::Color::calibratedRGB(1, 0, 0, 1));
  item->setIsHidden(true);
  renderer->queuePlayerItem()->setIsHidden(true);
  source_.items = {item};
  const auto image = field(device, *renderer, 0);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{160, 90}, std::pair{319, 179}}) {
    const std::uint8_t* pixel = image.pixel(std::size_t(x), std::size_t(y));
    EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::array<int, 4>{0, 0, 0, 255}))
        << x << "," << y;
  }
}

}  // namespace
}  // namespace graphics::projects::render
