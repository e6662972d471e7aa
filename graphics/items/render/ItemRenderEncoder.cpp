/*
 * Forwards an item's drawing calls to the GPU layer's encoder and manages the wrappers that do so.
 * The command buffer opens a GPU pass, puts it in a free inline wrapper or a new heap one, and
 * hands that out in a pointer whose deleter calls release. Releasing returns an inline wrapper to
 * the pool and deletes a heap one.
 */
#include "graphics/items/render/ItemRenderEncoder.h"

#include "platform/gpu/RenderCommandEncoder.h"

namespace graphics::items {

// Goes through the virtual release, since deleting here would be wrong for a wrapper stored inside
// the command buffer.
void ItemRenderEncoderRelease::operator()(ItemRenderEncoder* encoder) const { encoder->release(); }

GpuItemCommandBuffer::Encoder::Encoder(platform::gpu::RenderCommandEncoderPtr encoder, bool isInline)
    : encoder_(std::move(encoder)), isInline_(isInline) {}

void GpuItemCommandBuffer::Encoder::setLabel(std::string_view label) { encoder_->setLabel(label); }

void GpuItemCommandBuffer::Encoder::setViewport(const platform::gpu::Viewport& viewport) {
  encoder_->setViewport(viewport);
}

void GpuItemCommandBuffer::Encoder::setScissorRect(const platform::gpu::ScissorRect& rect) {
  encoder_->setScissorRect(rect);
}

void GpuItemCommandBuffer::Encoder::setRenderPipelineState(
    std::shared_ptr<platform::gpu::RenderPipelineState> pipeline) {
  encoder_->setRenderPipelineState(std::move(pipeline));
}

void GpuItemCommandBuffer::Encoder::setTriangleFillMode(platform::gpu::TriangleFillMode mode) {
  encoder_->setTriangleFillMode(mode);
}

void GpuItemCommandBuffer::Encoder::setVertexBytes(const void* bytes, std::size_t length, std::size_t index) {
  encoder_->setVertexBytes(bytes, length, index);
}

void GpuItemCommandBuffer::Encoder::setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) {
  encoder_->setFragmentBytes(bytes, length, index);
}

void GpuItemCommandBuffer::Encoder::setFragmentTexture(std::shared_ptr<platform::gpu::Texture> texture,
                                                       std::size_t index) {
  encoder_->setFragmentTexture(std::move(texture), index);
}

void GpuItemCommandBuffer::Encoder::setFragmentSamplerState(std::shared_ptr<platform::gpu::SamplerState> sampler,
                                                            std::size_t index) {
  encoder_->setFragmentSamplerState(std::move(sampler), index);
}

void GpuItemCommandBuffer::Encoder::drawIndexedPrimitives(platform::gpu::PrimitiveType type,
                                                          std::span<const std::uint16_t> indices) {
  encoder_->drawIndexedPrimitives(type, indices);
}

// Ending the pass does not free an inline slot; it stays taken until its pointer is let go.
void GpuItemCommandBuffer::Encoder::endEncoding() { encoder_->endEncoding(); }

void GpuItemCommandBuffer::Encoder::release() {
  // A heap wrapper destroys itself, so no member may be touched after the delete.
  if (!isInline_) {
    delete this;
    return;
  }
  // An empty encoder is what marks the slot as free for the next pass.
  encoder_.reset();
}

// Takes the first free slot. With all four held at once, a fifth pass gets a heap wrapper, marked
// as not inline so that release deletes it.
ItemRenderEncoderPtr GpuItemCommandBuffer::renderCommandEncoder(const platform::gpu::RenderPassDescriptor& pass) {
  auto encoder = buffer_->renderCommandEncoder(pass);
  for (Encoder& free : encoders_) {
    if (!free.isFree()) continue;
    free.start(std::move(encoder));
    return ItemRenderEncoderPtr(&free);
  }
  return ItemRenderEncoderPtr(new Encoder(std::move(encoder), false));
}

}  // namespace graphics::items
