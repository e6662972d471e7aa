#pragma once
// CVNKeyFrameAnimation: one animated property of a graphics item ("position",
// "scale", "rotationZ", "opacity", "color", "scissorBox"): key times in
// seconds on the item's animation clock, one value per key, and one timing
// function per segment between keys (0 linear, 1 ease in, 2 ease out, 3 ease
// in and out). Presets expand into these; the item evaluates them each frame.
//
// Built on one thread, then only read: once placed in an item's animations
// it is not changed again, and any thread may evaluate it. Evaluation
// allocates nothing for numbers, positions and rectangles.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/items/animation/AnimationValue.h"

namespace graphics::items {

class CVNKeyFrameAnimation final {
 public:
  // None, after "invalid keyFrame Animation initialisation %@ %@ %@" (key,
  // times, values) to the console, when the key is empty, the numbers of times
  // and values differ, there are fewer than two values, or timing functions
  // are given but not one fewer than the values. Without timing functions
  // every segment is linear.
  static std::shared_ptr<CVNKeyFrameAnimation> initWithKey(
      std::string key, std::vector<double> keyTimes, std::vector<AnimationValue> keyValues,
      std::optional<std::vector<std::uint32_t>> timingFunctions = std::nullopt);

  const std::string& key() const { return key_; }
  void setKey(std::string key) { key_ = std::move(key); }
  const std::vector<double>& keyTimes() const { return keyTimes_; }
  const std::vector<AnimationValue>& keyValues() const { return keyValues_; }
  const std::vector<std::uint32_t>& timingFunctions() const { return timingFunctions_; }
  double beginTime() const { return beginTime_; }
  void setBeginTime(double beginTime) { beginTime_ = beginTime; }
  double duration() const { return duration_; }
  void setDuration(double duration) { duration_ = duration; }
  std::uint64_t repeatCount() const { return repeatCount_; }
  void setRepeatCount(std::uint64_t repeatCount) { repeatCount_ = repeatCount; }

  // Inserts before the first key strictly later than `time` (after keys at
  // the same time); the duration then runs from the begin time to the last key.
  void addKeyValue(AnimationValue value, double time);
  // Each pair in order; nothing when the counts differ.
  void addKeyValues(const std::vector<AnimationValue>& values, const std::vector<double>& times);
  void addTimingFunction(std::uint32_t timingFunction);

  // The first value up to the begin time, the last from its end on, between
  // them the segment's two values mixed by the shaped ratio.
  AnimationValue valueAtTime(double time) const;
  // Mixed by the kind of `previous`: numbers and positions linearly,
  // rectangles rounded to whole pixels (a next box of -1s keeps the
  // previous), colours per component in one colour space (across two spaces
  // the value switches at 0.5, and the mismatch is logged: by an animation
  // once, here every time); anything else gives none.
  static AnimationValue valueForRatio(double ratio, const AnimationValue& previous, const AnimationValue& next);

  std::string description() const;

 private:
  CVNKeyFrameAnimation() = default;
  static AnimationValue mix(double ratio, const AnimationValue& previous, const AnimationValue& next,
                            std::atomic<bool>* loggedColorSpaceMismatch);

  std::uint64_t repeatCount_ = 1;
  double beginTime_ = 0;
  double duration_ = 0;
  std::string key_;
  std::vector<double> keyTimes_;
  std::vector<AnimationValue> keyValues_;
  std::vector<std::uint32_t> timingFunctions_;
  mutable std::atomic<bool> loggedColorSpaceMismatch_{false};
};

// An item's animations by animated property, kept typed so the item reads
// them every field without asking what they are.
using KeyFrameAnimationDictionary = std::map<std::string, std::shared_ptr<CVNKeyFrameAnimation>, std::less<>>;

}  // namespace graphics::items
