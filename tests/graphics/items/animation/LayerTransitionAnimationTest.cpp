// The engine's layer transitions animating real graphics items, each
// expanding the transition's presets itself.
#include <gtest/gtest.h>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/items/transitions/CVNLayerTransitionQueuePlayerItem.h"
#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/base/CVNCGItem.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::items {
namespace {

// A push to the left lasting one second.
auto pushOfOneSecond() {
  auto transition = engine::CVNLayerTransition::pushLayerTransition();
  transition->setDuration(1.0, true);
  return transition;
}

TEST(LayerTransitionAnimationTest, APushMovesTheOutgoingItemOffAndTheIncomingOneOn) {
  testing::ScopedItemDefaults defaults;
  engine::items::CVNLayerTransitionQueuePlayerItem layers(pushOfOneSecond());
  layers.setOutputDisplayMode(std::make_shared<pluginframework::CVNDisplayMode>(
      "1080p25", 1000, 25000, 1920, 1080, pluginframework::FieldDominance::Progressive));
  const auto itemA = CVNCGItem::createWithFrame(foundation::Rect{{0, 0}, {1920, 1080}});
  const auto itemB = CVNCGItem::createWithFrame(foundation::Rect{{0, 0}, {1920, 1080}});
  layers.setItemA(itemA);
  layers.setItemB(itemB);
  layers.startReading();

  std::vector<float> placesA;
  std::vector<float> placesB;
  for (int frame = 0; frame < 30; ++frame) {
    layers.updateLayersForNextFrame();
    placesA.push_back(itemA->translationX());
    placesB.push_back(itemB->translationX());
    EXPECT_EQ(itemA->translationY(), 540.0f);
    layers.prepareNextTextureUsingCommandBuffer(nullptr, true, engine::items::kPlaybackStatusPlaying);
  }
  // Frame 12 is 0.48 s in: A has moved 48 % of the width to the left, B as far from the right.
  EXPECT_EQ(placesA.front(), 960.0f);
  EXPECT_NEAR(placesA[12], 960 - 0.48 * 1920, 1e-2);
  EXPECT_EQ(placesA.back(), -960.0f);
  EXPECT_EQ(placesB.front(), 2880.0f);
  EXPECT_NEAR(placesB[12], 2880 - 0.48 * 1920, 1e-2);
  EXPECT_EQ(placesB.back(), 960.0f);
}

TEST(LayerTransitionAnimationTest, APushOfAQueuePlayersLayersLeavesAndEntersTheWholeOutput) {
  testing::ScopedItemDefaults defaults;
  engine::items::CVNLayerTransitionQueuePlayerItem layers(pushOfOneSecond());
  layers.setOutputDisplayMode(std::make_shared<pluginframework::CVNDisplayMode>(
      "1080p25", 1000, 25000, 1920, 1080, pluginframework::FieldDominance::Progressive));
  // As a queue player's item lays out its layers: each covers it, about its centre.
  const auto player = CVNCGItem::createWithFrame(foundation::Rect{{0, 0}, {1920, 1080}});
  const auto layerOf = [&] {
    auto item = CVNCGItem::create();
    item->setSuperItem(player.get());
    item->setFrameAnchorPoint({{-960, -540}, {1920, 1080}}, {0, 0});
    return item;
  };
  const auto itemA = layerOf();
  const auto itemB = layerOf();
  layers.setItemA(itemA);
  layers.setItemB(itemB);
  layers.startReading();

  std::vector<float> placesA;
  std::vector<float> placesB;
  for (int frame = 0; frame <= 25; ++frame) {
    layers.updateLayersForNextFrame();
    placesA.push_back(itemA->translationX());
    placesB.push_back(itemB->translationX());
    layers.prepareNextTextureUsingCommandBuffer(nullptr, true, engine::items::kPlaybackStatusPlaying);
  }
  // A goes a whole width to the left, B comes a whole width from the right.
  EXPECT_EQ(placesA.front(), 0.0f);
  EXPECT_NEAR(placesA[12], -0.48 * 1920, 1e-2);
  EXPECT_EQ(placesA.back(), -1920.0f);
  EXPECT_EQ(placesB.front(), 1920.0f);
  EXPECT_NEAR(placesB[12], 1920 - 0.48 * 1920, 1e-2);
  EXPECT_EQ(placesB.back(), 0.0f);
}

}  // namespace
}  // namespace graphics::items
