// The layer transition item: what it takes from its transition, and how it
// describes each field: both presets, the elapsed time on its clock, its
// length and the output's size, for the graphics layer to move its layers by.
#include <gtest/gtest.h>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/items/transitions/CVNLayerTransitionQueuePlayerItem.h"
#include "tests/engine/items/ItemFakes.h"

namespace engine::items {
namespace {

std::shared_ptr<CVNLayerTransition> fadeOutFadeIn(double duration) {
  auto transition = CVNLayerTransition::fadeOutFadeInTransition();
  transition->setDuration(duration, true);
  return transition;
}

// Starts from a fresh ClipLayers each time, so no value from an earlier field can hide one that
// the item failed to set.
ClipLayers described(const CVNQueuePlayerItem& item) {
  ClipLayers layers;
  item.describeClip(layers);
  return layers;
}

// Expected values are read from the transition itself, so the test holds for whatever defaults a
// push has. A takes the transition's option and B the inverted one, so the two animations are a
// matched pair.
TEST(LayerTransitionItemTest, TakesIdentityDurationAndAnimationsFromItsTransition) {
  const auto transition = CVNLayerTransition::pushLayerTransition();
  CVNLayerTransitionQueuePlayerItem item(transition);
  EXPECT_TRUE(item.isTransition());
  EXPECT_EQ(item.uniqueID(), transition->uniqueID());
  EXPECT_EQ(item.displayName(), transition->name());
  EXPECT_EQ(item.playbackDuration(), transition->duration());
  EXPECT_EQ(item.transitionType(), TransitionType::Layer);
  EXPECT_EQ(item.itemAEndOffset(), transition->itemAEndOffset());
  EXPECT_EQ(item.itemBStartOffset(), transition->itemBStartOffset());
  // Fatal, because the lines below dereference both optionals.
  ASSERT_TRUE(item.itemABasicAnimation() && item.itemBBasicAnimation());
  EXPECT_EQ(item.itemABasicAnimation()->type(), BasicAnimationType::Push);
  EXPECT_EQ(item.itemABasicAnimation()->option(), transition->option());
  EXPECT_EQ(item.itemBBasicAnimation()->option(), CVNLayerTransition::invertedOption(transition->option()));
}

TEST(LayerTransitionItemTest, EachFieldIsDescribedAsBothPresetsAtTheElapsedTimeOfItsClock) {
  // The second round removes A's animation to show that B's preset, the length and the clock don't
  // depend on it.
  for (const bool withA : {true, false}) {
    SCOPED_TRACE(withA ? "A and B animated" : "A without an animation");
    CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(1.0));
    item.setOutputDisplayMode(item_fakes::displayMode(1920, 1080));
    if (!withA) item.setItemABasicAnimation(std::nullopt);
    item.startReading();
    std::vector<double> elapsed;
    for (int frame = 0; frame < 3; ++frame) {
      // Described before the pull, so the first entry is 0.0. Each dequeuing pull then adds 0.04
      // s: the loop records 0.0, 0.04 and 0.08 and leaves the clock at 0.12.
      elapsed.push_back(described(item).elapsed);
      item.prepareNextTextureUsingCommandBuffer(nullptr, true, kPlaybackStatusPlaying);
    }
    // A pull that may not dequeue (paused) leaves the clock where it is.
    item.prepareNextTextureUsingCommandBuffer(nullptr, false, kPlaybackStatusPlaying);
    // The fourth time is read after the paused pull and must still be 0.12; one more step would
    // give 0.16.
    const ClipLayers layers = described(item);
    elapsed.push_back(layers.elapsed);
    const std::vector<double> times{0.0, 0.04, 0.08, 0.12};
    // Fatal, so that the loop below can't index past the shorter vector.
    ASSERT_EQ(elapsed.size(), times.size());
    // Compared with a small tolerance, since sums of 0.04 aren't exact in binary.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(elapsed[i], times[i]) << i;

    EXPECT_EQ(layers.kind, ClipLayers::Kind::LayerTransition);
    EXPECT_EQ(layers.duration, 1.0);
    EXPECT_EQ(layers.outputSize, (foundation::Size{1920, 1080}));
    // A removed animation must show up as an absent preset, not as a default one; presetA is
    // dereferenced only in the round that has it.
    EXPECT_EQ(layers.presetA.has_value(), withA);
    if (withA) EXPECT_EQ(layers.presetA->type(), BasicAnimationType::Fade);
    ASSERT_TRUE(layers.presetB);
    EXPECT_EQ(layers.presetB->type(), BasicAnimationType::Fade);
    EXPECT_EQ(layers.presetB->duration(), 1.0);
  }
}

}  // namespace
}  // namespace engine::items
