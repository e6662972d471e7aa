// Key-frame animations: creation checks, key insertion, the value at a time
// with its timing functions, and the mixing of each kind of value.
#include <gtest/gtest.h>

#include "graphics/items/animation/CVNKeyFrameAnimation.h"
#include "tests/common/CapturedDiagnostics.h"

namespace graphics::items {
namespace {

using foundation::Rect;

// Checks key-frame animations through values worked out by hand. Times and values are parallel
// lists, and each pair of neighbouring keys forms a segment with its own timing function; a lookup
// finds the segment, turns the time into a ratio, shapes that ratio and mixes the two values.
// Creation returns null for lists that do not fit together, so tests check the pointer before
// relying on it. Numbers, positions, boxes and colours share one value type, and the mixing of
// each is also tested directly, without an animation.
std::shared_ptr<CVNKeyFrameAnimation> numbers(std::vector<double> times, std::vector<double> values,
                                              std::optional<std::vector<std::uint32_t>> timing = std::nullopt) {
  std::vector<AnimationValue> keyValues(values.begin(), values.end());
  return CVNKeyFrameAnimation::initWithKey("opacity", std::move(times), std::move(keyValues), std::move(timing));
}

// A value of another kind is recorded as a failure and answered with -999, so the calling test
// goes on instead of ending in the exception std::get would throw.
double numberAt(const CVNKeyFrameAnimation& animation, double time) {
  const AnimationValue value = animation.valueAtTime(time);
  EXPECT_TRUE(std::holds_alternative<double>(value)) << "at " << time;
  return std::holds_alternative<double>(value) ? std::get<double>(value) : -999;
}

TEST(KeyFrameAnimationTest, TimingFunctionsShapeTheRatio) {
  // With keys at 0 and 1 and values 0 and 1, the result is the shaped ratio itself. For 0.25, code
  // 1 squares it (0.0625), code 2 gives 1 - 0.75² = 0.4375, and code 3 gives 3 · 0.25² - 2 · 0.25³
  // = 0.15625. A code outside the known ones, here 9, acts as linear.
  const std::pair<std::uint32_t, double> cases[] = {{0, 0.25}, {1, 0.0625}, {2, 0.4375}, {3, 0.15625}, {9, 0.25}};
  for (const auto& [code, expected] : cases) {
    const auto animation = numbers({0, 1}, {0, 1}, std::vector<std::uint32_t>{code});
    ASSERT_TRUE(animation);
    EXPECT_DOUBLE_EQ(numberAt(*animation, 0.25), expected) << "timing function " << code;
  }
}

TEST(KeyFrameAnimationTest, ValueAtATimeHoldsTheEndsAndPicksTheSegment) {
  const auto fade = numbers({0, 1, 9, 10}, {0, 1, 1, 0});
  ASSERT_TRUE(fade);
  // Without timing functions each segment gets a linear one: four keys make three segments.
  EXPECT_EQ(fade->timingFunctions(), (std::vector<std::uint32_t>{0, 0, 0}));
  // Times before the first key and after the last hold the end values. At 5 the segment runs from
  // 1 to 1, so it stays flat; 9.5 is half way down the last one.
  const std::pair<double, double> cases[] = {{-1, 0}, {0, 0}, {0.5, 0.5}, {5, 1}, {9.5, 0.5}, {10, 0}, {42, 0}};
  for (const auto& [time, expected] : cases) EXPECT_DOUBLE_EQ(numberAt(*fade, time), expected) << "at " << time;

  // The ends are the first and last keys, wherever they lie.
  const auto late = numbers({2, 3}, {7, 8});
  EXPECT_DOUBLE_EQ(numberAt(*late, 2), 7);
  EXPECT_DOUBLE_EQ(numberAt(*late, 3), 8);

  // A segment of zero length gives its first value, not a division by zero.
  const auto step = numbers({1, 1, 3}, {10, 20, 30});
  // The begin time moves ahead of the first key, so 0.5 is past the begin but still before the key
  // at 1. The first key's value is expected there.
  step->setBeginTime(0);
  EXPECT_DOUBLE_EQ(numberAt(*step, 0.5), 10);
}

TEST(KeyFrameAnimationTest, RefusesWhatCannotAnimateAndSaysSo) {
  struct Case {
    const char* name;
    std::string key;
    std::vector<double> times;
    std::vector<AnimationValue> values;
    std::optional<std::vector<std::uint32_t>> timing;
  };
  // Each case breaks one rule: a key name, as many values as times, at least two keys, and one
  // timing function per segment, which for two keys is one and not two.
  const Case cases[] = {
      {"no key", "", {0, 1}, {0.0, 1.0}, std::nullopt},
      {"three times, two values", "opacity", {0, 1, 2}, {0.0, 1.0}, std::nullopt},
      {"one key", "opacity", {0}, {0.0}, std::nullopt},
      {"timing functions for every key", "opacity", {0, 1}, {0.0, 1.0}, std::vector<std::uint32_t>{0, 0}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so the count of 1 belongs to that case alone.
    testing_support::CapturedDiagnostics diagnostics;
    EXPECT_FALSE(CVNKeyFrameAnimation::initWithKey(c.key, c.times, c.values, c.timing)) << c.name;
    EXPECT_EQ(diagnostics.count("invalid keyFrame Animation initialisation " + c.key), 1u) << c.name;
  }
}

TEST(KeyFrameAnimationTest, AddedKeysGoAfterEqualTimesAndTheEndFollowsTheLastKey) {
  const auto animation = numbers({2, 3}, {0, 1});
  // The value comes first and the time second. After both insertions the times are 2, 3, 3, 6 and
  // the values 0, 1, 5, 9.
  animation->addKeyValue(5.0, 3);  // after the key already at 3
  animation->addKeyValue(9.0, 6);
  animation->addKeyValues({4.0}, {7, 8});  // counts differ: nothing
  EXPECT_EQ(animation->keyTimes(), (std::vector<double>{2, 3, 3, 6}));
  EXPECT_EQ(std::get<double>(animation->keyValues()[2]), 5.0);
  EXPECT_DOUBLE_EQ(animation->beginTime(), 2);
  // From the begin time to the last key: the animation ends at 6, not at 8.
  EXPECT_DOUBLE_EQ(animation->duration(), 4);
  EXPECT_DOUBLE_EQ(numberAt(*animation, 6), 9);
  // Half way between the second key at 3 and the one at 6, so 5 + 0.5 · 4 = 7. Starting from the
  // other key at 3 would give 5.
  EXPECT_DOUBLE_EQ(numberAt(*animation, 4.5), 7);
}

TEST(KeyFrameAnimationTest, MixesEachKindOfValue) {
  // Each coordinate is mixed by itself: 0 + 0.25 · 8 = 2, 100 + 0.25 · 100 = 125 and -4 + 0.25 · 8
  // = -2.
  EXPECT_EQ(CVNKeyFrameAnimation::valueForRatio(0.25, CVNPosition(0, 100, -4), CVNPosition(8, 200, 4)),
            AnimationValue(CVNPosition(2, 125, -2)));
  // Boxes round to whole pixels, halves away from zero.
  const Rect from{{0, 0}, {100, 100}};
  EXPECT_EQ(CVNKeyFrameAnimation::valueForRatio(0.5, from, Rect{{0, 0}, {101, 100}}),
            AnimationValue(Rect{{0, 0}, {101, 100}}));
  // The half way point is -100.5. Rounding away from zero gives -101, where rounding up would give
  // -100.
  EXPECT_EQ(CVNKeyFrameAnimation::valueForRatio(0.5, Rect{{-100, 0}, {0, 0}}, Rect{{-101, 0}, {0, 0}}),
            AnimationValue(Rect{{-101, 0}, {0, 0}}));
  // A next box of -1s means "no box": the previous one stays.
  EXPECT_EQ(CVNKeyFrameAnimation::valueForRatio(0.7, from, Rect{{-1, -1}, {-1, -1}}), AnimationValue(from));
  // With no value to start from there is nothing to mix, and the result is empty rather than the
  // next value.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(CVNKeyFrameAnimation::valueForRatio(0.5, {}, 1.0)));

  // Alpha is mixed like the other components: green is 0.4 + 0.25 · 0.4 = 0.5 and alpha is 1 -
  // 0.25 = 0.75.
  const auto mixed = CVNKeyFrameAnimation::valueForRatio(0.25, foundation::Color::calibratedRGB(0, 0.4, 1, 1),
                                                         foundation::Color::calibratedRGB(1, 0.8, 1, 0));
  const auto& color = std::get<foundation::Color>(mixed);
  EXPECT_EQ(color.colorSpaceName(), foundation::kCalibratedRGBColorSpace);
  EXPECT_DOUBLE_EQ(color.red(), 0.25);
  EXPECT_DOUBLE_EQ(color.green(), 0.5);
  EXPECT_DOUBLE_EQ(color.alpha(), 0.75);
}

TEST(KeyFrameAnimationTest, ColoursOfTwoSpacesSwitchHalfWayAndAnAnimationLogsTheMismatchOnce) {
  testing_support::CapturedDiagnostics diagnostics;
  const auto grey = foundation::Color::deviceWhite(0.5, 1);
  const auto red = foundation::Color::calibratedRGB(1, 0, 0, 1);
  const auto animation = CVNKeyFrameAnimation::initWithKey("color", {0, 1}, {grey, red});
  auto spaceAt = [&](double time) {
    return std::get<foundation::Color>(animation->valueAtTime(time)).colorSpaceName();
  };
  // Colours of different spaces are not blended: below a ratio of 0.5 the first is returned, and
  // from exactly 0.5 on the second.
  EXPECT_EQ(spaceAt(0.49), foundation::kDeviceWhiteColorSpace);
  EXPECT_EQ(spaceAt(0.5), foundation::kCalibratedRGBColorSpace);
  EXPECT_EQ(spaceAt(0.75), foundation::kCalibratedRGBColorSpace);
  // Three lookups have met the mismatch by now, yet it is reported once, which keeps an animation
  // from logging at every frame.
  EXPECT_EQ(diagnostics.count("animation using != color space not yet available"), 1u);
}

TEST(KeyFrameAnimationTest, DescribesKeyTimesAndValues) {
  const auto animation = numbers({0, 1.5}, {0, 1});
  const std::string text = animation->description();
  // Times are printed with two decimals, values in their shortest form, and two tabs follow each
  // entry, the last one included.
  EXPECT_NE(text.find("opacity\nTimes:\t0.00\t\t1.50\t\t\nValues:\t0\t\t1\t\t"), std::string::npos) << text;
  EXPECT_NE(CVNPosition(1, 2, 3).description().find(" x:1.000000 y:2.000000  z:3.000000"), std::string::npos);
}

}  // namespace
}  // namespace graphics::items
