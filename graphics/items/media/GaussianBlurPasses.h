#pragma once
// The GPU side of the background effect: a region of a target read (what
// lies outside the target reads transparent), halved until the blur's sigma
// is at most 4 texels, blurred by a separable Gaussian (taps past the
// region's edge read its edge; at most 25 taps a pass, read in pairs) and
// drawn scaled into a texture (a halved region is blurred at its own size
// first, so the taps run over its few texels). A sigma of 0 (or an unknown filter) only
// copies and scales. Each step is a render pass of its own through the
// item's command buffer, so nothing is sampled while it is drawn into.
// Programs and scratch textures are made on first use and kept while their
// sizes hold; the pipelines are the device's. Used by one thread at a time, the renderer's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/geometry/Geometry.h"

namespace platform::gpu {
class Device;
class Function;
class RenderPipelineState;
class SamplerState;
class Texture;
}  // namespace platform::gpu

namespace graphics::items {

class ItemCommandBuffer;

// Sigmas above this many texels are reached by halving the region first.
inline constexpr double kBlurMaxSigmaTexels = 4.0;
// Taps of one blur pass: 2 × 12 + 1.
inline constexpr int kBlurMaxRadiusTaps = 12;
inline constexpr int kBlurMaxPairs = (kBlurMaxRadiusTaps + 1) / 2;

// One direction's fragment buffer 1 (std140): the step of one texel, the
// centre tap's weight, the pairs of taps (offset in texels, weight of the
// pair's linear sample) and the texel centres nearest the region's edges.
struct GaussianBlurUniforms {
  float texelStep[2];
  float centreWeight;
  std::int32_t pairs;
  float bounds[4];  // u, v at the top left, then at the bottom right
  float taps[kBlurMaxPairs][4];
};

// A blur's second direction left to the caller's own draw: its fragment
// program (texture 0 read through `sampler`, multiplied by the draw's
// opacity) and its fragment buffer 1.
struct GaussianBlurSecondDirection {
  std::shared_ptr<const platform::gpu::Function> fragment;
  std::shared_ptr<platform::gpu::SamplerState> sampler;
  GaussianBlurUniforms uniforms;
};

class GaussianBlurPasses {
 public:
  explicit GaussianBlurPasses(std::shared_ptr<platform::gpu::Device> device);
  ~GaussianBlurPasses();

  using SecondDirection = GaussianBlurSecondDirection;
  // `region` in the source's pixels, y upwards from its bottom row. `sigma` in
  // those pixels. False (with `error`) when a pipeline or texture could not be
  // made. With `leftToCaller`, a blur that needs no halving into a destination
  // of the region's whole-pixel size draws only its first direction there and
  // describes the second in *leftToCaller (its fragment set), for the caller
  // to draw the destination with; otherwise its fragment is left empty.
  bool encode(ItemCommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& source,
              foundation::Rect region, double sigma, const std::shared_ptr<platform::gpu::Texture>& destination,
              std::string* error, SecondDirection* leftToCaller = nullptr);

 private:
  struct Programs;
  std::shared_ptr<platform::gpu::RenderPipelineState> blurPipeline(bool withinRegion, int pairs, std::string* error);
  std::shared_ptr<platform::gpu::Texture> scratch(std::size_t index, std::size_t width, std::size_t height,
                                                  std::string* error);

  std::shared_ptr<platform::gpu::Device> device_;
  std::unique_ptr<Programs> programs_;
  std::vector<std::shared_ptr<platform::gpu::Texture>> scratch_;
};

}  // namespace graphics::items
