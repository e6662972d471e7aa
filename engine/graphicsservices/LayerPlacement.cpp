/*
 * Works out a fade's opacity or a push's move directly from the time. layerPlacementAtTime turns
 * the time into a share from 0 to 1 and scales the move from offsetToOptionSide by what is still
 * missing. Nothing is kept between calls, so times may come in any order.
 */
#include "engine/graphicsservices/LayerPlacement.h"

#include <algorithm>

#include "foundation/geometry/RectEdges.h"

namespace engine {

// On each axis the first matching flag wins, left before center before right. A frame spanning x
// 100 to 300 goes left of a rectangle starting at 0 by 0 - 300 = -300.
foundation::Point offsetToOptionSide(foundation::Rect frame, int option, foundation::Rect relativeTo) {
  foundation::Point offset{};
  if (option & kAnimationOptionLeft) {
    offset.x = minX(relativeTo) - maxX(frame);
  } else if (option & kAnimationOptionCenter) {
    offset.x = midX(relativeTo) - midX(frame);
  } else if (option & kAnimationOptionRight) {
    offset.x = maxX(relativeTo) - minX(frame);
  }
  if (option & kAnimationOptionTop) {
    offset.y = maxY(relativeTo) - minY(frame);
  } else if (option & kAnimationOptionMiddle) {
    offset.y = midY(relativeTo) - midY(frame);
  } else if (option & kAnimationOptionBottom) {
    offset.y = minY(relativeTo) - maxY(frame);
  }
  return offset;
}

LayerPlacement layerPlacementAtTime(const CVNBasicAnimation* animation, foundation::Rect frame,
                                    foundation::Rect relativeTo, double offsetInSeconds, bool forOutAnimation,
                                    double time) {
  if (!animation) return {};
  const double duration = animation->duration();
  // A 2 s run starting at 1 s gives 0.25 at 1.5 s; with no duration the share jumps to 1 just
  // after the start.
  double shown = duration > 0 ? std::clamp((time - offsetInSeconds) / duration, 0.0, 1.0)
                              : (time > offsetInSeconds ? 1.0 : 0.0);
  if (forOutAnimation) shown = 1.0 - shown;  // how far the layer is in place
  LayerPlacement placement;
  switch (animation->type()) {
    case BasicAnimationType::Fade:
      placement.opacity = shown;
      break;
    case BasicAnimationType::Push: {
      const foundation::Point outside = offsetToOptionSide(frame, animation->option(), relativeTo);
      placement.offset = {outside.x * (1.0 - shown), outside.y * (1.0 - shown)};
      break;
    }
    default:
      break;
  }
  return placement;
}

}  // namespace engine
