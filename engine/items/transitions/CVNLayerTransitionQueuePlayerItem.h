#pragma once
// The queue item of a layer transition: it keeps the transition's clock and
// animates the layers of the outgoing (A) and incoming (B) items, which the
// graphics item drawing the queue player hands it, with key-frame animations
// each layer builds from the transition's basic animations: the graphics
// layer's expansion is the one place a layer transition is computed.
//
// Lives on: the queue player's serial queue; the graphics item that sets the
// layers and asks for each frame's update calls from the rendering thread
// while the player's queue waits for it.

#include <memory>
#include <optional>

#include "engine/graphicsservices/AnimationPreset.h"
#include "engine/graphicsservices/TransitionLayer.h"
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

  // A new layer rebuilds the key-frame animations.
  void setItemA(std::shared_ptr<TransitionLayer> item);
  void setItemB(std::shared_ptr<TransitionLayer> item);
  void setItemABasicAnimation(std::optional<AnimationPreset> animation) { itemABasicAnimation_ = std::move(animation); }
  void setItemBBasicAnimation(std::optional<AnimationPreset> animation) { itemBBasicAnimation_ = std::move(animation); }

  // A runs out from the start; B runs in so that it ends with the transition.
  void updateKeyFrameAnimationsFromBasicAnimations();
  // Puts both layers where their animations are at the elapsed time.
  void updateLayersForNextFrame();

  const std::shared_ptr<TransitionLayer>& itemA() const { return itemA_; }
  const std::shared_ptr<TransitionLayer>& itemB() const { return itemB_; }
  const std::shared_ptr<CVNLayerTransition>& layerTransition() const { return layerTransition_; }
  const KeyFrameAnimationDictionary& itemAKeyFrameAnimations() const { return itemAKeyFrameAnimations_; }
  const KeyFrameAnimationDictionary& itemBKeyFrameAnimations() const { return itemBKeyFrameAnimations_; }
  const std::optional<AnimationPreset>& itemABasicAnimation() const { return itemABasicAnimation_; }
  const std::optional<AnimationPreset>& itemBBasicAnimation() const { return itemBBasicAnimation_; }

 protected:
  void clockDidStart() override { updateKeyFrameAnimationsFromBasicAnimations(); }

 private:
  // B's animation runs in so that it ends with the transition.
  double itemBAnimationOffset() const;

  std::shared_ptr<TransitionLayer> itemA_;
  std::shared_ptr<TransitionLayer> itemB_;
  std::shared_ptr<CVNLayerTransition> layerTransition_;
  KeyFrameAnimationDictionary itemAKeyFrameAnimations_;
  KeyFrameAnimationDictionary itemBKeyFrameAnimations_;
  std::optional<AnimationPreset> itemABasicAnimation_;
  std::optional<AnimationPreset> itemBBasicAnimation_;
};

}  // namespace engine::items
