// The GPU frame renderer on its own: final textures sized by output format,
// formats it cannot make refused at prepare, a frame its compositor cannot
// draw answered with none (the mixer sends black) and one log line a second,
// each RGB output's byte order through the graphics layer's renderer, and
// frames handed over in the order they were started.
#include <array>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/mixer/GpuFrameRenderer.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "engine/render/PictureMemory.h"
#include "engine/render/SystemGpuDevice.h"
#include "engine/render/shaders/ShaderLibrary.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/gpu/GpuDrawing.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/items/RealClipPlayback.h"
#include "tests/engine/mixer/GpuFrameRendering.h"
#include "tests/engine/mixer/MixerHarness.h"
#include "tests/graphics/projects/render/ScriptedQueuePlayer.h"

namespace mixer_tests {
namespace {

namespace pm = platform::media;
using engine::mixer::GpuFrameRenderer;
using Overlay = engine::OutputCompositor::FieldOverlay;

// A field described: `picture` alone under one item drawing over `covered` (none: nothing over it; not
// known: none) named `stamp`.
Overlay overlayOf(bool nothingDrawn, std::shared_ptr<pm::PixelBuffer> picture,
                  std::optional<std::vector<platform::gpu::ScissorRect>> covered, std::uint64_t stamp = 0) {
  Overlay overlay{nothingDrawn, std::move(picture), std::nullopt};
  if (!covered) return overlay;
  overlay.drawingsOver.emplace();
  if (!covered->empty()) overlay.drawingsOver->push_back({std::move(*covered), stamp});
  return overlay;
}

// A renderer whose compositor is the graphics layer's, drawing `player`'s
// pictures (read at each pull) in a 64 × 36 output (progressive 'BGRA' unless given).
GpuFrameRenderer rendererOf(const std::shared_ptr<graphics::testing::ScriptedQueuePlayer>& player,
                            std::shared_ptr<const pluginframework::CVNDisplayMode> mode = progressive(64, 36),
                            pm::FourCharCode format = pm::kPixelFormat32BGRA) {
  const auto device = engine::render::systemGpuDevice();
  auto compositor = graphics::projects::render::CVNCGCompositionRenderer::makeOutputRenderer(device->device(), nullptr);
  compositor->setOutputDisplayMode(std::move(mode), format);
  return GpuFrameRenderer(device, player, compositor, outputContext());
}

// A 64 x 36 opaque picture of one colour, as 'BGRA' bytes.
engine::render::TextureRef flatTexture(platform::gpu::Device& device, std::uint8_t blue, std::uint8_t red) {
  std::vector<std::uint8_t> bytes(64 * 36 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 4) bytes[at] = blue, bytes[at + 2] = red, bytes[at + 3] = 255;
  return testing_support::gpuTextureWith(device, platform::gpu::PixelFormat::BGRA8Unorm, 64, 36, bytes);
}

// Opaque white, made on the renderer's device, whose queue draws with it.
platform::Result<std::shared_ptr<platform::gpu::RenderPipelineState>> whiteItemsPipeline() {
  platform::gpu::RenderPipelineDescriptor white;
  white.vertexFunction = engine::render::shaderLibrary()->functionWithName("passThroughVertexShader");
  white.fragmentFunction = engine::render::shaderLibrary()->functionWithName("passThroughColorFragmentShader");
  white.colorAttachments[0].pixelFormat = platform::gpu::PixelFormat::BGRA8Unorm;
  return engine::render::systemGpuDevice()->device()->newRenderPipelineState(white);
}

// A picture of the output's pool, every byte `byte`; none when it cannot be made.
std::shared_ptr<pm::PixelBuffer> flatPicture(const engine::render::RenderTarget& output, std::uint8_t byte) {
  std::shared_ptr<pm::PixelBuffer> picture;
  if (output.pool->createPixelBuffer(&picture) != pm::kCVReturnSuccess ||
      picture->lockBaseAddress(pm::PixelBufferLockFlags::None) != pm::kCVReturnSuccess)
    return nullptr;
  std::memset(picture->baseAddress(), byte, picture->bytesPerRow() * picture->height());
  picture->unlockBaseAddress(pm::PixelBufferLockFlags::None);
  return picture;
}

// A compositor that records what it is asked to draw, and draws nothing but
// its clear (or fails to, with a reason, while `fails` is set).
class RecordingCompositor final : public engine::OutputCompositor {
 public:
  void setMainSource(std::shared_ptr<engine::queueplayer::CVNQueuePlayer>) override {}
  void setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode>, std::uint32_t,
                            const platform::media::AudioStreamBasicDescription&) override {}
  void lockRendering() override { ++locks; }
  void unlockRendering() override { ++unlocks; }
  void updateOverlayLogo() override {}
  void setIsPaused(bool) override {}
  bool isPaused() const override { return false; }
  void stop() override {}
  FieldOverlay describeField(double seconds, std::int32_t field, const engine::ClipLayers& clip,
                             const engine::CVNGraphicContext&) override {
    clips.push_back(clip);
    calls.emplace_back(seconds, field);
    lastField_ = field;
    const auto given = fields.find(field);
    return given != fields.end() ? given->second : this->field;
  }
  bool drawField(const engine::CVNGraphicContext& context, platform::gpu::CommandBuffer& buffer,
                 platform::gpu::RenderPassDescriptor& pass, bool clipLeftOut, std::string* error) override {
    if (fails) {
      *error = "no function draws the layer";
      return false;
    }
    // Black over the whole target, as a renderer clears it before drawing.
    pass.colorAttachments[0].loadAction = platform::gpu::LoadAction::Clear;
    pass.colorAttachments[0].clearColor = lastField_ == 2 ? secondFieldColour : platform::gpu::ClearColor{0, 0, 0, 1};
    auto* encoder = buffer.renderCommandEncoder(pass);
    if (whitePipeline && clipLeftOut) {
      encoder->setRenderPipelineState(whitePipeline);
      const auto quad = testing_support::gpuQuad(-1, -1, 1, 1, {1, 1, 1, 1});
      encoder->setVertexBytes(quad.data(), sizeof quad, 0);
      const engine::render::ShaderFragmentBlock opaque;
      encoder->setFragmentBytes(&opaque, sizeof opaque, 0);
      encoder->drawPrimitives(platform::gpu::PrimitiveType::TriangleStrip, 0, 4);
    }
    encoder->endEncoding();
    contexts.push_back(&context);
    targets.push_back(pass.colorAttachments[0].texture.get());
    clipsLeftOut.push_back(clipLeftOut);
    return true;
  }
  const std::uint8_t* nextAudioSamples(std::uint32_t, std::uint32_t* outSizeInBytes) override {
    *outSizeInBytes = 0;
    return nullptr;
  }
  platform::media::SampleBufferRef nextClosedCaptionSampleBuffer(platform::media::SampleBufferRef) override {
    captionsAskedLocked = locks > unlocks;
    return captions;
  }
  bool drawingMayReadItsTarget() override { return readsTarget; }

