// The GPU layer on the machine's GL driver (llvmpipe in CI): orientation,
// the enum numbers, refusals, and what command buffers and queues promise.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/shaders/ShaderLibrary.h"
#include "platform/dispatch/Thread.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/TextureCache.h"
#include "tests/common/GoldenImage.h"
#include "tests/common/gpu/GpuDrawing.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/common/gpu/GpuWorkPrinting.h"

namespace platform::gpu {
namespace {

using testing_support::RgbaImage;

using testing_support::GpuDraw;
using testing_support::gpuQuad;

// Draws into a BGRA target of the given size and reads it back as RGBA rows.
RgbaImage draw(Device& device, GpuDraw request, std::size_t width, std::size_t height) {
  request.targetWidth = width;
  request.targetHeight = height;
  RgbaImage image{width, height, testing_support::drawOnGpu(device, request)};
  image.pixels.resize(width * height * 4);
  for (std::size_t at = 0; at < image.pixels.size(); at += 4) std::swap(image.pixels[at], image.pixels[at + 2]);
  return image;
}

std::shared_ptr<Texture> texture(Device& device, PixelFormat format, std::size_t width, std::size_t height) {
  auto made = device.newTexture({format, width, height, kTextureUsageShaderRead | kTextureUsageRenderTarget});
  EXPECT_TRUE(made.ok());
  return made.value();
}

// Red top-left, green top-right, blue bottom-left, white bottom-right, as
// BGRA rows top first.
std::vector<std::uint8_t> quadrants(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> bytes(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      const std::uint8_t red = right == bottom ? 255 : 0;
      const std::uint8_t green = right ? 255 : 0;
      const std::uint8_t blue = bottom ? 255 : 0;
      std::uint8_t* at = bytes.data() + (y * width + x) * 4;
      at[0] = blue, at[1] = green, at[2] = red, at[3] = 255;
    }
  }
  return bytes;
}

// Rows of `bytesPerRow` (padded past a row's texels) lent as a picture would
// lend them; counts what is still lent.
class RowsMemory final : public TextureMemory {
 public:
  RowsMemory(std::size_t bytesPerRow, std::size_t rows) : bytesPerRow_(bytesPerRow), bytes_(bytesPerRow * rows) {}
  std::size_t bytesPerRow() const override { return bytesPerRow_; }
  std::size_t rowCount() const override { return bytes_.size() / bytesPerRow_; }
  std::uint8_t* beginAccess(MemoryAccess) override { return ++lent, bytes_.data(); }
  void endAccess(MemoryAccess) override { --lent; }
  // Copies tightly packed BGRA rows in.
  void fill(const std::vector<std::uint8_t>& rows, std::size_t rowBytes) {
    for (std::size_t row = 0; row * rowBytes < rows.size(); ++row)
      std::memcpy(bytes_.data() + row * bytesPerRow_, rows.data() + row * rowBytes, rowBytes);
  }
  int lent = 0;

 private:
  std::size_t bytesPerRow_;
  std::vector<std::uint8_t> bytes_;
};

std::array<std::uint8_t, 3> rgbAt(const RgbaImage& image, std::size_t x, std::size_t y) {
  const std::uint8_t* at = image.pixel(x, y);
  return {at[0], at[1], at[2]};
}

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

// A pipeline drawing into BGRA through the library's item vertex function and `fragment`.
Result<std::shared_ptr<RenderPipelineState>> libraryPipeline(Device& device, const char* fragment) {
  RenderPipelineDescriptor descriptor;
  descriptor.vertexFunction = engine::render::shaderLibrary()->functionWithName("passThroughVertexShader");
  descriptor.fragmentFunction = engine::render::shaderLibrary()->functionWithName(fragment);
  descriptor.colorAttachments[0].pixelFormat = PixelFormat::BGRA8Unorm;
  return device.newRenderPipelineState(descriptor);
}

// Commits `buffer` with a read-back of `target` (BGRA) after what it
// recorded, and gives the target as RGBA rows once the buffer completed.
RgbaImage ranAndReadBack(CommandBuffer& buffer, const std::shared_ptr<Texture>& target) {
  buffer.synchronizeTexture(target);
  buffer.commit();
  EXPECT_TRUE(buffer.waitUntilCompleted(std::chrono::seconds(30)));
  EXPECT_EQ(buffer.status(), CommandBuffer::Status::Completed) << buffer.error();
  RgbaImage image{target->width(), target->height(), std::vector<std::uint8_t>(target->width() * target->height() * 4)};
  EXPECT_TRUE(target->getBytes(image.pixels.data(), target->width() * 4));
  for (std::size_t at = 0; at < image.pixels.size(); at += 4) std::swap(image.pixels[at], image.pixels[at + 2]);
  return image;
}

// A BGRA texture holding quadrants().
std::shared_ptr<Texture> quadrantsTexture(Device& device, std::size_t width, std::size_t height) {
  auto made = texture(device, PixelFormat::BGRA8Unorm, width, height);
  const auto bytes = quadrants(width, height);
  EXPECT_TRUE(made->replaceRegion(bytes.data(), width * 4));
  return made;
}

TEST(GpuLayerTest, TheTopLeftTexelStaysTopLeftThroughDrawAndReadBack) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 64, kHeight = 36;
  auto source = quadrantsTexture(*device, kWidth, kHeight);
  const RgbaImage image = draw(*device, {"passThrough2DTextureFragmentShader", {source}}, kWidth, kHeight);
  EXPECT_EQ(rgbAt(image, 0, 0), kRed);
  EXPECT_EQ(rgbAt(image, kWidth - 1, 0), kGreen);
  EXPECT_EQ(rgbAt(image, 0, kHeight - 1), kBlue);
  EXPECT_EQ(rgbAt(image, kWidth - 1, kHeight - 1), kWhite);
  EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, "orientation_quadrants", image));
}

