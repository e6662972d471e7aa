// The transition preview drawn offscreen: its own sample pictures, the
// one-second animation on the process clock, the fit by picture A's aspect
// ratio, and each picture described by its own format.
#include <gtest/gtest.h>

#include "engine/graphicsservices/CVNMetalShaderView.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/gpu/GpuDrawing.h"
#include "tests/common/gpu/GpuTestDevice.h"

namespace engine {
namespace {

using platform::gpu::PixelFormat;
namespace pm = platform::media;

TEST(MetalShaderViewTest, TheSamplePicturesComeFromTheResources) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  // The frame's time limit on a clock that stands still: a busy machine's
  // first draw (shaders compiled then) is waited for, however long it takes.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  CVNMetalShaderView view(device, VZ_ENGINE_RESOURCES, 64, 36);
  EXPECT_EQ(view.setupError(), "");
  ASSERT_NE(view.textureA(), nullptr);
  EXPECT_EQ(view.textureA()->width(), 320u);
  EXPECT_EQ(view.textureB()->height(), 180u);
  EXPECT_TRUE(view.drawFrame().has_value());

  CVNMetalShaderView missing(device, "/nonexistent", 64, 36);
  EXPECT_NE(missing.setupError().find("MetalShaderPreview setup error."), std::string::npos);
  EXPECT_FALSE(missing.drawFrame().has_value());
}

TEST(MetalShaderViewTest, FromAQuarterTheAnimationEndsAtOneAfterThreeQuartersOfASecond) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  CVNMetalShaderView view(device, VZ_ENGINE_RESOURCES, 64, 36);
  view.setCutOff(0.25);
  view.startPreview();
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(view.drawFrame().has_value());
  EXPECT_FLOAT_EQ(view.cutOff(), 0.75);
  EXPECT_TRUE(view.isAnimating());
  clock.advance(std::chrono::milliseconds(250));
  view.drawFrame();
  EXPECT_FLOAT_EQ(view.cutOff(), 1.0);
  EXPECT_FALSE(view.isAnimating());
  // Still: a later frame keeps 1.0; a setter asks for one redraw.
  clock.advance(std::chrono::seconds(1));
  view.drawFrame();
  EXPECT_FLOAT_EQ(view.cutOff(), 1.0);
  EXPECT_FALSE(view.needsDisplay());
  view.setAnimationOption(32);
  EXPECT_TRUE(view.needsDisplay());
}

TEST(MetalShaderViewTest, AWidePictureFillsACentredBandOfASquareView) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const auto band = CVNMetalShaderView::aspectFitRect({1920, 1080}, {{0, 0}, {400, 400}});
  EXPECT_EQ(band, (foundation::Rect{{0, 87}, {400, 225}}));

  CVNMetalShaderView view(device, VZ_ENGINE_RESOURCES, 400, 400);
  // White pictures of 1920x1080's shape, so the band is all that is drawn.
  const std::vector<std::uint8_t> white(192 * 108 * 4, 255);
  view.setTextureA(testing_support::gpuTextureWith(*device, PixelFormat::BGRA8Unorm, 192, 108, white));
  view.setTextureB(testing_support::gpuTextureWith(*device, PixelFormat::BGRA8Unorm, 192, 108, white));
  const auto frame = view.drawFrame();
  ASSERT_TRUE(frame.has_value());
  auto red = [&](std::size_t x, std::size_t y) { return (*frame)[(y * 400 + x) * 4 + 2]; };
  const std::size_t inside[] = {88, 200, 311}, outside[] = {0, 86, 313, 399};
  for (std::size_t row : inside) EXPECT_EQ(red(200, row), 255) << row;
  for (std::size_t row : outside) EXPECT_EQ(red(200, row), 0) << row;
  EXPECT_EQ(red(0, 200), 255);
  EXPECT_EQ(red(399, 200), 255);
}

TEST(MetalShaderViewTest, EachPictureIsDescribedByItsOwnFormat) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  CVNMetalShaderView view(device, VZ_ENGINE_RESOURCES, 64, 36);
  view.setTextureB(testing_support::gpuTextureWith(*device, PixelFormat::BGRG422, 64, 36,
                                                   std::vector<std::uint8_t>(32 * 36 * 4, 128)));
  EXPECT_EQ(view.parametersForTexture(0).sourceFormat, pm::kPixelFormat32RGBA);
  EXPECT_EQ(view.parametersForTexture(1).sourceFormat, pm::kPixelFormat422YpCbCr8);
}

}  // namespace
}  // namespace engine
