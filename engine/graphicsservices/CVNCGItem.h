#pragma once
// CVNCGItem: the graphics item the engine animates during a layer transition,
// reduced to what the engine calls. The graphics layer, above the engine,
// implements it.
//
// Called on the rendering thread.

#include "engine/graphicsservices/KeyFrameAnimations.h"
#include "foundation/geometry/Geometry.h"

namespace engine {

class CVNCGItem {
 public:
  virtual ~CVNCGItem() = default;

  virtual foundation::Rect frame() const = 0;
  virtual foundation::Point anchorPoint() const = 0;
  // Where the space of the item's frame has its origin in the project: a sub
  // item's frame is about its super item's anchor, a top item's the project's.
  virtual foundation::Point originInProject() const = 0;
  // Sets the animated properties to their values at `animationTime` seconds.
  virtual void updateAnimatedPropertiesWithDictionary(const KeyFrameAnimationDictionary& keyFrameAnimations,
                                                      double animationTime) = 0;
};

}  // namespace engine
