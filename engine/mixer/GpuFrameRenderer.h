#pragma once
// The video mixer's GPU path: each frame (each field of an interlaced
// output) the queue player's layers are drawn into an RGB target, which a
// final pass weaves ("Interlace") or converts ("RGBA to YUV") into one of
// three final textures in rotation; progressive 'BGRA' and 'RGBA' draw
// straight into the final texture. The final texture is read back into a
// buffer of the mixer's pool.
//
// Every wait is bounded: a frame the GPU fails or does not finish within 2 s
// is answered with none (the mixer sends black), with one log line a second
// at most. Rendering queue only; release() ends the GL thread after the work
// already committed.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "engine/graphicsservices/CVNCGCompositionRenderer.h"
#include "engine/mixer/QueuePlayerCompositor.h"
#include "engine/queueplayer/CVNQueuePlayerRenderingInfo.h"
#include "engine/render/FrameRenderer.h"
#include "engine/render/GpuHandles.h"
#include "platform/dispatch/Clock.h"
#include "platform/gpu/CommandQueue.h"

namespace engine::mixer {

class GpuFrameRenderer final : public render::FrameRenderer {
 public:
  // One pull of the layers to draw, for field 1 or 2 (1 on progressive output).
  using LayerPull = std::function<queueplayer::CVNQueuePlayerRenderingInfo(render::CommandBuffer*, int field)>;

  GpuFrameRenderer(std::shared_ptr<render::GpuDevice> device, LayerPull pull);
  // With a composition renderer, it draws each field (the main video, the
  // graphics and the logo) in place of the layer pull; before prepare().
  void setCompositionRenderer(std::shared_ptr<CVNCGCompositionRenderer> renderer) {
    compositionRenderer_ = std::move(renderer);
  }
  ~GpuFrameRenderer() override;

  bool prepare(const render::RenderTarget& target, std::string* error) override;
  std::shared_ptr<platform::media::PixelBuffer> renderFrame(std::int64_t frameNumber) override;
  void release() override;

  // The final texture's width for an output of `width` pixels in `format`.
  static std::size_t finalTextureWidth(platform::media::FourCharCode format, std::size_t width);

 private:
  bool encodeFrame(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& final,
                   std::string* error);
  // One field (0 progressive) into `target`, by the composition renderer or the layer pull.
  bool encodeField(platform::gpu::CommandBuffer& buffer, int field, const std::shared_ptr<platform::gpu::Texture>& target,
                   std::string* error);
  void logFailure(const std::string& reason);

  std::shared_ptr<render::GpuDevice> device_;
  LayerPull pull_;
  render::RenderTarget target_;
  std::unique_ptr<QueuePlayerCompositor> compositor_;
  std::shared_ptr<CVNCGCompositionRenderer> compositionRenderer_;
  double frameTime_ = 0;  // output seconds of the frame being drawn
  std::shared_ptr<platform::gpu::CommandQueue> commandQueue_;
  std::array<std::shared_ptr<platform::gpu::Texture>, 3> finalTextures_;
  std::uint64_t nextTextureIndex_ = 0;
  std::shared_ptr<platform::gpu::Texture> firstFieldTexture_;
  std::shared_ptr<platform::gpu::Texture> secondaryFieldTexture_;
  std::shared_ptr<platform::gpu::Texture> progressiveRGBATexture_;
  std::shared_ptr<platform::gpu::RenderPipelineState> finalPipeline_;
  std::shared_ptr<platform::gpu::SamplerState> sampler_;
  double clearAlpha_ = 1.0;
  platform::Clock::TimePoint lastFailureLog_{};
  std::uint64_t failuresSinceLog_ = 0;
};

}  // namespace engine::mixer