TEST(GpuLayerTest, ClipSpaceUpIsTheTargetsTopRow) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  // The quad covers the upper-left quarter of clip space.
  GpuDraw request{"passThroughColorFragmentShader"};
  request.vertices = gpuQuad(-1, 0, 0, 1, {0, 1, 0, 1});
  const RgbaImage image = draw(*device, request, 64, 36);
  EXPECT_EQ(rgbAt(image, 0, 0), kGreen);
  EXPECT_EQ(rgbAt(image, 31, 17), kGreen);
  EXPECT_EQ(rgbAt(image, 0, 18), kBlack);
  EXPECT_EQ(rgbAt(image, 32, 0), kBlack);
}

TEST(GpuLayerTest, EnumsKeepTheNumbersThePicturesAndSettingsCarry) {
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {static_cast<std::uint32_t>(PixelFormat::R16Unorm), 20},
      {static_cast<std::uint32_t>(PixelFormat::RG16Unorm), 60},
      {static_cast<std::uint32_t>(PixelFormat::RGBA8Unorm), 70},
      {static_cast<std::uint32_t>(PixelFormat::BGRA8Unorm), 80},
      {static_cast<std::uint32_t>(PixelFormat::RGB10A2Unorm), 90},
      {static_cast<std::uint32_t>(PixelFormat::RGB10A2Uint), 91},
      {static_cast<std::uint32_t>(PixelFormat::RGBA16Unorm), 110},
      {static_cast<std::uint32_t>(PixelFormat::BGRG422), 241},
      {kTextureUsageShaderRead, 1},
      {kTextureUsageShaderWrite, 2},
      {kTextureUsageRenderTarget, 4},
      {kTextureUsagePixelFormatView, 16},
      {static_cast<std::uint32_t>(BlendFactor::Zero), 0},
      {static_cast<std::uint32_t>(BlendFactor::One), 1},
      {static_cast<std::uint32_t>(BlendFactor::SourceAlpha), 4},
      {static_cast<std::uint32_t>(BlendFactor::OneMinusSourceAlpha), 5},
      {static_cast<std::uint32_t>(BlendFactor::DestinationAlpha), 8},
      {static_cast<std::uint32_t>(LoadAction::DontCare), 0},
      {static_cast<std::uint32_t>(LoadAction::Load), 1},
      {static_cast<std::uint32_t>(LoadAction::Clear), 2},
      {static_cast<std::uint32_t>(StoreAction::DontCare), 0},
      {static_cast<std::uint32_t>(StoreAction::Store), 1},
      {static_cast<std::uint32_t>(TriangleFillMode::Fill), 0},
      {static_cast<std::uint32_t>(TriangleFillMode::Lines), 1},
      {static_cast<std::uint32_t>(PrimitiveType::Line), 1},
      {static_cast<std::uint32_t>(PrimitiveType::LineStrip), 2},
      {static_cast<std::uint32_t>(PrimitiveType::Triangle), 3},
      {static_cast<std::uint32_t>(PrimitiveType::TriangleStrip), 4},
      {static_cast<std::uint32_t>(SamplerAddressMode::ClampToEdge), 0},
      {static_cast<std::uint32_t>(SamplerAddressMode::Repeat), 2},
      {static_cast<std::uint32_t>(SamplerAddressMode::ClampToBorderColor), 5},
      {static_cast<std::uint32_t>(SamplerMipFilter::NotMipmapped), 0},
      {static_cast<std::uint32_t>(SamplerMipFilter::Linear), 2},
  };
  for (std::size_t row = 0; row < std::size(table); ++row) EXPECT_EQ(table[row].first, table[row].second) << "row " << row;
}

TEST(GpuLayerTest, TexturesThatCannotExistAreRefusedWithAReason) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const std::size_t tooLarge = device->maxTextureSize() + 1;
  const std::pair<TextureDescriptor, const char*> cases[] = {
      {{PixelFormat::BGRA8Unorm, 0, 36}, "empty"},
      {{PixelFormat::BGRA8Unorm, 64, 0}, "empty"},
      {{PixelFormat::BGRA8Unorm, tooLarge, 16}, "larger than"},
      {{PixelFormat::RGBA16Unorm, 16, tooLarge}, "larger than"},
      {{static_cast<PixelFormat>(81), 16, 16}, "Unknown pixel format"},
      {{PixelFormat::RGBA8Unorm, 16, 9, kTextureUsageShaderRead, 0}, "cannot have 0 mipmap levels"},
      {{PixelFormat::RGBA8Unorm, 16, 9, kTextureUsageShaderRead, 6}, "cannot have 6 mipmap levels"},
  };
  for (const auto& [descriptor, reason] : cases) {
    auto made = device->newTexture(descriptor);
    ASSERT_FALSE(made.ok()) << reason;
    EXPECT_NE(made.error().localizedDescription.find(reason), std::string::npos) << made.error().localizedDescription;
  }
  // A BGRG422 picture twice the limit wide still fits: it is stored at half width.
  EXPECT_TRUE(device->newTexture({PixelFormat::BGRG422, device->maxTextureSize() * 2, 2}).ok());
  // A render target that cannot exist names itself.
  auto target = device->newRenderTarget(PixelFormat::BGRA8Unorm, 0, 36, "Mask copy");
  ASSERT_FALSE(target.ok());
  EXPECT_EQ(target.error().localizedDescription, "Mask copy: A texture cannot be empty");
}

