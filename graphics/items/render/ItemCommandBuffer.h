#pragma once
// What an item's drawing records into: render passes of a command buffer,
// each through the GPU layer's encoder. The GPU's command buffer behind it
// (GpuItemCommandBuffer); a test may record instead. Used by one thread at a
// time, the renderer's.

#include <memory>

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/RenderCommandEncoder.h"

namespace graphics::items {

class ItemCommandBuffer {
 public:
  virtual ~ItemCommandBuffer() = default;
  // A pass owned by the command buffer: end it before the buffer is committed.
  virtual platform::gpu::RenderCommandEncoder* renderCommandEncoder(
      const platform::gpu::RenderPassDescriptor& pass) = 0;
  // The frame's GPU command buffer, which the clips of a queue player record
  // their first passes into; none where drawing is only recorded.
  virtual platform::gpu::CommandBuffer* gpuCommandBuffer() const { return nullptr; }
};

class GpuItemCommandBuffer final : public ItemCommandBuffer {
 public:
  explicit GpuItemCommandBuffer(std::shared_ptr<platform::gpu::CommandBuffer> buffer) : buffer_(std::move(buffer)) {}

  platform::gpu::RenderCommandEncoder* renderCommandEncoder(const platform::gpu::RenderPassDescriptor& pass) override {
    return buffer_->renderCommandEncoder(pass);
  }
  const std::shared_ptr<platform::gpu::CommandBuffer>& commandBuffer() const { return buffer_; }
  platform::gpu::CommandBuffer* gpuCommandBuffer() const override { return buffer_.get(); }

 private:
  std::shared_ptr<platform::gpu::CommandBuffer> buffer_;
};

}  // namespace graphics::items
