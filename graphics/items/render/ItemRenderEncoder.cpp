#include "graphics/items/render/ItemRenderEncoder.h"

#include <cstring>

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/RenderCommandEncoder.h"

namespace graphics::items {

namespace {

constexpr std::size_t kVertexStride = 48;

class GpuItemRenderEncoder : public ItemRenderEncoder {
 public:
  explicit GpuItemRenderEncoder(std::unique_ptr<platform::gpu::RenderCommandEncoder> encoder)
      : encoder_(std::move(encoder)) {}

  void setLabel(std::string label) override { encoder_->setLabel(std::move(label)); }
  void setViewport(const platform::gpu::Viewport& viewport) override { encoder_->setViewport(viewport); }
  void setScissorRect(const platform::gpu::ScissorRect& rect) override { encoder_->setScissorRect(rect); }
  void setRenderPipelineState(std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) override {
    encoder_->setRenderPipelineState(std::move(pipeline));
  }
  void setTriangleFillMode(platform::gpu::TriangleFillMode mode) override { encoder_->setTriangleFillMode(mode); }
  void setVertexBytes(const void* bytes, std::size_t length, std::size_t index) override {
    if (index == 0) {
      const auto* begin = static_cast<const std::uint8_t*>(bytes);
      vertices_.assign(begin, begin + length);
      return;
    }
    encoder_->setVertexBytes(bytes, length, index);
  }
  void setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) override {
    encoder_->setFragmentBytes(bytes, length, index);
  }
  void setFragmentTexture(std::shared_ptr<platform::gpu::Texture> texture, std::size_t index) override {
    encoder_->setFragmentTexture(std::move(texture), index);
  }
  void setFragmentSamplerState(std::shared_ptr<platform::gpu::SamplerState> sampler, std::size_t index) override {
    encoder_->setFragmentSamplerState(std::move(sampler), index);
  }
  void drawIndexedPrimitives(platform::gpu::PrimitiveType type, std::span<const std::uint16_t> indices) override {
    const std::size_t available = vertices_.size() / kVertexStride;
    gathered_.resize(indices.size() * kVertexStride);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      // An index past the vertices draws nothing rather than reading beyond them.
      if (indices[i] >= available) return;
      std::memcpy(gathered_.data() + i * kVertexStride, vertices_.data() + indices[i] * kVertexStride, kVertexStride);
    }
    encoder_->setVertexBytes(gathered_.data(), gathered_.size(), 0);
    encoder_->drawPrimitives(type, 0, indices.size());
  }
  void endEncoding() override { encoder_->endEncoding(); }

 private:
  std::unique_ptr<platform::gpu::RenderCommandEncoder> encoder_;
  std::vector<std::uint8_t> vertices_;
  std::vector<std::uint8_t> gathered_;
};

}  // namespace

std::unique_ptr<ItemRenderEncoder> GpuItemCommandBuffer::renderCommandEncoder(
    const platform::gpu::RenderPassDescriptor& pass) {
  return std::make_unique<GpuItemRenderEncoder>(buffer_->renderCommandEncoder(pass));
}

}  // namespace graphics::items