  int locks = 0, unlocks = 0;
  std::vector<std::pair<double, std::int32_t>> calls;
  std::vector<engine::ClipLayers> clips;  // handed over, a field each
  std::vector<const engine::CVNGraphicContext*> contexts;
  std::vector<const platform::gpu::Texture*> targets;
  std::vector<bool> clipsLeftOut;
  platform::media::SampleBufferRef captions;
  bool captionsAskedLocked = false;
  bool fails = false;
  bool readsTarget = false;
  platform::gpu::ClearColor secondFieldColour{0, 0, 0, 1};
  // When set, the items alone are opaque white over the whole target.
  std::shared_ptr<platform::gpu::RenderPipelineState> whitePipeline;
  FieldOverlay field;  // what each field reports, unless given for its number
  std::map<std::int32_t, FieldOverlay> fields;

 private:
  std::int32_t lastField_ = 0;
};

// The first frame a renderer drawing through `compositor` makes for `output`; none when it cannot be prepared.
std::shared_ptr<pm::PixelBuffer> firstFrameThrough(const std::shared_ptr<RecordingCompositor>& compositor,
                                                   const engine::render::RenderTarget& output) {
  GpuFrameRenderer renderer(engine::render::systemGpuDevice(), nullptr, compositor, outputContext());
  std::string error;
  if (!renderer.prepare(output, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return drawnFrame(renderer, 0);
}

TEST(GpuFrameRendererTest, FinalTexturesAreSizedByOutputFormat) {
  const std::tuple<pm::FourCharCode, std::size_t, std::size_t> table[] = {
      {pm::kPixelFormat422YpCbCr10, 1920, 1280}, {pm::kPixelFormat422YpCbCr10, 1280, 854},
      {pm::kPixelFormat422YpCbCr8, 720, 360},    {pm::kPixelFormat32BGRA, 1920, 1920},
      {pm::kPixelFormat32RGBA, 64, 64}};
  for (const auto& [format, width, texels] : table) EXPECT_EQ(GpuFrameRenderer::finalTextureWidth(format, width), texels);
}

TEST(GpuFrameRendererTest, AFormatItCannotMakeIsRefusedAtPrepare) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  GpuFrameRenderer renderer(engine::render::systemGpuDevice(), nullptr, std::make_shared<RecordingCompositor>(),
                            outputContext());
  std::string error;
  EXPECT_FALSE(renderer.prepare(target(pm::kPixelFormat422YpCbCr16, 64, 36), &error));
  EXPECT_EQ(error, "VideoMixer: Error: Invalid buffer format " + std::to_string(int(pm::kPixelFormat422YpCbCr16)));
}

// A transition's first frames sample two clips' pictures for each frame on the GPU: their textures wait ready from
// the output's start for pictures of its own format and size.
TEST(GpuFrameRendererTest, PreparingKeepsTexturesReadyForATransitionsPicturesOfTheOutputsFormat) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  for (const pm::FourCharCode format :
       {pm::kPixelFormat422YpCbCr8, pm::kPixelFormat422YpCbCr10, pm::kPixelFormat32BGRA, pm::kPixelFormat32RGBA}) {
    SCOPED_TRACE(format);
    // A device of its own, so the cache holds only what this renderer made.
    const auto gpu = std::make_shared<engine::render::Device>(engine::render::systemGpuDevice()->device());
    std::string error;
    {
      GpuFrameRenderer renderer(gpu, nullptr, std::make_shared<RecordingCompositor>(), outputContext());
      const auto output = target(format, 64, 36);
      ASSERT_TRUE(renderer.prepare(output, &error)) << error;
      EXPECT_EQ(gpu->textureCache().reusableTextureCount(), 6u);
      std::shared_ptr<pm::PixelBuffer> picture;
      ASSERT_EQ(output.pool->createPixelBuffer(&picture), pm::kCVReturnSuccess);
      const auto textureFormat = engine::render::planeTextureFormat(format, 0, 1);
      const auto texture = engine::render::textureFromPicture(
          gpu->textureCache(), picture, textureFormat, engine::render::planeTextureWidth(textureFormat, 64), 36, 0);
      ASSERT_TRUE(texture.ok());
      EXPECT_EQ(gpu->textureCache().reusableTextureCount(), 5u);
    }
  }
}

TEST(GpuFrameRendererTest, AFrameThatCannotBeDrawnIsNoneWithALineASecondAtMost) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  item_fakes::RealClipFolder folder;  // captures the technical log
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  auto compositor = std::make_shared<RecordingCompositor>();
  compositor->fails = true;
  GpuFrameRenderer renderer(engine::render::systemGpuDevice(), nullptr, compositor, outputContext());
  std::string error;
  ASSERT_TRUE(renderer.prepare(target(pm::kPixelFormat422YpCbCr8, 64, 36), &error)) << error;

  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(renderer.renderFrame(frame), nullptr);
  EXPECT_EQ(folder.log().linesWith("went out black"), 1u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(renderer.renderFrame(3), nullptr);
  EXPECT_EQ(folder.log().linesWith("went out black"), 2u);
  EXPECT_EQ(folder.log().linesWith("3 frame(s) went out black: no function draws the layer"), 1u);

  // The compositor draws again, and so do frames.
  compositor->fails = false;
  const auto picture = renderer.renderFrame(4);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixelFormatType(), pm::kPixelFormat422YpCbCr8);
}

