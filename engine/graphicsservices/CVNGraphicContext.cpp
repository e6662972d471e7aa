/*
 * Keeps three things in step: the part of the output a view shows, the zoom that goes with it, and
 * the projection built from both. A change of output or view size refits the zoom and then
 * recentres; zoom and scroll calls go through setOrthoRect, which applies the scroll limits, and
 * then rebuild the matrix. setOrthoRect and the flip setter leave the matrix alone, so a caller
 * using them directly has to call updateProjectionMatrix afterwards. The rectangle and point
 * conversions read the same ortho rectangle and zoom values, so they follow the latest change
 * without a step of their own.
 */
#include "engine/graphicsservices/CVNGraphicContext.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// Level 43 of 255 is about 0.169, slightly darker than the highlighted 0.2, which is level 51.
constexpr double kPlainBackgroundGrey = 43.0 / 255.0;
constexpr double kHighlightedBackgroundGrey = 0.2;

// A zoom divides the view: 0 would make the visible part of the output
// infinite, and a negative or non-number one turns it inside out.
bool isUsableZoom(double zoom) { return std::isfinite(zoom) && zoom > 0; }

platform::Value sizeValue(foundation::Size size) {
  return platform::Dictionary{{"width", size.width}, {"height", size.height}};
}

platform::Value rectValue(foundation::Rect rect) {
  return platform::Dictionary{
      {"x", rect.origin.x}, {"y", rect.origin.y}, {"width", rect.size.width}, {"height", rect.size.height}};
}

foundation::Size sizeFromValue(const platform::Value& value) {
  return {value["width"].realOr(0), value["height"].realOr(0)};
}

foundation::Rect rectFromValue(const platform::Value& value) {
  return {{value["x"].realOr(0), value["y"].realOr(0)}, sizeFromValue(value)};
}

}  // namespace

// The background colour has no default of its own, and a new context starts as a screen preview,
// so clearColor would return it at once.
CVNGraphicContext::CVNGraphicContext() { setHighlight(false); }

std::string CVNGraphicContext::description() const { return "CVNGraphicContext " + name_; }

// An unchanged size returns early and so keeps the present zoom and scroll. Otherwise the centring
// calls must come last: sizeToFit zooms about the old centre, which need not be the middle of the
// new output.
void CVNGraphicContext::setOutputSize(foundation::Size size) {
  if (size == outputSize_) return;
  outputSize_ = size;
  sizeToFit();
  centerHorizontally();
  centerVertically();
}

foundation::Size CVNGraphicContext::viewSize() const {
  std::lock_guard guard(viewSizeMutex_);
  return viewSize_;
}

void CVNGraphicContext::setViewSize(foundation::Size size) {
  {
    // The lock covers only the compare and store. The refit below calls viewSize(), which takes
    // this same non-recursive mutex, so holding it any longer would deadlock.
    std::lock_guard guard(viewSizeMutex_);
    if (size == viewSize_) return;
    viewSize_ = size;
  }
  sizeToFit();
  centerHorizontally();
  centerVertically();
}

// The lower limit is applied first and the upper one second, so the upper one wins when they
// conflict. With output width 1920 and both deltas 0, a rectangle 960 wide asked for x 1200 lands
// at 960, and one 2400 wide lands at -480.
void CVNGraphicContext::setOrthoRect(foundation::Rect rect) {
  double x = std::max(rect.origin.x, minOrthoToOutputSizeDeltaX_);
  double y = std::max(rect.origin.y, minOrthoToOutputSizeDeltaY_);
  x = std::min(x, outputSize_.width + maxOrthoToOutputSizeDeltaX_ - rect.size.width);
  y = std::min(y, outputSize_.height + maxOrthoToOutputSizeDeltaY_ - rect.size.height);
  orthoRect_ = {{x, y}, rect.size};
}

// An unusable zoom changes nothing. Otherwise the visible size is view over zoom, so a 960 x 540
// view at zoom 0.5 shows 1920 x 1080 of the output, about the old centre unless the scroll limits
// move it.
void CVNGraphicContext::setZoomValue(double zoom) {
  if (!isUsableZoom(zoom)) return;
  const foundation::Size view = viewSize();
  const foundation::Size size{view.width / zoom, view.height / zoom};
  const double midX = orthoRect_.origin.x + orthoRect_.size.width * 0.5;
  const double midY = orthoRect_.origin.y + orthoRect_.size.height * 0.5;
  setOrthoRect({{midX - size.width * 0.5, midY - size.height * 0.5}, size});
  zoomValue_ = verticalZoomValue_ = horizontalZoomValue_ = zoom;
  updateProjectionMatrix();
}

