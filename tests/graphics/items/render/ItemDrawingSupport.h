/*
 * Lets a drawing test look at an item from two sides. With the recorder, an item asks for an
 * encoder, sets its state and draws, and each draw call stores a copy of the state at that moment;
 * no GPU work is done. With a real command buffer, the test makes a target pass, lets items encode
 * into it, and then has the buffer committed and the target copied back. Both sides take the same
 * pass descriptor, whose load action items change as they draw.
 */
#pragma once
// What the items' drawing tests share: a command buffer that records what an
// item encodes, GPU targets read back as pictures, and a fixture with the GPU.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/items/render/ItemCommandBuffer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "tests/common/GoldenImage.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items::testing {

// A test with the shared GPU device in device_, skipped without one (failed
// where a GPU is required), on item defaults of its own.
class GpuItemTest : public ::testing::Test {
 protected:
  // FAIL and GTEST_SKIP return from this function only. A derived SetUp that calls this one must
  // check for a skip or a fatal failure before it uses device_, which is then still null.
  void SetUp() override {
    const auto& device = testing_support::sharedGpuDevice();
    if (!device) {
      if (testing_support::gpuIsRequired()) FAIL() << device.error().localizedDescription;
      GTEST_SKIP() << "No GPU: " << device.error().localizedDescription;
    }
    device_ = device.value();
  }

  ScopedItemDefaults defaults_;
  std::shared_ptr<platform::gpu::Device> device_;
};

// One recorded draw with the state it was encoded with.
struct RecordedDraw {
  std::string label;
  // Stays empty when no viewport was set before the draw. The scissor works the same way, and that
  // is how tests see that an item was not clipped.
  std::optional<platform::gpu::Viewport> viewport;
  std::optional<platform::gpu::ScissorRect> scissor;
  std::shared_ptr<platform::gpu::RenderPipelineState> pipeline;
  platform::gpu::TriangleFillMode fillMode = platform::gpu::TriangleFillMode::Fill;
  std::vector<std::uint8_t> vertices;
  // The last bytes set at a vertex index other than 0; index 0 goes to vertices.
  std::vector<std::uint8_t> vertexBlock;
  std::vector<std::uint8_t> fragmentBlock;
  std::shared_ptr<platform::gpu::Texture> textures[2];
  bool hasSampler = false;
  platform::gpu::PrimitiveType primitiveType{};
  std::vector<std::uint16_t> indices;
};

// Stands in for the GPU's command buffer. Its encoders refer back to it, so it must stay where it
// is while they are in use.
class RecordingCommandBuffer : public ItemCommandBuffer {
 public:
  // The descriptor is not looked at; only the request is counted. The pointer handed out belongs
  // to this buffer and stays valid as long as it does.
  platform::gpu::RenderCommandEncoder* renderCommandEncoder(const platform::gpu::RenderPassDescriptor&) override {
    ++passes;
    return &encoders_.emplace_back(*this);
  }

  // In the order of the draw calls, across all passes. A test may clear it between two renders
  // without touching passes.
  std::vector<RecordedDraw> draws;
  int passes = 0;