// Each output format's bytes in its own order: an 'RGBA' picture starts with
// red, a 'BGRA' one with blue (both are drawn in 8-bit RGB).
TEST(GpuFrameRendererTest, RgbOutputsKeepTheirOwnByteOrder) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto player = std::make_shared<graphics::testing::ScriptedQueuePlayer>();
  auto& layer = player->info.layers[engine::ClipLayers::kCurrent];
  layer.texture = flatTexture(*device, 0, 255);  // red
  layer.texturePixelFormat = pm::kPixelFormat32BGRA;
  const std::pair<pm::FourCharCode, std::array<int, 4>> cases[] = {
      {pm::kPixelFormat32RGBA, {255, 0, 0, 255}}, {pm::kPixelFormat32BGRA, {0, 0, 255, 255}}};
  for (const auto& [format, bytes] : cases) {
    GpuFrameRenderer renderer = rendererOf(player);
    std::string error;
    ASSERT_TRUE(renderer.prepare(target(format, 64, 36), &error)) << error;
    const auto picture = firstDrawnFrame(renderer);
    ASSERT_NE(picture, nullptr);
    const std::uint8_t* first = picture->baseAddress();
    EXPECT_EQ((std::array<int, 4>{first[0], first[1], first[2], first[3]}), bytes) << format;
  }
}

