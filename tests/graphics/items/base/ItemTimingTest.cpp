// The item on the project's time line: derived times, what is on air, the
// evaluation of its animations before each frame, and the editor's handles.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "graphics/items/animation/CVNKeyFrameAnimation.h"
#include "graphics/items/base/CVNCGItem.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

using foundation::Point;
using foundation::Rect;

// The fixture gives each test an item with known times and a fake project whose public fields the
// tests set directly. The item gets a plain pointer to project_, which outlives it because items
// are locals of the test bodies and the fixture is destroyed after them.
class ItemTimingTest : public ::testing::Test {
 protected:
  // Begins at 2, fades in for 0.5 s, holds 10 s, fades out for 0.5 s.
  std::shared_ptr<CVNCGItem> timedItem(bool stayForever) {
    auto item = CVNCGItem::createWithFrame(Rect{{0, 0}, {100, 50}});
    item->setProject(&project_);
    item->setBeginTime(2);
    // The presets are changed in place here, and no test should expect key frames from this helper
    // alone: those that check animated values change a preset, then trigger a rebuild before they
    // evaluate.
    item->inAnimation()->setDuration(0.5);
    item->outAnimation()->setDuration(0.5);
    item->setHoldDuration(10);
    item->setStayForever(stayForever);
    return item;
  }

  testing::ScopedItemDefaults defaults_;
  testing::FakeProject project_;
};

// Takes one value for each key time, and moves both vectors into the animation. The key given here
// is the same text under which the tests file the animation in a dictionary.
std::shared_ptr<CVNKeyFrameAnimation> animation(const char* key, std::vector<double> times,
                                                std::vector<AnimationValue> values) {
  return CVNKeyFrameAnimation::initWithKey(key, std::move(times), std::move(values));
}

// With begin 2 the sums are: duration 0.5 + 10 + 0.5 = 11, end 2 + 11 = 13, end of the
// in-transition 2 + 0.5 = 2.5, start of the out-transition 13 - 0.5 = 12.5. The preview falls
// where the in-transition has just finished. All these numbers are exact in binary, so plain
// equality is enough.
TEST_F(ItemTimingTest, DerivedTimesOfAnItemThatEnds) {
  const auto item = timedItem(false);
  EXPECT_EQ(item->duration(), 11.0);
  EXPECT_EQ(item->endTime(), 13.0);
  EXPECT_EQ(item->endOfInTransition(), 2.5);
  EXPECT_EQ(item->startOfOutTransition(), 12.5);
  EXPECT_EQ(item->previewTime(), 2.5);
  EXPECT_EQ(item->realHoldDuration(), 10.0);
  // On air from 2.0, inclusive, to 13.0, exclusive.
  const std::pair<double, bool> times[] = {{1.99, false}, {2.0, true}, {12.99, true}, {13.0, false}};
  for (const auto& [time, onAir] : times) EXPECT_EQ(item->shouldRenderAtTime(time), onAir) << time;

  // A parent whose in-transition ends later holds the preview back.
  const auto parent = timedItem(false);
  // The parent's in-transition now ends at 4 + 0.5 = 4.5, later than the item's own 2.5, and the
  // later of the two becomes the preview time.
  parent->setBeginTime(4);
  item->setSuperItem(parent.get());
  EXPECT_EQ(item->previewTime(), 4.5);
}

// Covers three states in turn on one item: running without a known end, stopping, and a project of
// fixed length. With no known end, endTime() gives -1 instead of begin plus duration, so callers
// must test for that before comparing times.
TEST_F(ItemTimingTest, AStayForeverItemEndsWithItsProjectsStopOrFixedLength) {
  const auto item = timedItem(true);
  EXPECT_EQ(item->duration(), 9999999999.0);
  EXPECT_EQ(item->endTime(), -1.0);
  EXPECT_EQ(item->realHoldDuration(), 9999999999.0);

  project_.playbackStatus_ = kProjectPlaybackStatusStopping;
  // Once the project is stopping, the hold so far replaces the open end: 0.5 + 3 + 0.5 = 4. The
  // real hold goes back to the 10 set on the item and does not take the 3.
  item->setProjectStoppingHoldDuration(3);
  EXPECT_EQ(item->duration(), 4.0);
  EXPECT_EQ(item->realHoldDuration(), 10.0);

  // Ends with the longest stop sequence of the project's fixed 30 s.
  project_.playbackStatus_ = 2;
  project_.overridenDuration_ = 30;
  project_.maxItemStopDuration_ = 1;
  // The item's own stop, delay 0.5 plus out-transition 0.5, comes to the same 1 as the longest
  // stop in the project. It therefore lasts right up to 30, and beginning at 4 it has 30 - 4 = 26
  // left.
  item->setStayForeverDelay(0.5);
  item->setBeginTime(4);
  EXPECT_EQ(item->duration(), 26.0);
  item->setBeginTime(40);  // after the project's end: nothing left
  // The plain difference would be 30 - 40 = -10; a duration must not go below 0.
  EXPECT_EQ(item->duration(), 0.0);
}

