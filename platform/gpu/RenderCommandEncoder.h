#pragma once
// Records one render pass into its command buffer: the state set before each
// draw is captured with it, bytes copied, so the caller's memory may change
// at once. Used on one thread at a time; end it before committing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {

class CommandBuffer;
class RenderPipelineState;
class SamplerState;
class Texture;

class RenderCommandEncoder {
 public:
  // Starts the pass: binds the attachments and clears those that ask for it.
  RenderCommandEncoder(CommandBuffer& buffer, const RenderPassDescriptor& pass);

  void setLabel(std::string label) { label_ = std::move(label); }
  const std::string& label() const { return label_; }
  void setRenderPipelineState(std::shared_ptr<RenderPipelineState> pipeline) { draw_.pipeline = std::move(pipeline); }
  // Origin at the target's top-left.
  void setViewport(const Viewport& viewport) { draw_.viewport = viewport; }
  // Draws after this touch only pixels inside `rect` (cut to the target).
  void setScissorRect(const ScissorRect& rect) { draw_.scissor = rect; }
  void setTriangleFillMode(TriangleFillMode mode) { draw_.fillMode = mode; }
  // Index 0 is the vertex data (48 bytes a vertex); 1 to 3 parameter blocks.
  void setVertexBytes(const void* bytes, std::size_t length, std::size_t index);
  void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index);
  void setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index);
  // A texture without a sampler of its own index uses sampler 0's.
  void setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index);
  void drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount);
  void endEncoding();

 private:
  struct DrawState {
    std::shared_ptr<RenderPipelineState> pipeline;
    std::optional<Viewport> viewport;
    std::optional<ScissorRect> scissor;
    TriangleFillMode fillMode = TriangleFillMode::Fill;
    std::vector<std::uint8_t> vertices;
    std::array<std::vector<std::uint8_t>, kMaxBufferIndex + 1> vertexBlocks;
    std::array<std::vector<std::uint8_t>, kMaxBufferIndex + 1> fragmentBlocks;
    std::array<std::shared_ptr<Texture>, kMaxFragmentTextures> textures;
    std::array<std::shared_ptr<SamplerState>, kMaxFragmentTextures> samplers;
  };

  CommandBuffer& buffer_;
  std::string label_;
  DrawState draw_;
  std::size_t targetWidth_ = 0;
  std::size_t targetHeight_ = 0;
  bool ended_ = false;
};

}  // namespace platform::gpu