// Drawing described within regions over the main player's picture: on '2vuy'
// and RGB outputs the frame is a copy of the picture with those regions alone
// drawn (alone, over transparent, the clip left out) and composed over it,
// widened to whole words of the packing, each row from the field holding it;
// on 'v210' the field is drawn whole; no regions (or none on the output) send
// the picture itself, undrawn.
TEST(GpuFrameRendererTest, ItemsDescribedInRegionsAreDrawnAloneThereOverACopyOfThePicture) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  using Region = platform::gpu::ScissorRect;
  using pluginframework::FieldDominance;
  const auto whitePipeline = whiteItemsPipeline();
  ASSERT_TRUE(whitePipeline.ok());
  struct Case {
    const char* name;
    pm::FourCharCode format;
    FieldDominance dominance;
    std::vector<Region> regions;
    std::size_t firstByte, endByte;  // of each row the regions' rows hold; equal when nothing is drawn
    std::size_t firstRow, endRow;
    std::array<int, 4> whiteBytes;  // of the first pixel pair (or pixel) drawn
    bool whole = false;             // every byte drawn
  };
  const std::array<int, 4> kWhite2vuy{128, 235, 128, 235}, kWhiteRgb{255, 255, 255, 255};
  const Case cases[] = {
      {"'2vuy', progressive", pm::kPixelFormat422YpCbCr8, FieldDominance::Progressive, {{5, 3, 10, 4}}, 8, 32, 3, 7,
       kWhite2vuy},
      {"'2vuy', upper field first", pm::kPixelFormat422YpCbCr8, FieldDominance::TopFieldFirst, {{5, 3, 10, 4}}, 8, 32,
       3, 7, kWhite2vuy},
      {"'2vuy', lower field first", pm::kPixelFormat422YpCbCr8, FieldDominance::BottomFieldFirst, {{5, 4, 10, 3}}, 8,
       32, 4, 7, kWhite2vuy},
      {"'BGRA', progressive", pm::kPixelFormat32BGRA, FieldDominance::Progressive, {{5, 3, 10, 4}}, 20, 60, 3, 7,
       kWhiteRgb},
      {"'BGRA', lower field first", pm::kPixelFormat32BGRA, FieldDominance::BottomFieldFirst, {{5, 3, 10, 4}}, 20, 60,
       3, 7, kWhiteRgb},
      {"'v210', interlaced", pm::kPixelFormat422YpCbCr10, FieldDominance::TopFieldFirst, {{7, 3, 4, 4}}, 16, 32, 3, 7,
       {}, true},
      {"nothing drawn", pm::kPixelFormat422YpCbCr8, FieldDominance::Progressive, {}, 0, 0, 0, 0, {}},
      {"drawn off the output", pm::kPixelFormat422YpCbCr8, FieldDominance::Progressive, {{64, 3, 10, 4}}, 0, 0, 0, 0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = target(c.format, 64, 36);
    output.displayMode = std::make_shared<const pluginframework::CVNDisplayMode>("test", 1000, 25000, 64, 36, c.dominance);
    const auto under = flatPicture(output, 0x5A);
    ASSERT_NE(under, nullptr);
    auto compositor = std::make_shared<RecordingCompositor>();
    compositor->field = overlayOf(false, under, c.regions);
    compositor->whitePipeline = whitePipeline.value();
    const auto frame = firstFrameThrough(compositor, output);
    ASSERT_NE(frame, nullptr);
    if (c.firstByte == c.endByte) {
      EXPECT_EQ(frame, under) << "undrawn";
      continue;
    }
    ASSERT_NE(frame, under);
    ASSERT_EQ(frame->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly), pm::kCVReturnSuccess);
    // A row's padding past its pixels is never drawn.
    const std::size_t rowBytes = c.whole ? GpuFrameRenderer::finalTextureWidth(c.format, 64) * 4 : frame->bytesPerRow();
    for (std::size_t row = 0; row < 36; ++row) {
      const std::uint8_t* bytes = frame->baseAddress() + row * frame->bytesPerRow();
      for (std::size_t at = 0; at < rowBytes; ++at) {
        const bool drawn = c.whole || (row >= c.firstRow && row < c.endRow && at >= c.firstByte && at < c.endByte);
        // White where drawn; the picture's bytes elsewhere.
        if (drawn) {
          ASSERT_NE(bytes[at], 0x5A) << "row " << row << ", byte " << at;
        } else {
          ASSERT_EQ(bytes[at], 0x5A) << "row " << row << ", byte " << at;
        }
      }
    }
    // The items alone are drawn, the clip left out, into a target of their own.
    EXPECT_EQ(compositor->clipsLeftOut.front(), !c.whole);
    if (c.format != pm::kPixelFormat422YpCbCr10) {
      for (std::size_t row = c.firstRow; row < c.endRow; ++row) {
        const std::uint8_t* first = frame->baseAddress() + row * frame->bytesPerRow() + c.firstByte;
        EXPECT_EQ((std::array<int, 4>{first[0], first[1], first[2], first[3]}), c.whiteBytes) << "row " << row;
      }
    }
    frame->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  }
}

