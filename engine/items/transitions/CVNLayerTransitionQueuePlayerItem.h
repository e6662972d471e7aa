#pragma once
// The queue item of a layer transition: it keeps the transition's clock and
// describes its field as the presets moving the outgoing (A) and incoming (B)
// clips with its elapsed time and duration. The graphics item drawing the
// clip layers expands the presets into key frames for its own two layers:
// the graphics layer's expansion is the one place a layer transition is
// computed.
//
// Lives on: the queue player's serial queue, as every item.

#include <memory>
#include <optional>

#include "engine/graphicsservices/AnimationPreset.h"
#include "engine/items/transitions/TransitionClockQueuePlayerItem.h"
#include "engine/transitions/CVNLayerTransition.h"

namespace engine::items {

class CVNLayerTransitionQueuePlayerItem final : public TransitionClockQueuePlayerItem {
 public:
  // Takes the transition's unique ID, name and duration, and its animations of A and B.
  explicit CVNLayerTransitionQueuePlayerItem(std::shared_ptr<CVNLayerTransition> layerTransition);

  TransitionType transitionType() const { return layerTransition_->type(); }
  double itemAEndOffset() const { return layerTransition_->itemAEndOffset(); }
  double itemBStartOffset() const { return layerTransition_->itemBStartOffset(); }

  void setItemABasicAnimation(std::optional<AnimationPreset> animation) { itemABasicAnimation_ = std::move(animation); }
  void setItemBBasicAnimation(std::optional<AnimationPreset> animation) { itemBBasicAnimation_ = std::move(animation); }
  const std::optional<AnimationPreset>& itemABasicAnimation() const { return itemABasicAnimation_; }
  const std::optional<AnimationPreset>& itemBBasicAnimation() const { return itemBBasicAnimation_; }
  const std::shared_ptr<CVNLayerTransition>& layerTransition() const { return layerTransition_; }

  // Both presets, the elapsed time and duration, and the output's size.
  void describeClip(ClipLayers& layers) const override;

 private:
  std::shared_ptr<CVNLayerTransition> layerTransition_;
  std::optional<AnimationPreset> itemABasicAnimation_;
  std::optional<AnimationPreset> itemBBasicAnimation_;
};

}  // namespace engine::items
