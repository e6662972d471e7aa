// The composition renderer: its clock, fields, lists, built-ins, what lands
// in the frame (on the GPU) and the audio mix.
#include <functional>

#include <gtest/gtest.h>

#include "engine/render/PictureMemory.h"
#include "foundation/geometry/GradientCustom.h"
#include "graphics/items/animation/CVNKeyFrameAnimation.h"
#include "graphics/items/media/CVNAnalogClockItem.h"
#include "graphics/items/media/CVNBackgroundEffectItem.h"
#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/items/text/item/CVNCGTextItem.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"
#include "graphics/items/text/item/CVNTimeTextItems.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/media/ImageSource.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/SampleBuffer.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"
#include "tests/graphics/projects/render/ScriptedQueuePlayer.h"

namespace graphics::projects::render {
namespace {

using graphics::testing::ScriptedQueuePlayer;

class ScriptedDataSource : public CVNCGRendererDataSource {
 public:
  ProjectRef activeProject() const override { return active; }
  ProjectRef closedCaptionProject() const override { return captions; }
  std::vector<ProjectRef> projectsToRender() const override { return projects; }
  std::vector<ItemRef> itemsToDraw() const override { return items; }
  std::vector<ItemRef> selectedItemsToDraw() const override { return {}; }
  std::vector<ItemRef> itemsToPrepare() const override { return {}; }
  void compositionRendererDidRenderField(CVNCGCompositionRenderer&, std::int32_t field) override {
    fields.push_back(field);
  }
  void resetProjectsForNewOutputSettings() override { ++resets; }

