#pragma once
// CVNGraphicContext: one surface graphics items are drawn into (the mixer's
// output, an editor's canvas, the renderer's thumbnails); the engine and the
// graphics layer share it. It holds the output
// and view sizes, the part of the output the view shows (the ortho
// rectangle) with its zoom and scroll, the orthographic projection the
// items' vertex functions use, the scissor conversions and the flags that
// tell the renderer which overlays and clear colour to use.
//
// Not locked: the mixer's context lives on the mixer's rendering queue, an
// editor's on the main thread. Only the view size is read and written
// as one unit, since an editor may resize while its renderer reads it.

#include <mutex>
#include <string>

#include "foundation/geometry/Color.h"
#include "foundation/geometry/Geometry.h"
#include "foundation/geometry/MatrixMath.h"
#include "platform/plist/Value.h"
#include "platform/gpu/GpuTypes.h"

namespace engine {

// Half the largest double: the ortho rectangle may scroll anywhere.
inline constexpr double kUnlimitedOrthoDelta = 8.988465674311579e307;

class CVNGraphicContext {
 public:
  CVNGraphicContext();

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // The root description, a blank and the name.
  std::string description() const;

  foundation::Size outputSize() const { return outputSize_; }
  // A new value refits and recentres the ortho rectangle.
  void setOutputSize(foundation::Size size);
  foundation::Size viewSize() const;
  void setViewSize(foundation::Size size);

  foundation::Rect orthoRect() const { return orthoRect_; }
  // Kept within the scroll limits; the projection is not updated.
  void setOrthoRect(foundation::Rect rect);
  double insetRectDeltaXY() const { return insetRectDeltaXY_; }
  void setInsetRectDeltaXY(double inset) { insetRectDeltaXY_ = inset; }
  double minOrthoToOutputSizeDeltaX() const { return minOrthoToOutputSizeDeltaX_; }
  void setMinOrthoToOutputSizeDeltaX(double delta) { minOrthoToOutputSizeDeltaX_ = delta; }
  double maxOrthoToOutputSizeDeltaX() const { return maxOrthoToOutputSizeDeltaX_; }
  void setMaxOrthoToOutputSizeDeltaX(double delta) { maxOrthoToOutputSizeDeltaX_ = delta; }
  double minOrthoToOutputSizeDeltaY() const { return minOrthoToOutputSizeDeltaY_; }
  void setMinOrthoToOutputSizeDeltaY(double delta) { minOrthoToOutputSizeDeltaY_ = delta; }
  double maxOrthoToOutputSizeDeltaY() const { return maxOrthoToOutputSizeDeltaY_; }
  void setMaxOrthoToOutputSizeDeltaY(double delta) { maxOrthoToOutputSizeDeltaY_ = delta; }

  // Zoom about the ortho rectangle's centre, or about a point of the output
  // that keeps its place in the view.
  double zoomValue() const { return zoomValue_; }
  void setZoomValue(double zoom);
  void setZoomValueZoomPoint(double zoom, foundation::Point zoomPoint);
  double horizontalZoomValue() const { return horizontalZoomValue_; }
  void setHorizontalZoomValue(double zoom) { horizontalZoomValue_ = zoom; }
  double verticalZoomValue() const { return verticalZoomValue_; }
  // The ortho rectangle's origin.
  double horizontalScrollValue() const { return orthoRect_.origin.x; }
  void setHorizontalScrollValue(double x);
  double verticalScrollValue() const { return orthoRect_.origin.y; }
  void setVerticalScrollValue(double y);
  void centerHorizontally();
  void centerVertically();
  // The whole output as the mixer draws it: no preview, no flip, the view the
  // output's size, zoom 1, no scroll.
  void showWholeOutput(foundation::Size size);
  // The zoom that shows the whole output (single precision) minus the inset.
  void sizeToFit();
  double zoomThatFit() const;
  // Shows `rect` unlimited, each axis zoomed on its own.
  void setOrthoRectFor169(foundation::Rect rect);

