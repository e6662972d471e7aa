/*
 * Lets engine code carry GPU objects behind plain render handles and get them back where drawing
 * happens. Each wrapper shares ownership of its object, so the object lives at least as long as
 * the handle. The way back is a checked downcast, which yields null for a handle with another
 * body, so callers test the result before using it.
 */
#pragma once
// The render handles' bodies on the GPU path: each wraps the GPU layer's
// object. The CPU path never makes them.

#include <memory>

#include "engine/render/RenderHandles.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureCache.h"

namespace engine::render {

class GpuTexture final : public Texture {
 public:
  explicit GpuTexture(std::shared_ptr<platform::gpu::Texture> texture) : texture_(std::move(texture)) {}
  const std::shared_ptr<platform::gpu::Texture>& texture() const { return texture_; }

 private:
  std::shared_ptr<platform::gpu::Texture> texture_;
};

class GpuDevice final : public Device {
 public:
  // The pointer is copied, not moved, because both members are made from it.
  explicit GpuDevice(std::shared_ptr<platform::gpu::Device> device) : device_(device), textureCache_(device) {}
  const std::shared_ptr<platform::gpu::Device>& device() const { return device_; }
  platform::gpu::TextureCache& textureCache() { return textureCache_; }

 private:
  std::shared_ptr<platform::gpu::Device> device_;
  platform::gpu::TextureCache textureCache_;
};

class GpuCommandBuffer final : public CommandBuffer {
 public:
  explicit GpuCommandBuffer(std::shared_ptr<platform::gpu::CommandBuffer> buffer) : buffer_(std::move(buffer)) {}
  const std::shared_ptr<platform::gpu::CommandBuffer>& buffer() const { return buffer_; }

 private:
  std::shared_ptr<platform::gpu::CommandBuffer> buffer_;
};

// The GPU objects behind handles; nullptr for empty or CPU handles.
inline std::shared_ptr<platform::gpu::Texture> gpuTextureOf(const TextureRef& texture) {
  // A dynamic_cast of a null pointer is null, so an empty handle and one of another kind both end
  // in the nullptr below.
  const auto* body = dynamic_cast<const GpuTexture*>(texture.get());
  return body != nullptr ? body->texture() : nullptr;
}
inline std::shared_ptr<platform::gpu::CommandBuffer> gpuCommandBufferOf(CommandBuffer* buffer) {
  // The caller gets its own share of the command buffer, which then outlives the handle if need
  // be.
  const auto* body = dynamic_cast<const GpuCommandBuffer*>(buffer);
  return body != nullptr ? body->buffer() : nullptr;
}
inline GpuDevice* gpuDeviceOf(Device* device) { return dynamic_cast<GpuDevice*>(device); }

}  // namespace engine::render