// Each field of an interlaced frame goes out as its own description allows,
// and the frame is made of their rows: a field drawn whole gives its rows from
// the GPU, one undrawn its picture's rows (or black), one with items alone its
// picture's rows with them composed over it.
TEST(GpuFrameRendererTest, EachFieldOfAFrameGivesItsRowsAsItsOwnDescriptionAllows) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto whitePipeline = whiteItemsPipeline();
  ASSERT_TRUE(whitePipeline.ok());
  auto output = target(pm::kPixelFormat422YpCbCr8, 64, 36);
  output.displayMode = std::make_shared<const pluginframework::CVNDisplayMode>(
      "i50", 1000, 25000, 64, 36, pluginframework::FieldDominance::TopFieldFirst);
  const auto first = flatPicture(output, 0x5A), second = flatPicture(output, 0x33);
  ASSERT_TRUE(first && second);
  const std::vector<platform::gpu::ScissorRect> none, band{{5, 3, 10, 4}};  // bytes 8 to 32 of rows 3 to 6
  const Overlay picture = overlayOf(false, first, none), otherPicture = overlayOf(false, second, none),
                items = overlayOf(false, first, band, 1), whole{}, black = overlayOf(true, nullptr, std::nullopt);
  // What a row shows: the first or second picture, white items over the first within the band, or black (as
  // drawn whole, or as nothing at all).
  enum class Row { First, FirstBanded, Second, Black };
  struct Case {
    const char* name;
    Overlay upper, lower;
    Row even, odd;
  };
  const Case cases[] = {
      {"picture over drawn", picture, whole, Row::First, Row::Black},
      {"black over picture", black, picture, Row::Black, Row::First},
      {"items over drawn", items, whole, Row::FirstBanded, Row::Black},
      {"drawn over items", whole, items, Row::Black, Row::FirstBanded},
      {"two pictures", picture, otherPicture, Row::First, Row::Second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto compositor = std::make_shared<RecordingCompositor>();
    compositor->fields = {{1, c.upper}, {2, c.lower}};
    compositor->whitePipeline = whitePipeline.value();
    const auto frame = firstFrameThrough(compositor, output);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly), pm::kCVReturnSuccess);
    for (std::size_t row = 0; row < 36; ++row) {
      const Row kind = row % 2 == 0 ? c.even : c.odd;
      const std::uint8_t* bytes = frame->baseAddress() + row * frame->bytesPerRow();
      for (std::size_t at = 0; at < 128; ++at) {
        const bool inBand = kind == Row::FirstBanded && row >= 3 && row < 7 && at >= 8 && at < 32;
        const int expected = inBand                 ? (at % 2 == 0 ? 128 : 235)
                             : kind == Row::Second  ? 0x33
                             : kind == Row::Black   ? (at % 2 == 0 ? 128 : 16)
                                                    : 0x5A;
        ASSERT_NEAR(bytes[at], expected, 1) << "row " << row << ", byte " << at;
      }
    }
    frame->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  }
}