  ProjectRef active;
  ProjectRef captions;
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
  engine::CVNGraphicContext context_;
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
  renderer_.createDefaultItems();
  frameAt(0.0, 1);
  frameAt(0.02, 2);
  EXPECT_EQ(source_.fields, (std::vector<std::int32_t>{1, 2}));
}

// The mixer draws a field whole when an item shown may filter what lies beneath it.
TEST_F(CompositionRendererTest, TheDrawingMayReadItsTargetWhileAnEffectIsShown) {
  auto shape = items::CVNCGItem::createWithFrame<items::CVNShapeItem>({{20, 20}, {80, 60}});
  auto blur = items::CVNCGItem::createWithFrame<items::CVNBackgroundEffectItem>({{140, 100}, {40, 40}});
  source_.items = {shape};
  EXPECT_FALSE(renderer_.drawingMayReadItsTarget());
  source_.items = {shape, blur};
  EXPECT_TRUE(renderer_.drawingMayReadItsTarget());
  blur->setIsHidden(true);
  EXPECT_FALSE(renderer_.drawingMayReadItsTarget());
}

// A movie whose player may be used at once (it needs no file or device).
class ReadyMovieItem : public items::CVNCGMovieItem {
 public:
  explicit ReadyMovieItem(ConstructionKey key) : CVNCGMovieItem(key) {}
  bool readyToUseQueuePlayer() const override { return true; }
};

// Pause, resume, stop and each field reach the movies on air, and only them;
// a movie that continues on pause keeps playing.
TEST_F(CompositionRendererTest, TheTransportAndEachFieldReachTheMoviesOnAir) {
  const auto addMovie = [&] {
    auto movie = items::CVNCGItem::createWithFrame<ReadyMovieItem>({{0, 0}, {10, 10}});
    auto player = std::make_shared<ScriptedQueuePlayer>();
    movie->setQueuePlayer(player);
    source_.items.push_back(movie);
    return std::pair{movie, player};
  };
  const auto [movie, player] = addMovie();
  const auto [steady, steadyPlayer] = addMovie();
  steady->setContinueOnPause(true);
  auto offAir = items::CVNCGItem::createWithFrame<ReadyMovieItem>({{0, 0}, {10, 10}});
  auto offAirPlayer = std::make_shared<ScriptedQueuePlayer>();
  offAir->setQueuePlayer(offAirPlayer);
  source_.items.push_back(items::CVNCGItem::createWithFrame({{0, 0}, {10, 10}}));

  renderer_.setIsPaused(false);  // not yet ready for playback: started
  EXPECT_FALSE(renderer_.isPaused());
  movie->setIsReadyForPlayback(true);
  renderer_.setIsPaused(true);
  renderer_.setIsPaused(false);
  renderer_.stopPlayback();
  EXPECT_EQ(player->calls, (std::vector<std::string>{"start", "pause", "play", "stop"}));
  EXPECT_EQ(steadyPlayer->calls, (std::vector<std::string>{"start", "start", "stop"}));
  EXPECT_TRUE(offAirPlayer->calls.empty());

  frameAt(0.0, 1);
  frameAt(0.02, 2);
  EXPECT_EQ(player->fields, (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(movie->requestNextFrame());
  // A screen preview of an output renderer asks its movies for no frame.
  context_.setIsScreenPreview(true);
  frameAt(0.04);
  EXPECT_FALSE(movie->requestNextFrame());
  EXPECT_FALSE(steady->requestNextFrame());
}

// Captions come from the caption project's item while there is one (none
// when it has no item), else from the main player.
TEST_F(CompositionRendererTest, CaptionsComeFromTheCaptionProjectsItemElseFromTheMainPlayer) {
  const auto captionSample = [] {
    platform::media::SampleBufferRef sample;
    EXPECT_EQ(platform::media::SampleBuffer::createReady(
                  platform::media::BlockBuffer::create(4),
                  platform::media::FormatDescription::create(platform::media::kMediaTypeClosedCaption,
                                                             platform::media::fourCC("c608")),
                  1, {}, {4}, &sample),
              platform::media::kSampleBufferNoError);
    return sample;
  };
  // The main player's captions, as the mixer took them with the frame's sound.
  const auto mainCaptions = captionSample();
  EXPECT_EQ(renderer_.nextClosedCaptionSampleBuffer(mainCaptions), mainCaptions);

  auto project = CVNCGProjectDocument::create();
  source_.captions = project;
  EXPECT_EQ(renderer_.nextClosedCaptionSampleBuffer(mainCaptions), nullptr);

  auto item = items::CVNCGItem::createWithFrame<items::CVNCGQueuePlayerItem>({{0, 0}, {10, 10}});
  auto itemPlayer = std::make_shared<ScriptedQueuePlayer>();
  itemPlayer->captions = captionSample();
  item->setQueuePlayer(itemPlayer);
  project->addItem(item);
  project->setClosedCaptionItem(item);
  EXPECT_EQ(renderer_.nextClosedCaptionSampleBuffer(mainCaptions), itemPlayer->captions);

  source_.captions = nullptr;
  EXPECT_EQ(renderer_.nextClosedCaptionSampleBuffer(mainCaptions), mainCaptions);
}

TEST_F(CompositionRendererTest, BuiltInsAreMadeOnceInTheirListsOrder) {
  renderer_.createDefaultItems();
  renderer_.createDefaultItems();
  renderer_.createAndAddQueuePlayerItem();
  EXPECT_EQ(renderer_.backgroundItems(), (std::vector<CVNCGCompositionRenderer::ItemRef>{renderer_.queuePlayerItem()}));
  EXPECT_EQ(renderer_.foregroundItems(), (std::vector<ItemRef>{renderer_.overlayLogoItem()}));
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
  EXPECT_EQ(editor.foregroundItems().size(), 5u);  // then the selection overlays

  engine::CVNGraphicContext context;
  context.setShouldRenderSelections(false);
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
  // player whose current clip is a solid blue, which each field steps.
  std::shared_ptr<CVNCGCompositionRenderer> outputRenderer(const std::shared_ptr<platform::gpu::Device>& device) {
    auto renderer = CVNCGCompositionRenderer::makeOutputRenderer(device, &source_);
    auto player = player_ = std::make_shared<ScriptedQueuePlayer>();
    player->info = ScriptedQueuePlayer::layers(*device, {false, true, false}, {0, 1, 2});
    player->info.layers[1].texture = graphics::testing::solidTexture(*device, 0x20, 0x40, 0xC0);
    player->info.layers[1].texturePixelFormat = platform::media::kPixelFormat32BGRA;
    renderer->setMainSource(std::shared_ptr<items::ItemQueuePlayer>(player));
    renderer->setOutputDisplayMode(mode(320, 180, 25), platform::media::kPixelFormat32BGRA);
    return renderer;
  }
  // One field described (into described_), then drawn into a white 320 × 180 target, read back.
  testing_support::RgbaImage field(const std::shared_ptr<platform::gpu::Device>& device,
                                   CVNCGCompositionRenderer& renderer, double time, std::int32_t field = 0,
                                   bool transparent = false) {
    // One queue for the test's fields: each new queue makes a GL context, which takes seconds on a busy machine.
    if (!fieldQueue_) fieldQueue_ = device->newCommandQueue("CompositionRendererTest");
    auto buffer = fieldQueue_->commandBuffer();
    auto pass = items::testing::targetPass(*device, 320, 180, {1, 1, 1, 1});
    engine::CVNGraphicContext output;  // as the mixer's for this output
    output.showWholeOutput({320, 180});
    output.setIsTransparent(transparent);
    std::string error;
    renderer.lockRendering();
    described_ = renderer.describeField(time, field, player_->nextClipLayers(field, buffer.get()), output);
    EXPECT_TRUE(renderer.drawField(output, *buffer, pass, false, &error)) << error;
    renderer.unlockRendering();
    return items::testing::readBack(buffer, pass.colorAttachments[0].texture);
  }
  engine::OutputCompositor::FieldOverlay described_;
  std::shared_ptr<platform::gpu::CommandQueue> fieldQueue_;
  // A 'BGRA' picture and the texture filled from it, as the main player's clips give them.
  using Shown = std::pair<std::shared_ptr<platform::media::PixelBuffer>, engine::render::TextureRef>;
  static Shown pictureAndTexture(platform::gpu::Device& device, std::size_t width, std::size_t height) {
    namespace pm = platform::media;
    std::shared_ptr<pm::PixelBuffer> picture;
    EXPECT_EQ(pm::PixelBuffer::create(width, height, pm::kPixelFormat32BGRA, {}, &picture), pm::kCVReturnSuccess);
    auto texture = device.newTexture({platform::gpu::PixelFormat::BGRA8Unorm, width, height}).value();
    texture->setSourceMemory(engine::render::pictureMemory(picture));
    return {picture, texture};
  }
  // The main player's current clip shows a 'BGRA' picture through its texture.
  void showOnMain(const Shown& shown) {
    auto& layer = player_->info.layers[1];
    layer.picture = shown.first;
    layer.texture = shown.second;
    layer.texturePixelFormat = platform::media::kPixelFormat32BGRA;
  }
  std::shared_ptr<ScriptedQueuePlayer> player_;
  static ItemRef square(foundation::Rect frame, const foundation::Color& color) {
    auto item = items::CVNCGItem::createWithFrameColor(frame, color);
    item->renderer().setFragmentShaderOperation(0, false);
    return item;
  }
  // A text item in the test font that `write` gives its words (and looks), once laid out; none when its
  // layout never ends.
  template <typename Item = items::CVNCGTextItem>
  static std::shared_ptr<Item> laidOut(const std::shared_ptr<platform::gpu::Device>& device, foundation::Rect frame,
                                       const std::function<void(Item&)>& write) {
    auto text = items::CVNCGItem::createWithFrame<Item>(frame);
    text->renderer().setDevice(device);
    text->setTextFontName(items::testing::kTestFont);
    write(*text);
    return waitForLayout(*text) ? text : nullptr;
  }
  static bool waitForLayout(const items::CVNCGTextItem& text) {
    return testing_support::waitForCondition(
        [&] { return text.tempSubItems().empty() && text.isReadyForPlayback() && !text.subItems().empty(); },
        "the text's layout", testing_support::kGpuWorkLimit);
  }
  // Runs `field` and tells whether it saw the words of `shown` (a text's, a ticker's; each drawn on a queue of
  // its own) as they stay: none changed what it shows meanwhile, and none is drawing after it (a field may set one
  // drawing, a ticker's word coming in).
  static bool wordsSettledAcross(const std::vector<ItemRef>& shown, const std::function<void()>& field) {
    const std::uint64_t changes = items::CVNTextSubItem::showingChanges();
    field();
    for (const auto& item : shown) {
      const auto text = std::dynamic_pointer_cast<items::CVNCGTextItem>(item);
      if (!text) continue;
      auto words = text->subItems();
      const auto laidOutNext = text->tempSubItems();
      words.insert(words.end(), laidOutNext.begin(), laidOutNext.end());
      if (const auto ticker = std::dynamic_pointer_cast<items::CVNCGTickerItem>(item)) {
        const auto running = ticker->tickerSubItems();
        words.insert(words.end(), running.begin(), running.end());
      }
      if (std::any_of(words.begin(), words.end(), [](const auto& word) { return word->isDrawing(); })) return false;
    }
    // Read after the words: a drawing no longer under way has counted its change by then.
    return items::CVNTextSubItem::showingChanges() == changes;
  }
  static std::shared_ptr<items::CVNCGTextItem> laidOutText(const std::shared_ptr<platform::gpu::Device>& device,
                                                           foundation::Rect frame, const std::string& words) {
    return laidOut<items::CVNCGTextItem>(device, frame, [&](items::CVNCGTextItem& text) { text.setText(words); });
  }
  // A ticker of the project, its words shown at the project's time.
  std::shared_ptr<items::CVNCGTickerItem> tickerAtProjectTime(const std::shared_ptr<platform::gpu::Device>& device,
                                                              foundation::Rect frame) {
    auto ticker = items::CVNCGItem::createWithFrame<items::CVNCGTickerItem>(frame);
    ticker->setProject(&project_);
    ticker->renderer().setDevice(device);
    ticker->setTextFontName(items::testing::kTestFont);
    ticker->setSpeed(250);
    ticker->setText("BREAKING NEWS BREAKING NEWS");
    ticker->prepareForTime(project_.currentTime_);
    const auto words = ticker->tickerSubItems();
    const auto allReady = [&] {
      return std::all_of(words.begin(), words.end(), [](const auto& word) { return word->isReadyForPlayback(); });
    };
    const bool ready = !words.empty() &&
                       testing_support::waitForCondition(allReady, "the ticker's words", testing_support::kGpuWorkLimit);
    return ready ? ticker : nullptr;
  }
  // A clock whose sheet is opaque white.
  static std::shared_ptr<items::CVNAnalogClockItem> analogClock(const std::shared_ptr<platform::gpu::Device>& device,
                                                                foundation::Rect frame) {
    auto clock = items::CVNCGItem::createWithFrame<items::CVNAnalogClockItem>(frame);
    clock->renderer().setDevice(device);
    clock->renderer().setTexture(graphics::testing::solidTexture(*device, 0xFF, 0xFF, 0xFF),
                                 platform::media::kPixelFormat32BGRA);
    clock->setShouldRender(true);
    return clock;
  }
  // Items of a project at 25 frames a second, whose time the test sets.
  class ProjectAt25 : public items::testing::FakeProject {
   public:
    std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode() const override { return mode_; }
    std::shared_ptr<const pluginframework::CVNDisplayMode> mode_ = mode(320, 180, 25);
  };
  ProjectAt25 project_;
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

// The logo shows nothing until the main player's clip names one.
TEST_F(CompositionRendererGpuTest, TheLogoShowsOnceThePlayersClipNamesIt) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto renderer = outputRenderer(device);
  const testing_support::TemporaryDirectory folder;
  const std::filesystem::path logo = folder / "logo.png";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=yellow:s=320x180 -frames:v 1 " +
                                          testing_support::shellQuoted(logo)));
  EXPECT_EQ(field(device, *renderer, 0).pixel(160, 90)[2], 0xC0);  // the video's blue

  player_->logoPath = logo.string();
  renderer->updateOverlayLogo();
  ASSERT_TRUE(items::ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit));
  const auto image = field(device, *renderer, 0.04);
  // ffmpeg's yellow comes through its own Y'CbCr: within a few codes.
  const std::uint8_t* pixel = image.pixel(160, 90);
  EXPECT_NEAR(pixel[0], 255, 3);
  EXPECT_NEAR(pixel[1], 255, 3);
  EXPECT_NEAR(pixel[2], 0, 3);
  EXPECT_EQ(log_.linesWith("GRV: Setting Logo URL to " + logo.string()), 1u);
}

TEST_F(CompositionRendererGpuTest, PreviewTexturesAreKeptPerSizeAndAZeroSizeHasNone) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  CVNCGCompositionRenderer renderer(device);
  const auto texture = renderer.previewTextureWithSize({320, 180}, platform::gpu::PixelFormat::BGRA8Unorm);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(renderer.previewTextureWithSize({320, 180}, platform::gpu::PixelFormat::BGRA8Unorm), texture);
  EXPECT_NE(renderer.previewTextureWithSize({320, 180}, platform::gpu::PixelFormat::RGBA8Unorm), texture);
  EXPECT_EQ(renderer.previewTextureWithSize({0, 180}, platform::gpu::PixelFormat::BGRA8Unorm), nullptr);
  EXPECT_EQ(log_.linesWith("GRV: Error: Invalid Size for Preview Buffer"), 1u);
}

