#pragma once
// The video mixer's GPU path: each frame (each field of an interlaced
// output) the composition renderer draws into an RGB target, which a
// final pass weaves ("Interlace") or converts ("RGBA to YUV") into one of
// three final textures in rotation; progressive 'BGRA' and 'RGBA' draw
// straight into the final texture. The final texture is read back into a
// buffer of the mixer's pool.
//
// The compositor draws in the mixer's graphic context, which outlives the
// renderer's frames and changes only under the compositor's rendering lock.
//
// Every wait is bounded: a frame the GPU fails or does not finish within 2 s
// is answered with none (the mixer sends black), with one log line a second
// at most. Rendering queue only; release() ends the GL thread after the work
// already committed.

#include <array>
#include <memory>
#include <string>

#include "engine/graphicsservices/OutputCompositor.h"
#include "engine/render/FrameRenderer.h"
#include "engine/render/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/gpu/CommandQueue.h"

namespace engine::mixer {

class GpuFrameRenderer final : public render::FrameRenderer {
 public:
  GpuFrameRenderer(std::shared_ptr<render::Device> device, std::shared_ptr<OutputCompositor> compositor,
                   const CVNGraphicContext& graphicContext);
  ~GpuFrameRenderer() override;
  GpuFrameRenderer(const GpuFrameRenderer&) = delete;
  GpuFrameRenderer& operator=(const GpuFrameRenderer&) = delete;

  bool prepare(const render::RenderTarget& target, std::string* error) override;
  std::shared_ptr<platform::media::PixelBuffer> renderFrame(std::int64_t frameNumber) override;
  void release() override;

  // The final texture's width for an output of `width` pixels in `format`.
  static std::size_t finalTextureWidth(platform::media::FourCharCode format, std::size_t width);

 private:
  bool encodeFrame(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& final,
                   double seconds, std::string* error);
  void logFailure(const std::string& reason);

  std::shared_ptr<render::Device> device_;
  std::shared_ptr<OutputCompositor> compositor_;
  const CVNGraphicContext& graphicContext_;
  render::RenderTarget target_;
  std::shared_ptr<platform::gpu::CommandQueue> commandQueue_;
  std::array<std::shared_ptr<platform::gpu::Texture>, 3> finalTextures_;
  std::uint64_t nextTextureIndex_ = 0;
  std::shared_ptr<platform::gpu::Texture> firstFieldTexture_;
  std::shared_ptr<platform::gpu::Texture> secondaryFieldTexture_;
  std::shared_ptr<platform::gpu::Texture> progressiveRGBATexture_;
  std::shared_ptr<platform::gpu::RenderPipelineState> finalPipeline_;
  std::shared_ptr<platform::gpu::SamplerState> sampler_;
  platform::Clock::TimePoint lastFailureLog_{};
  std::uint64_t failuresSinceLog_ = 0;
};

}  // namespace engine::mixer
