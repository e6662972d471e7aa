#pragma once
// The per-frame result of the GPU pull: for the fade-out, current and fade-in
// item, the texture to draw and how. One object per player, rewritten every
// frame; the renderer reads it on the thread that pulled.

#include <array>
#include <cstdint>

#include "engine/render/RenderHandles.h"
#include "foundation/geometry/Geometry.h"

namespace engine::queueplayer {

struct CVNQueuePlayerRenderingInfo {
  struct Layer {
    render::TextureRef texture;  // none for a missing item or a black hold
    std::uint32_t texturePixelFormat = 0;
    foundation::Rect textureRect{};
    foundation::Rect itemRect{};
    bool shouldPremultiplyByAlpha = false;
    std::int32_t zOrder = 0;
    // Where a layer transition under way puts the picture: its opacity and
    // its move from the item rectangle (raster units, y up).
    double opacity = 1.0;
    foundation::Point offset{};
  };
  enum LayerIndex { kFadeOut = 0, kCurrent = 1, kFadeIn = 2 };
  // A shader transition under way: the fade-out picture (A) wipes to the
  // fade-in picture (B) by its type and option, `cutOff` of the way through.
  struct ShaderTransition {
    bool active = false;
    std::int32_t type = 0;
    std::int32_t option = 0;
    double cutOff = 0;
  };

  std::array<Layer, 3> layers{};
  ShaderTransition shaderTransition;
};

}  // namespace engine::queueplayer