// An editor's pass renders the active project's thumbnail when it asks for
// one: the project's size, every item as when fully in, a JPEG.
TEST_F(CompositionRendererGpuTest, AnEditorGivesTheActiveProjectAThumbnailWhenItAsksForOne) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  CVNCGCompositionRenderer editor(device);
  editor.setEditionMode(true);
  editor.setDataSource(&source_);
  editor.createDefaultItems();
  auto project = CVNCGProjectDocument::create();
  project->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(160, 0, 90, 25, false));
  const auto item = square({{80, 0}, {80, 45}}, foundation::Color::calibratedRGB(1, 0, 0, 1));
  item->setBeginTime(3);  // not on air at the editor's time 0, but in the thumbnail
  source_.items = {item};
  source_.active = project;

  // Without a request nothing is drawn for it.
  platform::gpu::RenderPassDescriptor pass;
  editor.renderInGraphicContext(context_, buffer_, pass);
  EXPECT_TRUE(project->previewData().empty());

  project->setPreviewNeedsRedraw();
  const auto drawn = editor.renderPreviewForProject(project);
  ASSERT_NE(drawn, nullptr);
  ASSERT_TRUE(drawn->waitUntilCompleted(std::chrono::seconds(30)));
  EXPECT_FALSE(project->isPreviewDirty());
  const platform::Data jpeg = project->previewData();
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  auto source = platform::media::ImageSource::createWithData(jpeg);
  ASSERT_TRUE(source.ok());
  auto image = (*source)->createImage();
  ASSERT_TRUE(image.ok());
  ASSERT_EQ((*image)->width(), 160u);
  // Rows from the top: the square fills the lower right quarter.
  const auto at = [&](std::size_t x, std::size_t y) { return (*image)->baseAddress() + y * (*image)->bytesPerRow() + x * 4; };
  EXPECT_GT(at(120, 70)[0], 200);
  EXPECT_LT(at(120, 70)[1], 50);
  EXPECT_LT(at(40, 20)[0], 50);
  EXPECT_EQ(editor.currentTime(), 0.0);  // the editor's clock is given back
}