// Each field is drawn into its own rows alone: a picture's one bright row
// comes out on that row alone, at full brightness, whichever field holds it
// and whichever field comes first (a row drawn half a row off would blend
// with its neighbour; one from the wrong field would be missing).
TEST(GpuFrameRendererTest, AnInterlacedOutputShowsEachRowOfThePictureOnItsOwnRow) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  using pluginframework::FieldDominance;
  struct Case {
    pm::FourCharCode format;
    FieldDominance dominance;
    std::size_t row;
  };
  const Case cases[] = {
      {pm::kPixelFormat422YpCbCr8, FieldDominance::TopFieldFirst, 10},
      {pm::kPixelFormat422YpCbCr8, FieldDominance::TopFieldFirst, 11},
      {pm::kPixelFormat422YpCbCr8, FieldDominance::BottomFieldFirst, 10},
      {pm::kPixelFormat422YpCbCr8, FieldDominance::BottomFieldFirst, 11},
      {pm::kPixelFormat32BGRA, FieldDominance::TopFieldFirst, 11},
      {pm::kPixelFormat32BGRA, FieldDominance::BottomFieldFirst, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", dominance " + std::to_string(int(c.dominance)) + ", row " +
                 std::to_string(c.row));
    std::vector<std::uint8_t> bytes(64 * 36 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
      const std::uint8_t level = at / (64 * 4) == c.row ? 255 : 0;
      bytes[at] = bytes[at + 1] = bytes[at + 2] = level;
      bytes[at + 3] = 255;
    }
    auto player = std::make_shared<graphics::testing::ScriptedQueuePlayer>();
    auto& layer = player->info.layers[engine::ClipLayers::kCurrent];
    layer.texture = testing_support::gpuTextureWith(*device, platform::gpu::PixelFormat::BGRA8Unorm, 64, 36, bytes);
    layer.texturePixelFormat = pm::kPixelFormat32BGRA;
    auto output = target(c.format, 64, 36);
    output.displayMode = std::make_shared<const pluginframework::CVNDisplayMode>("i50", 1000, 25000, 64, 36, c.dominance);
    GpuFrameRenderer renderer = rendererOf(player, output.displayMode, c.format);
    std::string error;
    ASSERT_TRUE(renderer.prepare(output, &error)) << error;
    const auto picture = firstDrawnFrame(renderer);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly), pm::kCVReturnSuccess);
    // The luma (or green) of the middle pixel pair's first pixel: white on the row, black elsewhere.
    const bool yCbCr = c.format == pm::kPixelFormat422YpCbCr8;
    const int white = yCbCr ? 235 : 255, black = yCbCr ? 16 : 0;
    for (std::size_t row = 0; row < 36; ++row) {
      const int level = picture->baseAddress()[row * picture->bytesPerRow() + 32 * (yCbCr ? 2 : 4) + 1];
      EXPECT_NEAR(level, row == c.row ? white : black, 2) << "row " << row;
    }
    picture->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  }
}

// The weave takes each row from the field holding it (the even rows from the
// upper field), whether each field was drawn into its own rows alone or, its
// drawing reading its target, drawn whole and its rows then kept.
TEST(GpuFrameRendererTest, TheWeaveTakesEachRowFromTheFieldHoldingIt) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  using pluginframework::FieldDominance;
  const std::pair<FieldDominance, bool> cases[] = {{FieldDominance::TopFieldFirst, false},
                                                   {FieldDominance::BottomFieldFirst, false},
                                                   {FieldDominance::TopFieldFirst, true},
                                                   {FieldDominance::BottomFieldFirst, true}};
  for (const auto& [dominance, readsTarget] : cases) {
    SCOPED_TRACE("dominance " + std::to_string(int(dominance)) + (readsTarget ? ", reading its target" : ""));
    auto compositor = std::make_shared<RecordingCompositor>();
    compositor->readsTarget = readsTarget;
    compositor->secondFieldColour = {0, 0, 1, 1};  // blue
    GpuFrameRenderer renderer(engine::render::systemGpuDevice(), nullptr, compositor, outputContext());
    auto output = target(pm::kPixelFormat32BGRA, 64, 36);
    output.displayMode = std::make_shared<const pluginframework::CVNDisplayMode>("i50", 1000, 25000, 64, 36, dominance);
    std::string error;
    ASSERT_TRUE(renderer.prepare(output, &error)) << error;
    const auto picture = drawnFrame(renderer, 0);
    ASSERT_NE(picture, nullptr);
    for (const auto* drawnInto : compositor->targets) EXPECT_EQ(drawnInto->height(), readsTarget ? 36u : 18u);
    ASSERT_EQ(picture->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly), pm::kCVReturnSuccess);
    const std::size_t secondFieldParity = dominance == FieldDominance::TopFieldFirst ? 1 : 0;
    for (std::size_t row = 0; row < 36; ++row) {
      for (const std::size_t x : {std::size_t(0), std::size_t(63)}) {
        const int blue = picture->baseAddress()[row * picture->bytesPerRow() + x * 4];
        EXPECT_EQ(blue, row % 2 == secondFieldParity ? 255 : 0) << "(" << x << ", " << row << ")";
      }
    }
    picture->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  }
}