// A one-texel black and white chessboard drawn at an eighth of its size: its
// levels, made after the upload, average it to grey; level 0 alone aliases.
TEST(GpuLayerTest, MipmapLevelsFollowTheUploadAndAMipFilterSamplesThem) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kSide = 64;
  EXPECT_EQ(mipmapLevelCountFor(kSide, kSide), 7u);
  EXPECT_EQ(mipmapLevelCountFor(48, 20), 6u);
  EXPECT_EQ(mipmapLevelCountFor(1, 1), 1u);
  std::vector<std::uint8_t> board(kSide * kSide * 4);
  for (std::size_t y = 0; y < kSide; ++y)
    for (std::size_t x = 0; x < kSide; ++x) std::memset(&board[(y * kSide + x) * 4], (x + y) % 2 ? 255 : 0, 4);
  auto made = device->newTexture({PixelFormat::BGRA8Unorm, kSide, kSide, kTextureUsageShaderRead, 7});
  ASSERT_TRUE(made.ok()) << made.error().localizedDescription;
  ASSERT_TRUE((*made)->replaceRegion(board.data(), kSide * 4));

  for (const SamplerMipFilter mipFilter : {SamplerMipFilter::Linear, SamplerMipFilter::NotMipmapped}) {
    GpuDraw request{"passThrough2DTextureFragmentShader", {*made}};
    request.sampler.mipFilter = mipFilter;
    const RgbaImage image = draw(*device, request, 8, 8);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 5}, std::pair{7, 7}}) {
      const int red = image.pixel(std::size_t(x), std::size_t(y))[0];
      if (mipFilter == SamplerMipFilter::Linear) {
        EXPECT_NEAR(red, 128, 2) << x << "," << y;
      } else {
        EXPECT_TRUE(red == 0 || red == 255) << x << "," << y << ": " << red;
      }
    }
  }
}

// Rows padded past the picture's width (10 texels in rows of 64 bytes) are
// read as rows; the texture keeps the memory only until it is uploaded.
TEST(GpuLayerTest, MemoryHandedOverFillsTheTextureAndIsLetGoOnceUploaded) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 10, kHeight = 6;
  auto memory = std::make_shared<RowsMemory>(64, kHeight);
  memory->fill(quadrants(kWidth, kHeight), kWidth * 4);
  auto made = device->newTexture({PixelFormat::BGRA8Unorm, kWidth, kHeight, kTextureUsageShaderRead,
                                  mipmapLevelCountFor(kWidth, kHeight)});
  ASSERT_TRUE(made.ok()) << made.error().localizedDescription;
  const std::weak_ptr<RowsMemory> handedOver = memory;
  (*made)->replaceWithMemory(std::move(memory));
  EXPECT_FALSE(handedOver.expired()) << "kept until uploaded";

  const RgbaImage image = draw(*device, {"passThrough2DTextureFragmentShader", {*made}}, kWidth, kHeight);
  EXPECT_EQ(rgbAt(image, 0, 0), kRed);
  EXPECT_EQ(rgbAt(image, kWidth - 1, 0), kGreen);
  EXPECT_EQ(rgbAt(image, 0, kHeight - 1), kBlue);
  EXPECT_EQ(rgbAt(image, kWidth - 1, kHeight - 1), kWhite);
  EXPECT_TRUE(handedOver.expired());
}

TEST(GpuLayerTest, EveryLibraryFunctionCompiles) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const Status compiled = device->checkLibrary(engine::render::shaderLibrary());
  EXPECT_TRUE(compiled.ok()) << compiled.error().localizedDescription;
}

TEST(GpuLayerTest, APipelineThatDoesNotLinkSaysWhy) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  RenderPipelineDescriptor descriptor;
  descriptor.label = "broken";
  descriptor.vertexFunction = engine::render::shaderLibrary()->functionWithName("passThroughVertexShader");
  descriptor.fragmentFunction =
      std::make_shared<Function>("brokenFragment", Function::Stage::Fragment, "#version 330 core\nvoid main() { nope; }\n");
  auto made = device->newRenderPipelineState(descriptor);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().localizedDescription.find("brokenFragment does not compile"), std::string::npos);
}

// Items ask for their pipelines whenever their state changes: the same
// shaders and attachment state are linked once, whoever asks and by what name.
TEST(GpuLayerTest, APipelineIsLinkedOnceForTheSameShadersAndAttachmentState) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto library = engine::render::shaderLibrary();
  const auto ask = [&](const char* label, ColorAttachmentDescriptor attachment) {
    RenderPipelineDescriptor descriptor;
    descriptor.label = label;
    // Functions of their own, of the library's sources.
    for (auto [function, name] : {std::pair{&descriptor.vertexFunction, "passThroughVertexShader"},
                                  std::pair{&descriptor.fragmentFunction, "passThroughColorFragmentShader"}}) {
      const auto& found = *library->functionWithName(name);
      *function = std::make_shared<Function>(found.name(), found.stage(), found.source());
    }
    descriptor.colorAttachments[0] = attachment;
    auto made = device->newRenderPipelineState(descriptor);
    EXPECT_TRUE(made.ok()) << made.error().localizedDescription;
    return made.ok() ? made.value() : nullptr;
  };
  const ColorAttachmentDescriptor opaque{PixelFormat::BGRA8Unorm};
  ColorAttachmentDescriptor blended = opaque;
  blended.blendingEnabled = true;
  blended.destinationRGBBlendFactor = BlendFactor::OneMinusSourceAlpha;

  const auto first = ask("first", opaque);
  EXPECT_EQ(ask("second", opaque), first);
  EXPECT_NE(ask("blended", blended), first);
  EXPECT_EQ(ask("blended again", blended), ask("blended", blended));
  EXPECT_NE(ask("other format", {PixelFormat::RGBA16Float}), first);
}