// Cleared to black of the mixer's context: opaque, or transparent for a keyed output.
TEST_F(CompositionRendererGpuTest, AFrameWithEverythingHiddenIsStillCleared) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto renderer = outputRenderer(device);
  const auto item = square({{0, 0}, {320, 180}}, foundation::Color::calibratedRGB(1, 0, 0, 1));
  item->setIsHidden(true);
  renderer->queuePlayerItem()->setIsHidden(true);
  source_.items = {item};
  for (const bool transparent : {false, true}) {
    const auto image = field(device, *renderer, 0, 0, transparent);
    const int alpha = transparent ? 0 : 255;
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{160, 90}, std::pair{319, 179}}) {
      const std::uint8_t* pixel = image.pixel(std::size_t(x), std::size_t(y));
      EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::array<int, 4>{0, 0, 0, alpha}))
          << x << "," << y << (transparent ? " transparent" : "");
    }
  }
}

// A field is described: whether the main clip's picture lies alone under everything, in the output's
// format and size (a second clip in a transition, or a picture of another size, is not alone), the
// rectangles drawn over it (not known under an effect reading the video), and whether nothing at all
// was drawn.
TEST_F(CompositionRendererGpuTest, AFieldOfTheMainClipMayGoOutAsItsOwnPictureWithTheRegionsDrawnOverIt) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  namespace pm = platform::media;
  auto renderer = outputRenderer(device);
  const auto shown = pictureAndTexture(*device, 320, 180), small = pictureAndTexture(*device, 64, 36);
  const auto& [picture, texture] = shown;
  const auto item = square({{20, 20}, {40, 40}}, foundation::Color::calibratedRGB(1, 0, 0, 1));
  // Turned about its vertical axis, the item is still within its rectangle's reach.
  const auto turned = square({{200, 100}, {40, 40}}, foundation::Color::calibratedRGB(0, 1, 0, 1));
  turned->setRotationY(0.5f);
  const auto outside = square({{400, 20}, {40, 40}}, foundation::Color::calibratedRGB(0, 1, 0, 1));
  // A blur reads the video around it, which the regions would not hold.
  ItemRef blur = items::CVNCGItem::createWithFrame<items::CVNBackgroundEffectItem>({{140, 100}, {40, 40}});
  using Region = platform::gpu::ScissorRect;
  struct Case {
    const char* name;
    Shown current;
    bool fadingIn, mainHidden;
    std::vector<ItemRef> over;
    bool clipAlone;
    // Output rows from the top (the items' frames are y up), a pixel around each item (and the
    // rounding of its corners' floats); none when not known.
    std::optional<std::vector<Region>> covered;
    bool nothingDrawn = false;
  };
  const std::vector<Region> none;
  const Case cases[] = {
      {"the clip alone", shown, false, false, {}, true, none},
      {"an item over it", shown, false, false, {item}, true, std::vector<Region>{{19, 119, 42, 43}}},
      {"two items over it", shown, false, false, {item, turned}, true,
       std::vector<Region>{{19, 119, 42, 43}, {201, 38, 38, 43}}},
      {"an item off the output", shown, false, false, {outside}, true, none},
      {"an effect over it", shown, false, false, {item, blur}, true, std::nullopt},
      {"a second clip fading in", shown, true, false, {item}, false, std::vector<Region>{{19, 119, 42, 43}}},
      {"a picture of another size", small, false, false, {}, false, none},
      {"nothing drawn", shown, false, true, {}, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    player_->info = ScriptedQueuePlayer::layers(*device, {false, true, c.fadingIn}, {0, 1, 2});
    for (std::size_t layer : {std::size_t{1}, std::size_t{2}}) {
      if (!player_->info.layers[layer].texture) continue;
      player_->info.layers[layer].texture = layer == 1 ? c.current.second : texture;
      if (layer == 1) player_->info.layers[layer].picture = c.current.first;
      player_->info.layers[layer].texturePixelFormat = pm::kPixelFormat32BGRA;
    }
    source_.items = c.over;
    renderer->queuePlayerItem()->setIsHidden(c.mainHidden);
    field(device, *renderer, 0);
    const auto described = described_;
    const auto covered = described.covered();
    EXPECT_EQ(described.nothingDrawn, c.nothingDrawn) << c.name;
    EXPECT_EQ(described.clipAlone, c.clipAlone ? picture : nullptr) << c.name;
    ASSERT_EQ(covered.has_value(), c.covered.has_value()) << c.name;
    if (!c.covered) continue;
    ASSERT_EQ(covered->size(), c.covered->size()) << c.name;
    for (std::size_t at = 0; at < c.covered->size(); ++at) {
      const Region& region = (*covered)[at];
      EXPECT_EQ(region, (*c.covered)[at]) << c.name << ": " << region.x << ", " << region.y << ", " << region.width
                                          << " x " << region.height;
    }
  }
}