 private:
  class Encoder : public platform::gpu::RenderCommandEncoder {
   public:
    explicit Encoder(RecordingCommandBuffer& owner) : owner_(owner) {}
    void setLabel(std::string_view label) override { draw_.label = label; }
    void setViewport(const platform::gpu::Viewport& viewport) override { draw_.viewport = viewport; }
    void setScissorRect(const platform::gpu::ScissorRect& rect) override { draw_.scissor = rect; }
    void setRenderPipelineState(std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) override {
      draw_.pipeline = std::move(pipeline);
    }
    void setTriangleFillMode(platform::gpu::TriangleFillMode mode) override { draw_.fillMode = mode; }
    // The bytes are copied, so the caller may pass a local block that is gone once the call
    // returns.
    void setVertexBytes(const void* bytes, std::size_t length, std::size_t index) override {
      const auto* begin = static_cast<const std::uint8_t*>(bytes);
      (index == 0 ? draw_.vertices : draw_.vertexBlock).assign(begin, begin + length);
    }
    // The index is not kept: a second block replaces the first, whatever its slot.
    void setFragmentBytes(const void* bytes, std::size_t length, std::size_t) override {
      const auto* begin = static_cast<const std::uint8_t*>(bytes);
      draw_.fragmentBlock.assign(begin, begin + length);
    }
    void setFragmentTexture(std::shared_ptr<platform::gpu::Texture> texture, std::size_t index) override {
      // Two slots are recorded, and a texture for a higher one is dropped.
      if (index < 2) draw_.textures[index] = std::move(texture);
    }
    void setFragmentSamplerState(std::shared_ptr<platform::gpu::SamplerState>, std::size_t) override {
      draw_.hasSampler = true;
    }
    void drawPrimitives(platform::gpu::PrimitiveType type, std::size_t, std::size_t) override {
      draw_.primitiveType = type;
      // Stores a copy and leaves draw_ as it is, so a later draw on the same encoder starts with
      // the state already set.
      owner_.draws.push_back(draw_);
    }
    void drawIndexedPrimitives(platform::gpu::PrimitiveType type, std::span<const std::uint16_t> indices) override {
      draw_.primitiveType = type;
      draw_.indices.assign(indices.begin(), indices.end());
      owner_.draws.push_back(draw_);
    }
    void endEncoding() override {}

   private:
    RecordingCommandBuffer& owner_;
    RecordedDraw draw_;
  };

  std::deque<Encoder> encoders_;  // stay where they are as more are made
};

// A BGRA target cleared to `clear` by the first pass drawn into it.
inline platform::gpu::RenderPassDescriptor targetPass(platform::gpu::Device& device, std::size_t width,
                                                       std::size_t height, platform::gpu::ClearColor clear) {
  platform::gpu::TextureDescriptor descriptor;
  descriptor.pixelFormat = platform::gpu::PixelFormat::BGRA8Unorm;
  descriptor.width = width;
  descriptor.height = height;
  // The target is drawn into, and shader reading lets it be sampled as well.
  descriptor.usage = platform::gpu::kTextureUsageShaderRead | platform::gpu::kTextureUsageRenderTarget;
  platform::gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = device.newTexture(descriptor).value();
  // Only the start value: an item that draws changes it to Load in the caller's pass, so the next
  // item keeps what is there.
  pass.colorAttachments[0].loadAction = platform::gpu::LoadAction::Clear;
  pass.colorAttachments[0].clearColor = clear;
  return pass;
}

// Runs the buffer and reads `texture` back as a picture (red, green, blue, alpha).
inline testing_support::RgbaImage readBack(const std::shared_ptr<platform::gpu::CommandBuffer>& buffer,
                                           const std::shared_ptr<platform::gpu::Texture>& texture) {
  // Goes into the same buffer after the items' draws, so it copies their result. The buffer must
  // not be committed yet, and nothing can be added to it after this function.
  buffer->synchronizeTexture(texture);
  buffer->commit();
  EXPECT_TRUE(buffer->waitUntilCompleted(testing_support::kGpuWorkLimit));
  EXPECT_EQ(buffer->status(), platform::gpu::CommandBuffer::Status::Completed) << buffer->error();
  testing_support::RgbaImage image{texture->width(), texture->height(), {}};
  image.pixels.resize(image.width * image.height * 4);
  EXPECT_TRUE(texture->getBytes(image.pixels.data(), image.width * 4));
  // Swaps the first and third byte of each pixel: red arrives as 0, 0, 255, 255 and leaves as 255,
  // 0, 0, 255.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);
  return image;
}

// A texture of BGRA bytes, rows top first.
inline std::shared_ptr<platform::gpu::Texture> bgraTexture(platform::gpu::Device& device, std::size_t width,
                                                           std::size_t height, const std::vector<std::uint8_t>& bytes) {
  platform::gpu::TextureDescriptor descriptor;
  descriptor.pixelFormat = platform::gpu::PixelFormat::BGRA8Unorm;
  descriptor.width = width;
  descriptor.height = height;
  auto texture = device.newTexture(descriptor).value();
  // Rows follow each other without padding, so bytes must hold width * height * 4 of them: 16 for
  // a 2 x 2 picture, 8 to a row.
  texture->replaceRegion(bytes.data(), width * 4);
  return texture;
}

}  // namespace graphics::items::testing
