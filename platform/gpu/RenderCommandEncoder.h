#pragma once
// Records one render pass into its command buffer: the state set before each
// draw is captured with it, bytes copied, so the caller's memory may change
// at once. Used on one thread at a time; end it before committing.
//
// Encoders come from CommandBuffer::renderCommandEncoder and go back to it
// when let go of: a buffer reuses them, with the memory of their byte blocks,
// for its later passes and frames. An encoder keeps its buffer alive.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Recording.h"

namespace platform::gpu {

class CommandBuffer;
struct RenderCommandEncoderRelease;
class RenderPipelineState;
class SamplerState;
class Texture;

class RenderCommandEncoder {
 public:
  RenderCommandEncoder(const RenderCommandEncoder&) = delete;
  RenderCommandEncoder& operator=(const RenderCommandEncoder&) = delete;

  void setLabel(std::string_view label) { label_.assign(label); }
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
  // Draws the vertices of buffer 0 that the indices name, in their order; an
  // index past them draws nothing.
  void drawIndexedPrimitives(PrimitiveType type, std::span<const std::uint16_t> indices);
  void endEncoding();

 private:
  friend class CommandBuffer;
  friend struct RenderCommandEncoderRelease;
  RenderCommandEncoder() = default;

  // Starts the pass: binds the attachments and clears those that ask for it.
  void begin(std::shared_ptr<CommandBuffer> buffer, const RenderPassDescriptor& pass);
  // Lets go of the buffer and of what was set; the byte blocks keep their memory.
  std::shared_ptr<CommandBuffer> finish();

  std::shared_ptr<CommandBuffer> buffer_;
  std::string label_;
  detail::DrawState draw_;
  std::vector<std::uint8_t> gathered_;  // an indexed draw's vertices, in index order
  std::size_t targetWidth_ = 0;
  std::size_t targetHeight_ = 0;
  bool ended_ = false;
};

}  // namespace platform::gpu
