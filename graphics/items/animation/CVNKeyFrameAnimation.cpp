/*
 * Interpolates a property's value between timed keys. initWithKey checks and stores the keys,
 * addKeyValue inserts more, and valueAtTime finds the two keys around a time, bends the ratio with
 * the segment's timing function and hands both values to mix. Times and values are parallel
 * vectors paired by index. They carry no lock, so changes must end before other threads evaluate;
 * the log-once flag is written during evaluation and is therefore atomic.
 */
#include "graphics/items/animation/CVNKeyFrameAnimation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "platform/Diagnostics.h"

namespace graphics::items {

namespace {

std::string describeTimes(const std::vector<double>& times) {
  std::string text = "(";
  for (std::size_t i = 0; i < times.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%g", i == 0 ? "" : ", ", times[i]);
    text += number;
  }
  return text + ")";
}

std::string describeValues(const std::vector<AnimationValue>& values) {
  std::string text = "(";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : ", ") + describeAnimationValue(values[i]);
  return text + ")";
}

// Each curve maps 0 to 0 and 1 to 1, so neighbouring segments still meet at their shared key. A
// ratio of 0.25 becomes 0.0625 for 1, 0.4375 for 2 and 0.15625 for 3; any other function leaves it
// linear.
double shapedRatio(double ratio, std::uint32_t timingFunction) {
  switch (timingFunction) {
    case 1:
      return ratio * ratio;
    case 2:
      return 1 - (1 - ratio) * (1 - ratio);
    case 3:
      return 3 * ratio * ratio - 2 * ratio * ratio * ratio;
    default:
      return ratio;
  }
}

// The colour of `space` with these components, or none for a space whose
// colours are not made of components (patterns).
std::optional<foundation::Color> colorInSpace(const std::string& space, const std::vector<double>& c, double alpha) {
  if (c.size() >= 3) {
    if (space == foundation::kCalibratedRGBColorSpace) return foundation::Color::calibratedRGB(c[0], c[1], c[2], alpha);
    if (space == foundation::kDeviceRGBColorSpace) return foundation::Color::deviceRGB(c[0], c[1], c[2], alpha);
    if (space == foundation::kGenericRGBColorSpace) return foundation::Color::genericRGB(c[0], c[1], c[2], alpha);
  } else if (c.size() == 1) {
    if (space == foundation::kCalibratedWhiteColorSpace) return foundation::Color::calibratedWhite(c[0], alpha);
    if (space == foundation::kDeviceWhiteColorSpace) return foundation::Color::deviceWhite(c[0], alpha);
  }
  return std::nullopt;
}

// `logged`: whether the mismatch was told already (none: tell it every time).
foundation::Color mixColors(double ratio, const foundation::Color& previous, const foundation::Color& next,
                            std::atomic<bool>* logged) {
  if (previous.colorSpaceName() != next.colorSpaceName()) {
    // exchange returns the old flag, so when several threads meet the mismatch together only the
    // first one logs.
    if (!logged || !logged->exchange(true)) {
      platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                                 "animation using != color space not yet available");
    }
    // From valueAtTime the ratio arrives already shaped: under ease in, a time ratio of 0.6
    // becomes 0.36 and still shows the previous colour.
    return ratio < 0.5 ? previous : next;
  }
  const double s = 1 - ratio;
  std::vector<double> components = previous.components();
  for (std::size_t i = 0; i < components.size() && i < next.components().size(); ++i) {
    components[i] = s * components[i] + ratio * next.components()[i];
  }
  const double alpha = s * previous.alpha() + ratio * next.alpha();
  return colorInSpace(previous.colorSpaceName(), components, alpha).value_or(previous);
}

}  // namespace

std::shared_ptr<CVNKeyFrameAnimation> CVNKeyFrameAnimation::initWithKey(
    std::string key, std::vector<double> keyTimes, std::vector<AnimationValue> keyValues,
    std::optional<std::vector<std::uint32_t>> timingFunctions) {
  const bool valid = !key.empty() && keyValues.size() == keyTimes.size() && keyValues.size() >= 2 &&
                     (!timingFunctions || timingFunctions->size() == keyValues.size() - 1);
  if (!valid) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "invalid keyFrame Animation initialisation " + key +
                                                                       " " + describeTimes(keyTimes) + " " +
                                                                       describeValues(keyValues));
    return nullptr;
  }
  std::shared_ptr<CVNKeyFrameAnimation> animation(new CVNKeyFrameAnimation());
  animation->key_ = std::move(key);
  // The begin time, duration and default timing functions must be taken from the vectors before
  // the moves below empty them.
  animation->beginTime_ = keyTimes.front();
  animation->duration_ = keyTimes.back() - keyTimes.front();
  animation->timingFunctions_ =
      timingFunctions ? std::move(*timingFunctions) : std::vector<std::uint32_t>(keyValues.size() - 1, 0);
  animation->keyTimes_ = std::move(keyTimes);
  animation->keyValues_ = std::move(keyValues);
  return animation;
}