TEST_F(ItemTimingTest, SettersRoundToHundredthsHalvesAwayFromZeroAndRefuseNonNumbers) {
  const auto item = timedItem(false);
  item->setBeginTime(3.14159);
  EXPECT_EQ(item->beginTime(), 3.14);
  // 2.125 is exact in binary, so this is a true half: 212.5 hundredths go up to 213. Rounding
  // halves to even would give 2.12 instead.
  item->setHoldDuration(2.125);
  EXPECT_EQ(item->holdDuration(), 2.13);
  // The item already holds 3.14 and 2.13, so the checks below show that a refused value leaves the
  // earlier one in place and does not reset it.
  item->setBeginTime(NAN);
  item->setHoldDuration(INFINITY);
  item->setStayForeverDelay(NAN);
  EXPECT_EQ(item->beginTime(), 3.14);
  EXPECT_EQ(item->holdDuration(), 2.13);
  // A negative delay is a number, yet it reads back as 0, unlike the rounding that other finite
  // values get.
  item->setStayForeverDelay(-2);
  EXPECT_EQ(item->stayForeverDelay(), 0.0);
}

TEST_F(ItemTimingTest, PreparingEvaluatesTheAnimationsAtTheItemsOwnTime) {
  const auto item = timedItem(false);
  item->inAnimation()->setType(kBasicAnimationTypeFade);
  item->outAnimation()->setType(kBasicAnimationTypeFade);
  // The preset types were set on the presets themselves, so the key frames are built from them
  // here, before the first evaluation.
  item->updateKeyFrameAnimations();
  // Project times, one for each stage: 2.25 is halfway through the fade from 2 to 2.5, 7 lies in
  // the hold, and 12.75 is halfway through the fade from 12.5 to 13.
  const std::pair<double, float> cases[] = {{2.25, 0.5f}, {7, 1.0f}, {12.75, 0.5f}};
  for (const auto& [time, opacity] : cases) {
    item->prepareForTime(time);
    EXPECT_EQ(item->opacity(), opacity) << time;
    EXPECT_EQ(item->readyForTime(), time);
  }
  // Below -0.001 the preview: the in-transition complete.
  item->prepareForTime(-1);
  EXPECT_EQ(item->readyForTime(), 2.5);
  EXPECT_EQ(item->opacity(), 1.0f);
  // Just inside the threshold the time is taken as it stands. It lies before the item's begin, so
  // the fade gives its first value, 0.
  item->prepareForTime(-0.0005);
  EXPECT_EQ(item->readyForTime(), -0.0005);
  EXPECT_EQ(item->opacity(), 0.0f);
  // A time that is not a number is ignored as a whole: the item stays ready for the time prepared
  // before it.
  item->prepareForTime(NAN);
  EXPECT_EQ(item->readyForTime(), -0.0005);
}

