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

// A layer that keeps its frame, anchor point and space and records each update.
class RecordingLayer final : public CVNCGItem {
 public:
  struct Update {
    std::string animations;
    double animationTime = 0.0;
  };
  RecordingLayer(foundation::Rect frame, foundation::Point anchor, foundation::Point origin = {})
      : frame_(frame), anchorPoint_(anchor), origin_(origin) {}
  foundation::Rect frame() const override { return frame_; }
  foundation::Point anchorPoint() const override { return anchorPoint_; }
  foundation::Point originInProject() const override { return origin_; }
  void updateAnimatedPropertiesWithDictionary(const KeyFrameAnimationDictionary& animations, double time) override {
    updates.push_back({labelOf(animations), time});
  }
  std::vector<Update> updates;

 private:
  foundation::Rect frame_;
  foundation::Point anchorPoint_;
  foundation::Point origin_;
};

// What the graphics layer was asked to expand; answers a dictionary that
// names the animation it came from, or none for the side told to give none.
struct RecordingBuilder {
  struct Call {
    std::optional<BasicAnimationType> type;
    foundation::Rect itemFrame;
    foundation::Point anchorPoint;
    foundation::Rect project;
    double offset;
    bool out;
  };
  std::vector<Call> calls;
  bool outAnimationsEmpty = false;

  CVNLayerTransitionQueuePlayerItem::KeyFrameAnimationsBuilder builder() {
    return [this](const CVNBasicAnimation* animation, foundation::Rect frame, foundation::Point anchor,
                  foundation::Rect project, double offset, bool out) -> KeyFrameAnimationDictionary {
      calls.push_back({animation ? std::optional(animation->type()) : std::nullopt, frame, anchor, project, offset, out});
      if (out && outAnimationsEmpty) return {};
      return labelled(out ? "A out" : "B in");
    };
  }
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
  RecordingBuilder recorder;
  CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(2.0), recorder.builder());
  item.setOutputDisplayMode(item_fakes::displayMode(1280, 720));
  item.setItemBBasicAnimation(std::nullopt);

  const foundation::Rect frameA{{10, 20}, {640, 360}};
  const auto itemA = layer(frameA, {0.25, 0.75});
  item.setItemA(itemA);
  item.setItemA(itemA);  // the same layer again rebuilds nothing
  ASSERT_EQ(recorder.calls.size(), 2u);
  const foundation::Rect project{{0, 0}, {1280, 720}};
  const auto& a = recorder.calls[0];
  EXPECT_EQ(a.type, BasicAnimationType::Fade);
  EXPECT_EQ(a.itemFrame, frameA);
  EXPECT_EQ(a.anchorPoint, (foundation::Point{0.25, 0.75}));
  EXPECT_EQ(a.project, project);
  EXPECT_EQ(a.offset, 0.0);
  EXPECT_TRUE(a.out);
  // No item B and no animation for it: a zero frame and anchor, running from the very end.
  const auto& b = recorder.calls[1];
  EXPECT_EQ(b.type, std::nullopt);
  EXPECT_EQ(b.itemFrame, foundation::Rect{});
  EXPECT_EQ(b.anchorPoint, foundation::Point{});
  EXPECT_EQ(b.offset, 2.0);
  EXPECT_FALSE(b.out);

  recorder.calls.clear();
  item.setItemBBasicAnimation(item.itemABasicAnimation());  // 2.0 s long
  item.setItemB(layer({}, {0.5, 0.5}));
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[1].offset, 0.0);

  // Reading starts the clock and builds them once more.
  recorder.calls.clear();
  item.startReading();
  EXPECT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(labelOf(item.itemAKeyFrameAnimations()), "A out");
  EXPECT_EQ(labelOf(item.itemBKeyFrameAnimations()), "B in");
}

TEST(LayerTransitionItemTest, TheOutputIsPlacedInTheLayersOwnSpace) {
  // Layers of a queue player's item covering a 1280 x 720 output lie about its centre.
  for (const bool withA : {true, false}) {
    SCOPED_TRACE(withA ? "from A" : "from B alone");
    RecordingBuilder recorder;
    CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(1.0), recorder.builder());
    item.setOutputDisplayMode(item_fakes::displayMode(1280, 720));
    const auto centred = [] { return layer({{-640, -360}, {1280, 720}}, {0, 0}, {640, 360}); };
    if (withA) item.setItemA(centred());
    item.setItemB(centred());
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.back().project, (foundation::Rect{{-640, -360}, {1280, 720}}));
  }
}