// Clips that count their steps: each step's layers carry its number as their
// progress, and each step notes the field and how many fields were drawn before it.
class CountingClips final : public engine::ClipLayerSource {
 public:
  explicit CountingClips(const RecordingCompositor& compositor) : compositor_(compositor) {}
  engine::ClipLayers nextClipLayers(std::int32_t field, engine::render::CommandBuffer* buffer) override {
    steps.push_back({field, compositor_.calls.size(), buffer != nullptr});
    engine::ClipLayers layers;
    layers.kind = engine::ClipLayers::Kind::ShaderTransition;
    layers.elapsed = double(steps.size());
    return layers;
  }
  struct Step {
    std::int32_t field;
    std::size_t drawnBefore;
    bool withBuffer;
  };
  std::vector<Step> steps;

 private:
  const RecordingCompositor& compositor_;
};

// Each field steps the clips once, for that field, just before it is drawn,
// and is drawn with that step's layers: a field's clip and its progress never
// come from two steps.
TEST(GpuFrameRendererTest, AnInterlacedFrameStepsTheClipsAndDrawsBothFieldsAtTheirTimes) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto compositor = std::make_shared<RecordingCompositor>();
  auto clips = std::make_shared<CountingClips>(*compositor);
  GpuFrameRenderer renderer(engine::render::systemGpuDevice(), clips, compositor, outputContext());
  auto interlaced = target(pm::kPixelFormat422YpCbCr8, 64, 36);
  interlaced.displayMode = std::make_shared<const pluginframework::CVNDisplayMode>(
      "i50", 1000, 25000, 64, 36, pluginframework::FieldDominance::TopFieldFirst);
  std::string error;
  ASSERT_TRUE(renderer.prepare(interlaced, &error)) << error;
  ASSERT_NE(drawnFrame(renderer, 0), nullptr);
  ASSERT_NE(drawnFrame(renderer, 1), nullptr);
  const std::vector<std::pair<double, std::int32_t>> expected{{0.0, 1}, {0.02, 2}, {0.04, 1}, {0.06, 2}};
  ASSERT_EQ(compositor->calls.size(), expected.size());
  for (std::size_t at = 0; at < expected.size(); ++at) {
    EXPECT_NEAR(compositor->calls[at].first, expected[at].first, 1e-9) << at;
    EXPECT_EQ(compositor->calls[at].second, expected[at].second) << at;
    // Each field in the context handed to the renderer, each into its own texture.
    EXPECT_EQ(compositor->contexts[at], &outputContext()) << at;
    EXPECT_NE(compositor->targets[at], nullptr) << at;
    EXPECT_EQ(compositor->targets[at] == compositor->targets[0], at % 2 == 0) << at;
    ASSERT_EQ(clips->steps.size(), expected.size());
    EXPECT_EQ(clips->steps[at].field, expected[at].second) << at;
    EXPECT_EQ(clips->steps[at].drawnBefore, at) << at;
    EXPECT_TRUE(clips->steps[at].withBuffer) << at;
    EXPECT_EQ(compositor->clips[at].elapsed, double(at + 1)) << at;
  }
  EXPECT_EQ(compositor->locks, 2);
  EXPECT_EQ(compositor->unlocks, 2);
}