TEST(GpuLayerTest, ABufferThatCannotRunFailsAndStillCallsItsHandlerOnce) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto queue = device->newCommandQueue("GPU test queue");
  auto target = texture(*device, PixelFormat::BGRA8Unorm, 8, 8);
  // A draw without a pipeline.
  auto buffer = queue->commandBuffer();
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {}};
  auto encoder = buffer->renderCommandEncoder(pass);
  const auto vertices = gpuQuad(-1, -1, 1, 1);
  encoder->setVertexBytes(vertices.data(), sizeof vertices, 0);
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  std::atomic<int> calls{0};
  buffer->addCompletedHandler([&](CommandBuffer& done) {
    EXPECT_EQ(done.status(), CommandBuffer::Status::Error);
    ++calls;
  });
  buffer->commit();
  buffer->commit();
  ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(10)));
  EXPECT_EQ(buffer->error(), "A draw had no pipeline");
  EXPECT_EQ(calls.load(), 1);

  // A buffer committed after its queue was released.
  auto orphan = queue->commandBuffer();
  orphan->addCompletedHandler([&](CommandBuffer&) { ++calls; });
  queue.reset();
  orphan->commit();
  EXPECT_EQ(orphan->status(), CommandBuffer::Status::Error);
  EXPECT_EQ(calls.load(), 2);
}

TEST(GpuLayerTest, ReleasingAQueueRunsWhatWasCommittedAndEndsItsThread) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  auto target = texture(*device, PixelFormat::BGRA8Unorm, 64, 36);
  std::atomic<int> completed{0};
  std::vector<std::shared_ptr<CommandBuffer>> buffers;
  {
    auto queue = device->newCommandQueue("GPU test queue");
    for (int index = 0; index < 8; ++index) {
      auto buffer = queue->commandBuffer();
      RenderPassDescriptor pass;
      pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {0, 0, 1, 1}};
      buffer->renderCommandEncoder(pass)->endEncoding();
      buffer->synchronizeTexture(target);
      buffer->addCompletedHandler([&](CommandBuffer&) { ++completed; });
      buffer->commit();
      buffers.push_back(buffer);
    }
  }
  // No wait: the release itself ran them.
  EXPECT_EQ(completed.load(), 8);
  for (const auto& buffer : buffers) EXPECT_EQ(buffer->status(), CommandBuffer::Status::Completed) << buffer->error();
}

// A queue whose work keeps a clock runs its buffers on a raised thread, where the system allows it.
TEST(GpuLayerTest, ARaisedQueueRunsItsBuffersRaised) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  std::string refused;
  bool allowed = false;
  std::thread([&] { allowed = raiseCurrentThreadPriority(&refused); }).join();
  if (!allowed) GTEST_SKIP() << "this system refuses a raised priority: " << refused;
  const auto niceOfABufferOn = [&](QueuePriority priority) {
    auto queue = device->newCommandQueue("GPU test queue", priority);
    auto buffer = queue->commandBuffer();
    int nice = 0;
    buffer->addCompletedHandler([&](CommandBuffer&) { nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
    buffer->commit();
    buffer->waitUntilCompleted();
    return nice;
  };
  const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  EXPECT_LT(niceOfABufferOn(QueuePriority::Raised), process);
  EXPECT_EQ(niceOfABufferOn(QueuePriority::Normal), process);
}

// A finished buffer, though still held, keeps nothing of what it drew alive
// (passes, draws and encoders), and the next frame draws with none of it.
TEST(GpuLayerTest, AFinishedBufferKeepsNothingOfItsFrame) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kSide = 16;
  auto queue = device->newCommandQueue("GPU test queue");
  auto pipeline = libraryPipeline(*device, "passThrough2DTextureFragmentShader");
  ASSERT_TRUE(pipeline.ok());
  // One frame: the picture (when given) through the scissor (when given)
  // over blue, read back as RGBA; its buffer is kept in `finished`.
  std::shared_ptr<CommandBuffer> finished;
  auto frame = [&](const std::shared_ptr<Texture>& target, const std::shared_ptr<Texture>& picture,
                   std::optional<ScissorRect> scissor) {
    auto buffer = queue->commandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {0, 0, 1, 1}};
    auto encoder = buffer->renderCommandEncoder(pass);
    encoder->setRenderPipelineState(pipeline.value());
    if (scissor) encoder->setScissorRect(*scissor);
    if (picture) {
      encoder->setFragmentTexture(picture, 0);
      encoder->setFragmentSamplerState(device->newSamplerState({}), 0);
    }
    const auto vertices = gpuQuad(-1, -1, 1, 1);
    encoder->setVertexBytes(vertices.data(), sizeof vertices, 0);
    const std::uint8_t vertexBlock[80] = {};
    encoder->setVertexBytes(vertexBlock, sizeof vertexBlock, 1);
    const engine::render::ShaderFragmentBlock block;
    encoder->setFragmentBytes(&block, sizeof block, 0);
    encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    finished = buffer;
    return ranAndReadBack(*buffer, target);
  };

  auto firstTarget = texture(*device, PixelFormat::BGRA8Unorm, kSide, kSide);
  auto picture = texture(*device, PixelFormat::BGRA8Unorm, kSide, kSide);
  ASSERT_TRUE(picture->replaceRegion(quadrants(kSide, kSide).data(), kSide * 4));
  const RgbaImage first = frame(firstTarget, picture, ScissorRect{0, 0, kSide / 2, kSide});
  EXPECT_EQ(rgbAt(first, 0, 0), kRed);
  EXPECT_EQ(rgbAt(first, kSide - 1, 0), kBlue) << "outside the scissor";
  const std::weak_ptr<Texture> firstTargetSeen = firstTarget, pictureSeen = picture;
  firstTarget.reset();
  picture.reset();
  EXPECT_TRUE(firstTargetSeen.expired()) << "a finished frame's pass is kept";
  EXPECT_TRUE(pictureSeen.expired()) << "a finished frame's texture is kept";

  // Again with neither picture nor scissor: an unbound texture reads black,
  // all over.
  const RgbaImage second = frame(texture(*device, PixelFormat::BGRA8Unorm, kSide, kSide), nullptr, std::nullopt);
  EXPECT_EQ(rgbAt(second, 0, 0), kBlack) << "the earlier picture is drawn again";
  EXPECT_EQ(rgbAt(second, kSide - 1, kSide - 1), kBlack) << "the earlier scissor still cuts";
}

