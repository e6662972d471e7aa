/*
 * Turns the engine player's optional logo URL into a path string, none without one.
 */
#include "graphics/items/media/EngineQueuePlayer.h"

namespace graphics::items {

std::optional<std::string> EngineQueuePlayer::staticOverlayLogoPath() const {
  const auto url = player_->staticOverlayLogoURL();
  if (!url) return std::nullopt;
  return url->path().string();
}

}  // namespace graphics::items
