#pragma once
// The clip behind a queue item: the player reaches sessions, audio, captions
// and scrubbing only through clips; transitions and other items have none.
// Asked every frame, so the item says what it is rather than the type system
// being searched.

#include <memory>

#include "engine/items/CVNMediaQueuePlayerItem.h"

namespace engine::queueplayer::detail {

inline std::shared_ptr<items::CVNMediaQueuePlayerItem> asMedia(const std::shared_ptr<items::CVNQueuePlayerItem>& item) {
  // Only the clip class answers yes, and no class below it can say otherwise.
  return item && item->isClip() ? std::static_pointer_cast<items::CVNMediaQueuePlayerItem>(item) : nullptr;
}

}  // namespace engine::queueplayer::detail