// A frame drawn in parts: passes limited to regions when encoded clear and
// draw only there (a draw's own scissor still cutting), and a read-back of
// regions writes them alone into memory, each at its place.
TEST(GpuLayerTest, PassesLimitedToRegionsDrawThereAloneAndRegionsReadBackLeaveTheRestOfTheMemory) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 64, kHeight = 36;
  auto target = quadrantsTexture(*device, kWidth, kHeight);
  const auto before = quadrants(kWidth, kHeight);
  auto pipeline = libraryPipeline(*device, "passThroughColorFragmentShader");
  ASSERT_TRUE(pipeline.ok());

  auto queue = device->newCommandQueue("GpuLayerTest");
  auto buffer = queue->commandBuffer();
  const ScissorRect inside{4, 4, 8, 6}, cut{40, 20, 10, 10};
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {0, 0, 0, 1}};
  pass.regions = std::vector<ScissorRect>{inside, cut};
  auto encoder = buffer->renderCommandEncoder(pass);
  encoder->setRenderPipelineState(pipeline.value());
  const auto quad = gpuQuad(-1, -1, 1, 1, {0, 1, 0, 1});
  encoder->setVertexBytes(quad.data(), sizeof quad, 0);
  encoder->setScissorRect({0, 0, 44, kHeight});
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  auto memory = std::make_shared<RowsMemory>(kWidth * 4 + 16, kHeight);
  memory->fill(std::vector<std::uint8_t>(kWidth * 4 * kHeight, 0xAB), kWidth * 4);
  buffer->readTextureRegionsIntoMemory(target, {inside, cut}, memory);
  buffer->synchronizeTexture(target);
  buffer->commit();
  ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(30)));
  ASSERT_EQ(buffer->status(), CommandBuffer::Status::Completed) << buffer->error();

  std::vector<std::uint8_t> after(kWidth * 4 * kHeight);
  ASSERT_TRUE(target->getBytes(after.data(), kWidth * 4));
  const std::uint8_t* read = memory->beginAccess(MemoryAccess::Read);
  const auto within = [](const ScissorRect& r, std::size_t x, std::size_t y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  };
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::uint8_t* was = before.data() + (y * kWidth + x) * 4;
      const bool limited = within(inside, x, y) || within(cut, x, y);
      // Blue, green, red: the colour function's alpha is not what is tested here.
      const Rgb expected = !limited ? Rgb{was[0], was[1], was[2]} : x < 44 ? Rgb{0, 255, 0} : Rgb{0, 0, 0};
      const std::uint8_t* is = after.data() + (y * kWidth + x) * 4;
      ASSERT_EQ((Rgb{is[0], is[1], is[2]}), expected) << x << ", " << y;
      const std::uint8_t* inMemory = read + y * memory->bytesPerRow() + x * 4;
      const Rgb expectedInMemory = limited ? expected : Rgb{0xAB, 0xAB, 0xAB};
      ASSERT_EQ((Rgb{inMemory[0], inMemory[1], inMemory[2]}), expectedInMemory) << x << ", " << y;
    }
  }
  memory->endAccess(MemoryAccess::Read);
}

