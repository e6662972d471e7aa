#include "engine/items/transitions/CVNLayerTransitionQueuePlayerItem.h"

namespace engine::items {

CVNLayerTransitionQueuePlayerItem::CVNLayerTransitionQueuePlayerItem(
    std::shared_ptr<CVNLayerTransition> layerTransition)
    : layerTransition_(std::move(layerTransition)) {
  if (auto uniqueID = layerTransition_->uniqueID()) setUniqueID(std::move(*uniqueID));
  setDisplayName(layerTransition_->name());
  setPlaybackDuration(layerTransition_->duration());
  // Nothing else in the engine gives the item its animations, and without
  // them a layer transition would not move at all.
  itemABasicAnimation_ = layerTransition_->itemABasicAnimation();
  itemBBasicAnimation_ = layerTransition_->itemBBasicAnimation();
}

void CVNLayerTransitionQueuePlayerItem::setItemA(std::shared_ptr<TransitionLayer> item) {
  if (item == itemA_) return;
  itemA_ = std::move(item);
  updateKeyFrameAnimationsFromBasicAnimations();
}

void CVNLayerTransitionQueuePlayerItem::setItemB(std::shared_ptr<TransitionLayer> item) {
  if (item == itemB_) return;
  itemB_ = std::move(item);
  updateKeyFrameAnimationsFromBasicAnimations();
}

void CVNLayerTransitionQueuePlayerItem::updateKeyFrameAnimationsFromBasicAnimations() {
  const auto& mode = outputDisplayMode();
  // The output in the layers' own space: the layers of a queue player's item
  // lie about its anchor, so a push must leave that item's area, not go half way.
  const std::shared_ptr<TransitionLayer>& layer = itemA_ ? itemA_ : itemB_;
  const foundation::Point origin = layer ? layer->originInProject() : foundation::Point{};
  const foundation::Rect project{{-origin.x, -origin.y},
                                 {mode ? double(mode->width()) : 0.0, mode ? double(mode->height()) : 0.0}};
  const AnimationPreset* animationA = itemABasicAnimation_ ? &*itemABasicAnimation_ : nullptr;
  const AnimationPreset* animationB = itemBBasicAnimation_ ? &*itemBBasicAnimation_ : nullptr;
  // A missing layer has nothing to animate.
  itemAKeyFrameAnimations_ =
      itemA_ ? itemA_->keyFrameAnimationsFromPreset(animationA, project, 0, true) : KeyFrameAnimationDictionary{};
  itemBKeyFrameAnimations_ =
      itemB_ ? itemB_->keyFrameAnimationsFromPreset(animationB, project, itemBAnimationOffset(), false)
             : KeyFrameAnimationDictionary{};
}

double CVNLayerTransitionQueuePlayerItem::itemBAnimationOffset() const {
  return playbackDuration() - (itemBBasicAnimation_ ? itemBBasicAnimation_->duration() : 0.0);
}

void CVNLayerTransitionQueuePlayerItem::updateLayersForNextFrame() {
  const double time = elapsedTime().seconds();
  if (itemA_ && !itemAKeyFrameAnimations_.empty()) itemA_->updateAnimatedPropertiesWithDictionary(itemAKeyFrameAnimations_, time);
  if (itemB_ && !itemBKeyFrameAnimations_.empty()) itemB_->updateAnimatedPropertiesWithDictionary(itemBKeyFrameAnimations_, time);
}

}  // namespace engine::items