void CVNKeyFrameAnimation::addKeyValue(AnimationValue value, double time) {
  // upper_bound needs ascending times, and inserting at its result keeps them so. With keys at 0,
  // 1, 1 and 2, a new key at 1 gets index 3, behind both equals.
  const auto later = std::upper_bound(keyTimes_.begin(), keyTimes_.end(), time);
  // Taken before the insert, which invalidates the iterator; the same index keeps the value paired
  // with its time.
  const auto index = later - keyTimes_.begin();
  keyTimes_.insert(later, time);
  keyValues_.insert(keyValues_.begin() + index, std::move(value));
  // From the begin time, which stays, to the last key: the animation then
  // ends at its last key (the last key time alone would move the end).
  duration_ = keyTimes_.back() - beginTime_;
}

void CVNKeyFrameAnimation::addKeyValues(const std::vector<AnimationValue>& values, const std::vector<double>& times) {
  if (values.size() != times.size()) return;
  for (std::size_t i = 0; i < values.size(); ++i) addKeyValue(values[i], times[i]);
}

// Functions match segments by index, so a call covers the first segment still without one;
// segments past the end of the list are linear.
void CVNKeyFrameAnimation::addTimingFunction(std::uint32_t timingFunction) {
  timingFunctions_.push_back(timingFunction);
}

AnimationValue CVNKeyFrameAnimation::valueAtTime(double time) const {
  if (keyValues_.empty()) return {};
  // NaN compares false with everything, so without this test it would pass both range checks and
  // spoil the ratio.
  if (std::isnan(time) || time <= beginTime_) return keyValues_.front();
  if (time >= beginTime_ + static_cast<double>(repeatCount_) * duration_) return keyValues_.back();
  const std::size_t count = std::min(keyTimes_.size(), keyValues_.size());
  if (count < 2) return keyValues_.front();
  std::size_t segment = 0;
  // Picks the first segment that ends strictly after the time. With keys at 0, 2 and 5, time 3
  // gives the second segment at ratio 1/3, and time 2 starts that segment at ratio 0.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (keyTimes_[i + 1] > time) {
      segment = i;
      break;
    }
  }
  const double start = keyTimes_[segment];
  const double end = keyTimes_[segment + 1];
  double ratio = end == start ? 0.0 : (time - start) / (end - start);
  if (segment < timingFunctions_.size()) ratio = shapedRatio(ratio, timingFunctions_[segment]);
  // An animation tells a colour-space mismatch once: it is evaluated every frame.
  return mix(ratio, keyValues_[segment], keyValues_[segment + 1], &loggedColorSpaceMismatch_);
}

// The ratio is used as given, neither shaped nor clamped: 1.5 between the numbers 10 and 20 gives
// 25.
AnimationValue CVNKeyFrameAnimation::valueForRatio(double ratio, const AnimationValue& previous,
                                                   const AnimationValue& next) {
  return mix(ratio, previous, next, nullptr);
}

// A next value of another kind counts as 0 for a number and as the origin for a position, so 10
// mixed at 0.25 with a mismatch gives 7.5; a colour stays as it was.
AnimationValue CVNKeyFrameAnimation::mix(double ratio, const AnimationValue& previous, const AnimationValue& next,
                                         std::atomic<bool>* loggedColorSpaceMismatch) {
  const double s = 1 - ratio;
  if (const double* from = std::get_if<double>(&previous)) {
    const double* to = std::get_if<double>(&next);
    return s * *from + ratio * (to ? *to : 0.0);
  }
  if (const CVNPosition* from = std::get_if<CVNPosition>(&previous)) {
    const CVNPosition* to = std::get_if<CVNPosition>(&next);
    const CVNPosition target = to ? *to : CVNPosition();
    return CVNPosition(s * from->x() + ratio * target.x(), s * from->y() + ratio * target.y(),
                       s * from->z() + ratio * target.z());
  }
  if (const foundation::Rect* from = std::get_if<foundation::Rect>(&previous)) {
    const foundation::Rect* to = std::get_if<foundation::Rect>(&next);
    const foundation::Rect target = to ? *to : foundation::Rect();
    // Tested before mixing, since blending toward the -1s would shrink the box: a width of 100 at
    // 0.5 would become 50.
    if (target == foundation::Rect{{-1, -1}, {-1, -1}}) return *from;
    // This local mix hides the member function within the branch. std::round takes halves away
    // from zero: 10 to 20 at 0.25 is 12.5 and becomes 13.
    auto mix = [&](double a, double b) { return std::round(s * a + ratio * b); };
    return foundation::Rect{{mix(from->origin.x, target.origin.x), mix(from->origin.y, target.origin.y)},
                            {mix(from->size.width, target.size.width), mix(from->size.height, target.size.height)}};
  }
  if (const foundation::Color* from = std::get_if<foundation::Color>(&previous)) {
    if (const foundation::Color* to = std::get_if<foundation::Color>(&next)) {
      return mixColors(ratio, *from, *to, loggedColorSpaceMismatch);
    }
    return *from;
  }
  return {};
}

std::string CVNKeyFrameAnimation::description() const {
  char header[64];
  std::snprintf(header, sizeof header, "<CVNKeyFrameAnimation: %p>", static_cast<const void*>(this));
  std::string text = std::string(header) + key_ + "\nTimes:\t";
  for (double time : keyTimes_) {
    char number[40];
    // snprintf cuts a number too long for the buffer instead of overrunning it, so a huge time
    // prints only its leading digits.
    std::snprintf(number, sizeof number, "%0.2f\t\t", time);
    text += number;
  }
  text += "\nValues:\t";
  for (const AnimationValue& value : keyValues_) text += describeAnimationValue(value) + "\t\t";
  return text;
}

}  // namespace graphics::items