void CVNGraphicContext::setZoomValueZoomPoint(double zoom, foundation::Point zoomPoint) {
  if (!isUsableZoom(zoom)) return;
  // The point's fractional position in the old rectangle is reused in the new one. With x 100,
  // width 400 and a point at 200, rx is 0.25; a new width of 200 gives x 150, and the point is
  // still a quarter of the way across.
  const double rx = (zoomPoint.x - orthoRect_.origin.x) / orthoRect_.size.width;
  const double ry = (zoomPoint.y - orthoRect_.origin.y) / orthoRect_.size.height;
  const foundation::Size view = viewSize();
  const foundation::Size size{view.width / zoom, view.height / zoom};
  setOrthoRect({{zoomPoint.x - rx * size.width, zoomPoint.y - ry * size.height}, size});
  zoomValue_ = verticalZoomValue_ = horizontalZoomValue_ = zoom;
  updateProjectionMatrix();
}

// The limits in setOrthoRect apply, so horizontalScrollValue() may afterwards differ from the x
// passed in.
void CVNGraphicContext::setHorizontalScrollValue(double x) {
  setOrthoRect({{x, orthoRect_.origin.y}, orthoRect_.size});
  updateProjectionMatrix();
}

void CVNGraphicContext::setVerticalScrollValue(double y) {
  setOrthoRect({{orthoRect_.origin.x, y}, orthoRect_.size});
  updateProjectionMatrix();
}

void CVNGraphicContext::showWholeOutput(foundation::Size size) {
  // The flip is set before the calls that rebuild the projection, since its setter does not. Zoom
  // and scroll are then set explicitly because the size setters return early on equal sizes, and
  // otherwise fit with the inset.
  setIsScreenPreview(false);
  setFlipHorizontal(false);
  setOutputSize(size);
  setViewSize(size);
  setZoomValue(1);
  setHorizontalScrollValue(0);
  setVerticalScrollValue(0);
}

void CVNGraphicContext::centerHorizontally() {
  setHorizontalScrollValue((outputSize_.width - orthoRect_.size.width) * 0.5);
}

void CVNGraphicContext::centerVertically() {
  setVerticalScrollValue((outputSize_.height - orthoRect_.size.height) * 0.5);
}

double CVNGraphicContext::zoomThatFit() const {
  const foundation::Size view = viewSize();
  const float horizontal = static_cast<float>(view.width) / static_cast<float>(outputSize_.width);
  const float vertical = static_cast<float>(view.height) / static_cast<float>(outputSize_.height);
  return std::min(horizontal, vertical);
}

void CVNGraphicContext::sizeToFit() {
  const foundation::Size view = viewSize();
  const foundation::Size empty{0, 0};
  if (view == empty || outputSize_ == empty) return;
  // The inset is taken off the zoom, not off a length in pixels. A fit of 0.5 with inset 0.05
  // gives 0.45, so a 960 wide view shows about 2133 of a 1920 wide output, and centring then
  // scrolls to about -107. If the difference is not above zero, setZoomValue ignores it and the
  // old zoom stays.
  setZoomValue(static_cast<float>(zoomThatFit()) - insetRectDeltaXY_);
}

void CVNGraphicContext::setOrthoRectFor169(foundation::Rect rect) {
  // Assigned directly, so the scroll limits do not apply. A 1280 x 720 view of a 1440 x 1080
  // output gets axis zooms of about 0.889 and 0.667, while the common zoom is set to 1.
  orthoRect_ = rect;
  const foundation::Size view = viewSize();
  verticalZoomValue_ = view.height / outputSize_.height;
  horizontalZoomValue_ = view.width / outputSize_.width;
  zoomValue_ = 1.0;
  updateProjectionMatrix();
}

void CVNGraphicContext::updateProjectionMatrix() {
  const double minY = orthoRect_.origin.y;
  const double maxY = orthoRect_.origin.y + orthoRect_.size.height;
  // Swapping bottom and top is the whole flip: with it on, the smallest output y lands on the
  // upper edge of clip space.
  const double bottom = flipHorizontal_ ? maxY : minY;
  const double top = flipHorizontal_ ? minY : maxY;
  projectionMatrix_ = foundation::Matrix4x4Orthographic(static_cast<float>(orthoRect_.origin.x),
                                            static_cast<float>(orthoRect_.origin.x + orthoRect_.size.width),
                                            static_cast<float>(bottom), static_cast<float>(top), -1.0f, 1.0f);
}

platform::gpu::Viewport CVNGraphicContext::viewport() const {
  const foundation::Size size = isScreenPreview_ ? viewSize() : outputSize_;
  return {0, 0, size.width, size.height, 0, 1};
}