// The rectangles a field describes as drawn over the main clip hold every
// pixel its items draw: each item drawn alone over transparent and read back
// lights nothing outside them, in a frame and in either field. The mixer
// draws those rectangles alone; a pixel outside them would be lost on air.
TEST_F(CompositionRendererGpuTest, TheRectanglesDescribedOverTheClipHoldEveryPixelItsItemsDraw) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  items::testing::useTestFonts();
  auto renderer = outputRenderer(device);
  const auto shown = pictureAndTexture(*device, 320, 180);
  const auto colour = foundation::Color::calibratedRGB(1, 0, 0, 1);
  const auto rotated = square({{100, 50}, {80, 30}}, colour);
  rotated->setRotationZ(0.6f);
  const auto scaled = square({{100, 50}, {40, 30}}, colour);
  scaled->setScalingX(2.5f);
  scaled->setScalingY(1.5f);
  const auto turned = square({{150, 60}, {60, 60}}, colour);
  turned->setRotationY(0.9f);
  const auto translucent = square({{10, 10}, {33, 17}}, foundation::Color::calibratedRGB(0, 1, 0, 0.5));
  auto stroked = items::CVNCGItem::createWithFrame<items::CVNShapeItem>({{60, 40}, {90, 50}});
  stroked->setShapeType(items::kShapeTypeEllipse);
  stroked->setFillColor(colour);
  stroked->setStrokeColor(foundation::Color::calibratedRGB(1, 1, 1, 1));
  stroked->setStrokeWidth(9);
  const auto masked = square({{120, 60}, {70, 50}}, colour);
  const auto mask = square({{130, 70}, {40, 20}}, foundation::Color::calibratedRGB(1, 1, 1, 1));
  mask->setMaskOfItem(masked);
  const auto turnedMasked = square({{20, 90}, {90, 60}}, colour);
  const auto turnedMask = square({{30, 100}, {60, 30}}, foundation::Color::calibratedRGB(1, 1, 1, 1));
  turnedMask->setMaskOfItem(turnedMasked);
  turnedMask->setScalingX(1.4f);
  turnedMask->setRotationZ(0.5f);
  const auto text = laidOutText(device, {{30, 20}, {220, 70}}, "Over the clip, gy");
  ASSERT_TRUE(text);
  const auto outlined = laidOut<items::CVNCGTextItem>(device, {{40, 100}, {240, 60}}, [](items::CVNCGTextItem& item) {
    item.setStrokeColor(foundation::Color::calibratedRGB(1, 1, 1, 1));
    item.setStrokeWidth(8);
    item.setText("Outlined");
  });
  ASSERT_TRUE(outlined);
  const auto digital = laidOut<items::CVNCGDigitalClockItem>(
      device, {{60, 60}, {200, 60}}, [](items::CVNCGDigitalClockItem& clock) { clock.setFormat("HH:mm:ss"); });
  ASSERT_TRUE(digital);
  project_.currentTime_ = 1.2;  // the ticker's words mid-way across
  const auto ticker = tickerAtProjectTime(device, {{10, 50}, {300, 60}});
  ASSERT_TRUE(ticker);
  const auto clock = analogClock(device, {{200, 40}, {80, 80}});
  clock->setScalingY(0.7f);
  const testing_support::TemporaryDirectory folder;
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=32x32:r=1:d=3 -start_number 0 " +
                                          testing_support::shellQuoted(folder / "shot_%04d.png")));
  const auto sequence = items::CVNCGItem::createWithFrame<items::CVNCGImageSequenceItem>({{150, 20}, {96, 64}});
  sequence->setProject(&project_);
  sequence->renderer().setDevice(device);
  sequence->setRotationZ(-0.3f);
  sequence->setURL(folder / "shot_0000.png");
  ASSERT_TRUE(items::ImageItemLoading::shared().waitUntilIdle(testing_support::kGpuWorkLimit));
  stroked->renderer().setDevice(device);
  stroked->prepareForTime(0);
  stroked->updateTexture();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return stroked->shouldRender(); }, "the shape's drawing",
                                                testing_support::kGpuWorkLimit));
  struct Case {
    const char* name;
    std::vector<ItemRef> items;
  };
  const Case cases[] = {
      {"rotated", {rotated}},
      {"scaled", {scaled}},
      {"turned about y", {turned}},
      {"translucent", {translucent}},
      {"stroked", {stroked}},
      {"masked", {masked, mask}},
      {"masked by a scaled, turned mask", {turnedMasked, turnedMask}},
      {"a text", {text}},
      {"an outlined text", {outlined}},
      {"a digital clock", {digital}},
      {"a ticker mid-way", {ticker}},
      {"an analog clock", {clock}},
      {"an image sequence", {sequence}},
      {"all of them", {rotated, scaled, turned, translucent, stroked, text, ticker, clock, sequence}},
  };
  for (const Case& c : cases) {
    source_.items = c.items;
    for (const std::int32_t fieldNumber : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", field " + std::to_string(fieldNumber));
      renderer->queuePlayerItem()->setIsHidden(false);
      showOnMain(shown);
      field(device, *renderer, 0, fieldNumber);
      const auto described = described_;
      const auto covered = described.covered();
      ASSERT_EQ(described.clipAlone, shown.first);
      ASSERT_TRUE(covered);
      renderer->queuePlayerItem()->setIsHidden(true);
      const auto alone = field(device, *renderer, 0, fieldNumber, true);
      std::size_t lit = 0;
      for (std::size_t y = 0; y < 180; ++y) {
        for (std::size_t x = 0; x < 320; ++x) {
          if (alone.pixel(x, y)[3] == 0) continue;
          ++lit;
          const bool within = std::any_of(covered->begin(), covered->end(), [&](const auto& r) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
          });
          ASSERT_TRUE(within) << "pixel " << x << ", " << y << " drawn outside the rectangles described";
        }
      }
      EXPECT_GT(lit, 0u) << "nothing drawn";
    }
  }
}

