// The layer transition item: what it takes from its transition, the key-frame
// animations it builds for the two layers, and their update each frame.
#include <gtest/gtest.h>

#include "engine/items/CVNMediaQueuePlayerItem.h"

#include "engine/items/transitions/CVNLayerTransitionQueuePlayerItem.h"
#include "tests/engine/items/ItemFakes.h"

namespace engine::items {
namespace {

// A key-frame animation that says which expansion made it.
class LabelledAnimation final : public KeyFrameAnimation {
 public:
  LabelledAnimation(std::string key, std::string label) : key_(std::move(key)), label_(std::move(label)) {}
  const std::string& key() const override { return key_; }
  const std::string& label() const { return label_; }

 private:
  std::string key_;
  std::string label_;
};

KeyFrameAnimationDictionary labelled(const std::string& label) {
  return {{"opacity", std::make_shared<LabelledAnimation>("opacity", label)}};
}

std::string labelOf(const KeyFrameAnimationDictionary& animations) {
  auto it = animations.find("opacity");
  if (it == animations.end()) return "none";
  const auto* animation = dynamic_cast<const LabelledAnimation*>(it->second.get());
  return animation ? animation->label() : "unlabelled";
}

// A layer that keeps its frame, anchor point and space, records what it was
// asked to expand (answering a dictionary that names the side, or none for an
// out animation when told to give none) and each update.
class RecordingLayer final : public TransitionLayer {
 public:
  struct Expansion {
    std::optional<BasicAnimationType> type;
    foundation::Rect project;
    double offset;
    bool out;
  };
  struct Update {
    std::string animations;
    double animationTime = 0.0;
  };
  RecordingLayer(foundation::Rect frame, foundation::Point anchor, foundation::Point origin = {})
      : frame_(frame), anchorPoint_(anchor), origin_(origin) {}
  foundation::Rect frame() const override { return frame_; }
  foundation::Point anchorPoint() const override { return anchorPoint_; }
  foundation::Point originInProject() const override { return origin_; }
  KeyFrameAnimationDictionary keyFrameAnimationsFromPreset(const AnimationPreset* preset, foundation::Rect project,
                                                           double offset, bool out) const override {
    expansions.push_back({preset ? std::optional(preset->type()) : std::nullopt, project, offset, out});
    if (out && outAnimationsEmpty) return {};
    return labelled(out ? "A out" : "B in");
  }
  void updateAnimatedPropertiesWithDictionary(const KeyFrameAnimationDictionary& animations, double time) override {
    updates.push_back({labelOf(animations), time});
  }
  mutable std::vector<Expansion> expansions;
  bool outAnimationsEmpty = false;
  std::vector<Update> updates;

 private:
  foundation::Rect frame_;
  foundation::Point anchorPoint_;
  foundation::Point origin_;
};

std::shared_ptr<RecordingLayer> layer(foundation::Rect frame, foundation::Point anchor, foundation::Point origin = {}) {
  return std::make_shared<RecordingLayer>(frame, anchor, origin);
}

std::shared_ptr<CVNLayerTransition> fadeOutFadeIn(double duration) {
  auto transition = CVNLayerTransition::fadeOutFadeInTransition();
  transition->setDuration(duration, true);
  return transition;
}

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
  ASSERT_TRUE(item.itemABasicAnimation() && item.itemBBasicAnimation());
  EXPECT_EQ(item.itemABasicAnimation()->type(), BasicAnimationType::Push);
  EXPECT_EQ(item.itemABasicAnimation()->option(), transition->option());
  EXPECT_EQ(item.itemBBasicAnimation()->option(), CVNLayerTransition::invertedOption(transition->option()));
}

TEST(LayerTransitionItemTest, BuildsAOutFromTheStartAndBInToEndWithTheTransition) {
  CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(2.0));
  item.setOutputDisplayMode(item_fakes::displayMode(1280, 720));
  item.setItemBBasicAnimation(std::nullopt);

