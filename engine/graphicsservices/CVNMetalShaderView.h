#pragma once
// The transition preview, drawn offscreen: pictures A and B through the
// alpha-transition function at a cut-off, a type and an option, the picture
// fitted to the view by A's aspect ratio. Still (drawn when asked) or
// animating: the cut-off rises from where it stands to 1 in one second of
// platform::Clock time, then the preview stops. A window paints the frames.
//
// Used from one thread (the window's); GL work runs on its own queue, which
// its destruction ends after what was committed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/render/GpuQuad.h"
#include "engine/render/shaders/ShaderBlocks.h"
#include "foundation/geometry/Geometry.h"
#include "platform/dispatch/Clock.h"
#include "platform/gpu/Device.h"

namespace engine {

class CVNMetalShaderView {
 public:

  // Loads "TR_ItemA.png" and "TR_ItemB.png" from `resources`; a failure leaves
  // the view without pictures and says why in setupError().
  CVNMetalShaderView(std::shared_ptr<platform::gpu::Device> device, const std::filesystem::path& resources,
                     std::int32_t width, std::int32_t height);

  const std::string& setupError() const { return setupError_; }
  void setTextureA(std::shared_ptr<platform::gpu::Texture> texture);
  void setTextureB(std::shared_ptr<platform::gpu::Texture> texture);
  const std::shared_ptr<platform::gpu::Texture>& textureA() const { return textureA_; }
  const std::shared_ptr<platform::gpu::Texture>& textureB() const { return textureB_; }

  void setCutOff(double cutOff);
  double cutOff() const { return uniforms_.cutOff; }
  void setAnimationType(std::int32_t type);
  std::int32_t animationType() const { return uniforms_.type; }
  void setAnimationOption(std::int32_t option);
  std::int32_t animationOption() const { return uniforms_.option; }

  void startPreview();
  void stopPreview();
  bool isAnimating() const { return animating_; }
  // A redraw was asked for (a setter while still, or animating).
  bool needsDisplay() const { return needsDisplay_ || animating_; }

  void setViewSize(std::int32_t width, std::int32_t height);
  std::int32_t viewWidth() const { return width_; }
  std::int32_t viewHeight() const { return height_; }
  // Draws one frame: the view's BGRA rows, top first; none when it cannot draw.
  std::optional<std::vector<std::uint8_t>> drawFrame();

  // The largest rectangle of `texture`'s aspect ratio centred in `bounds`, origin rounded down.
  static foundation::Rect aspectFitRect(foundation::Size texture, foundation::Rect bounds);
  // The parameter block describing the picture at fragment texture `index`: each its own format.
  render::ShaderFragmentBlock parametersForTexture(std::size_t index) const;

 private:
  std::shared_ptr<platform::gpu::Texture> loadPicture(const std::filesystem::path& path);

  std::shared_ptr<platform::gpu::Device> device_;
  std::shared_ptr<platform::gpu::CommandQueue> commandQueue_;
  std::shared_ptr<platform::gpu::RenderPipelineState> pipelineState_;
  std::shared_ptr<platform::gpu::SamplerState> samplerState_;
  std::shared_ptr<platform::gpu::Texture> textureA_, textureB_, target_;
  engine::render::ShaderTransitionBlock uniforms_;
  platform::Clock::TimePoint startAnimationTime_{};
  bool animating_ = false;
  bool needsDisplay_ = true;
  std::int32_t width_ = 0, height_ = 0;
  std::string setupError_;
};

}  // namespace engine