// A texture holding one field's rows is drawn in the pixels of its whole
// drawing: a quad over drawing rows 4 and 5 and a scissor over rows 7 to 9
// reach the texture rows holding those of its field alone.
TEST(GpuLayerTest, AFieldsTextureTakesItsOwnRowsOfWhatIsDrawnInTheDrawingsPixels) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 8, kRows = 6;  // of a drawing 12 rows tall
  auto pipeline = libraryPipeline(*device, "passThroughColorFragmentShader");
  ASSERT_TRUE(pipeline.ok());
  auto queue = device->newCommandQueue("GpuLayerTest");
  // Texture row by row: the quad's drawing row 4 or 5 is red, the scissor's rows 7 to 9 green.
  const std::pair<DrawingRows, std::array<Rgb, kRows>> cases[] = {
      {DrawingRows::Even, {kBlack, kBlack, kRed, kBlack, kGreen, kBlack}},
      {DrawingRows::Odd, {kBlack, kBlack, kRed, kGreen, kGreen, kBlack}},
  };
  for (const auto& [rows, expected] : cases) {
    SCOPED_TRACE(rows == DrawingRows::Even ? "even rows" : "odd rows");
    auto made = device->newTexture(
        {PixelFormat::BGRA8Unorm, kWidth, kRows, kTextureUsageShaderRead | kTextureUsageRenderTarget, 1, rows});
    ASSERT_TRUE(made.ok());
    const auto target = made.value();
    EXPECT_EQ(target->drawingHeight(), 2 * kRows);
    auto buffer = queue->commandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {0, 0, 0, 1}};
    auto encoder = buffer->renderCommandEncoder(pass);
    encoder->setRenderPipelineState(pipeline.value());
    // Clip y 1/3 to 0 is drawing rows 4 and 5 of 12.
    const auto rowsFourAndFive = gpuQuad(-1, 0, 1, 1.0f / 3, {1, 0, 0, 1});
    encoder->setVertexBytes(rowsFourAndFive.data(), sizeof rowsFourAndFive, 0);
    encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    const auto whole = gpuQuad(-1, -1, 1, 1, {0, 1, 0, 1});
    encoder->setVertexBytes(whole.data(), sizeof whole, 0);
    encoder->setScissorRect({0, 7, kWidth, 3});
    encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    const RgbaImage image = ranAndReadBack(*buffer, target);
    for (std::size_t row = 0; row < kRows; ++row) {
      EXPECT_EQ(rgbAt(image, 0, row), expected[row]) << "texture row " << row;
      EXPECT_EQ(rgbAt(image, kWidth - 1, row), expected[row]) << "texture row " << row;
    }
  }
}

// Items drawn alone for a caller composing them over their picture: a pass
// into one field's texture, limited to regions cleared to transparent, draws
// there alone (each draw within its scissor); the field's rows of the regions
// read back into the memory's rows, the rest of the memory untouched.
TEST(GpuLayerTest, ItemsDrawnAloneInRegionsOverTransparentReadBackTheirFieldsRows) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 16, kRows = 6;  // of a drawing 12 rows tall
  const auto colour = libraryPipeline(*device, "passThroughColorFragmentShader");
  const auto picturePipeline = libraryPipeline(*device, "passThrough2DTextureFragmentShader");
  ASSERT_TRUE(colour.ok() && picturePipeline.ok());
  auto made = device->newTexture(
      {PixelFormat::BGRA8Unorm, kWidth, kRows, kTextureUsageShaderRead | kTextureUsageRenderTarget, 1, DrawingRows::Odd});
  ASSERT_TRUE(made.ok());
  const auto items = made.value();
  ASSERT_TRUE(items->replaceRegion(quadrants(kWidth, kRows).data(), kWidth * 4));
  const auto picture = quadrantsTexture(*device, kWidth, 2 * kRows);

  auto queue = device->newCommandQueue("GpuLayerTest");
  auto buffer = queue->commandBuffer();
  const ScissorRect region{0, 2, kWidth, 8};  // drawing rows 2 to 9: texture rows 1 to 4
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {items, LoadAction::Clear, StoreAction::Store, {0, 0, 1, 1}};
  pass.regions = std::vector<ScissorRect>{region};
  pass.regionClear = RegionClear::Transparent;
  auto encoder = buffer->renderCommandEncoder(pass);
  const engine::render::ShaderFragmentBlock opaque;
  encoder->setFragmentBytes(&opaque, sizeof opaque, 0);
  encoder->setFragmentSamplerState(device->newSamplerState({}), 0);
  const auto draw = [&](const std::shared_ptr<RenderPipelineState>& pipeline, const std::array<float, 4>& rgba,
                        ScissorRect scissor, bool sampled) {
    encoder->setRenderPipelineState(pipeline);
    const auto quad = gpuQuad(-1, -1, 1, 1, rgba);
    encoder->setVertexBytes(quad.data(), sizeof quad, 0);
    encoder->setFragmentTexture(sampled ? picture : nullptr, 0);
    encoder->setScissorRect(scissor);
    encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  };
  draw(colour.value(), {0, 1, 0, 1}, ScissorRect{0, 0, 8, 12}, false);          // green on the left
  draw(picturePipeline.value(), {1, 1, 1, 1}, ScissorRect{12, 0, 4, 12}, true);  // the picture on the right
  encoder->endEncoding();
  auto memory = std::make_shared<RowsMemory>(kWidth * 4, kRows);
  memory->fill(std::vector<std::uint8_t>(kWidth * 4 * kRows, 0xAB), kWidth * 4);
  buffer->readTextureRegionsIntoMemory(items, {region}, memory);
  buffer->commit();
  ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(30)));
  ASSERT_EQ(buffer->status(), CommandBuffer::Status::Completed) << buffer->error();

  // One pass; the two draws once in the region, each within its scissor's part of the field's 4 rows
  // there (8 and 4 texels wide); the region's clear; its rows read back (4 of 16 texels).
  EXPECT_EQ(buffer->workDone(), (GpuWork{1, 2, 4 * 8 + 4 * 4, 4 * 16, 4 * 16 * 4}));
  const std::uint8_t* read = memory->beginAccess(MemoryAccess::Read);
  for (std::size_t row = 0; row < kRows; ++row) {
    const bool bottom = 2 * row + 1 >= kRows;  // the picture's drawing row, in its lower half
    for (std::size_t x = 0; x < kWidth; ++x) {
      const std::uint8_t* is = read + row * memory->bytesPerRow() + x * 4;
      using Bgra = std::array<int, 4>;
      Bgra expected = x < 8 ? Bgra{0, 255, 0, 255} : x < 12 ? Bgra{0, 0, 0, 0}
                                                              : bottom ? Bgra{255, 255, 255, 255} : Bgra{0, 255, 0, 255};
      if (row == 0 || row == kRows - 1) expected = {0xAB, 0xAB, 0xAB, 0xAB};  // outside the region
      ASSERT_EQ((Bgra{is[0], is[1], is[2], is[3]}), expected) << "texture row " << row << ", x " << x;
    }
  }
  memory->endAccess(MemoryAccess::Read);
}

