#pragma once
// The drawing context the graphics layer renders the output into. That layer
// is not built: this keeps what the engine sets, so the engine's side can be
// checked. Set on the engine's queues, read by the graphics layer later.

#include <array>
#include <string>

#include "foundation/geometry/Geometry.h"

namespace engine {

class CVNGraphicContext {
 public:
  explicit CVNGraphicContext(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  foundation::Size viewSize() const { return viewSize_; }
  void setViewSize(foundation::Size size) { viewSize_ = size; }
  foundation::Size outputSize() const { return outputSize_; }
  void setOutputSize(foundation::Size size) { outputSize_ = size; }
  double horizontalZoomValue() const { return horizontalZoomValue_; }
  void setHorizontalZoomValue(double zoom) { horizontalZoomValue_ = zoom; }
  bool transparent() const { return transparent_; }
  void setTransparent(bool transparent) { transparent_ = transparent; }
  bool shouldRenderTiledBackground() const { return shouldRenderTiledBackground_; }
  void setShouldRenderTiledBackground(bool tiled) { shouldRenderTiledBackground_ = tiled; }
  bool premultipliedAlpha() const { return premultipliedAlpha_; }
  void setPremultipliedAlpha(bool premultiplied) { premultipliedAlpha_ = premultiplied; }
  double horizontalScrollValue() const { return horizontalScrollValue_; }
  void setHorizontalScrollValue(double x) { horizontalScrollValue_ = x; }
  double verticalScrollValue() const { return verticalScrollValue_; }
  void setVerticalScrollValue(double y) { verticalScrollValue_ = y; }
  double zoomValue() const { return zoomValue_; }
  void setZoomValue(double zoom) { zoomValue_ = zoom; }
  // The orthographic projection of the part of the output the view shows: from
  // the scroll values, the view's size over the zoom, y growing downward; x
  // and y to -1..1, z from -1..1 to 0..1. Columns, single precision.
  void updateProjectionMatrix();
  const std::array<float, 16>& projectionMatrix() const { return projectionMatrix_; }

 private:
  std::string name_;
  foundation::Size viewSize_{};
  foundation::Size outputSize_{};
  double horizontalZoomValue_ = 1.0;
  bool transparent_ = false;
  bool shouldRenderTiledBackground_ = true;
  bool premultipliedAlpha_ = true;
  double horizontalScrollValue_ = 0.0;
  double verticalScrollValue_ = 0.0;
  double zoomValue_ = 1.0;
  std::array<float, 16> projectionMatrix_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

inline void CVNGraphicContext::updateProjectionMatrix() {
  if (!(zoomValue_ > 0) || viewSize_.width <= 0 || viewSize_.height <= 0) return;
  const auto left = static_cast<float>(horizontalScrollValue_);
  const auto right = static_cast<float>(horizontalScrollValue_ + viewSize_.width / zoomValue_);
  const auto top = static_cast<float>(verticalScrollValue_);
  const auto bottom = static_cast<float>(verticalScrollValue_ + viewSize_.height / zoomValue_);
  const float nearZ = -1, farZ = 1;
  projectionMatrix_ = {2 / (right - left),             0, 0, 0,
                       0,                              2 / (top - bottom), 0, 0,
                       0,                              0, 1 / (farZ - nearZ), 0,
                       (left + right) / (left - right), (top + bottom) / (bottom - top), nearZ / (nearZ - farZ), 1};
}

}  // namespace engine
