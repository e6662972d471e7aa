#pragma once
// DrawingTrace: what a field's items recorded for the GPU, in a form two
// frames' can be compared by: each pass (its targets, loads and clears), every
// state set before a draw (pipelines and samplers by identity, textures by
// their content stamps, byte blocks as they are) and every draw, in order.
// Equal traces draw the same pixels. It holds what it names by identity, so
// no address it compares by can have become another object's. Clearing keeps
// its memory. Used on the renderer's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {
class RenderPipelineState;
class SamplerState;
class Texture;
}  // namespace platform::gpu

namespace graphics::projects::render {

class DrawingTrace {
 public:
  void clear();

  void pass(const platform::gpu::RenderPassDescriptor& pass);
  void pipeline(const std::shared_ptr<platform::gpu::RenderPipelineState>& pipeline);
  void viewport(const platform::gpu::Viewport& viewport);
  void scissor(const platform::gpu::ScissorRect& rect);
  void fillMode(platform::gpu::TriangleFillMode mode);
  void vertexBytes(const void* bytes, std::size_t length, std::size_t index);
  void fragmentBytes(const void* bytes, std::size_t length, std::size_t index);
  void fragmentTexture(const std::shared_ptr<platform::gpu::Texture>& texture, std::size_t index);
  void fragmentSampler(const std::shared_ptr<platform::gpu::SamplerState>& sampler, std::size_t index);
  void draw(platform::gpu::PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount);
  void drawIndexed(platform::gpu::PrimitiveType type, std::span<const std::uint16_t> indices);
  void endPass();

  friend bool operator==(const DrawingTrace&, const DrawingTrace&) = default;

 private:
  enum class Step : std::uint8_t;
  template <typename Value>
  void append(const Value& value);
  void appendBytes(Step step, const void* bytes, std::size_t length, std::size_t index);
  void appendObject(std::shared_ptr<const void> object);

  std::vector<std::uint8_t> bytes_;
  std::vector<std::shared_ptr<const void>> objects_;  // compared by address
};

}  // namespace graphics::projects::render