// What is drawn over the main clip's picture is stamped: each field's drawing
// keeps its stamp from frame to frame while it stays the same, over any
// picture of the clip, and gets a new one once an item changes what it shows:
// its colour, place or words, a step of its animation or of a ticker's
// scroll, a clock's next second.
TEST_F(CompositionRendererGpuTest, TheDrawingOverTheMainClipKeepsItsNumberWhileItStaysTheSame) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  items::testing::useTestFonts();
  platform::ManualClock wall{platform::Clock::WallTime{std::chrono::seconds(1443093742)}};
  platform::ScopedClockOverride wallOverride{wall};
  auto renderer = outputRenderer(device);
  const auto first = pictureAndTexture(*device, 320, 180), second = pictureAndTexture(*device, 320, 180);
  // Each field described, then drawn into the same target as the mixer's.
  auto queue = device->newCommandQueue("CompositionRendererTest");
  const auto target = items::testing::targetPass(*device, 320, 180, {1, 1, 1, 1});
  engine::CVNGraphicContext output;
  output.showWholeOutput({320, 180});
  const auto stampsOver = [&](const Shown& onMain, std::int32_t fieldNumber) {
    showOnMain(onMain);
    auto pass = target;
    std::string error;
    renderer->lockRendering();
    const auto buffer = queue->commandBuffer();
    const auto described =
        renderer->describeField(0, fieldNumber, player_->nextClipLayers(fieldNumber, buffer.get()), output);
    EXPECT_TRUE(renderer->drawField(output, *buffer, pass, false, &error)) << error;
    renderer->unlockRendering();
    EXPECT_NE(described.clipAlone, nullptr);
    std::vector<std::uint64_t> stamps;
    if (described.drawingsOver) {
      for (const auto& drawing : *described.drawingsOver) {
        EXPECT_FALSE(drawing.covered.empty());
        stamps.push_back(drawing.stamp);
      }
    }
    return stamps;
  };
  const auto stampOver = [&](const Shown& onMain, std::int32_t fieldNumber) {
    const auto stamps = stampsOver(onMain, fieldNumber);
    EXPECT_EQ(stamps.size(), 1u);
    return stamps.empty() ? std::uint64_t{0} : stamps.front();
  };
  const auto red = foundation::Color::calibratedRGB(1, 0, 0, 1);
  const auto recoloured = square({{20, 20}, {40, 40}}, red), moved = square({{20, 20}, {40, 40}}, red);
  const auto turning = square({{20, 20}, {40, 40}}, red);
  turning->setProject(&project_);
  turning->setAnimations({{"rotationZ", items::CVNKeyFrameAnimation::initWithKey("rotationZ", {0, 2}, {0.0, 1.0})}});
  const auto text = laidOutText(device, {{20, 20}, {200, 60}}, "Text");
  ASSERT_TRUE(text);
  project_.currentTime_ = 1.0;
  const auto ticker = tickerAtProjectTime(device, {{10, 50}, {300, 60}});
  ASSERT_TRUE(ticker);
  const auto clock = analogClock(device, {{200, 40}, {80, 80}});
  struct Case {
    const char* name;
    ItemRef item;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a colour", recoloured, [&] { recoloured->setColor(foundation::Color::calibratedRGB(0, 1, 0, 1)); }},
      {"a place", moved, [&] { moved->setFrame({{24, 20}, {40, 40}}); }},
      {"words", text,
       [&] {
         text->setText("Other");
         EXPECT_TRUE(waitForLayout(*text));
       }},
      {"an animation's step", turning, [&] { project_.currentTime_ += 0.04; }},
      {"a ticker's step", ticker, [&] { project_.currentTime_ += 0.04; }},
      {"a clock's second", clock, [&] { wall.advance(std::chrono::seconds(1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source_.items = {c.item};
    // A word drawn after the field that described it makes the drawing new once more: the test starts from a
    // field that saw the item's words as they stay.
    std::uint64_t named = 0;
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] { return wordsSettledAcross({c.item}, [&] { named = stampOver(first, 1); }); }, "the item's words drawn"));
    EXPECT_NE(named, 0u);
    EXPECT_EQ(stampOver(second, 1), named) << "the same drawing over another picture";
    const auto otherField = stampOver(second, 2);
    EXPECT_NE(otherField, named) << "the other field";
    EXPECT_EQ(stampOver(first, 2), otherField);
    c.change();
    const auto changed = stampOver(first, 1);
    EXPECT_NE(changed, named);
    EXPECT_NE(changed, otherField);
  }
  // Each item apart: beside a ticker stepping on, a still square keeps its stamp.
  source_.items = {recoloured, ticker};
  std::vector<std::uint64_t> before;
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] { return wordsSettledAcross(source_.items, [&] { before = stampsOver(first, 1); }); },
      "the ticker's words drawn"));
  project_.currentTime_ += 0.04;
  const auto stepped = stampsOver(first, 1);
  ASSERT_EQ(stepped.size(), 2u);
  EXPECT_EQ(stepped[0], before[0]) << "the square";
  EXPECT_NE(stepped[1], before[1]) << "the ticker";
}

