#pragma once
// Draws the main queue player's rendering information into one target where
// no graphics layer's compositor is handed in: the layers with a texture, by
// z-order, each in its item rectangle of the raster, converted to RGB by the
// shader manager's choice for its texture. A shader transition draws its two
// pictures (each first converted to RGB) in one draw of the transition
// function; a layer transition's two pictures are drawn where its
// animations put them (moved, faded). Rendering queue only.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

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
  using Layer = queueplayer::CVNQueuePlayerRenderingInfo::Layer;
  // How a layer goes over what is under it: replacing it, or blended by its
  // alpha, the colour given straight or already scaled by that alpha.
  enum class Blend { None, Straight, Premultiplied };
  std::shared_ptr<platform::gpu::RenderPipelineState> pipelineFor(const std::string& vertex, const std::string& fragment,
                                                                  platform::gpu::PixelFormat targetFormat, Blend blend,
                                                                  std::string* error);
  bool encodeLayers(platform::gpu::CommandBuffer& buffer, std::vector<const Layer*> layers,
                    const std::shared_ptr<platform::gpu::Texture>& target, double clearAlpha, std::string* error);
  bool encodeTransition(platform::gpu::CommandBuffer& buffer, const queueplayer::CVNQueuePlayerRenderingInfo& info,
                        const std::shared_ptr<platform::gpu::Texture>& target, double clearAlpha, std::string* error);
  // A raster-sized RGB texture for one side of a transition, kept between frames.
  std::shared_ptr<platform::gpu::Texture> scratch(std::size_t index, const platform::gpu::Texture& like,
                                                  std::string* error);

  std::shared_ptr<platform::gpu::Device> device_;
  std::shared_ptr<platform::gpu::SamplerState> sampler_;
  std::map<std::tuple<std::string, platform::gpu::PixelFormat, Blend>,
           std::shared_ptr<platform::gpu::RenderPipelineState>>
      pipelines_;
  std::array<std::shared_ptr<platform::gpu::Texture>, 2> scratch_;
};

}  // namespace engine::mixer
