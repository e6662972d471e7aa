#include "graphics/items/shapes/CVNRectangleItem.h"

#include <cmath>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "foundation/geometry/GeometryUtil.h"
#include "graphics/items/render/ItemGpuNumbers.h"

namespace graphics::items {

namespace {

// The item keeps its quad in floats: a frame read back may miss the centre
// by that much, and must not be rounded up a whole pixel for it.
constexpr double kFloatSlack = 1e-3;

// Rounded up and moved onto the pixel centre, unless it is on one already.
double onPixelCentre(double value) {
  const double whole = std::floor(value);
  if (std::abs(value - whole - 0.5) < kFloatSlack) return whole + 0.5;
  return std::ceil(value) + 0.5;
}

}  // namespace

std::shared_ptr<CVNRectangleItem> CVNRectangleItem::createWithFrameColors(foundation::Rect frame,
                                                                          const foundation::Color& color, double) {
  return createWithFrameColor<CVNRectangleItem>(frame, color);
}

void CVNRectangleItem::initWithFrameColor(foundation::Rect frame, const foundation::Color& color) {
  CVNCGItem::initWithFrameColor(frame, color);
  renderer().setPrimitiveType(kLineStrip);
  renderer().setTriangleFillMode(kFillModeLines);
  renderer().setFragmentShaderOperation(engine::kShaderOperationFill, false);
  setIsReadyForPlayback(true);
  renderer().setBlendFactors(
      {kBlendSourceAlpha, kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendOneMinusSourceAlpha});
}

foundation::Rect CVNRectangleItem::validRectWithRect(foundation::Rect rect) const {
  return foundation::Rect{{onPixelCentre(rect.origin.x), onPixelCentre(rect.origin.y)},
                          {std::ceil(rect.size.width), std::ceil(rect.size.height)}};
}

}  // namespace graphics::items