// Frames are handed over in the order they were started: an undrawn frame
// waits for a frame ahead of it until that one is handed over, and with none
// ahead is handed over at once, on the caller's thread, never behind other GPU
// work (the targets written before the first frame).
TEST(GpuFrameRendererTest, AnUndrawnFrameWaitsForTheFramesAheadOfItAlone) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  enum class Kind { Drawn, Black, Picture };
  auto output = target(pm::kPixelFormat422YpCbCr8, 64, 36);
  std::shared_ptr<pm::PixelBuffer> clipPicture;
  ASSERT_EQ(output.pool->createPixelBuffer(&clipPicture), pm::kCVReturnSuccess);
  auto compositor = std::make_shared<RecordingCompositor>();
  GpuFrameRenderer renderer(engine::render::systemGpuDevice(), nullptr, compositor, outputContext());
  std::string error;
  ASSERT_TRUE(renderer.prepare(output, &error)) << error;

  struct HandOvers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::int64_t, bool>> frames;  // each frame, and whether it came on the caller's thread
    bool drawnFrameLetGo = false;
  };
  const auto handOvers = std::make_shared<HandOvers>();
  const auto caller = std::this_thread::get_id();
  constexpr std::int64_t kDrawn = 1;
  const auto start = [&](std::int64_t number, Kind kind) {
    compositor->field = overlayOf(kind == Kind::Black, kind == Kind::Picture ? clipPicture : nullptr,
                                  kind == Kind::Picture ? std::make_optional(std::vector<platform::gpu::ScissorRect>{})
                                                        : std::nullopt);
    renderer.renderFrameAsync(number, [handOvers, caller, number](std::shared_ptr<pm::PixelBuffer>) {
      std::unique_lock lock(handOvers->mutex);
      handOvers->frames.emplace_back(number, std::this_thread::get_id() == caller);
      handOvers->changed.notify_all();
      // The drawn frame's hand-over lasts until the test lets it go.
      if (number == kDrawn)
        platform::Clock::current().waitFor(lock, handOvers->changed, std::chrono::minutes(2),
                                           [&] { return handOvers->drawnFrameLetGo; });
    });
  };
  const auto handedOver = [&] {
    const std::lock_guard lock(handOvers->mutex);
    return handOvers->frames;
  };
  using HandedOver = std::vector<std::pair<std::int64_t, bool>>;

  start(0, Kind::Picture);
  EXPECT_EQ(handedOver(), (HandedOver{{0, true}}));
  start(kDrawn, Kind::Drawn);
  {
    std::unique_lock lock(handOvers->mutex);
    EXPECT_TRUE(platform::Clock::current().waitFor(lock, handOvers->changed, std::chrono::minutes(2),
                                                   [&] { return handOvers->frames.size() == 2; }));
  }
  // The drawn frame is being handed over, not yet done: the undrawn ones after it wait.
  start(2, Kind::Picture);
  start(3, Kind::Black);
  EXPECT_EQ(handedOver().size(), 2u);
  {
    std::unique_lock lock(handOvers->mutex);
    handOvers->drawnFrameLetGo = true;
    handOvers->changed.notify_all();
    EXPECT_TRUE(platform::Clock::current().waitFor(lock, handOvers->changed, std::chrono::minutes(2),
                                                   [&] { return handOvers->frames.size() == 4; }));
  }
  EXPECT_EQ(handedOver(), (HandedOver{{0, true}, {1, false}, {2, false}, {3, false}}));
}

// On the GPU path each frame's captions are the compositor's, asked under its lock.
class GpuMixerCaptionsTest : public MixerHarness {};

TEST_F(GpuMixerCaptionsTest, EachFramesCaptionsComeFromTheCompositor) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto compositor = std::make_shared<RecordingCompositor>();
  ASSERT_EQ(pm::SampleBuffer::createReady(pm::BlockBuffer::create(4),
                                          pm::FormatDescription::create(pm::kMediaTypeClosedCaption, pm::fourCC("c608")),
                                          1, {}, {4}, &compositor->captions),
            pm::kSampleBufferNoError);
  useGpuPath(std::make_shared<CompositorSeam>(compositor));
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  engine::mixer::MixerFrame frame;
  ASSERT_TRUE(mixer->copyNextPixelBuffer(&frame, engine::mixer::FrameWait::ForFrame));
  ASSERT_EQ(mixer->stopMixer(), std::nullopt);
  EXPECT_EQ(frame.closedCaption, compositor->captions);
  EXPECT_TRUE(compositor->captionsAskedLocked);
}

// Without the host's graphics seam the GPU path has nothing to draw with: the
// run takes the CPU path, says so, and still makes frames.
TEST_F(GpuMixerCaptionsTest, WithoutAGraphicsSeamARunTakesTheCpuPath) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  item_fakes::RealClipFolder folder;  // captures the technical log
  mixer->setRendererFactory(nullptr);
  mixer->setMetalAPIEnabled(true);
  wireUp();
  ASSERT_EQ(mixer->startMixer(), std::nullopt);
  EXPECT_EQ(mixer->runCompositor(), nullptr);
  engine::mixer::MixerFrame frame;
  ASSERT_TRUE(mixer->copyNextPixelBuffer(&frame, engine::mixer::FrameWait::ForFrame));
  EXPECT_NE(frame.picture, nullptr);
  ASSERT_EQ(mixer->stopMixer(), std::nullopt);
  EXPECT_EQ(folder.log().linesWith("(the host gave no graphics compositor); this run takes the CPU path"), 1u);
}

}  // namespace
}  // namespace mixer_tests
