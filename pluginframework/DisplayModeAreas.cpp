#include "pluginframework/DisplayModeAreas.h"

namespace pluginframework {
namespace {

// The picture inset by the given fractions of its width and height, half on each side.
foundation::Rect insetPicture(const CVNDisplayMode* mode, double widthFraction, double heightFraction) {
  if (!mode) return {};
  const double width = mode->displayWidth();
  const double height = mode->height();
  const double dx = width * widthFraction / 2;
  const double dy = height * heightFraction / 2;
  return {{dx, dy}, {width - 2 * dx, height - 2 * dy}};
}

}  // namespace

foundation::Rect safeAreaRect(const CVNDisplayMode* mode) { return insetPicture(mode, 0.07, 0.07); }

foundation::Rect titleAreaRect(const CVNDisplayMode* mode) { return insetPicture(mode, 0.2, 0.1); }

}  // namespace pluginframework
