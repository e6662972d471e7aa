#pragma once
// An item's GPU objects: device, texture, sampler and pipeline descriptors
// and the states built from them, the index lists, the cairo surface of an
// item drawn with cairo and the render pass a mask draws its item through.
// Owned by the item and guarded by its itemPropertyLock.

#include <array>
#include <cstdint>
#include <memory>

#include "platform/gpu/Device.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

namespace graphics::items {

class CVNCoreGraphicContext;

// A closed quad: a triangle strip, and a line strip back to its start.
inline constexpr std::array<std::uint16_t, 4> kItemFillIndices{0, 1, 2, 3};
inline constexpr std::array<std::uint16_t, 5> kItemStrokeIndices{0, 1, 3, 2, 0};

struct ItemGpuState {
  ItemGpuState() {
    // Clamped to a transparent border, linear, no mip levels.
    sampler.minFilter = sampler.magFilter = platform::gpu::SamplerFilter::Linear;
    sampler.sAddressMode = sampler.tAddressMode = platform::gpu::SamplerAddressMode::ClampToBorderColor;
    auto& colour = pipeline.colorAttachments[0];
    colour.pixelFormat = platform::gpu::PixelFormat::BGRA8Unorm;
    colour.blendingEnabled = true;
  }

  std::shared_ptr<platform::gpu::Device> device;
  std::shared_ptr<platform::gpu::Texture> texture;
  platform::gpu::SamplerDescriptor sampler;
  std::shared_ptr<platform::gpu::SamplerState> samplerState;
  // Blend factors come from the item's own (setBlendFactors) when built.
  platform::gpu::RenderPipelineDescriptor pipeline;
  std::shared_ptr<platform::gpu::RenderPipelineState> pipelineState;
  std::shared_ptr<platform::gpu::RenderPipelineState> transitionsState;
  std::shared_ptr<platform::gpu::RenderPipelineState> selectionState;
  std::shared_ptr<platform::gpu::RenderPipelineState> thumbnailState;
  bool hasIndexBuffers = false;
  std::shared_ptr<CVNCoreGraphicContext> coreGraphicContext;
  std::unique_ptr<platform::gpu::RenderPassDescriptor> maskingPass;
  // A mask draws its item into a copy of its picture, never into the picture itself.
  std::shared_ptr<platform::gpu::Texture> maskingTexture;
  std::shared_ptr<platform::gpu::RenderPipelineState> maskCopyState;
  std::shared_ptr<platform::gpu::SamplerState> maskCopySampler;
};

}  // namespace graphics::items
