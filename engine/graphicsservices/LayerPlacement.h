#pragma once
// Where a preset puts a layer at a moment, for a renderer that draws the two
// pictures of a layer transition itself rather than through the graphics
// layer's items (the engine's own compositor): the layer's opacity and how far
// it is moved from its frame. Space with y up, as items place themselves.
//
// Pure functions.

#include "engine/graphicsservices/CVNBasicAnimation.h"
#include "foundation/geometry/Geometry.h"

namespace engine {

struct LayerPlacement {
  double opacity = 1.0;
  foundation::Point offset{};
};

// How far `frame` moves to lie just outside `relativeTo` on the option's
// sides (left: its right edge on the rectangle's left edge), or onto the
// rectangle's centre line for center and middle; 0 on an axis the option
// does not name.
foundation::Point offsetToOptionSide(foundation::Rect frame, int option, foundation::Rect relativeTo);

// A fade's opacity or a push's move at `time` seconds, the preset running
// from `offsetInSeconds` for its duration (held at its ends outside it),
// backwards for an out animation. Layer transitions' presets have no timing
// function, so the run is linear. Other types, and none, leave the layer as it is.
LayerPlacement layerPlacementAtTime(const CVNBasicAnimation* animation, foundation::Rect frame,
                                    foundation::Rect relativeTo, double offsetInSeconds, bool forOutAnimation,
                                    double time);

}  // namespace engine
