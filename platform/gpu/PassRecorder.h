#pragma once
// The GPU's render command encoder: records one pass into its command
// buffer. Its bytes are copied into the buffer's frame memory as they are
// set, so a draw keeps only where they are. Lives in its buffer's frame
// memory as long as the buffer; ending the pass lets go of what was set.
//
// Internal to platform/gpu.

#include "platform/gpu/Recording.h"
#include "platform/gpu/RenderCommandEncoder.h"

namespace platform::gpu {
class CommandBuffer;
}

namespace platform::gpu::detail {

class PassRecorder final : public RenderCommandEncoder {
 public:
  explicit PassRecorder(CommandBuffer& buffer) : buffer_(buffer) {}
  // Starts the pass: binds the attachments and clears those that ask for it.
  void begin(const RenderPassDescriptor& pass);

  // Labels name passes for people reading a recording; the GL run has no use for them.
  void setLabel(std::string_view) override {}
  void setRenderPipelineState(std::shared_ptr<RenderPipelineState> pipeline) override;
  void setViewport(const Viewport& viewport) override { draw_.viewport = viewport; }
  void setScissorRect(const ScissorRect& rect) override { draw_.scissor = rect; }
  void setTriangleFillMode(TriangleFillMode mode) override { draw_.fillMode = mode; }
  void setVertexBytes(const void* bytes, std::size_t length, std::size_t index) override;
  void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) override;
  void setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) override;
  void setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) override;
  void drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) override;
  void drawIndexedPrimitives(PrimitiveType type, std::span<const std::uint16_t> indices) override;
  void endEncoding() override;

 private:
  CommandBuffer& buffer_;  // the owner
  DrawState draw_;
  std::size_t targetWidth_ = 0;
  std::size_t targetHeight_ = 0;
  bool ended_ = false;
};

}  // namespace platform::gpu::detail
