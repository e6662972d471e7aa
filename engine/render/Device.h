#pragma once
// The engine's GPU: the GPU layer's device and the texture cache the clips'
// pictures become textures through. Made once per process
// (SystemGpuDevice.h); the CPU path has none.

#include <memory>

#include "engine/render/RenderHandles.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/TextureCache.h"

namespace engine::render {

class Device final {
 public:
  explicit Device(std::shared_ptr<platform::gpu::Device> device) : device_(device), textureCache_(device) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::shared_ptr<platform::gpu::Device>& device() const { return device_; }
  platform::gpu::TextureCache& textureCache() { return textureCache_; }

 private:
  std::shared_ptr<platform::gpu::Device> device_;
  platform::gpu::TextureCache textureCache_;
};

}  // namespace engine::render
