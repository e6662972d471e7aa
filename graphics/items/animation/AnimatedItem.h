#pragma once
// What an animation preset reads of the item it belongs to: whether the item
// takes a type of animation, and the geometry and timing its key frames are
// built from. Graphics items implement it; presets hold it unowned.

#include <cstdint>

#include "foundation/geometry/Geometry.h"

namespace graphics::items {

class AnimatedItem {
 public:
  virtual bool acceptAnimationType(std::int32_t type) const = 0;
  virtual foundation::Rect frame() const = 0;
  virtual foundation::Point anchorPoint() const = 0;
  // The box that moves and is clipped: the natural scissor box, else the frame.
  virtual foundation::Rect animationBox() const = 0;
  virtual foundation::Rect naturalScissorBox() const = 0;
  // Seconds from the item's begin time to the end of its out-transition.
  virtual double duration() const = 0;
  // Text is clipped as it expands or is pushed; other items only move.
  virtual bool isTextItem() const = 0;

 protected:
  ~AnimatedItem() = default;
};

}  // namespace graphics::items
