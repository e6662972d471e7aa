/*
 * Collects the state a caller sets for drawing and hands each draw, with that state, to the
 * command buffer. begin takes the buffer and records the pass, setters change draw_, which carries
 * over from draw to draw, endEncoding records the pass's end, and finish gives the buffer back and
 * clears the state for the next use.
 */
#include "platform/gpu/RenderCommandEncoder.h"

#include <cstring>

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu {
namespace {

// Must match the stride runDraw uses to check and lay out vertices.
constexpr std::size_t kVertexStride = 48;

// Assigning keeps the block's memory, so a block of the same size as last
// frame's is copied without allocating.
void copyInto(std::vector<std::uint8_t>& block, const void* bytes, std::size_t length) {
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  // Null bytes unset the block, whatever the length says.
  if (begin == nullptr) {
    block.clear();
  } else {
    block.assign(begin, begin + length);
  }
}

}  // namespace

void RenderCommandEncoder::begin(std::shared_ptr<CommandBuffer> buffer, const RenderPassDescriptor& pass) {
  buffer_ = std::move(buffer);
  ended_ = false;
  // Stays 0 by 0 when the pass has no first attachment, which makes the default viewport empty.
  targetWidth_ = targetHeight_ = 0;
  if (const auto& first = pass.colorAttachments[0].texture) {
    targetWidth_ = storedWidth(first->pixelFormat(), first->width());
    targetHeight_ = first->height();
  }
  buffer_->recordPass(pass);
}

std::shared_ptr<CommandBuffer> RenderCommandEncoder::finish() {
  label_.clear();
  draw_.clear();
  // Moving the buffer out leaves buffer_ null, so begin must come before the next draw.
  return std::move(buffer_);
}

void RenderCommandEncoder::setVertexBytes(const void* bytes, std::size_t length, std::size_t index) {
  // Index 0 is the vertex list, not a parameter block; an index past kMaxBufferIndex is ignored.
  if (index == 0) {
    copyInto(draw_.vertices, bytes, length);
  } else if (index <= kMaxBufferIndex) {
    copyInto(draw_.vertexBlocks[index], bytes, length);
  }
}

void RenderCommandEncoder::setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) {
  if (index <= kMaxBufferIndex) copyInto(draw_.fragmentBlocks[index], bytes, length);
}

void RenderCommandEncoder::setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) {
  if (index < kMaxFragmentTextures) draw_.textures[index] = std::move(texture);
}

void RenderCommandEncoder::setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) {
  if (index < kMaxFragmentTextures) draw_.samplers[index] = std::move(sampler);
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) {
  if (ended_) return;
  // A viewport the caller did not set covers the first attachment, with depth 0 to 1.
  const Viewport viewport = draw_.viewport.value_or(
      Viewport{0, 0, static_cast<double>(targetWidth_), static_cast<double>(targetHeight_), 0, 1});
  buffer_->recordDraw(draw_, viewport, type, vertexStart, vertexCount);
}

// Copies the indexed vertices out in index order and draws them as a plain list: indices 0, 1, 2,
// 2, 1, 3 become six vertices, 288 bytes.
void RenderCommandEncoder::drawIndexedPrimitives(PrimitiveType type, std::span<const std::uint16_t> indices) {
  const std::size_t available = draw_.vertices.size() / kVertexStride;
  for (const std::uint16_t index : indices) {
    // One index out of range drops the whole draw before anything is copied. Only complete
    // vertices count: 200 bytes hold 4, so index 4 is refused.
    if (index >= available) return;
  }
  gathered_.resize(indices.size() * kVertexStride);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    std::memcpy(gathered_.data() + i * kVertexStride, draw_.vertices.data() + indices[i] * kVertexStride,
                kVertexStride);
  }
  // Drawn as a list of its own; buffer 0 stays what the caller set.
  draw_.vertices.swap(gathered_);
  drawPrimitives(type, 0, indices.size());
  // Swapping back restores the caller's vertices without a copy and keeps gathered_'s storage for
  // the next indexed draw.
  draw_.vertices.swap(gathered_);
}

void RenderCommandEncoder::endEncoding() {
  // A second call does nothing, so the pass's end is recorded once.
  if (ended_) return;
  ended_ = true;
  buffer_->recordEndPass();
}

}  // namespace platform::gpu
