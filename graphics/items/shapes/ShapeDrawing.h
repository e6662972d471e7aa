#pragma once
// What a shape item draws, copied from the item under its property lock when
// a drawing is asked for, and the cairo drawing of it. The drawing runs on
// the item's drawing queue and reads only this copy, so the editor may go on
// changing the item meanwhile.

#include <array>
#include <cstdint>
#include <optional>

#include "foundation/geometry/Color.h"
#include "foundation/geometry/GradientCustom.h"
#include "graphics/items/shapes/CVNCoreGraphicsUtil.h"

typedef struct _cairo cairo_t;

namespace graphics::items {

inline constexpr std::uint64_t kShapeTypeRectangle = 32800;
inline constexpr std::uint64_t kShapeTypeRoundedRectangle = 65568;
inline constexpr std::uint64_t kShapeTypeEllipse = 131104;
inline constexpr std::uint64_t kShapeTypePolygon = 131105;

inline constexpr std::uint64_t kShapeFillClear = 0;
inline constexpr std::uint64_t kShapeFillColor = 1;
inline constexpr std::uint64_t kShapeFillLinearGradient = 2;
inline constexpr std::uint64_t kShapeFillRadialGradient = 3;

// Polygons draw with this many sides at most; fewer than three draw nothing.
inline constexpr std::uint32_t kShapeMaxPolygonSides = 1000;

struct ShapeDrawing {
  // The surface's height: the drawing runs with y upwards, as the project does.
  double surfaceHeight = 0;
  // Where the path goes: the frame inset by half the stroke width.
  foundation::Rect rect;
  std::uint64_t shapeType = kShapeTypeRectangle;
  std::uint64_t fillType = kShapeFillColor;
  foundation::Color fillColor;
  std::optional<foundation::Gradient> gradient;
  double gradientAngle = 0;
  foundation::Color strokeColor;
  double strokeWidth = 0;
  double cornerRadius = 0;
  std::uint32_t polygonSideCount = 3;
  std::int32_t lineCap = 0;
  std::int32_t lineJoin = 0;
  bool useStrokePattern = false;
  std::array<double, kStrokePatternLength> linePattern{};
  std::uint64_t dashCount = 0;
};

// Fills, then strokes, the shape's path. A dash pattern cairo would refuse
// (a negative or NaN length, or only zeros) draws solid, with a log line.
void drawShape(cairo_t* context, const ShapeDrawing& shape);

}  // namespace graphics::items
