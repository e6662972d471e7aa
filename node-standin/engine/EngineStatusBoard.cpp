#include "node-standin/engine/EngineStatusBoard.h"

#include "node-standin/engine/EngineItemDictionary.h"

namespace standin {
namespace {

// The clip the status names while `current` is the engine's current item.
platform::Value clipOnAir(const platform::Dictionary& current, const platform::Dictionary* fadeIn) {
  if (!current.contains(kEngineTransitionStartOffsetKey)) return platform::Value(current);
  if (fadeIn) return platform::Value(*fadeIn);
  return platform::Value(current)[kEngineTransitionNextItemKey];
}

}  // namespace

void EngineStatusBoard::itemsOrStatusChanged(std::int32_t engineStatus, const platform::Dictionary* currentItem,
                                             const platform::Dictionary* fadeInItem) {
  const platform::Clock::TimePoint now = platform::Clock::current().now();
  const std::lock_guard lock(mutex_);
  report_.engineStatus = engineStatus;
  report_.reportedAt = now;
  ++report_.reportCount;
  report_.hasCurrentItem = currentItem != nullptr;
  if (!currentItem) {
    report_.elapsed = report_.duration;
    return;
  }
  const platform::Value item = clipOnAir(*currentItem, fadeInItem);
  report_.itemID = item["playlistItemUniqueID"].stringOr("");
  // A clip's settings without its times: it has not started yet.
  report_.elapsed = item["elapsedTime"].realOr(item["itemStartPosition"].realOr(0));
  report_.duration = item["itemDuration"].realOr(0);
  // The last frame held stands for the whole clip: it played to its end.
  if (engineStatus == kEngineStatusHoldLastFrame && report_.duration > 0) report_.elapsed = report_.duration;
}

void EngineStatusBoard::queuedItemsDidChange(std::vector<std::string> playlistItemUniqueIDs) {
  const std::lock_guard lock(mutex_);
  report_.queuedIDs = std::move(playlistItemUniqueIDs);
}

EngineReport EngineStatusBoard::report() const {
  const std::lock_guard lock(mutex_);
  return report_;
}

}  // namespace standin
