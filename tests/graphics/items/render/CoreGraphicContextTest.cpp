/*
 * Drives a cairo drawing surface through its whole path on a real GPU device: a size makes the
 * texture, performDrawing runs the block or drawer, and uploadIfDirty moves the pixels on. The
 * drawing tests then copy the texture back through a command queue of their own and compare bytes,
 * so the order size, draw, upload, read matters. Sizing is also tested alone, for rounding, reuse
 * and refusal. Without a device the tests are skipped.
 */
#include "graphics/items/render/CVNCoreGraphicContext.h"

#include <gtest/gtest.h>

#include "platform/gpu/CommandBuffer.h"
#include "tests/common/gpu/GpuTestDevice.h"

namespace graphics::items {
namespace {

// What the GPU holds after the pending upload: BGRA bytes, rows top first.
std::vector<std::uint8_t> readBack(platform::gpu::Device& device, const std::shared_ptr<platform::gpu::Texture>& texture) {
  auto queue = device.newCommandQueue("CoreGraphicContextTest");
  auto buffer = queue->commandBuffer();
  // The synchronize has to be encoded before the commit, because getBytes reads what this pass has
  // made visible to the CPU.
  buffer->synchronizeTexture(texture);
  buffer->commit();
  EXPECT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(30)));
  // Four bytes a pixel and no row padding: a 4 x 2 texture gives 32 bytes, whatever row length the
  // cairo surface uses.
  std::vector<std::uint8_t> bytes(texture->width() * texture->height() * 4);
  EXPECT_TRUE(texture->getBytes(bytes.data(), texture->width() * 4));
  return bytes;
}

// Counts its calls and paints everything opaque blue, which reads back as 255, 0, 0, 255 in BGRA.
class Recorder : public CVNCGDrawableObject {
 public:
  void drawInContext(cairo_t* context) override {
    ++calls;
    cairo_set_source_rgba(context, 0, 0, 1, 1);
    cairo_paint(context);
  }
  int calls = 0;
};

// Sizes are cut to whole pixels with a minimum of 1, and rows are rounded up to 16 bytes: 101
// pixels take 404 bytes, so 416. The context keeps a fractional size as asked, 10.9 x 3.2, but a
// zero or negative side is kept as 1.
TEST(CoreGraphicContext, SizesSurfacesInWholePixelsWithSixteenByteRows) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const struct {
    foundation::Size asked;
    std::size_t width, height, bytesPerRow;
    foundation::Size kept;
  } cases[] = {
      {{0, 0}, 1, 1, 16, {1, 1}},
      {{101, 10}, 101, 10, 416, {101, 10}},
      {{10.9, 3.2}, 10, 3, 48, {10.9, 3.2}},
      {{-5, 4}, 1, 4, 16, {1, 4}},
  };
  for (const auto& c : cases) {
    CVNCoreGraphicContext context(device);
    // Starts non-empty so that the test sees a success clear the string.
    std::string error = "unset";
    ASSERT_TRUE(context.updateCGContextAndBufferWithSize(c.asked, &error)) << error;
    EXPECT_TRUE(error.empty());
    const auto texture = context.texture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width(), c.width) << c.asked.width;
    EXPECT_EQ(texture->height(), c.height) << c.asked.height;
    EXPECT_EQ(texture->pixelFormat(), platform::gpu::PixelFormat::BGRA8Unorm);
    EXPECT_NE(texture->usage() & platform::gpu::kTextureUsageRenderTarget, 0u);
    EXPECT_EQ(context.bytesPerRow(), c.bytesPerRow) << c.asked.width;
    EXPECT_EQ(context.size(), c.kept);
  }
}

TEST(CoreGraphicContext, TheSameWholeSizeKeepsTheTexture) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  CVNCoreGraphicContext context(device);
  // 64.2 and 64.9 both cut to 64, and 32.5 to 32, so the second call must hand back the same
  // texture. 65 is the first width that needs a new one.
  ASSERT_TRUE(context.updateCGContextAndBufferWithSize({64.2, 32}, nullptr));
  const auto first = context.texture();
  ASSERT_TRUE(context.updateCGContextAndBufferWithSize({64.9, 32.5}, nullptr));
  EXPECT_EQ(context.texture(), first);
  ASSERT_TRUE(context.updateCGContextAndBufferWithSize({65, 32}, nullptr));
  EXPECT_NE(context.texture(), first);
  EXPECT_EQ(context.texture()->width(), 65u);
}

