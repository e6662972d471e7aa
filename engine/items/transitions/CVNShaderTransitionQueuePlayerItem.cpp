/*
 * Describes a shader transition by its clock and by the settings of a transition object that can
 * be swapped under a lock.
 */
#include "engine/items/transitions/CVNShaderTransitionQueuePlayerItem.h"

namespace engine::items {

CVNShaderTransitionQueuePlayerItem::CVNShaderTransitionQueuePlayerItem(std::shared_ptr<CVNShaderTransition> transition)
    : transition_(std::move(transition)) {
  setPlaybackDuration(1.0);
}

// Returns a shared copy, so the caller's transition stays alive after setTransition replaces it.
std::shared_ptr<CVNShaderTransition> CVNShaderTransitionQueuePlayerItem::transition() const {
  std::lock_guard lock(transitionMutex_);
  return transition_;
}

void CVNShaderTransitionQueuePlayerItem::setTransition(std::shared_ptr<CVNShaderTransition> transition) {
  std::lock_guard lock(transitionMutex_);
  transition_ = std::move(transition);
}

void CVNShaderTransitionQueuePlayerItem::describeClip(ClipLayers& layers) const {
  layers.kind = ClipLayers::Kind::ShaderTransition;
  layers.elapsed = secondsPlayed();
  layers.duration = playbackDuration();
  // One copy serves both reads, so type and option come from the same transition; without one,
  // both fields keep their earlier values.
  if (const auto shown = transition()) {
    layers.shaderAnimationType = shown->shaderAnimationType();
    layers.shaderAnimationOption = shown->shaderAnimationOption();
  }
}

}  // namespace engine::items