// Calls the evaluation step directly with a dictionary and a time, which avoids the item's begin
// and presets. The order of the three calls matters, because the last one checks that a box left
// by the second survives.
TEST_F(ItemTimingTest, EachAnimatedPropertyHasItsRuleWhenPresentAndWhenMissing) {
  const auto parent = CVNCGItem::create();
  const auto item = CVNCGItem::createWithFrameAnchorPoint(Rect{{0, 0}, {100, 50}}, Point{40, 20});
  item->setSuperItem(parent.get());
  item->setNaturalScissorBox(Rect{{1, 2}, {3, 4}});
  item->setRotationZ(0.3f);
  item->setTranslationZ(7);

  // Nothing animated: the anchor, no scale, full opacity, the natural box; rotation and depth kept.
  item->updateAnimatedPropertiesWithDictionary({}, 1);
  EXPECT_EQ(item->translationX(), 40.0f);
  EXPECT_EQ(item->translationY(), 20.0f);
  EXPECT_EQ(item->translationZ(), 7.0f);
  EXPECT_EQ(item->scalingX(), 1.0f);
  EXPECT_EQ(item->rotationZ(), 0.3f);
  EXPECT_EQ(item->opacity(), 1.0f);
  EXPECT_EQ(item->scissorBox(), (Rect{{1, 2}, {3, 4}}));

  // The parent's opacity and box apply where the item has none.
  parent->setAnimations(
      {{"opacity", animation("opacity", {0, 2}, {0.0, 1.0})},
       {"scissorBox", animation("scissorBox", {0, 2}, {Rect{{0, 0}, {10, 10}}, Rect{{0, 0}, {20, 20}}})}});
  // Time 1 is the middle of the parent's keys at 0 and 2, so opacity is 0.5 and the box side is
  // (10 + 20) / 2 = 15. The parent's box also takes precedence over the item's natural one.
  item->updateAnimatedPropertiesWithDictionary({}, 1);
  EXPECT_EQ(item->opacity(), 0.5f);
  EXPECT_EQ(item->scissorBox(), (Rect{{0, 0}, {15, 15}}));

  const KeyFrameAnimationDictionary own{
      {"position", animation("position", {0, 1}, {CVNPosition(0, 0, 0), CVNPosition(10, 20, 30)})},
      {"scale", animation("scale", {0, 1}, {CVNPosition(1, 1, 1), CVNPosition(3, 5, 7)})},
      {"rotationZ", animation("rotationZ", {0, 1}, {0.0, 1.0})},
      {"opacity", animation("opacity", {0, 1}, {1.0, 0.0})},
      {"color",
       animation("color", {0, 1},
                 {foundation::Color::calibratedRGB(0, 0, 0, 1), foundation::Color::calibratedRGB(1, 1, 1, 1)})},
      // A missing box leaves the current one.
      {"scissorBox", animation("scissorBox", {0, 1}, {AnimationValue(), AnimationValue()})},
  };
  // Halfway between the keys each value is the mean: position x 5 and z 15, scale y (1 + 5) / 2 =
  // 3. The scale's z would be (1 + 7) / 2 = 4 if it were used.
  item->updateAnimatedPropertiesWithDictionary(own, 0.5);
  EXPECT_EQ(item->translationX(), 5.0f);
  EXPECT_EQ(item->translationZ(), 15.0f);
  EXPECT_EQ(item->scalingY(), 3.0f);
  EXPECT_EQ(item->scalingZ(), 1.0f);  // depth scale is not animated
  EXPECT_EQ(item->rotationZ(), 0.5f);
  // This is the item's own value alone. The parent's opacity at 0.5 is 0.25 and is neither used
  // instead nor multiplied in.
  EXPECT_EQ(item->opacity(), 0.5f);
  EXPECT_EQ(item->color().red(), 0.5);
  // The animated colour has to reach the quad's vertices as well as the property, since both are
  // read back here.
  EXPECT_EQ(item->vertices()[0].color[1], 0.5f);
  // The box is still the one from the call before. Falling back to the parent again would give a
  // side of 12.5 at this time.
  EXPECT_EQ(item->scissorBox(), (Rect{{0, 0}, {15, 15}}));
}

