#pragma once
// The quad and parameter blocks every GPU pass of the engine draws with: a
// triangle strip of four 48-byte vertices, an 80-byte vertex block (no
// matrix) and the 24-byte fragment block.

#include <array>
#include <cstdint>
#include <memory>

#include "foundation/geometry/Geometry.h"
#include "engine/render/shaders/ShaderBlocks.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/RenderCommandEncoder.h"

namespace engine::render {


// `rect` in clip space, the whole texture on it. Items place themselves with
// y up (origin at the raster's bottom-left, as the keypad options of the
// natural-size mode read), so y maps to clip y directly.
inline std::array<ShaderVertex, 4> quadInClipSpace(const foundation::Rect& rect, double rasterWidth, double rasterHeight) {
  const auto left = float(rect.origin.x / rasterWidth * 2 - 1);
  const auto right = float((rect.origin.x + rect.size.width) / rasterWidth * 2 - 1);
  const auto bottom = float(rect.origin.y / rasterHeight * 2 - 1);
  const auto top = float((rect.origin.y + rect.size.height) / rasterHeight * 2 - 1);
  auto vertex = [](float x, float y, float u, float v) { return ShaderVertex{{x, y, 1, 0}, {0, 0, 0, 1}, {u, v}, {0, 0}}; };
  return {vertex(left, bottom, 0, 1), vertex(left, top, 0, 0), vertex(right, bottom, 1, 1), vertex(right, top, 1, 0)};
}

// The full-target quad.
inline std::array<ShaderVertex, 4> fullScreenQuad() { return quadInClipSpace({{0, 0}, {1, 1}}, 1, 1); }

// What every quad draw of the engine sets: the pipeline, the quad at vertex
// buffer 0 with the 80-byte block (no matrix) at 1, `parameters` at fragment
// buffer 0 and the sampler at 0. Textures and extra blocks are the caller's.
inline void setQuadState(platform::gpu::RenderCommandEncoder& encoder,
                         std::shared_ptr<platform::gpu::RenderPipelineState> pipeline,
                         const std::array<ShaderVertex, 4>& vertices, const ShaderFragmentBlock& parameters,
                         std::shared_ptr<platform::gpu::SamplerState> sampler) {
  ShaderVertexBlock vertexBlock;
  vertexBlock.applyMatrix = 0;
  encoder.setRenderPipelineState(std::move(pipeline));
  encoder.setVertexBytes(vertices.data(), sizeof vertices, 0);
  encoder.setVertexBytes(&vertexBlock, sizeof vertexBlock, 1);
  encoder.setFragmentBytes(&parameters, sizeof parameters, 0);
  encoder.setFragmentSamplerState(std::move(sampler), 0);
}

}  // namespace engine::render