  const auto itemA = layer({{10, 20}, {640, 360}}, {0.25, 0.75});
  item.setItemA(itemA);
  item.setItemA(itemA);  // the same layer again rebuilds nothing
  ASSERT_EQ(itemA->expansions.size(), 1u);
  const auto& a = itemA->expansions[0];
  EXPECT_EQ(a.type, BasicAnimationType::Fade);
  EXPECT_EQ(a.project, (foundation::Rect{{0, 0}, {1280, 720}}));
  EXPECT_EQ(a.offset, 0.0);
  EXPECT_TRUE(a.out);
  // No item B: nothing to animate.
  EXPECT_TRUE(item.itemBKeyFrameAnimations().empty());

  // B without an animation runs from the very end; with A's 2.0 s one, from the start.
  const auto itemB = layer({}, {0.5, 0.5});
  item.setItemB(itemB);
  ASSERT_EQ(itemB->expansions.size(), 1u);
  EXPECT_EQ(itemB->expansions[0].type, std::nullopt);
  EXPECT_EQ(itemB->expansions[0].offset, 2.0);
  EXPECT_FALSE(itemB->expansions[0].out);
  item.setItemBBasicAnimation(item.itemABasicAnimation());
  item.updateKeyFrameAnimationsFromBasicAnimations();
  EXPECT_EQ(itemB->expansions.back().offset, 0.0);

  // Reading starts the clock and builds them once more.
  item.startReading();
  EXPECT_EQ(itemA->expansions.size(), 4u);
  EXPECT_EQ(labelOf(item.itemAKeyFrameAnimations()), "A out");
  EXPECT_EQ(labelOf(item.itemBKeyFrameAnimations()), "B in");
}

TEST(LayerTransitionItemTest, TheOutputIsPlacedInTheLayersOwnSpace) {
  // Layers of a queue player's item covering a 1280 x 720 output lie about its centre.
  for (const bool withA : {true, false}) {
    SCOPED_TRACE(withA ? "from A" : "from B alone");
    CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(1.0));
    item.setOutputDisplayMode(item_fakes::displayMode(1280, 720));
    const auto centred = [] { return layer({{-640, -360}, {1280, 720}}, {0, 0}, {640, 360}); };
    if (withA) item.setItemA(centred());
    const auto itemB = centred();
    item.setItemB(itemB);
    ASSERT_FALSE(itemB->expansions.empty());
    EXPECT_EQ(itemB->expansions.back().project, (foundation::Rect{{-640, -360}, {1280, 720}}));
  }
}

TEST(LayerTransitionItemTest, EachFrameMovesBothLayersToTheElapsedTime) {
  for (const bool outAnimationsEmpty : {false, true}) {
    SCOPED_TRACE(outAnimationsEmpty ? "A without animations" : "A and B animated");
    CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(1.0));
    item.setOutputDisplayMode(item_fakes::displayMode(1920, 1080));
    const auto itemA = layer({{0, 0}, {1920, 1080}}, {0.5, 0.5});
    itemA->outAnimationsEmpty = outAnimationsEmpty;
    const auto itemB = layer({{0, 0}, {1920, 1080}}, {0.5, 0.5});
    item.setItemA(itemA);
    item.setItemB(itemB);
    item.startReading();
    for (int frame = 0; frame < 3; ++frame) {
      item.updateLayersForNextFrame();
      item.prepareNextTextureUsingCommandBuffer(nullptr, true, kPlaybackStatusPlaying);
    }
    item.prepareNextTextureUsingCommandBuffer(nullptr, false, kPlaybackStatusPlaying);
    item.updateLayersForNextFrame();

    const std::vector<double> times{0.0, 0.04, 0.08, 0.12};
    const auto& updatesB = itemB->updates;
    ASSERT_EQ(updatesB.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_DOUBLE_EQ(updatesB[i].animationTime, times[i]) << i;
      EXPECT_EQ(updatesB[i].animations, "B in");
    }
    const auto& updatesA = itemA->updates;
    ASSERT_EQ(updatesA.size(), outAnimationsEmpty ? 0u : times.size());
    for (const auto& update : updatesA) EXPECT_EQ(update.animations, "A out");
  }
}

}  // namespace
}  // namespace engine::items