// Drawn with the clip left out into a pass limited to the rectangles
// described, the items come alone over transparent there: none of the clip's
// pixels anywhere, and the target keeps what it held outside them.
TEST_F(CompositionRendererGpuTest, WithTheClipLeftOutTheItemsAloneFillTheRectanglesDescribed) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto renderer = outputRenderer(device);
  source_.items = {square({{20, 20}, {40, 40}}, foundation::Color::calibratedRGB(1, 0, 0, 1))};
  auto queue = device->newCommandQueue("CompositionRendererTest");
  const auto buffer = queue->commandBuffer();
  auto pass = items::testing::targetPass(*device, 320, 180, {1, 1, 1, 1});
  buffer->renderCommandEncoder(pass)->endEncoding();  // white: what the target held
  engine::CVNGraphicContext output;
  output.showWholeOutput({320, 180});
  std::string error;
  renderer->lockRendering();
  const auto covered = renderer->describeField(0, 0, player_->nextClipLayers(0, buffer.get()), output).covered();
  ASSERT_TRUE(covered);
  ASSERT_EQ(covered->size(), 1u);
  const platform::gpu::ScissorRect region = covered->front();
  pass.regions = covered;
  pass.regionClear = platform::gpu::RegionClear::Transparent;
  EXPECT_TRUE(renderer->drawField(output, *buffer, pass, true, &error)) << error;
  renderer->unlockRendering();
  const auto image = items::testing::readBack(buffer, pass.colorAttachments[0].texture);
  using Rgba = std::array<int, 4>;
  const auto at = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* pixel = image.pixel(x, y);
    return Rgba{pixel[0], pixel[1], pixel[2], pixel[3]};
  };
  for (std::size_t y = 0; y < 180; ++y) {
    for (std::size_t x = 0; x < 320; ++x) {
      const bool within = x >= region.x && x < region.x + region.width && y >= region.y && y < region.y + region.height;
      const Rgba pixel = at(x, y);
      if (!within) {
        ASSERT_EQ(pixel, (Rgba{255, 255, 255, 255})) << x << ", " << y << " outside the rectangle";
      } else {
        ASSERT_TRUE(pixel == (Rgba{255, 0, 0, 255}) || pixel == (Rgba{0, 0, 0, 0})) << x << ", " << y;
      }
    }
  }
  EXPECT_EQ(at(40, 140), (Rgba{255, 0, 0, 255})) << "the item";
  EXPECT_EQ(at(region.x, region.y), (Rgba{0, 0, 0, 0})) << "around it";
}