// What a buffer ran, counted: each pass, each draw (once a region where its
// pass is limited), the texels its viewport, scissor and regions leave it,
// the texels cleared, the bytes read back; a buffer never committed ran nothing.
TEST(GpuLayerTest, ABufferCountsThePassesDrawsTexelsAndBytesItRan) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 64, kHeight = 36;
  auto pipeline = libraryPipeline(*device, "passThroughColorFragmentShader");
  ASSERT_TRUE(pipeline.ok());
  const auto whole = texture(*device, PixelFormat::BGRA8Unorm, kWidth, kHeight);
  const auto limited = texture(*device, PixelFormat::BGRA8Unorm, kWidth, kHeight);
  auto queue = device->newCommandQueue("GpuLayerTest");
  auto buffer = queue->commandBuffer();
  const auto quad = gpuQuad(-1, -1, 1, 1, {0, 1, 0, 1});
  const auto drawInto = [&](const std::shared_ptr<Texture>& target, std::optional<Viewport> viewport,
                            std::vector<ScissorRect> scissors, std::optional<std::vector<ScissorRect>> regions = {}) {
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {0, 0, 0, 1}};
    pass.regions = std::move(regions);
    auto encoder = buffer->renderCommandEncoder(pass);
    encoder->setRenderPipelineState(pipeline.value());
    encoder->setVertexBytes(quad.data(), sizeof quad, 0);
    if (viewport) encoder->setViewport(*viewport);
    for (const ScissorRect& scissor : scissors) {
      encoder->setScissorRect(scissor);
      encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    }
    if (scissors.empty()) encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
  };
  // The whole target cleared; a scissor of 8 x 4; then the whole target drawn through a viewport
  // reaching past its right edge (from column 40: 24 columns of it).
  drawInto(whole, std::nullopt, {{10, 5, 8, 4}});
  drawInto(whole, Viewport{40, 0, 64, double(kHeight), 0, 1}, {});
  // Limited to two regions (16 and 12 texels cleared), a draw whose scissor leaves 8 of the first and 4 of the second.
  drawInto(limited, std::nullopt, {{2, 0, 20, kHeight}}, std::vector<ScissorRect>{{0, 0, 4, 4}, {20, 20, 6, 2}});
  auto memory = std::make_shared<RowsMemory>(kWidth * 4, kHeight);
  buffer->readTextureRegionsIntoMemory(limited, {{0, 0, 4, 4}}, memory);
  buffer->synchronizeTexture(whole);
  auto neverCommitted = queue->commandBuffer();
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {whole, LoadAction::Clear, StoreAction::Store, {0, 0, 0, 1}};
  neverCommitted->renderCommandEncoder(pass)->endEncoding();
  EXPECT_EQ(buffer->workDone(), GpuWork{}) << "before it ran";
  buffer->commit();
  ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(30)));
  ASSERT_EQ(buffer->status(), CommandBuffer::Status::Completed) << buffer->error();

  const GpuWork expected{3, 1 + 1 + 2, 8 * 4 + 24 * kHeight + 8 + 4, 2 * kWidth * kHeight + 16 + 12,
                         16 * 4 + kWidth * kHeight * 4};
  EXPECT_EQ(buffer->workDone(), expected);
  EXPECT_EQ(neverCommitted->workDone(), GpuWork{});
}

