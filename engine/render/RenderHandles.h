#pragma once
// What a frame's GPU work crosses the engine in: the GPU layer's own command
// buffer and textures, handed through as they are from the mixer to the items
// and back to the renderer that draws them. Declared only, so the items build
// without the GPU layer's headers; the CPU path passes none.

#include <memory>

namespace platform::gpu {
class CommandBuffer;
class Texture;
}  // namespace platform::gpu

namespace engine::render {

using CommandBuffer = platform::gpu::CommandBuffer;
using Texture = platform::gpu::Texture;
using TextureRef = std::shared_ptr<Texture>;

// The engine's GPU: the device and the texture cache its clips upload through
// (engine/render/Device.h).
class Device;

// A texture-cache object that keeps a texture made over a shared picture valid.
class CacheTexture {
 public:
  virtual ~CacheTexture() = default;
};
using CacheTextureRef = std::shared_ptr<CacheTexture>;

}  // namespace engine::render