TEST(CoreGraphicContext, RefusesSurfacesBeyondTheLimitAndDrawsNothing) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  CVNCoreGraphicContext context(device);
  ASSERT_TRUE(context.updateCGContextAndBufferWithSize({8, 8}, nullptr));
  // One size is too wide and the other has a height no integer type can hold; both must be
  // refused, and the texture of the earlier 8 x 8 size must be gone afterwards.
  for (const foundation::Size size : {foundation::Size{40000, 8}, foundation::Size{8, 1e300}}) {
    std::string error;
    EXPECT_FALSE(context.updateCGContextAndBufferWithSize(size, &error));
    EXPECT_EQ(error.rfind("Failed to create IOSurface with settings {width = ", 0), 0u) << error;
    EXPECT_FALSE(context.texture());
    EXPECT_EQ(context.bytesPerRow(), 0u);
  }
  Recorder recorder;
  // The block is set while there is no surface. It must not be called now, yet must still be in
  // place when a good size follows.
  context.setDrawingBlock([&](cairo_t* cg) { recorder.drawInContext(cg); });
  context.performDrawing();
  EXPECT_EQ(recorder.calls, 0);
  // A later good size draws again.
  ASSERT_TRUE(context.updateCGContextAndBufferWithSize({8, 8}, nullptr));
  context.performDrawing();
  EXPECT_EQ(recorder.calls, 1);
}

struct Rgba {
  double red, green, blue, alpha;
};

// Fills the one-pixel square whose top-left corner is (x, y).
void fillPixel(cairo_t* cg, double x, double y, Rgba colour) {
  cairo_set_source_rgba(cg, colour.red, colour.green, colour.blue, colour.alpha);
  cairo_rectangle(cg, x, y, 1, 1);
  cairo_fill(cg);
}

TEST(CoreGraphicContext, DrawsUprightPremultipliedBGRAIntoTheTextureOncePerDrawing) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  CVNCoreGraphicContext context(device);
  ASSERT_TRUE(context.updateCGContextAndBufferWithSize({4, 2}, nullptr));
  // Opaque red over the top-left pixel, half-transparent green at the bottom right.
  context.setDrawingBlock([](cairo_t* cg) {
    fillPixel(cg, 0, 0, {1, 0, 0, 1});
    fillPixel(cg, 3, 1, {0, 1, 0, 0.5});
  });
  context.performDrawing();
  context.uploadIfDirty();
  auto bytes = readBack(*device, context.texture());
  const auto pixel = [&](std::size_t x, std::size_t y) {
    // Rows are 16 bytes here, so pixel (3, 1) starts at (1 * 4 + 3) * 4 = 28. The lambda refers to
    // bytes, so it also reads the second picture once that is assigned.
    const std::uint8_t* p = bytes.data() + (y * 4 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(1, 0), (std::vector<int>{0, 0, 0, 0}));
  // Green at alpha 0.5 is stored premultiplied: 0.5 * 255 rounds to 128 in both the green and the
  // alpha byte.
  EXPECT_EQ(pixel(3, 1), (std::vector<int>{0, 128, 0, 128}));

  // Each drawing clears first; the drawer draws when there is no block.
  auto recorder = std::make_shared<Recorder>();
  context.setDrawingBlock(nullptr);
  context.setDrawer(recorder);
  context.performDrawing();
  EXPECT_EQ(recorder->calls, 1);
  context.uploadIfDirty();
  bytes = readBack(*device, context.texture());
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(3, 1), (std::vector<int>{255, 0, 0, 255}));
}

// The earlier context is destroyed at the end of its scope, so its memory, full of blue, may be
// handed to the next one of the same size. Only one pixel is then drawn, and old contents would
// show in the other seven.
TEST(CoreGraphicContext, ASurfaceOnMemoryOfAnEarlierOneStartsClear) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  {
    CVNCoreGraphicContext earlier(device);
    ASSERT_TRUE(earlier.updateCGContextAndBufferWithSize({4, 2}, nullptr));
    earlier.setDrawer(std::make_shared<Recorder>());
    earlier.performDrawing();
  }
  CVNCoreGraphicContext context(device);
  ASSERT_TRUE(context.updateCGContextAndBufferWithSize({4, 2}, nullptr));
  context.setDrawingBlock([](cairo_t* cg) { fillPixel(cg, 0, 0, {1, 0, 0, 1}); });
  context.performDrawing();
  context.uploadIfDirty();
  const auto bytes = readBack(*device, context.texture());
  EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{0, 0, 255, 255}));
  for (std::size_t i = 4; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace graphics::items
