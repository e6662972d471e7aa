#pragma once
// One full-target draw for GPU tests: a fragment function of the library over
// a quad with the engine's vertex layout, textures at 0, 1, ..., read back as
// the target's bytes (rows top first, stored row size).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/render/shaders/ShaderBlocks.h"
#include "platform/gpu/Device.h"

namespace testing_support {


// A quad from (left, bottom) to (right, top) in clip space, texture coordinate
// (0, 0) at its top-left.
std::array<engine::render::ShaderVertex, 4> gpuQuad(float left, float bottom, float right, float top,
                                 const std::array<float, 4>& colour = {1, 1, 1, 1});

struct GpuDraw {
  GpuDraw(std::string fragment, const std::vector<std::shared_ptr<platform::gpu::Texture>>& sources = {},
          platform::gpu::PixelFormat format = platform::gpu::PixelFormat::BGRA8Unorm, std::size_t width = 0,
          std::size_t height = 0)
      : fragmentFunction(std::move(fragment)), textures(sources), targetFormat(format), targetWidth(width),
        targetHeight(height) {}

  std::string fragmentFunction;
  std::string vertexFunction = "passThroughVertexShader";
  std::vector<std::shared_ptr<platform::gpu::Texture>> textures;
  platform::gpu::PixelFormat targetFormat = platform::gpu::PixelFormat::BGRA8Unorm;
  std::size_t targetWidth = 0;
  std::size_t targetHeight = 0;
  std::array<engine::render::ShaderVertex, 4> vertices = gpuQuad(-1, -1, 1, 1);
  engine::render::ShaderFragmentBlock block;
  // How texture 0 is sampled.
  platform::gpu::SamplerDescriptor sampler;
  // Fragment buffer 2, when set.
  std::optional<engine::render::ShaderTransitionBlock> transitionBlock;
};

// The target's bytes; the test fails (and the result is empty) when the draw does.
std::vector<std::uint8_t> drawOnGpu(platform::gpu::Device& device, const GpuDraw& draw);
// A texture filled with `bytes` (stored rows, tightly packed).
std::shared_ptr<platform::gpu::Texture> gpuTextureWith(platform::gpu::Device& device, platform::gpu::PixelFormat format,
                                                       std::size_t width, std::size_t height,
                                                       const std::vector<std::uint8_t>& bytes);

}  // namespace testing_support
