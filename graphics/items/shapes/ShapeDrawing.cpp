/*
 * Draws one shape from a ShapeDrawing value: drawShape turns the y axis upwards, has addPath build
 * the outline, fills it, then strokes it. The helpers hand the outline to each other as the
 * context's current path, so their order matters. fill reports whether that path can go straight
 * to the stroke; after a false, drawShape builds it again.
 */
#include "graphics/items/shapes/ShapeDrawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <cairo.h>

#include "foundation/geometry/BezierPathQuartzUtilities.h"
#include "foundation/geometry/ColorAdditions.h"
#include "graphics/items/ItemLog.h"

namespace graphics::items {

namespace {

// A 100 by 40 rectangle asked for radius 30 gets 20, so its short sides become half circles.
void addRoundedRectangle(cairo_t* context, foundation::Rect rect, double radius) {
  // As the editor's rounded rectangles: the radius never passes half a side.
  radius = std::clamp(radius, 0.0, std::min(rect.size.width, rect.size.height) / 2);
  const double left = rect.origin.x, bottom = rect.origin.y;
  const double right = left + rect.size.width, top = bottom + rect.size.height;
  const double quarter = std::numbers::pi / 2;
  // Drops the current point; otherwise cairo_arc would first draw a line from it to the arc's
  // start.
  cairo_new_sub_path(context);
  // The corners run bottom right, top right, top left, bottom left. cairo_arc joins each arc to
  // the end of the one before, which draws the straight sides, so the order can't change.
  cairo_arc(context, right - radius, bottom + radius, radius, -quarter, 0);
  cairo_arc(context, right - radius, top - radius, radius, 0, quarter);
  cairo_arc(context, left + radius, top - radius, radius, quarter, 2 * quarter);
  cairo_arc(context, left + radius, bottom + radius, radius, 2 * quarter, 3 * quarter);
  cairo_close_path(context);
}

void addEllipse(cairo_t* context, foundation::Rect rect) {
  // Scaling by zero would put the context into an error state, and cairo would ignore all later
  // drawing on it.
  if (rect.size.width <= 0 || rect.size.height <= 0) return;
  cairo_save(context);
  cairo_translate(context, rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2);
  cairo_scale(context, rect.size.width / 2, rect.size.height / 2);
  cairo_new_sub_path(context);
  cairo_arc(context, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_close_path(context);
  // The path keeps its ellipse form because cairo_restore doesn't touch paths. Undoing the scale
  // here keeps a later stroke evenly wide instead of stretched with the ellipse.
  cairo_restore(context);
}

void addPolygon(cairo_t* context, foundation::Rect rect, std::uint32_t sides) {
  if (sides < 3) return;
  // The limit applies before the cast, so a huge side count can't turn into a negative int.
  const foundation::BezierPath unit = foundation::bezierPathForRegularPolygon(
      static_cast<int>(std::min(sides, kShapeMaxPolygonSides)));
  const double halfWidth = rect.size.width * 0.5, halfHeight = rect.size.height * 0.5;
  const foundation::Point centre{rect.origin.x + halfWidth, rect.origin.y + halfHeight};
  foundation::BezierPath placed;
  for (const foundation::PathElement& element : unit.elements()) {
    // Stretches the unit polygon to the rectangle: for origin (10, 20) and size 100 by 60, unit
    // point (0, 1) lands at (60, 80).
    const foundation::Point p{centre.x + element.points[0].x * halfWidth, centre.y + element.points[0].y * halfHeight};
    switch (element.type) {
      case foundation::PathElement::Type::MoveTo: placed.moveTo(p); break;
      case foundation::PathElement::Type::LineTo: placed.lineTo(p); break;
      default: placed.closePath(); break;
    }
  }
  foundation::appendPathToContext(context, placed);
}

void addPath(cairo_t* context, const ShapeDrawing& shape) {
  // Starting empty lets drawShape call this a second time without doubling the outline.
  cairo_new_path(context);
  switch (shape.shapeType) {
    case kShapeTypeRoundedRectangle: addRoundedRectangle(context, shape.rect, shape.cornerRadius); break;
    case kShapeTypeEllipse: addEllipse(context, shape.rect); break;
    case kShapeTypePolygon: addPolygon(context, shape.rect, shape.polygonSideCount); break;
    // Plain rectangles come here, and so does any type value without its own case.
    default:
      cairo_rectangle(context, shape.rect.origin.x, shape.rect.origin.y, shape.rect.size.width,
                      shape.rect.size.height);
  }
}

void setSourceColor(cairo_t* context, const foundation::Color& color) {
  const foundation::Color rgba = foundation::rgbaColor(color);
  cairo_set_source_rgba(context, rgba.red(), rgba.green(), rgba.blue(), rgba.alpha());
}

// Paints `pattern` (given the gradient's stops, extended at both ends) inside the path.
void paintGradientInPath(cairo_t* context, const ShapeDrawing& shape, cairo_pattern_t* pattern) {
  // The gradient is read without a test, so callers check it first. The pattern belongs to this
  // function from here on.
  std::vector<foundation::Color> colors;
  std::vector<double> locations;
  shape.gradient->getColorsLocations(colors, locations);
  // Stops are paired by index; extras in the longer list are ignored.
  for (std::size_t i = 0; i < colors.size() && i < locations.size(); ++i) {
    const foundation::Color rgba = foundation::rgbaColor(colors[i]);
    cairo_pattern_add_color_stop_rgba(pattern, locations[i], rgba.red(), rgba.green(), rgba.blue(), rgba.alpha());
  }
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  // Limits the clip to the gradient. Left in place, it would cut off the outer half of the stroke.
  // cairo_clip also uses up the path, and the restore doesn't bring it back.
  cairo_save(context);
  cairo_clip(context);
  cairo_set_source(context, pattern);
  cairo_paint(context);
  cairo_restore(context);
  // The context holds its own reference while it needs the pattern; this releases the one from its
  // creation.
  cairo_pattern_destroy(pattern);
}

// True when the fill leaves the path to be stroked too (fill-and-stroke).
bool fill(cairo_t* context, const ShapeDrawing& shape) {
  const foundation::Rect& rect = shape.rect;
  switch (shape.fillType) {
    case kShapeFillClear:
      return true;
    case kShapeFillColor:
      setSourceColor(context, shape.fillColor);
      cairo_fill_preserve(context);
      return true;
    case kShapeFillLinearGradient: {
      if (!shape.gradient) return false;
      foundation::Point start, end;
      foundation::Gradient::getStartPointEndPoint(&start, &end, shape.gradientAngle, rect);
      paintGradientInPath(context, shape, cairo_pattern_create_linear(start.x, start.y, end.x, end.y));
      return false;
    }
    case kShapeFillRadialGradient: {
      if (!shape.gradient) return false;
      const double x = rect.origin.x + rect.size.width / 2, y = rect.origin.y + rect.size.height / 2;
      // The gradient is a circle sized by the width alone: in a 200 by 100 rectangle the radius is
      // 100, so the top and bottom edges show its halfway colour.
      paintGradientInPath(context, shape, cairo_pattern_create_radial(x, y, 0, x, y, std::max(0.0, rect.size.width / 2)));
      return false;
    }
    default:
      logProblem("unimplemented fill type");
      return false;
  }
}

void setDash(cairo_t* context, const ShapeDrawing& shape) {
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(shape.dashCount, kStrokePatternLength));
  bool anyLength = false;
  // One bad length rejects the whole pattern: {4, 0} is usable, while {0, 0} and {4, -1} draw
  // solid. Passing those on would put the context into an error state and lose the stroke.
  for (std::size_t i = 0; i < count; ++i) {
    const double length = shape.linePattern[i];
    if (std::isnan(length) || length < 0) {
      anyLength = false;
      break;
    }
    anyLength = anyLength || length > 0;
  }
  if (count > 0 && !anyLength) {
    logProblem("GRV: Shape: dash pattern without a usable length, drawn solid");
    return;
  }
  // A count of zero also gets here, and cairo takes it as dashing switched off.
  cairo_set_dash(context, shape.linePattern.data(), static_cast<int>(count), 0);
}

}  // namespace

void drawShape(cairo_t* context, const ShapeDrawing& shape) {
  cairo_save(context);
  // y upwards, as the project's coordinates.
  cairo_translate(context, 0, shape.surfaceHeight);
  // With the translation this maps y to surfaceHeight - y: on a surface 100 high, y 30 lands 70
  // below the top.
  cairo_scale(context, 1, -1);
  addPath(context, shape);
  const bool strokePath = fill(context, shape);
  if (!strokePath) addPath(context, shape);
  if (shape.strokeWidth > 0) {
    cairo_set_line_width(context, shape.strokeWidth);
    setSourceColor(context, shape.strokeColor);
    // Cairo's joins and caps are numbered 0 to 2; values outside go to the nearest end, so 7
    // becomes 2.
    cairo_set_line_join(context, static_cast<cairo_line_join_t>(std::clamp(shape.lineJoin, 0, 2)));
    cairo_set_line_cap(context, static_cast<cairo_line_cap_t>(std::clamp(shape.lineCap, 0, 2)));
    if (shape.useStrokePattern) setDash(context, shape);
    cairo_stroke(context);
  }
  // Paths survive cairo_restore, so without this an unstroked outline would leak into the caller's
  // next drawing.
  cairo_new_path(context);
  cairo_restore(context);
}

}  // namespace graphics::items