TEST(LayerTransitionItemTest, ExpandsThroughWhatTheHostInstalled) {
  const auto itemA = layer({{0, 0}, {100, 50}}, {50, 25});
  {
    CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(1.0));
    item.setItemA(itemA);
    EXPECT_TRUE(item.itemAKeyFrameAnimations().empty());  // nothing installed: no animations
  }
  CVNBasicAnimation::setKeyFrameAnimationsExpansion(
      [](const CVNBasicAnimation*, foundation::Rect, foundation::Point, foundation::Rect, double, bool out) {
        return labelled(out ? "installed out" : "installed in");
      });
  CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(1.0));
  item.setItemA(itemA);
  CVNBasicAnimation::setKeyFrameAnimationsExpansion(nullptr);
  EXPECT_EQ(labelOf(item.itemAKeyFrameAnimations()), "installed out");
  EXPECT_EQ(labelOf(item.itemBKeyFrameAnimations()), "installed in");
}

TEST(LayerTransitionItemTest, EachFrameMovesBothLayersToTheElapsedTime) {
  for (const bool outAnimationsEmpty : {false, true}) {
    SCOPED_TRACE(outAnimationsEmpty ? "A without animations" : "A and B animated");
    RecordingBuilder recorder;
    recorder.outAnimationsEmpty = outAnimationsEmpty;
    CVNLayerTransitionQueuePlayerItem item(fadeOutFadeIn(1.0), recorder.builder());
    item.setOutputDisplayMode(item_fakes::displayMode(1920, 1080));
    const auto itemA = layer({{0, 0}, {1920, 1080}}, {0.5, 0.5});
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

// A renderer without the graphics layer's items draws the two pictures where
// the animations put them at the item's elapsed time: a fade's opacity, a
// push's move out of the raster (y up, so "top" leaves upwards).
TEST(LayerTransitionItemTest, PlacesBothPicturesAtTheElapsedTimeWithoutLayers) {
  struct Case {
    const char* name;
    std::shared_ptr<CVNLayerTransition> transition;
    int option;
    int frames;  // of 25 a second
    LayerPlacement a, b;
  };
  const Case cases[] = {
      {"cross fade at the start", CVNLayerTransition::crossFadeTransition(), 0, 0, {1, {}}, {0, {}}},
      {"cross fade: B over a whole A", CVNLayerTransition::crossFadeTransition(), 0, 5, {1, {}}, {0.2, {}}},
      {"cross fade near its end", CVNLayerTransition::crossFadeTransition(), 0, 20, {1, {}}, {0.8, {}}},
      {"push to the left", CVNLayerTransition::pushLayerTransition(), kAnimationOptionLeft, 10, {1, {-40, 0}},
       {1, {60, 0}}},
      {"push to the top", CVNLayerTransition::pushLayerTransition(), kAnimationOptionTop, 10, {1, {0, 20}},
       {1, {0, -30}}},
      {"push at its end", CVNLayerTransition::pushLayerTransition(), kAnimationOptionLeft, 25, {1, {-100, 0}},
       {1, {0, 0}}},
      {"cover: nothing moves", CVNLayerTransition::coverTransition(), kAnimationOptionRight, 10, {1, {}}, {1, {}}},
  };
  const foundation::Rect raster{{0, 0}, {100, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.transition->setOption(c.option);
    c.transition->setDuration(1.0, true);
    CVNLayerTransitionQueuePlayerItem item(c.transition);
    item.setOutputDisplayMode(item_fakes::displayMode(100, 50));
    item.startReading();
    for (int frame = 0; frame < c.frames; ++frame)
      item.prepareNextTextureUsingCommandBuffer(nullptr, true, kPlaybackStatusPlaying);
    const LayerPlacement a = item.placementOfItemA(raster, raster), b = item.placementOfItemB(raster, raster);
    EXPECT_NEAR(a.opacity, c.a.opacity, 1e-9);
    EXPECT_NEAR(a.offset.x, c.a.offset.x, 1e-9);
    EXPECT_NEAR(a.offset.y, c.a.offset.y, 1e-9);
    EXPECT_NEAR(b.opacity, c.b.opacity, 1e-9);
    EXPECT_NEAR(b.offset.x, c.b.offset.x, 1e-9);
    EXPECT_NEAR(b.offset.y, c.b.offset.y, 1e-9);
  }
}

}  // namespace
}  // namespace engine::items
