#pragma once
// TransitionLayer: a picture a layer transition moves and fades, as the
// engine sees it: the graphics layer's item that draws one clip of a queue
// player. The graphics layer, above the engine, implements it.
//
// Called on the rendering thread.

#include "engine/graphicsservices/AnimationPreset.h"
#include "engine/graphicsservices/KeyFrameAnimations.h"
#include "foundation/geometry/Geometry.h"

namespace engine {

class TransitionLayer {
 public:
  virtual ~TransitionLayer() = default;

  virtual foundation::Rect frame() const = 0;
  virtual foundation::Point anchorPoint() const = 0;
  // Where the space of the layer's frame has its origin in the project: a sub
  // item's frame is about its super item's anchor, a top item's the project's.
  virtual foundation::Point originInProject() const = 0;
  // `preset` (none: no preset) expanded into key-frame animations of this
  // layer's frame and anchor point, placed against `relativeToRect`, its key
  // times starting at `offsetInSeconds`.
  virtual KeyFrameAnimationDictionary keyFrameAnimationsFromPreset(const AnimationPreset* preset,
                                                                   foundation::Rect relativeToRect,
                                                                   double offsetInSeconds,
                                                                   bool forOutAnimation) const = 0;
  // Sets the animated properties to their values at `animationTime` seconds.
  virtual void updateAnimatedPropertiesWithDictionary(const KeyFrameAnimationDictionary& keyFrameAnimations,
                                                      double animationTime) = 0;
};

}  // namespace engine