  void updateProjectionMatrix();
  const foundation::Matrix4x4& projectionMatrix() const { return projectionMatrix_; }
  // Origin (0, 0); the view size for a screen preview, else the output size.
  platform::gpu::Viewport viewport() const;
  foundation::Rect scissorRect() const;
  // An output rectangle (the items' scissor box) in view pixels.
  foundation::Rect scissorRectFromNaturalBox(foundation::Rect box) const;
  foundation::Rect viewRectFromOutputRect(foundation::Rect rect) const;
  // A view point to the output.
  foundation::Point convertPoint(foundation::Point point) const;
  static foundation::Rect roundedCGRectFromCGRect(foundation::Rect rect);

  // "outputSize", "viewSize", "orthoRect", "HorizontalFlip", "zoomValue",
  // "scaleFactor"; sizes as {"width", "height"}, rectangles with "x" and "y" too.
  platform::Dictionary currentStateDict() const;
  void applySettingsFromDict(const platform::Dictionary& state);

  double scaleFactor() const { return scaleFactor_; }
  void setScaleFactor(double factor) { scaleFactor_ = factor; }
  // YES: output y grows downward (the top edge at the ortho rectangle's minimum y).
  bool flipHorizontal() const { return flipHorizontal_; }
  void setFlipHorizontal(bool flip) { flipHorizontal_ = flip; }
  bool premultipliedAlpha() const { return premultipliedAlpha_; }
  void setPremultipliedAlpha(bool premultiplied) { premultipliedAlpha_ = premultiplied; }
  bool isScreenPreview() const { return isScreenPreview_; }
  void setIsScreenPreview(bool preview) { isScreenPreview_ = preview; }
  bool isThumbnailContext() const { return isThumbnailContext_; }
  void setIsThumbnailContext(bool thumbnail) { isThumbnailContext_ = thumbnail; }
  bool shouldRenderSelections() const { return shouldRenderSelections_; }
  void setShouldRenderSelections(bool render) { shouldRenderSelections_ = render; }
  bool shouldRenderTitleAndSafeArea() const { return shouldRenderTitleAndSafeArea_; }
  void setShouldRenderTitleAndSafeArea(bool render) { shouldRenderTitleAndSafeArea_ = render; }
  bool shouldRenderTiledBackground() const { return shouldRenderTiledBackground_; }
  void setShouldRenderTiledBackground(bool render) { shouldRenderTiledBackground_ = render; }
  bool isTransparent() const { return isTransparent_; }
  void setIsTransparent(bool transparent) { isTransparent_ = transparent; }
  const foundation::Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(foundation::Color color) { backgroundColor_ = std::move(color); }
  // The clear colour of a highlighted (0.2 grey) or plain screen preview.
  void setHighlight(bool highlighted);
  // What a renderer clears its target to: a screen preview's background
  // colour, else black, of alpha 0 when transparent.
  platform::gpu::ClearColor clearColor() const;

 private:
  std::string name_ = "Untitled Graphic Context";
  foundation::Size outputSize_{1, 1};
  mutable std::mutex viewSizeMutex_;
  foundation::Size viewSize_{1, 1};  // guarded by viewSizeMutex_
  foundation::Rect orthoRect_;
  double insetRectDeltaXY_ = 0;
  foundation::Matrix4x4 projectionMatrix_ = foundation::kMatrix4x4Identity;
  double scaleFactor_ = 1.0;
  bool flipHorizontal_ = true;
  double zoomValue_ = 1.0;
  double verticalZoomValue_ = 1.0;
  double horizontalZoomValue_ = 1.0;
  double minOrthoToOutputSizeDeltaX_ = -kUnlimitedOrthoDelta;
  double maxOrthoToOutputSizeDeltaX_ = kUnlimitedOrthoDelta;
  double minOrthoToOutputSizeDeltaY_ = -kUnlimitedOrthoDelta;
  double maxOrthoToOutputSizeDeltaY_ = kUnlimitedOrthoDelta;
  bool premultipliedAlpha_ = true;
  bool isScreenPreview_ = true;
  bool isThumbnailContext_ = false;
  bool shouldRenderSelections_ = true;
  bool shouldRenderTitleAndSafeArea_ = true;
  bool shouldRenderTiledBackground_ = true;
  bool isTransparent_ = false;
  foundation::Color backgroundColor_;
};

}  // namespace engine
