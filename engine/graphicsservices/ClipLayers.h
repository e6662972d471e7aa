#pragma once
// ClipLayers: one field of a queue player's clips as data, made in one step of
// the player: the pictures of the clip fading out, the current clip and the
// clip fading in, how each is placed and blended, and what the current clip
// is (a plain clip, or a shader, movie or layer transition with how far it has
// run). The mixer steps its main player for them and hands them to the
// compositor; a movie item steps its own player. The graphics layer draws
// them and animates a layer transition's two layers itself.
//
// A plain value, rewritten each field.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/graphicsservices/AnimationPreset.h"
#include "engine/render/RenderHandles.h"
#include "foundation/geometry/Geometry.h"
#include "platform/media/PixelBuffer.h"

namespace engine {

struct ClipLayers {
  struct Layer {
    render::TextureRef texture;  // none for a missing item or a black hold
    // The packed picture the texture samples as it was decoded; none after a first pass.
    std::shared_ptr<platform::media::PixelBuffer> picture;
    std::uint32_t texturePixelFormat = 0;
    foundation::Rect textureRect{};
    // Where the player placed the clip in its raster (y up); empty: the whole raster.
    foundation::Rect itemRect{};
    bool shouldPremultiplyByAlpha = false;
    std::int32_t zOrder = 0;
  };
  enum LayerIndex { kFadeOut = 0, kCurrent = 1, kFadeIn = 2 };
  enum class Kind { Plain, ShaderTransition, MovieTransition, LayerTransition };

  std::array<Layer, 3> layers{};
  Kind kind = Kind::Plain;
  // Shader and layer transitions: seconds played and the transition's length.
  double elapsed = 0;
  double duration = 0;
  // Shader transitions: the wipe.
  std::int32_t shaderAnimationType = 0;
  std::int32_t shaderAnimationOption = 0;
  // Movie transitions: the clip masks the one fading in.
  bool isMask = false;
  // Layer transitions: the presets moving the clip fading out (A, from the
  // start) and the one fading in (B, ending with the transition), and the
  // output's size, which a push crosses.
  std::optional<AnimationPreset> presetA;
  std::optional<AnimationPreset> presetB;
  foundation::Size outputSize{};
  // The clip whose graphics values are on air in this field, by its item's
  // unique ID: the one fading in while two mix, else the current clip; empty
  // while only a transition or nothing plays.
  std::string graphicsClipID;
};

// What gives a field's clip layers: the engine's queue player, stepped once
// for field `field` (1, 2; 0 for a progressive frame), its pictures uploaded
// through `buffer` (none off the GPU).
class ClipLayerSource {
 public:
  virtual ~ClipLayerSource() = default;
  virtual ClipLayers nextClipLayers(std::int32_t field, render::CommandBuffer* buffer) = 0;
};

}  // namespace engine
