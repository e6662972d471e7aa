/*
 * Turns a key-frame value into log text by trying the variant's alternatives in turn; the empty
 * state matches none and falls through to the end.
 */
#include "graphics/items/animation/AnimationValue.h"

#include <cstdio>

#include "foundation/geometry/GeometryStrings.h"

namespace graphics::items {

std::string describeAnimationValue(const AnimationValue& value) {
  if (const double* number = std::get_if<double>(&value)) {
    char text[32];
    // Six significant digits: 0.33333333 reads 0.333333, and the longest result, such as
    // -1.79769e+308, fits easily.
    std::snprintf(text, sizeof text, "%g", *number);
    return text;
  }
  if (const CVNPosition* position = std::get_if<CVNPosition>(&value)) return position->description();
  if (const foundation::Rect* rect = std::get_if<foundation::Rect>(&value)) return foundation::stringFromRect(*rect);
  if (const foundation::Color* color = std::get_if<foundation::Color>(&value)) {
    std::string text = color->colorSpaceName();
    // to_string writes six decimals, so 0.5 reads 0.500000.
    for (double component : color->components()) text += " " + std::to_string(component);
    return text + " " + std::to_string(color->alpha());
  }
  return "<null>";
}

}  // namespace graphics::items
