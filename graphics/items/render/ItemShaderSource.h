#pragma once
// Where items get their shader functions: the process's shader manager,
// which the host installs at start (the items build below the engine's GPU
// path and cannot reach it themselves). Without one an item keeps the
// functions it has and draws nothing new. Any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Library.h"

namespace graphics::items {

class ItemShaderSource {
 public:
  virtual ~ItemShaderSource() = default;
  // The functions for a shader operation on a texture of `metalPixelFormat`;
  // false (having logged why) when there are none.
  virtual bool vertexShader(std::shared_ptr<const platform::gpu::Function>* vertex,
                            std::shared_ptr<const platform::gpu::Function>* fragment, std::uint32_t operation,
                            platform::gpu::PixelFormat metalPixelFormat, std::uint32_t sourcePixelFormat,
                            std::uint32_t destinationPixelFormat) const = 0;
  virtual std::shared_ptr<const platform::gpu::Function> functionWithName(const std::string& name) const = 0;
};

// The installed source, or none.
std::shared_ptr<const ItemShaderSource> itemShaderSource();
void installItemShaderSource(std::shared_ptr<const ItemShaderSource> source);

}  // namespace graphics::items
