// The GPU frame renderer on its own: final textures sized by output format,
// formats it cannot make refused at prepare, and a frame it cannot draw
// answered with none (the mixer sends black) and one log line a second.
#include <gtest/gtest.h>

#include "engine/mixer/GpuFrameRenderer.h"
#include "engine/render/SystemGpuDevice.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/items/RealClipPlayback.h"

namespace mixer_tests {
namespace {

namespace pm = platform::media;
using engine::mixer::GpuFrameRenderer;
using engine::queueplayer::CVNQueuePlayerRenderingInfo;

std::shared_ptr<const pluginframework::CVNDisplayMode> progressive(std::int32_t width, std::int32_t height) {
  return std::make_shared<const pluginframework::CVNDisplayMode>("test", 1000, 25000, width, height,
                                                                 pluginframework::FieldDominance::Progressive);
}

engine::render::RenderTarget target(pm::FourCharCode format, std::int32_t width, std::int32_t height) {
  pm::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = format;
  attributes.width = std::size_t(width);
  attributes.height = std::size_t(height);
  std::shared_ptr<pm::PixelBufferPool> pool;
  pm::PixelBufferPool::create(attributes, &pool);
  return {progressive(width, height), format, pool};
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
  GpuFrameRenderer renderer(engine::render::systemGpuDevice(), [](engine::render::CommandBuffer*, int) {
    return CVNQueuePlayerRenderingInfo{};
  });
  std::string error;
  EXPECT_FALSE(renderer.prepare(target(pm::kPixelFormat422YpCbCr16, 64, 36), &error));
  EXPECT_EQ(error, "VideoMixer: Error: Invalid buffer format " + std::to_string(int(pm::kPixelFormat422YpCbCr16)));
}

TEST(GpuFrameRendererTest, AFrameThatCannotBeDrawnIsNoneWithALineASecondAtMost) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  item_fakes::RealClipFolder folder;  // captures the technical log
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  // A layer no shader function draws (an integer texture).
  auto texture = device->newTexture({platform::gpu::PixelFormat::RGB10A2Uint, 8, 8});
  ASSERT_TRUE(texture.ok());
  CVNQueuePlayerRenderingInfo info;
  info.layers[CVNQueuePlayerRenderingInfo::kCurrent].texture = std::make_shared<engine::render::GpuTexture>(texture.value());
  GpuFrameRenderer renderer(engine::render::systemGpuDevice(), [&](engine::render::CommandBuffer*, int) { return info; });
  std::string error;
  ASSERT_TRUE(renderer.prepare(target(pm::kPixelFormat422YpCbCr8, 64, 36), &error)) << error;

  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(renderer.renderFrame(frame), nullptr);
  EXPECT_EQ(folder.log().linesWith("went out black"), 1u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(renderer.renderFrame(3), nullptr);
  EXPECT_EQ(folder.log().linesWith("went out black"), 2u);
  EXPECT_EQ(folder.log().linesWith("3 frame(s) went out black"), 1u);

  // The layer gone, frames come again.
  info = {};
  const auto picture = renderer.renderFrame(4);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixelFormatType(), pm::kPixelFormat422YpCbCr8);
}

}  // namespace
}  // namespace mixer_tests
