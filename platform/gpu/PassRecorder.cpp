/*
 * Turns encoder calls into records in the command buffer. The setters only fill draw_, and each
 * draw passes on what it holds at that moment, so settings carry over from one draw to the next
 * until the pass ends. begin has to come first, because it takes the target size that a draw
 * without its own viewport falls back on.
 */
#include "platform/gpu/PassRecorder.h"

#include <cstring>
#include <utility>

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu::detail {

// The size comes from attachment 0 alone; without it the default viewport stays 0 by 0. The height
// is the drawing's, not the texture's, since viewports into a field's texture are given in the
// drawing's pixels.
void PassRecorder::begin(const RenderPassDescriptor& pass) {
  if (const auto& first = pass.colorAttachments[0].texture) {
    targetWidth_ = storedWidth(first->pixelFormat(), first->width());
    targetHeight_ = first->drawingHeight();
  }
  buffer_.recordPass(pass);
}

void PassRecorder::setRenderPipelineState(std::shared_ptr<RenderPipelineState> pipeline) {
  draw_.pipeline = std::move(pipeline);
}

void PassRecorder::setVertexBytes(const void* bytes, std::size_t length, std::size_t index) {
  if (index == 0) {
    draw_.vertices = buffer_.keepBytes(bytes, length);
  } else if (index <= kMaxBufferIndex) {
    draw_.vertexBlocks[index] = buffer_.keepBytes(bytes, length);
  }
}

// An index above kMaxBufferIndex is ignored without an error.
void PassRecorder::setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) {
  if (index <= kMaxBufferIndex) draw_.fragmentBlocks[index] = buffer_.keepBytes(bytes, length);
}

void PassRecorder::setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) {
  if (index < kMaxFragmentTextures) draw_.textures[index] = std::move(texture);
}

void PassRecorder::setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) {
  if (index < kMaxFragmentTextures) draw_.samplers[index] = std::move(sampler);
}

void PassRecorder::drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) {
  if (ended_) return;
  const Viewport viewport = draw_.viewport.value_or(
      Viewport{0, 0, static_cast<double>(targetWidth_), static_cast<double>(targetHeight_), 0, 1});
  buffer_.recordDraw(draw_, viewport, type, vertexStart, vertexCount);
}

// All indices are checked before anything is copied, so one past the last whole vertex drops the
// entire draw. Indices 2, 0, 2 become three vertices in that order, drawn from 0 with count 3.
void PassRecorder::drawIndexedPrimitives(PrimitiveType type, std::span<const std::uint16_t> indices) {
  const std::size_t available = draw_.vertices.size() / kVertexStride;
  for (const std::uint16_t index : indices) {
    if (index >= available) return;
  }
  const std::span<std::uint8_t> gathered = buffer_.frameBytes(indices.size() * kVertexStride);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    std::memcpy(gathered.data() + i * kVertexStride, draw_.vertices.data() + indices[i] * kVertexStride,
                kVertexStride);
  }
  // Drawn as a list of its own; buffer 0 stays what the caller set.
  const auto vertices = std::exchange(draw_.vertices, gathered);
  drawPrimitives(type, 0, indices.size());
  draw_.vertices = vertices;
}

void PassRecorder::endEncoding() {
  if (ended_) return;
  // Set so that a second call records no second end of pass.
  ended_ = true;
  draw_ = DrawState{};
  buffer_.recordEndPass();
}

}  // namespace platform::gpu::detail
