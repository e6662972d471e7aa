#pragma once
// What an item's drawing records into: one render pass of a command buffer.
// The GPU's own encoder behind it (GpuItemCommandBuffer); a test may record
// instead. Used by one thread at a time, the renderer's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {
class RenderPipelineState;
class SamplerState;
class Texture;
}  // namespace platform::gpu

namespace graphics::items {

class ItemRenderEncoder;

// Lets an encoder go the way its command buffer chose (deleted, or kept for reuse).
struct ItemRenderEncoderRelease {
  void operator()(ItemRenderEncoder* encoder) const;
};
using ItemRenderEncoderPtr = std::unique_ptr<ItemRenderEncoder, ItemRenderEncoderRelease>;

class ItemRenderEncoder {
 public:
  virtual ~ItemRenderEncoder() = default;
  virtual void setLabel(std::string_view label) = 0;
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

 protected:
  friend struct ItemRenderEncoderRelease;
  // Called when its user lets the encoder go.
  virtual void release() { delete this; }
};

class ItemCommandBuffer {
 public:
  virtual ~ItemCommandBuffer() = default;
  // The encoder must be let go of before the command buffer.
  virtual ItemRenderEncoderPtr renderCommandEncoder(const platform::gpu::RenderPassDescriptor& pass) = 0;
  // The frame's GPU command buffer, which the clips of a queue player record
  // their first passes into; none where drawing is only recorded.
  virtual platform::gpu::CommandBuffer* gpuCommandBuffer() const { return nullptr; }
};

// The GPU's command buffer: a thin front for the GPU layer's encoder. It
// keeps a few of them inline, so a frame's drawing makes none on the heap
// while no more than that many are open at once.
class GpuItemCommandBuffer : public ItemCommandBuffer {
 public:
  explicit GpuItemCommandBuffer(std::shared_ptr<platform::gpu::CommandBuffer> buffer) : buffer_(std::move(buffer)) {}
  GpuItemCommandBuffer(const GpuItemCommandBuffer&) = delete;
  GpuItemCommandBuffer& operator=(const GpuItemCommandBuffer&) = delete;

  ItemRenderEncoderPtr renderCommandEncoder(const platform::gpu::RenderPassDescriptor& pass) override;
  const std::shared_ptr<platform::gpu::CommandBuffer>& commandBuffer() const { return buffer_; }
  platform::gpu::CommandBuffer* gpuCommandBuffer() const override { return buffer_.get(); }

 private:
  class Encoder : public ItemRenderEncoder {
   public:
    Encoder() = default;
    Encoder(platform::gpu::RenderCommandEncoderPtr encoder, bool isInline);

    void setLabel(std::string_view label) override;
    void setViewport(const platform::gpu::Viewport& viewport) override;
    void setScissorRect(const platform::gpu::ScissorRect& rect) override;
    void setRenderPipelineState(std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) override;
    void setTriangleFillMode(platform::gpu::TriangleFillMode mode) override;
    void setVertexBytes(const void* bytes, std::size_t length, std::size_t index) override;
    void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) override;
    void setFragmentTexture(std::shared_ptr<platform::gpu::Texture> texture, std::size_t index) override;
    void setFragmentSamplerState(std::shared_ptr<platform::gpu::SamplerState> sampler, std::size_t index) override;
    void drawIndexedPrimitives(platform::gpu::PrimitiveType type, std::span<const std::uint16_t> indices) override;
    void endEncoding() override;

    bool isFree() const { return !encoder_; }
    void start(platform::gpu::RenderCommandEncoderPtr encoder) { encoder_ = std::move(encoder); }

   private:
    void release() override;

    platform::gpu::RenderCommandEncoderPtr encoder_;
    bool isInline_ = true;
  };

  // Nesting seldom goes past a mask drawing its item; more go on the heap.
  static constexpr std::size_t kInlineEncoders = 4;

  std::shared_ptr<platform::gpu::CommandBuffer> buffer_;
  std::array<Encoder, kInlineEncoders> encoders_;
};

}  // namespace graphics::items
