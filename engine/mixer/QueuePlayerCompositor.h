#pragma once
// Draws the main queue player's rendering information into one target until
// the graphics layer's compositor takes over: the layers with a texture, by
// z-order, each in its item rectangle of the raster, converted to RGB by the
// shader manager's choice for its texture. Layer transitions show their layers
// cut. Used on the mixer's rendering queue only.

#include <map>
#include <memory>
#include <string>

#include "engine/queueplayer/CVNQueuePlayerRenderingInfo.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

namespace engine::mixer {

class QueuePlayerCompositor {
 public:
  explicit QueuePlayerCompositor(std::shared_ptr<platform::gpu::Device> device);

  // Clears `target` to (0, 0, 0, clearAlpha) and draws the layers over it.
  // False, with the reason, when a layer's pipeline cannot be made.
  bool encode(platform::gpu::CommandBuffer& buffer, const queueplayer::CVNQueuePlayerRenderingInfo& info,
              const std::shared_ptr<platform::gpu::Texture>& target, double clearAlpha, std::string* error);

 private:
  std::shared_ptr<platform::gpu::RenderPipelineState> pipelineFor(const std::string& fragment,
                                                                  platform::gpu::PixelFormat targetFormat,
                                                                  std::string* error);

  std::shared_ptr<platform::gpu::Device> device_;
  std::shared_ptr<platform::gpu::SamplerState> sampler_;
  std::map<std::pair<std::string, platform::gpu::PixelFormat>, std::shared_ptr<platform::gpu::RenderPipelineState>>
      pipelines_;
};

}  // namespace engine::mixer
