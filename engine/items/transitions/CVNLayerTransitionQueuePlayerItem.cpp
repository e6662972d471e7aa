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

void CVNLayerTransitionQueuePlayerItem::describeClip(ClipLayers& layers) const {
  layers.kind = ClipLayers::Kind::LayerTransition;
  layers.elapsed = elapsedTime().seconds();
  layers.duration = playbackDuration();
  layers.presetA = itemABasicAnimation_;
  layers.presetB = itemBBasicAnimation_;
  if (const auto& mode = outputDisplayMode()) layers.outputSize = {double(mode->width()), double(mode->height())};
}

}  // namespace engine::items
