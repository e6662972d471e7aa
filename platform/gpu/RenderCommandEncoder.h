#pragma once
// What one render pass is recorded through: the state set before each draw
// is captured with it, bytes copied, so the caller's memory may change at
// once. Used on one thread at a time; end it before committing its buffer.
//
// The GPU's encoders come from CommandBuffer::renderCommandEncoder and belong
// to their buffer. Being an interface, a drawing can also be recorded without
// a GPU, to look at what it would draw.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {

class RenderPipelineState;
class SamplerState;
class Texture;

class RenderCommandEncoder {
 public:
  virtual ~RenderCommandEncoder() = default;

  virtual void setLabel(std::string_view label) = 0;
  virtual void setRenderPipelineState(std::shared_ptr<RenderPipelineState> pipeline) = 0;
  // Origin at the target's top-left.
  virtual void setViewport(const Viewport& viewport) = 0;
  // Draws after this touch only pixels inside `rect` (cut to the target).
  virtual void setScissorRect(const ScissorRect& rect) = 0;
  virtual void setTriangleFillMode(TriangleFillMode mode) = 0;
  // Index 0 is the vertex data (48 bytes a vertex); 1 to 3 parameter blocks.
  virtual void setVertexBytes(const void* bytes, std::size_t length, std::size_t index) = 0;
  virtual void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) = 0;
  virtual void setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) = 0;
  // A texture without a sampler of its own index uses sampler 0's.
  virtual void setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) = 0;
  virtual void drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) = 0;
  // Draws the vertices of buffer 0 that the indices name, in their order; an
  // index past them draws nothing.
  virtual void drawIndexedPrimitives(PrimitiveType type, std::span<const std::uint16_t> indices) = 0;
  virtual void endEncoding() = 0;
};

}  // namespace platform::gpu