TEST_F(ItemTimingTest, KeyFramesFollowTheFrameThePresetsAndTheProjectsStop) {
  const auto item = timedItem(true);
  item->inAnimation()->setType(kBasicAnimationTypePush);
  item->inAnimation()->setOption(CVNBasicAnimation::optionFromString("left"));
  project_.displaySize_ = {1280, 720};
  item->setFrame(Rect{{300, 0}, {100, 50}});  // rebuilds: transitions are placed from the frame
  // Reads the first position key. The lambda keeps its own copy of the dictionary, so the raw
  // pointer taken from it stays valid until the value is returned.
  auto start = [&] {
    const auto animations = item->animations();
    const auto* position = animations.at("position").get();
    return std::get<CVNPosition>(position->keyValues().front());
  };
  // The item is 100 wide and 50 high, so a middle at x = -50 puts its right edge on the output's
  // left edge, just out of sight, and y = 25 keeps its height.
  EXPECT_EQ(start(), CVNPosition(-50, 25, 0));

  // The out-transition's place depends on the stop.
  item->outAnimation()->setType(kBasicAnimationTypeFade);
  project_.playbackStatus_ = kProjectPlaybackStatusStopping;
  item->setProjectStoppingHoldDuration(2);
  // The notification comes last, after the status, the hold and the preset are in place, because
  // the rebuild it sets off reads all three.
  item->projectChangedFromStatus(2, kProjectPlaybackStatusStopping);
  const auto opacity = item->animations().at("opacity");
  ASSERT_TRUE(opacity);
  // Key times count from the item's begin, not from the project's: in 0.5 plus hold 2 gives 2.5,
  // and the fade of 0.5 ends at 3.
  EXPECT_EQ(opacity->keyTimes(), (std::vector<double>{2.5, 3.0}));

  // Built-in items are not rebuilt by their frame.
  const auto builtIn = CVNCGItem::create();
  builtIn->setIsUserItem(false);
  builtIn->inAnimation()->setType(kBasicAnimationTypeFade);
  builtIn->inAnimation()->setDuration(1);
  builtIn->setFrame(Rect{{0, 0}, {10, 10}});
  EXPECT_TRUE(builtIn->animations().empty());
}

// One thread evaluates while the other rebuilds what is evaluated. The opacity seen at a given
// frame depends on timing, so the test checks its range, and mainly that the two threads can work
// on one item at once.
TEST_F(ItemTimingTest, TheRendererPreparesWhileTheEditorReplacesFramesPresetsAndAnimations) {
  const auto item = timedItem(false);
  item->inAnimation()->setType(kBasicAnimationTypePush);
  item->outAnimation()->setType(kBasicAnimationTypeFade);
  std::atomic<bool> editing{true};
  std::thread renderer([&] {
    // Goes on until the edits are done, and for at least 100 frames even if they finish first. The
    // times run from 2 to 2 + 599 * 0.02 = 13.98, from the in-transition to past the default end.
    for (int frame = 0; editing.load() || frame < 100; ++frame) {
      item->prepareForTime(2 + (frame % 600) * 0.02);
      const float opacity = item->opacity();
      EXPECT_TRUE(opacity >= 0.0f && opacity <= 1.0f) << opacity;
    }
  });
  for (int edit = 0; edit < 300; ++edit) {
    item->setFrame(Rect{{static_cast<double>(edit), 0}, {100.0 + edit, 50}});
    // A new preset is filled in completely before the item gets it, so the renderer cannot meet it
    // half set.
    auto preset = std::make_shared<CVNBasicAnimation>();
    preset->setType(edit % 2 ? kBasicAnimationTypePushAndCrop : kBasicAnimationTypeFade);
    preset->setDuration(0.25 + edit % 3);
    item->setInAnimation(preset);
    // Steps through lengths 0, 0.5, 1 and 1.5, so an out-transition without any length is
    // evaluated too.
    item->outAnimation()->setDuration(edit % 4 * 0.5);
    item->updateKeyFrameAnimations();
  }
  // Must come before join(), or the renderer's loop would not end. The join in turn must come
  // before the locals it uses go away.
  editing = false;
  renderer.join();
  EXPECT_EQ(item->frame(), (Rect{{299, 0}, {399, 50}}));
}

// The second true changes nothing and must not be reported, which is why three calls leave two
// entries. The delegate is declared before the item, so it outlives the pointer the item holds.
TEST_F(ItemTimingTest, ReadinessChangesReachTheDelegateOnce) {
  struct Delegate : CVNCGItemDelegate {
    void itemReadyForPlaybackValueChangedTo(CVNCGItem&, bool ready) override { changes.push_back(ready); }
    std::vector<bool> changes;
  } delegate;
  const auto item = CVNCGItem::create();
  item->setDelegate(&delegate);
  item->setIsReadyForPlayback(true);
  item->setIsReadyForPlayback(true);
  item->setIsReadyForPlayback(false);
  EXPECT_EQ(delegate.changes, (std::vector<bool>{true, false}));
}

