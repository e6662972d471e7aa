/*
 * Tells a resized rectangle from a default one by exact comparison, so width 1920.5 against
 * natural 1920 counts.
 */
#include "foundation/media/ClipDisplayRectangle.h"

namespace foundation {

bool ClipDisplayRectangle::isResized() const {
  if (originX != 0 || originY != 0) return true;
  const bool unset = width == 0 && height == 0;
  const bool natural = width == naturalWidth && height == naturalHeight;
  return !unset && !natural;
}

}  // namespace foundation
