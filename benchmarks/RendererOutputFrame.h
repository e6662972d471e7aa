#pragma once
// The output a graphics benchmark draws its composition renderer into: a
// 1080p 'BGRA' target seen whole through one graphic context, encoded into a
// caller's command buffer and read back once the buffer has run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

namespace bench {

class RendererOutputFrame {
 public:
  static constexpr std::size_t kWidth = 1920, kHeight = 1080;

  explicit RendererOutputFrame(platform::gpu::Device& device)
      : target_(device
                    .newTexture({platform::gpu::PixelFormat::BGRA8Unorm, kWidth, kHeight,
                                 platform::gpu::kTextureUsageShaderRead | platform::gpu::kTextureUsageRenderTarget})
                    .value()),
        bytes_(kWidth * kHeight * 4) {
    pass_.colorAttachments[0].texture = target_;
    context_.showWholeOutput({double(kWidth), double(kHeight)});
  }

  // The renderer's frame at `seconds`, `clip` under its items, under its rendering lock, and the copy back.
  void encode(graphics::projects::render::CVNCGCompositionRenderer& renderer, double seconds,
              platform::gpu::CommandBuffer& buffer, const engine::ClipLayers& clip = {}) {
    std::string error;
    renderer.lockRendering();
    renderer.renderAtTime(seconds, 0, clip, context_, buffer, pass_, &error);
    renderer.unlockRendering();
    buffer.synchronizeTexture(target_);
  }

  // After the buffer has completed.
  void readBack() { target_->getBytes(bytes_.data(), kWidth * 4); }

 private:
  std::shared_ptr<platform::gpu::Texture> target_;
  platform::gpu::RenderPassDescriptor pass_;
  engine::CVNGraphicContext context_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace bench