// A texture's content stamp changes with what it may hold (filled from the
// processor, or drawn into by a recorded pass), not when it is sampled or read
// back; no two textures share one.
TEST(GpuLayerTest, AContentStampChangesWhenTheTextureMayHoldOtherTexelsAndIsNoOtherTexturesStamp) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 8, kHeight = 4;
  const auto picture = texture(*device, PixelFormat::BGRA8Unorm, kWidth, kHeight);
  const auto target = texture(*device, PixelFormat::BGRA8Unorm, kWidth, kHeight);
  EXPECT_NE(picture->contentStamp(), target->contentStamp());
  auto pipeline = libraryPipeline(*device, "passThrough2DTextureFragmentShader");
  ASSERT_TRUE(pipeline.ok());
  auto queue = device->newCommandQueue("GpuLayerTest");
  const std::vector<std::uint8_t> bytes(kWidth * kHeight * 4, 0x80);

  auto stamp = picture->contentStamp();
  const auto changed = [&](const std::shared_ptr<Texture>& texture) {
    const auto was = std::exchange(stamp, texture->contentStamp());
    return stamp != was;
  };
  ASSERT_TRUE(picture->replaceRegion(bytes.data(), kWidth * 4));
  EXPECT_TRUE(changed(picture)) << "filled with bytes";
  auto memory = std::make_shared<RowsMemory>(kWidth * 4, kHeight);
  picture->replaceWithMemory(memory);
  EXPECT_TRUE(changed(picture)) << "filled with memory";
  picture->setSourceMemory(memory);
  EXPECT_TRUE(changed(picture)) << "given memory to fill it";

  auto buffer = queue->commandBuffer();
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {0, 0, 0, 1}};
  const auto targetStamp = target->contentStamp();
  auto encoder = buffer->renderCommandEncoder(pass);
  EXPECT_NE(target->contentStamp(), targetStamp) << "drawn into";
  encoder->setRenderPipelineState(pipeline.value());
  const auto quad = gpuQuad(-1, -1, 1, 1, {1, 1, 1, 1});
  encoder->setVertexBytes(quad.data(), sizeof quad, 0);
  encoder->setFragmentTexture(picture, 0);
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  buffer->synchronizeTexture(picture);
  buffer->commit();
  ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(30)));
  EXPECT_FALSE(changed(picture)) << "sampled and read back";
}

TEST(GpuLayerTest, MemoryFillsItsTextureWhenFirstSampledAndTexturesAreReused) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 64, kHeight = 36;
  auto memory = std::make_shared<RowsMemory>(kWidth * 4, kHeight);
  TextureCache cache(device);
  auto made = cache.textureFromMemory(memory, PixelFormat::BGRA8Unorm, kWidth, kHeight);
  ASSERT_TRUE(made.ok());
  // Written after the texture was made: the draw still sees it, and the memory is lent only while it is read.
  memory->fill(quadrants(kWidth, kHeight), kWidth * 4);
  const RgbaImage image = draw(*device, {"passThrough2DTextureFragmentShader", {made.value()}}, kWidth, kHeight);
  EXPECT_EQ(rgbAt(image, 0, 0), kRed);
  EXPECT_EQ(rgbAt(image, kWidth - 1, kHeight - 1), kWhite);
  EXPECT_EQ(memory->lent, 0);

  EXPECT_FALSE(cache.textureFromMemory(memory, PixelFormat::BGRA8Unorm, kWidth * 2, kHeight).ok());
  EXPECT_FALSE(cache.textureFromMemory(memory, PixelFormat::BGRA8Unorm, kWidth, kHeight + 1).ok());
  EXPECT_FALSE(cache.textureFromMemory(nullptr, PixelFormat::BGRA8Unorm, kWidth, kHeight).ok());

  // Let go of, the texture is filled again by the next memory of its size.
  const Texture* const first = made.value().get();
  made = Error();
  EXPECT_EQ(cache.reusableTextureCount(), 1u);
  auto white = std::make_shared<RowsMemory>(kWidth * 4, kHeight);
  white->fill(std::vector<std::uint8_t>(kWidth * kHeight * 4, 255), kWidth * 4);
  auto again = cache.textureFromMemory(white, PixelFormat::BGRA8Unorm, kWidth, kHeight);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().get(), first);
  EXPECT_EQ(cache.reusableTextureCount(), 0u);
  const RgbaImage redrawn = draw(*device, {"passThrough2DTextureFragmentShader", {again.value()}}, kWidth, kHeight);
  EXPECT_EQ(rgbAt(redrawn, 0, 0), kWhite);
}

TEST(GpuLayerTest, TexturesKeptReadyWaitForMemoryOfTheirKindAlone) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr std::size_t kWidth = 64, kHeight = 36;
  TextureCache cache(device);
  auto queue = device->newCommandQueue("Texture cache test");
  auto buffer = queue->commandBuffer();
  cache.keepReady(PixelFormat::BGRA8Unorm, kWidth, kHeight, 3, *buffer);
  cache.keepReady(PixelFormat::RGBA8Unorm, kWidth, kHeight, 1, *buffer);
  // Those waiting count, and no kind is kept beyond what the cache keeps of textures let go of.
  cache.keepReady(PixelFormat::BGRA8Unorm, kWidth, kHeight, 3, *buffer);
  EXPECT_EQ(cache.reusableTextureCount(), 4u);
  cache.keepReady(PixelFormat::BGRA8Unorm, kWidth, kHeight, 100, *buffer);
  EXPECT_EQ(cache.reusableTextureCount(), 9u);
  buffer->commit();
  ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(30)));

  // Memory of another size makes its own; memory of the kind takes one waiting, its storage made, and draws.
  auto other = cache.textureFromMemory(std::make_shared<RowsMemory>(kWidth * 4, kHeight + 1), PixelFormat::BGRA8Unorm,
                                       kWidth, kHeight + 1);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(cache.reusableTextureCount(), 9u);
  auto memory = std::make_shared<RowsMemory>(kWidth * 4, kHeight);
  memory->fill(quadrants(kWidth, kHeight), kWidth * 4);
  auto ready = cache.textureFromMemory(memory, PixelFormat::BGRA8Unorm, kWidth, kHeight);
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(cache.reusableTextureCount(), 8u);
  const RgbaImage image = draw(*device, {"passThrough2DTextureFragmentShader", {ready.value()}}, kWidth, kHeight);
  EXPECT_EQ(rgbAt(image, 0, 0), kRed);
  EXPECT_EQ(rgbAt(image, kWidth - 1, kHeight - 1), kWhite);
}

}  // namespace
}  // namespace platform::gpu