// The effect and shape items in an output over a video whose left half is
// black and right half white: the blur softens the edge under it only, the
// radial ellipse is red at its centre, the triangle green, the clock drawn.
TEST_F(CompositionRendererGpuTest, EffectAndShapeItemsOverASplitVideo) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto renderer = outputRenderer(device);
  auto player = player_ = std::make_shared<ScriptedQueuePlayer>();
  player->info = ScriptedQueuePlayer::layers(*device, {false, true, false}, {0, 1, 2});
  std::vector<std::uint8_t> split;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) split.insert(split.end(), 4, x < 32 ? 0 : 255);
  auto video = device->newTexture({platform::gpu::PixelFormat::BGRA8Unorm, 64, 36}).value();
  video->replaceRegion(split.data(), 64 * 4);
  player->info.layers[1].texture = video;
  player->info.layers[1].texturePixelFormat = platform::media::kPixelFormat32BGRA;

  auto blur = items::CVNCGItem::createWithFrame<items::CVNBackgroundEffectItem>({{140, 100}, {40, 40}});
  blur->setFilterInput(items::kBlurRadiusInputKey, platform::Value(4.0));
  auto ellipse = items::CVNCGItem::createWithFrame<items::CVNShapeItem>({{20, 20}, {80, 60}});
  ellipse->setShapeType(items::kShapeTypeEllipse);
  ellipse->setFillType(items::kShapeFillRadialGradient);
  ellipse->fillGradient()->setGradient(*foundation::Gradient::withColors(
      {foundation::Color::calibratedRGB(1, 0, 0, 1), foundation::Color::calibratedRGB(0, 0, 1, 1)}, {0, 1}));
  auto triangle = items::CVNCGItem::createWithFrame<items::CVNShapeItem>({{240, 20}, {60, 60}});
  triangle->setShapeType(items::kShapeTypePolygon);
  triangle->setFillColor(foundation::Color::calibratedRGB(0, 1, 0, 1));
  source_.items = {blur, ellipse, triangle};
  for (const auto& item : source_.items) {
    item->renderer().setDevice(device);
    item->prepareForTime(0);
  }
  for (const auto& shape : {ellipse, triangle}) {
    shape->updateTexture();
    ASSERT_TRUE(testing_support::waitForCondition([&] { return shape->shouldRender(); }, "a shape's drawing",
                                                  testing_support::kGpuWorkLimit));
  }

  const auto image = field(device, *renderer, 0);
  auto red = [&](int x, int y) { return int(image.pixel(std::size_t(x), std::size_t(y))[0]); };
  // Above the blur (rows top first) the edge is as the video's; under it, softer on both sides.
  EXPECT_EQ(red(156, 20), 0);
  EXPECT_EQ(red(164, 20), 255);
  EXPECT_GT(red(156, 60), 20);
  EXPECT_LT(red(164, 60), 235);
  const std::uint8_t* centre = image.pixel(60, 130);  // y down from the top
  EXPECT_GT(centre[0], 230);
  EXPECT_LT(centre[2], 30);
  const std::uint8_t* green = image.pixel(270, 130);
  EXPECT_EQ((std::array<int, 3>{green[0], green[1], green[2]}), (std::array<int, 3>{0, 255, 0}));
}

}  // namespace
}  // namespace graphics::projects::render
