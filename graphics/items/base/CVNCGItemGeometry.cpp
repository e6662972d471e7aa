// CVNCGItem: the frame about the anchor point, the quad's positions, edges,
// sizes and boxes.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "foundation/geometry/GeometryStrings.h"
#include "foundation/geometry/GeometryUtil.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/ClampedFloat.h"
#include "platform/Diagnostics.h"

namespace graphics::items {

// A derived value: updateFrameRect computes it from the vertices and the anchor point, so it is
// never set by itself.
foundation::Rect CVNCGItem::frame() const {
  std::lock_guard guard(itemPropertyLock_);
  return geometry_.frame;
}

foundation::Point CVNCGItem::anchorPoint() const {
  std::lock_guard guard(itemPropertyLock_);
  return geometry_.anchorPoint;
}

// The origin of the coordinates this item's frame is given in, not the corner of the frame.
// Example: a parent anchored at (100, 50) inside a top item anchored at (10, 20) gives (110, 70).
// A top item gives (0, 0).
foundation::Point CVNCGItem::originInProject() const {
  if (!superItem_) return {};
  const foundation::Point parentOrigin = superItem_->originInProject();
  const foundation::Point parentAnchor = superItem_->anchorPoint();
  return {parentOrigin.x + parentAnchor.x, parentOrigin.y + parentAnchor.y};
}

foundation::Rect CVNCGItem::outerFrame() const {
  std::lock_guard guard(itemPropertyLock_);
  return geometry_.outerFrame;
}

foundation::Rect CVNCGItem::validRectWithRect(foundation::Rect rect) const {
  return foundation::GeometryUtil::roundedRect(rect);
}

// Moves the anchor by as much as the origin moves. Example: origin x from 100 to 130 takes an
// anchor at 150 to 180. A change of size alone leaves the anchor where it is, so it may no longer
// be at the centre.
void CVNCGItem::setFrame(foundation::Rect frame) {
  // A frame that is not a number would poison every vertex and animation.
  if (!foundation::isFinite(frame)) return;
  const foundation::Rect valid = validRectWithRect(frame);
  foundation::Rect current;
  foundation::Point anchor;
  {
    std::lock_guard guard(itemPropertyLock_);
    current = geometry_.frame;
    anchor = geometry_.anchorPoint;
  }
  // Compared after rounding, so a change that rounds away does nothing.
  if (valid == current) return;
  // The anchor keeps its place relative to the origin.
  anchor.x += valid.origin.x - current.origin.x;
  anchor.y += valid.origin.y - current.origin.y;
  setFrameAnchorPoint(valid, anchor);
}

void CVNCGItem::setFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) {
  if (!foundation::isFinite(frame) || !foundation::isFinite(anchorPoint)) return;
  const foundation::Rect valid = validRectWithRect(frame);
  {
    std::lock_guard guard(itemPropertyLock_);
    if (valid == geometry_.outerFrame && anchorPoint == geometry_.anchorPoint) return;
    // The translation holds the anchor, and the vertices are offsets from it. Both change under
    // one lock, since a draw that saw only one of them would show the item in the wrong place.
    transform_.translationX = clampedFloat(anchorPoint.x);
    transform_.translationY = clampedFloat(anchorPoint.y);
    fillPositionsIntoVertices(vertices_, valid, anchorPoint);
    geometry_.anchorPoint = anchorPoint;
    geometry_.outerFrame = valid;
  }
  // Computes the frame from the vertices just written, so it must follow them, and must precede
  // the key frames that are placed from the frame.
  updateFrameRect();
  // Transitions are placed from the frame.
  if (isUserItem_) updateKeyFrameAnimations();
}

void CVNCGItem::fillPositionsIntoVertices(ItemQuad& vertices, foundation::Rect rect, foundation::Point anchorPoint) {
  const double minX = rect.origin.x, maxX = rect.origin.x + rect.size.width;
  const double minY = rect.origin.y, maxY = rect.origin.y + rect.size.height;
  // Zigzag order, as a triangle strip needs it; setSelectionRect uses the same. Example: a rect
  // from x 100, 200 wide, with its anchor at 200 gives offsets -100 and 100.
  const std::array<foundation::Point, kItemQuadVertexCount> corners{
      {{minX, minY}, {minX, maxY}, {maxX, minY}, {maxX, maxY}}};
  for (std::size_t i = 0; i < kItemQuadVertexCount; ++i) {
    vertices[i].position = {clampedFloat(corners[i].x - anchorPoint.x), clampedFloat(corners[i].y - anchorPoint.y),
                            1.0f, 1.0f};
  }
}