// Each row applies one handle to a fresh item. The moves of a transition's inner edge take their
// time from the hold, so the other transition stays put, while marking the end of the
// in-transition keeps the hold and shifts everything after it.
TEST_F(ItemTimingTest, TimeLineHandlesMoveTransitionsAndKeepWhatTheySayTheyKeep) {
  struct Times {
    // begin is a time on the project's line; in, hold and out are lengths. Take "move end of in"
    // to 3: in becomes 3 - 2 = 1, and hold 12.5 - 3 = 9.5 so that the out-transition still starts
    // at 12.5.
    double begin, in, hold, out;
    bool stayForever;
  };
  struct Case {
    const char* name;
    void (CVNCGItem::*handle)(double);
    double time;
    Times after;
  };
  // From: begin 2, in 0.5, hold 10, out 0.5, not stay-forever.
  const Case cases[] = {
      {"mark start of in", &CVNCGItem::markStartOfInTransition, 3.456, {3.46, 0.5, 10, 0.5, false}},
      {"mark end of in before its start", &CVNCGItem::markEndOfInTransition, 1.234, {1.234, 0, 10, 0.5, false}},
      {"mark end of in", &CVNCGItem::markEndOfInTransition, 4, {2, 2, 10, 0.5, false}},
      // Before the end of the in-transition: right after it, with no length.
      {"mark start of out early", &CVNCGItem::markStartOfOutTransition, 1, {2, 0.5, 0, 0, false}},
      {"mark start of out", &CVNCGItem::markStartOfOutTransition, 8, {2, 0.5, 5.5, 0.5, false}},
      {"mark end of out", &CVNCGItem::markEndOfOutTransition, 13.5, {2, 0.5, 10, 1, false}},
      {"move start of in", &CVNCGItem::moveStartOfInTransition, 1, {1, 1.5, 10, 0.5, false}},
      {"move start of in past its end", &CVNCGItem::moveStartOfInTransition, 5, {2.5, 0, 10, 0.5, false}},
      {"move in transition", &CVNCGItem::moveInTransitionTo, 4, {4, 0.5, 8, 0.5, false}},
      {"move end of in", &CVNCGItem::moveEndOfInTransitionTo, 3, {2, 1, 9.5, 0.5, false}},
      {"move start of out", &CVNCGItem::moveStartOfOutTransition, 11.5, {2, 0.5, 9, 1.5, false}},
      {"move out transition", &CVNCGItem::moveOutTransitionTo, 6, {2, 0.5, 3.5, 0.5, false}},
      {"move end of out", &CVNCGItem::moveEndOfOutTransitionTo, 14, {2, 0.5, 10, 1.5, false}},
      {"negative times clamp at 0", &CVNCGItem::moveStartOfInTransition, -3, {0, 2.5, 10, 0.5, false}},
  };
  for (const Case& c : cases) {
    const auto item = timedItem(false);
    (item.get()->*c.handle)(c.time);
    // Compared with a small tolerance, since the handles reach these values by adding and
    // subtracting times such as 3.46 that have no exact binary form.
    EXPECT_DOUBLE_EQ(item->beginTime(), c.after.begin) << c.name;
    EXPECT_DOUBLE_EQ(item->inAnimation()->duration(), c.after.in) << c.name;
    EXPECT_DOUBLE_EQ(item->holdDuration(), c.after.hold) << c.name;
    EXPECT_DOUBLE_EQ(item->outAnimation()->duration(), c.after.out) << c.name;
    EXPECT_EQ(item->stayForever(), c.after.stayForever) << c.name;
  }
  // Marking the out-transition ends staying forever.
  const auto forever = timedItem(true);
  // An item told where to end can no longer be open-ended, so the flag is cleared by the handle
  // itself without a separate call.
  forever->markEndOfOutTransition(20);
  EXPECT_FALSE(forever->stayForever());
}

}  // namespace
}  // namespace graphics::items
