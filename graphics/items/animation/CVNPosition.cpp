/*
 * Writes a position's address and coordinates as text, cut to the 159 characters its buffer holds.
 */
#include "graphics/items/animation/CVNPosition.h"

#include <cstdio>

namespace graphics::items {

std::string CVNPosition::description() const {
  char text[160];
  std::snprintf(text, sizeof text, "<CVNPosition: %p> x:%f y:%f  z:%f", static_cast<const void*>(this), x_, y_, z_);
  return text;
}

}  // namespace graphics::items