void CVNCGItem::updateFrameRect() {
  changeValueForKey("frame", [&] {
    std::lock_guard guard(itemPropertyLock_);
    // The bounds start far outside, so the first vertex replaces them. With offsets -100 and 100
    // and the anchor at 200, the frame becomes x 100, width 200 again, within the precision of the
    // float vertices.
    double minX = FLT_MAX, minY = FLT_MAX, maxX = -1e10, maxY = -1e10;
    const std::size_t count = std::min<std::uint64_t>(vertexCount_, vertices_.size());
    for (std::size_t i = 0; i < count; ++i) {
      minX = std::min<double>(minX, vertices_[i].position[0]);
      minY = std::min<double>(minY, vertices_[i].position[1]);
      maxX = std::max<double>(maxX, vertices_[i].position[0]);
      maxY = std::max<double>(maxY, vertices_[i].position[1]);
    }
    geometry_.frame =
        foundation::Rect{{geometry_.anchorPoint.x + minX, geometry_.anchorPoint.y + minY}, {maxX - minX, maxY - minY}};
    geometry_.outerFrame = geometry_.frame;
  });
  // Brings the outline back onto the frame and so ends any shift the editor had given it.
  setSelectionRect(frame());
}

ItemQuad CVNCGItem::vertices() const {
  std::lock_guard guard(itemPropertyLock_);
  return vertices_;
}

ItemQuad CVNCGItem::selectionVertices() const {
  std::lock_guard guard(itemPropertyLock_);
  return selectionVertices_;
}

foundation::Rect CVNCGItem::selectionRect() const {
  std::lock_guard guard(itemPropertyLock_);
  return geometry_.selectionRect;
}

// Moves the outline only. The frame stays, and the difference between the two is what
// selectionTranslation reports.
void CVNCGItem::setSelectionRect(foundation::Rect rect) {
  if (!isSelectable_) return;
  std::lock_guard guard(itemPropertyLock_);
  if (rect == geometry_.selectionRect) return;
  geometry_.selectionRect = rect;
  const foundation::Point anchor = geometry_.anchorPoint;
  // The anchor is already taken off minX, so adding the width gives maxX relative to the anchor as
  // well.
  const double minX = rect.origin.x - anchor.x, maxX = minX + rect.size.width;
  const double minY = rect.origin.y - anchor.y, maxY = minY + rect.size.height;
  const std::array<foundation::Point, kItemQuadVertexCount> corners{
      {{minX, minY}, {minX, maxY}, {maxX, minY}, {maxX, maxY}}};
  for (std::size_t i = 0; i < kItemQuadVertexCount; ++i) {
    selectionVertices_[i].position = {clampedFloat(corners[i].x), clampedFloat(corners[i].y), 1.0f, 0.0f};
  }
}

double CVNCGItem::minX() const { return frame().origin.x; }

double CVNCGItem::midX() const {
  const foundation::Rect f = frame();
  return f.origin.x + f.size.width / 2;
}

double CVNCGItem::maxX() const {
  const foundation::Rect f = frame();
  return f.origin.x + f.size.width;
}

double CVNCGItem::minY() const { return frame().origin.y; }

double CVNCGItem::midY() const {
  const foundation::Rect f = frame();
  return f.origin.y + f.size.height / 2;
}

// Truncates, so 719.6 gives 719. The upper limit is 2^63 - 1024 because that is the largest double
// below 2^63, and 2^63 itself does not fit the integer.
std::int64_t CVNCGItem::maxY() const {
  const foundation::Rect f = frame();
  // Within the integer's range: a top edge past it is out of any output anyway.
  return static_cast<std::int64_t>(std::clamp(std::trunc(f.origin.y + f.size.height), -0x1p63, 0x1p63 - 1024));
}

// Example with a width of 200 and a value of 500: fraction 0 puts the origin at 500, 0.5 at 400
// and 1 at 300.
void CVNCGItem::setEdge(bool horizontal, double value, double fractionOfSize) {
  const foundation::Rect f = frame();
  // The size stays: the point `fractionOfSize` along it moves to `value`.
  const foundation::Point origin = horizontal ? foundation::Point{value - f.size.width * fractionOfSize, f.origin.y}
                                              : foundation::Point{f.origin.x, value - f.size.height * fractionOfSize};
  setFrame(foundation::Rect{origin, f.size});
}

