#pragma once
// What an item's drawing records into: one render pass of a command buffer.
// The GPU's own encoder behind it (GpuItemCommandBuffer); a test may record
// instead. Used by one thread at a time, the renderer's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {
class CommandBuffer;
class RenderCommandEncoder;
class RenderPipelineState;
class SamplerState;
class Texture;
}  // namespace platform::gpu

namespace graphics::items {

class ItemRenderEncoder {
 public:
  virtual ~ItemRenderEncoder() = default;
  virtual void setLabel(std::string label) = 0;
  virtual void setViewport(const platform::gpu::Viewport& viewport) = 0;
  virtual void setScissorRect(const platform::gpu::ScissorRect& rect) = 0;
  virtual void setRenderPipelineState(std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) = 0;
  virtual void setTriangleFillMode(platform::gpu::TriangleFillMode mode) = 0;
  virtual void setVertexBytes(const void* bytes, std::size_t length, std::size_t index) = 0;
  virtual void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) = 0;
  virtual void setFragmentTexture(std::shared_ptr<platform::gpu::Texture> texture, std::size_t index) = 0;
  virtual void setFragmentSamplerState(std::shared_ptr<platform::gpu::SamplerState> sampler, std::size_t index) = 0;
  // Draws the vertices of buffer 0 that the 16-bit indices name, in their order.
  virtual void drawIndexedPrimitives(platform::gpu::PrimitiveType type, std::span<const std::uint16_t> indices) = 0;
  virtual void endEncoding() = 0;
};

class ItemCommandBuffer {
 public:
  virtual ~ItemCommandBuffer() = default;
  virtual std::unique_ptr<ItemRenderEncoder> renderCommandEncoder(const platform::gpu::RenderPassDescriptor& pass) = 0;
};

// The GPU's command buffer. Indexed draws are recorded as the vertices they
// name, since the GPU layer draws vertex lists.
class GpuItemCommandBuffer : public ItemCommandBuffer {
 public:
  explicit GpuItemCommandBuffer(std::shared_ptr<platform::gpu::CommandBuffer> buffer) : buffer_(std::move(buffer)) {}
  std::unique_ptr<ItemRenderEncoder> renderCommandEncoder(const platform::gpu::RenderPassDescriptor& pass) override;
  const std::shared_ptr<platform::gpu::CommandBuffer>& commandBuffer() const { return buffer_; }

 private:
  std::shared_ptr<platform::gpu::CommandBuffer> buffer_;
};

}  // namespace graphics::items
