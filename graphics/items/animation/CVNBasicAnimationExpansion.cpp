// The expansion of presets into key-frame animations, and the geometry it
// places items with.
#include <algorithm>

#include "foundation/geometry/RectEdges.h"
#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/animation/CVNKeyFrameAnimation.h"

namespace graphics::items {

namespace {

using foundation::Point;
using foundation::Rect;

// An option can name a horizontal and a vertical side at once, so sides are tested by bit and not
// by equality.
bool has(std::int32_t option, int bit) { return (option & bit) != 0; }

CVNPosition positionOf(Point point) { return CVNPosition(point.x, point.y, 0); }

// How far `frame` moves to lie just outside `relativeTo` on the option's
// sides (left: its right edge on the rectangle's left edge), or onto the
// rectangle's centre line for center and middle; 0 on an axis the option
// does not name.
Point offsetToOptionSide(Rect frame, std::int32_t option, Rect relativeTo) {
  Point offset{};
  // The first match wins: left goes before center, and center before right, when several bits are
  // set. With a frame from x 100 to 300 and a rectangle from 0 to 1920, left gives 0 - 300 = -300
  // and right gives 1920 - 100 = 1820.
  if (has(option, engine::kAnimationOptionLeft)) {
    offset.x = minX(relativeTo) - maxX(frame);
  } else if (has(option, engine::kAnimationOptionCenter)) {
    offset.x = midX(relativeTo) - midX(frame);
  } else if (has(option, engine::kAnimationOptionRight)) {
    offset.x = maxX(relativeTo) - minX(frame);
  }
  // Y grows upward, so top is the rectangle's largest y. A frame from y 100 to 200 and a rectangle
  // from 0 to 1080 give 1080 - 100 = 980, which takes the frame to 1080 to 1180.
  if (has(option, engine::kAnimationOptionTop)) {
    offset.y = maxY(relativeTo) - minY(frame);
  } else if (has(option, engine::kAnimationOptionMiddle)) {
    offset.y = midY(relativeTo) - midY(frame);
  } else if (has(option, engine::kAnimationOptionBottom)) {
    offset.y = minY(relativeTo) - maxY(frame);
  }
  return offset;
}

// What the expansion reads of one preset.
struct Preset {
  std::int32_t type = 0;
  std::int32_t option = 0;
  double duration = 0;
  std::int32_t timingFunction = 0;
  // Read only for move-and-scale, as the rectangle the item comes from or goes to.
  Rect resolvedFrameOption;
};

// Gives nothing for a null animation, so the caller can pass an absent in or out preset straight
// through.
std::optional<Preset> presetOf(const CVNBasicAnimation* animation) {
  if (!animation) return std::nullopt;
  const engine::AnimationPreset values = animation->values();
  // Only presets that run for a while and do something animate.
  if (values.duration() <= 0 || values.type() == engine::BasicAnimationType::None) return std::nullopt;
  return Preset{static_cast<std::int32_t>(values.type()), values.option(), values.duration(), values.timingFunction(),
                animation->resolvedFrameOption()};
}

// Where moveAndScale takes the anchor and how it scales the box to reach `target`.
struct MoveAndScale {
  CVNPosition position;
  CVNPosition scale;
};

// Expresses the anchor as fractions of the frame and puts it at the same fractions of the target.
// With frame and box both 200 x 100 at the origin, anchor (100, 50) and target
// {{400,300},{100,50}}, both fractions are 0.5, the position is (450, 325) and the scale is 0.5 on
// x and y.
MoveAndScale moveAndScaleTo(Rect target, Rect frame, Point anchor, Rect box) {
  // The anchor's place in the frame, divided as relativeAnchorPoint divides:
  // a zero-sized frame must not make the target position infinite.
  const double u = (anchor.x - minX(frame)) / std::max(frame.size.width, 1.0);
  const double v = (anchor.y - minY(frame)) / std::max(frame.size.height, 1.0);
  // The box sides have a floor of 0.01, so an empty box gives a large but finite scale: a target
  // 100 wide gives 10000.
  return {CVNPosition(minX(target) + target.size.width * u, minY(target) + target.size.height * v, 0),
          CVNPosition(target.size.width / std::max(box.size.width, 0.01),
                      target.size.height / std::max(box.size.height, 0.01), 1)};
}

}  // namespace

// Returns the frame at its full size, placed where offsetToOptionSide would shift it; an axis the
// option does not name keeps the frame's own origin. The two must agree, because a text item's
// clip is placed here while its position is worked out there.
Rect CVNBasicAnimation::rectWithItemFrame(Rect frame, std::int32_t option, Rect relativeTo) {
  Rect rect{frame.origin, frame.size};
  if (has(option, engine::kAnimationOptionLeft)) {
    rect.origin.x = minX(relativeTo) - frame.size.width;
  } else if (has(option, engine::kAnimationOptionCenter)) {
    rect.origin.x = midX(relativeTo) - frame.size.width * 0.5;
  } else if (has(option, engine::kAnimationOptionRight)) {
    rect.origin.x = maxX(relativeTo);
  }
  if (has(option, engine::kAnimationOptionTop)) {
    rect.origin.y = maxY(relativeTo);
  } else if (has(option, engine::kAnimationOptionMiddle)) {
    rect.origin.y = midY(relativeTo) - frame.size.height * 0.5;
  } else if (has(option, engine::kAnimationOptionBottom)) {
    rect.origin.y = minY(relativeTo) - frame.size.height;
  }
  return rect;
}

// Moves the anchor by the distance the frame has to travel. When `relativeTo` is the frame itself,
// that distance is exactly the frame's own size: 200 wide with left gives minX - maxX = -200.
CVNPosition CVNBasicAnimation::positionWithItemFrame(Rect frame, Point anchor, std::int32_t option, Rect relativeTo) {
  const Point offset = offsetToOptionSide(frame, option, relativeTo);
  return CVNPosition(anchor.x + offset.x, anchor.y + offset.y, 0);
}

// Collapses the frame onto the named edge, or onto its centre line for center and middle, so that
// the clip has no area left. An option that names no side returns the frame unchanged.
Rect CVNBasicAnimation::scissorRectWithItemFrame(Rect frame, std::int32_t option) {
  Rect rect = frame;
  if (has(option, engine::kAnimationOptionLeft)) {
    // The left edge is already the origin, so only the width changes; bottom works the same way
    // with the height.
    rect.size.width = 0;
  } else if (has(option, engine::kAnimationOptionCenter)) {
    rect.origin.x = midX(frame);
    rect.size.width = 0;
  } else if (has(option, engine::kAnimationOptionRight)) {
    rect.origin.x = maxX(frame);
    rect.size.width = 0;
  }
  if (has(option, engine::kAnimationOptionTop)) {
    rect.origin.y = maxY(frame);
    rect.size.height = 0;
  } else if (has(option, engine::kAnimationOptionMiddle)) {
    rect.origin.y = midY(frame);
    rect.size.height = 0;
  } else if (has(option, engine::kAnimationOptionBottom)) {
    rect.size.height = 0;
  }
  return rect;
}

// Adds one from-to pair to the track of `key`. In and out presets can animate the same key, so a
// second pair extends the track instead of replacing it. A null entry counts as no track and is
// overwritten.
void CVNBasicAnimation::addAnimationNamed(const std::string& key, AnimationValue from, AnimationValue to,
                                          KeyFrameAnimationDictionary& animations,
                                          std::array<double, 2> keyTimes, std::int32_t timingFunction) {
  const auto code = static_cast<std::uint32_t>(timingFunction);
  auto existing = animations.find(key);
  if (existing != animations.end() && existing->second) {
    CVNKeyFrameAnimation& animation = *existing->second;
    // Two more keys need two more timing functions, one for each gap between keys. Keys at 0 and 1
    // extended by 8 and 10 make four keys with three functions: 0 to 1, 1 to 8 and 8 to 10.
    animation.addKeyValues({std::move(from), std::move(to)}, {keyTimes[0], keyTimes[1]});
    animation.addTimingFunction(0);  // from the previous last key to the new first one
    animation.addTimingFunction(code);
    return;
  }
  if (auto animation = CVNKeyFrameAnimation::initWithKey(
          key, {keyTimes[0], keyTimes[1]}, {std::move(from), std::move(to)}, std::vector<std::uint32_t>{code})) {
    animations[key] = std::move(animation);
  }
}

// Builds the tracks for a whole item, with the in preset at its start and the out preset at its
// end. The in preset must be expanded first, because the out part checks for the scissorBox track
// it may have left and appends to the tracks that exist.
KeyFrameAnimationDictionary CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(
    const CVNBasicAnimation* in, const CVNBasicAnimation* out, foundation::Size projectSize, const AnimatedItem* item) {
  // A zero size would put all sides of the output at the origin, leaving pushes no real canvas
  // edge to start from.
  if (projectSize == foundation::Size{}) projectSize = {1920, 1080};
  const Rect output{{0, 0}, projectSize};
  const Rect box = item ? item->animationBox() : Rect{};
  const Point anchor = item ? item->anchorPoint() : Point{};
  const double duration = item ? item->duration() : 0;
  const Rect natural = item ? item->naturalScissorBox() : Rect{};
  const Rect frame = item ? item->frame() : Rect{};
  const bool clipsText = item && item->isTextItem();
  KeyFrameAnimationDictionary animations;
  auto add = [&](const char* key, AnimationValue from, AnimationValue to, std::array<double, 2> times,
                 std::int32_t tf) { addAnimationNamed(key, std::move(from), std::move(to), animations, times, tf); };

  const std::optional<Preset> inPreset = presetOf(in);
  const std::optional<Preset> outPreset = presetOf(out);
  const std::int32_t outType = out ? static_cast<std::int32_t>(out->values().type()) : 0;
  if (inPreset) {
    const Preset& p = *inPreset;
    const std::array<double, 2> times{0, p.duration};
    switch (p.type) {
      case kBasicAnimationTypeFade:
        add("opacity", 0.0, 1.0, times, p.timingFunction);
        break;
      case kBasicAnimationTypeExpand:
      case kBasicAnimationTypePush:
        add("position", positionWithItemFrame(box, anchor, p.option, output), positionOf(anchor), times,
            p.timingFunction);
        // A text item's clip travels with it: it uses the same option, output rectangle and times
        // as the position.
        if (clipsText) add("scissorBox", rectWithItemFrame(box, p.option, output), box, times, p.timingFunction);
        break;
      case kBasicAnimationTypePushAndCrop:
        // Measured against the item's own box, so the item travels one box size while its clip
        // opens from the edge it enters by.
        add("position", positionWithItemFrame(box, anchor, p.option, box), positionOf(anchor), times, p.timingFunction);
        add("scissorBox", scissorRectWithItemFrame(box, p.option), box, times, p.timingFunction);
        // Clipping stays on the natural box until an out push-and-crop takes over.
        if (outType != kBasicAnimationTypePushAndCrop)
          add("scissorBox", natural, natural, {p.duration, duration}, p.timingFunction);
        break;
      case kBasicAnimationTypeMoveAndScale: {
        // The resolved rectangle is where an in preset starts; the item comes to rest on its
        // anchor at scale 1.
        const MoveAndScale target = moveAndScaleTo(p.resolvedFrameOption, frame, anchor, box);
        add("position", target.position, positionOf(anchor), times, p.timingFunction);
        add("scale", target.scale, CVNPosition(1, 1, 1), times, p.timingFunction);
        break;
      }
      default:
        break;
    }
  }
  if (outPreset) {
    const Preset& p = *outPreset;
    // Counted back from the item's end: a 10 second item with a 2 second out preset gets keys at 8
    // and 10.
    const std::array<double, 2> times{duration - p.duration, duration};
    switch (p.type) {
      case kBasicAnimationTypeFade:
        add("opacity", 1.0, 0.0, times, p.timingFunction);
        break;
      case kBasicAnimationTypeExpand:
      case kBasicAnimationTypePush:
        add("position", positionOf(anchor), positionWithItemFrame(box, anchor, p.option, output), times,
            p.timingFunction);
        if (clipsText) add("scissorBox", box, rectWithItemFrame(box, p.option, output), times, p.timingFunction);
        break;
      case kBasicAnimationTypePushAndCrop:
        add("position", positionOf(anchor), positionWithItemFrame(box, anchor, p.option, box), times, p.timingFunction);
        // Without an earlier track, the natural box is held from 0 until the out preset begins, at
        // 8 in a 10 second item with 2 seconds out. After an in push-and-crop the track exists
        // already, and the gap between its last key and the next pair bridges the time.
        if (!animations.contains("scissorBox")) {
          add("scissorBox", natural, natural, {0, duration - p.duration}, p.timingFunction);
        }
        add("scissorBox", box, scissorRectWithItemFrame(box, p.option), times, p.timingFunction);
        break;
      case kBasicAnimationTypeMoveAndScale: {
        const MoveAndScale target = moveAndScaleTo(p.resolvedFrameOption, frame, anchor, box);
        add("position", positionOf(anchor), target.position, times, p.timingFunction);
        add("scale", CVNPosition(1, 1, 1), target.scale, times, p.timingFunction);
        break;
      }
      default:
        break;
    }
  }
  return animations;
}

// Expands a single preset against a rectangle and a start time chosen by the caller. Push and
// push-and-crop both measure from `relativeToRect` here, so the caller decides how far the item
// travels. A null preset gives an empty dictionary.
KeyFrameAnimationDictionary CVNBasicAnimation::keyFrameAnimationsFromBasicAnimation(
    const engine::AnimationPreset* animation, Rect itemFrame, Point itemAnchorPoint, Rect relativeToRect,
    double offsetInSeconds, bool forOutAnimation) {
  KeyFrameAnimationDictionary animations;
  if (!animation) return animations;
  const std::array<double, 2> times{offsetInSeconds, offsetInSeconds + animation->duration()};
  const std::int32_t tf = animation->timingFunction();
  auto add = [&](const char* key, AnimationValue inFrom, AnimationValue inTo) {
    // The cases below are written in the in direction only; an out animation plays the same pair
    // backwards.
    if (forOutAnimation) std::swap(inFrom, inTo);
    addAnimationNamed(key, std::move(inFrom), std::move(inTo), animations, times, tf);
  };
  const CVNPosition outside = positionWithItemFrame(itemFrame, itemAnchorPoint, animation->option(), relativeToRect);
  switch (animation->type()) {
    case engine::BasicAnimationType::Fade:
      add("opacity", 0.0, 1.0);
      break;
    case engine::BasicAnimationType::Push:
      add("position", outside, positionOf(itemAnchorPoint));
      break;
    case engine::BasicAnimationType::PushAndCrop:
      add("position", outside, positionOf(itemAnchorPoint));
      add("scissorBox", scissorRectWithItemFrame(itemFrame, animation->option()), itemFrame);
      break;
    // Other types, move-and-scale among them, add no keys here.
    default:
      break;
  }
  return animations;
}

}  // namespace graphics::items