void CVNCGItem::setMinX(double value) { setEdge(true, value, 0); }

void CVNCGItem::setMidX(double value) { setEdge(true, value, 0.5); }

void CVNCGItem::setMaxX(double value) { setEdge(true, value, 1); }

void CVNCGItem::setMinY(double value) { setEdge(false, value, 0); }

void CVNCGItem::setMidY(double value) { setEdge(false, value, 0.5); }

void CVNCGItem::setMaxY(double value) { setEdge(false, value, 1); }

void CVNCGItem::setWidth(double width) {
  foundation::Rect f = frame();
  if (keepAspectRatio_) {
    const foundation::Size natural = naturalSize();
    // Example: a natural size of 1920 by 1080 and a width of 960 give a height of 540. A natural
    // width of 0 gives a height that is not finite, and setFrame then ignores the call.
    f.size.height = natural.height * width / natural.width;
  }
  f.size.width = width;
  setFrame(f);
}

void CVNCGItem::setHeight(double height) {
  foundation::Rect f = frame();
  if (keepAspectRatio_) {
    const foundation::Size natural = naturalSize();
    f.size.width = natural.width * height / natural.height;
  }
  f.size.height = height;
  setFrame(f);
}

// Only stored. The frame keeps its size until revertToNaturalSize, or until setWidth or setHeight
// uses the new proportions.
void CVNCGItem::setNaturalSize(foundation::Size size) {
  if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;
  std::lock_guard guard(itemPropertyLock_);
  naturalSize_ = foundation::GeometryUtil::roundedSize(size);
}

void CVNCGItem::revertToNaturalSize() {
  const foundation::Rect f = frame();
  const foundation::Point centre{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
  setFrame(foundation::GeometryUtil::CGRectMakeWithCenter(centre, naturalSize()));
}

// The anchor as a fraction of the frame: 200 in a frame from 100, 200 wide, gives 0.5. Sizes below
// 1 count as 1, which avoids dividing by zero.
foundation::Point CVNCGItem::relativeAnchorPoint() const {
  const foundation::Rect f = frame();
  const foundation::Point anchor = anchorPoint();
  return {(anchor.x - f.origin.x) / std::max(f.size.width, 1.0),
          (anchor.y - f.origin.y) / std::max(f.size.height, 1.0)};
}

foundation::Rect CVNCGItem::currentInterpolatedRect() const {
  const foundation::Rect f = frame();
  const foundation::Point relative = relativeAnchorPoint();
  Transform now;
  {
    std::lock_guard guard(itemPropertyLock_);
    // Copied in one go, so that scale and translation come from the same moment.
    now = transform_;
  }
  const foundation::Size size{now.scalingX * f.size.width, now.scalingY * f.size.height};
  const foundation::Rect rect{{now.translationX - relative.x * size.width, now.translationY - relative.y * size.height},
                              size};
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, "interpolated " + foundation::stringFromRect(rect));
  return rect;
}

foundation::Rect CVNCGItem::naturalScissorBox() const {
  std::lock_guard guard(itemPropertyLock_);
  return geometry_.naturalScissorBox;
}

// Used by animationBox; the draw itself clips to scissorBox, which is set separately.
void CVNCGItem::setNaturalScissorBox(foundation::Rect box) {
  std::lock_guard guard(itemPropertyLock_);
  geometry_.naturalScissorBox = box;
}

foundation::Rect CVNCGItem::animationBox() const {
  std::lock_guard guard(itemPropertyLock_);
  return geometry_.naturalScissorBox == kNoScissorBox ? geometry_.frame : geometry_.naturalScissorBox;
}

foundation::Rect CVNCGItem::scissorBox() const {
  std::lock_guard guard(itemPropertyLock_);
  return geometry_.scissorBox;
}

// Stored as given. It is rounded and cut to the target only at the draw, in scissorInTarget.
void CVNCGItem::setScissorBox(foundation::Rect box) {
  std::lock_guard guard(itemPropertyLock_);
  geometry_.scissorBox = box;
}

}  // namespace graphics::items