// The whole output in view coordinates, negative where it is scrolled past the view's edge: ortho
// origin (100, 50) at zoom 2 gives origin (-200, -100).
foundation::Rect CVNGraphicContext::scissorRect() const {
  return {{-orthoRect_.origin.x * zoomValue_, -orthoRect_.origin.y * zoomValue_},
          {outputSize_.width * zoomValue_, outputSize_.height * zoomValue_}};
}

foundation::Rect CVNGraphicContext::scissorRectFromNaturalBox(foundation::Rect box) const {
  if (flipHorizontal_) return viewRectFromOutputRect(box);
  // Unflipped, output y grows upward while the result counts down from the top, so the distance
  // runs from the ortho rectangle's upper edge to the box's upper edge. With ortho y 0 to 1080,
  // zoom 0.5 and a box at y 100 of height 200, the result is y 390 and height 100.
  const double boxMaxY = box.origin.y + box.size.height;
  return {{(box.origin.x - orthoRect_.origin.x) * horizontalZoomValue_,
           (orthoRect_.origin.y + orthoRect_.size.height - boxMaxY) * verticalZoomValue_},
          {box.size.width * horizontalZoomValue_, box.size.height * verticalZoomValue_}};
}

foundation::Rect CVNGraphicContext::viewRectFromOutputRect(foundation::Rect rect) const {
  return {{(rect.origin.x - orthoRect_.origin.x) * zoomValue_, (rect.origin.y - orthoRect_.origin.y) * zoomValue_},
          {rect.size.width * zoomValue_, rect.size.height * zoomValue_}};
}

// The scale factor is applied before the zoom is undone: x 100 at scale 2, zoom 0.5 and ortho x 40
// gives 440. The flip is not consulted, so y counts from the ortho rectangle's minimum edge.
foundation::Point CVNGraphicContext::convertPoint(foundation::Point point) const {
  return {point.x * scaleFactor_ / horizontalZoomValue_ + orthoRect_.origin.x,
          point.y * scaleFactor_ / verticalZoomValue_ + orthoRect_.origin.y};
}

// Origin and size are rounded up separately, so the far edge can move by more than one: x 0.2 and
// width 10.1 become 1 and 11, moving the edge from 10.3 to 12.
foundation::Rect CVNGraphicContext::roundedCGRectFromCGRect(foundation::Rect rect) {
  return {{std::ceil(rect.origin.x), std::ceil(rect.origin.y)},
          {std::ceil(rect.size.width), std::ceil(rect.size.height)}};
}

platform::Dictionary CVNGraphicContext::currentStateDict() const {
  return {{"outputSize", sizeValue(outputSize_)},
          {"viewSize", sizeValue(viewSize())},
          {"orthoRect", rectValue(orthoRect_)},
          {"HorizontalFlip", flipHorizontal_},
          {"zoomValue", static_cast<double>(static_cast<float>(zoomValue_))},
          {"scaleFactor", scaleFactor_}};
}

// The sizes go first because each change refits and recentres, which would overwrite a restored
// rectangle. The zoom follows the rectangle, as it recomputes the rectangle's size about its
// centre. A fallback zoom is therefore the one left by the refit.
void CVNGraphicContext::applySettingsFromDict(const platform::Dictionary& state) {
  const platform::Value dict(state);
  setOutputSize(sizeFromValue(dict["outputSize"]));
  setViewSize(sizeFromValue(dict["viewSize"]));
  setOrthoRect(rectFromValue(dict["orthoRect"]));
  setFlipHorizontal(dict["HorizontalFlip"].booleanOr(flipHorizontal_));
  setZoomValue(static_cast<float>(dict["zoomValue"].realOr(zoomValue_)));
  setScaleFactor(dict["scaleFactor"].realOr(scaleFactor_));
  // Needed when setZoomValue refuses the stored zoom and returns without rebuilding the matrix,
  // which would leave the restored rectangle and flip out of the projection.
  updateProjectionMatrix();
}

void CVNGraphicContext::setHighlight(bool highlighted) {
  const double grey = highlighted ? kHighlightedBackgroundGrey : kPlainBackgroundGrey;
  backgroundColor_ = foundation::Color::calibratedRGB(grey, grey, grey, 1.0);
}

// Transparency matters only outside a screen preview; a preview uses its background colour's own
// alpha.
platform::gpu::ClearColor CVNGraphicContext::clearColor() const {
  const auto& color = backgroundColor_;
  if (isScreenPreview_) return {color.red(), color.green(), color.blue(), color.alpha()};
  return {0, 0, 0, isTransparent_ ? 0.0 : 1.0};
}

}  // namespace engine
