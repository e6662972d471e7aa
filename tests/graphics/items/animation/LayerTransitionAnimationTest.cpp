// The engine's layer transitions moving a queue-player item's layers: the
// transition item describes each field (its presets and elapsed time) and the
// item expands the presets itself.
#include <gtest/gtest.h>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/items/transitions/CVNLayerTransitionQueuePlayerItem.h"
#include "graphics/items/media/CVNCGQueuePlayerItem.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"

namespace graphics::items {
namespace {

struct Places {
  std::vector<float> xA, xB, opacityA, opacityB;
};

// The layers of a 1920 × 1080 queue-player item through `transition` (one
// second) over 1080p25, a field described and drawn per pull.
Places layersThrough(std::shared_ptr<engine::CVNLayerTransition> transition, int pulls) {
  testing::ScopedItemDefaults defaults;
  transition->setDuration(1.0, true);
  engine::items::CVNLayerTransitionQueuePlayerItem clock(transition);
  clock.setOutputDisplayMode(std::make_shared<pluginframework::CVNDisplayMode>(
      "1080p25", 1000, 25000, 1920, 1080, pluginframework::FieldDominance::Progressive));
  clock.startReading();
  const auto item = CVNCGItem::create<CVNCGQueuePlayerItem>();
  // Each layer covers the item, about its anchor.
  item->setFrame({{0, 0}, {1920, 1080}});
  testing::RecordingCommandBuffer buffer;
  Places places;
  for (int pull = 0; pull < pulls; ++pull) {
    engine::ClipLayers layers;
    clock.describeClip(layers);
    item->setClipLayers(std::move(layers));
    item->prepareForTime(0);
    platform::gpu::RenderPassDescriptor pass;
    item->render(nullptr, buffer, pass);
    // The layers lie about the item's anchor.
    EXPECT_EQ(item->fadeOutLayerItem()->translationY(), 0.0f);
    places.xA.push_back(item->fadeOutLayerItem()->translationX());
    places.xB.push_back(item->fadeInLayerItem()->translationX());
    places.opacityA.push_back(item->fadeOutLayerItem()->opacity());
    places.opacityB.push_back(item->fadeInLayerItem()->opacity());
    clock.prepareNextTextureUsingCommandBuffer(nullptr, true, engine::items::kPlaybackStatusPlaying);
  }
  return places;
}

TEST(LayerTransitionAnimationTest, APushMovesTheOutgoingLayerOffTheWholeOutputAndTheIncomingOneOn) {
  const Places places = layersThrough(engine::CVNLayerTransition::pushLayerTransition(), 26);
  // Pull 12 is 0.48 s in: A has moved 48 % of the width to the left, B as far from the right.
  EXPECT_EQ(places.xA.front(), 0.0f);
  EXPECT_NEAR(places.xA[12], -0.48 * 1920, 1e-2);
  EXPECT_EQ(places.xA.back(), -1920.0f);
  EXPECT_EQ(places.xB.front(), 1920.0f);
  EXPECT_NEAR(places.xB[12], 1920 - 0.48 * 1920, 1e-2);
  EXPECT_EQ(places.xB.back(), 0.0f);
  EXPECT_EQ(places.opacityA[12], 1.0f);
  EXPECT_EQ(places.opacityB[12], 1.0f);
}

TEST(LayerTransitionAnimationTest, AFadeOutFadeInFadesTheOutgoingLayerOutAsTheIncomingOneFadesIn) {
  const Places places = layersThrough(engine::CVNLayerTransition::fadeOutFadeInTransition(), 26);
  EXPECT_EQ(places.opacityA.front(), 1.0f);
  EXPECT_NEAR(places.opacityA[12], 0.52, 1e-5);
  EXPECT_EQ(places.opacityA.back(), 0.0f);
  EXPECT_EQ(places.opacityB.front(), 0.0f);
  EXPECT_NEAR(places.opacityB[12], 0.48, 1e-5);
  EXPECT_EQ(places.opacityB.back(), 1.0f);
  EXPECT_EQ(places.xA[12], 0.0f);
  EXPECT_EQ(places.xB[12], 0.0f);
}

}  // namespace
}  // namespace graphics::items
