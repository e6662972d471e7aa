#include "graphics/items/media/EngineQueuePlayer.h"

#include "engine/items/transitions/CVNLayerTransitionQueuePlayerItem.h"
#include "engine/items/transitions/CVNMovieTransitionQueuePlayerItem.h"
#include "engine/items/transitions/CVNShaderTransitionQueuePlayerItem.h"
#include "engine/transitions/CVNShaderTransition.h"
#include "graphics/items/base/CVNCGItem.h"

namespace graphics::items {

QueuePlayerClip EngineQueuePlayer::currentClip() const {
  QueuePlayerClip clip;
  const auto current = player_->currentItem();
  if (const auto layer = std::dynamic_pointer_cast<engine::items::CVNLayerTransitionQueuePlayerItem>(current)) {
    clip.kind = QueuePlayerClip::Kind::LayerTransition;
    clip.updateLayersForNextFrame = [layer](CVNCGItem& itemA, CVNCGItem& itemB) {
      layer->setItemA(itemA.shared_from_this());
      layer->setItemB(itemB.shared_from_this());
      layer->updateLayersForNextFrame();
    };
  } else if (const auto shader = std::dynamic_pointer_cast<engine::items::CVNShaderTransitionQueuePlayerItem>(current)) {
    clip.kind = QueuePlayerClip::Kind::ShaderTransition;
    clip.elapsed = shader->secondsPlayed();
    clip.playbackDuration = shader->playbackDuration();
    if (const auto transition = shader->transition()) {
      clip.shaderAnimationType = transition->shaderAnimationType();
      clip.shaderAnimationOption = transition->shaderAnimationOption();
    }
  } else if (const auto movie = std::dynamic_pointer_cast<engine::items::CVNMovieTransitionQueuePlayerItem>(current)) {
    clip.kind = QueuePlayerClip::Kind::MovieTransition;
    clip.isMask = movie->isMask();
  }
  return clip;
}

std::optional<std::string> EngineQueuePlayer::staticOverlayLogoPath() const {
  const auto url = player_->staticOverlayLogoURL();
  if (!url) return std::nullopt;
  return url->path().string();
}

}  // namespace graphics::items
