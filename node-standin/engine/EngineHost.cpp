/*
 * Translates between the engine's item dictionaries and the property list values the node works
 * with. A question for the next item goes to the item source with what is on air, and its answer
 * is converted back; reports go the other way, reduced to plain values or IDs for the board. The
 * engine pointer is the only state that changes here, and it may be null.
 */
#include "node-standin/engine/EngineHost.h"

#include "node-standin/engine/EngineItemDictionary.h"

namespace standin {

using engine::items::ItemDictionary;

EngineHost::EngineHost(EngineItemSource& items, EngineStatusBoard& board) : items_(items), board_(board) {}

std::optional<ItemDictionary> EngineHost::nextItemAfterItem(const ItemDictionary* afterItem, bool becauseOfError,
                                                            platform::Dictionary* playbackControllerInfo) {
  const std::string* afterID = afterItem ? engine::items::stringForKey(*afterItem, "playlistItemUniqueID") : nullptr;
  // Loaded once, so the null test and the call use the same pointer even if setEngine runs in
  // between.
  PlayoutEngine* engine = engine_.load();
  const std::optional<platform::Dictionary> onAir = engine ? engine->currentItem() : std::nullopt;
  const std::optional<std::int64_t> afterNumber =
      afterItem ? engine::items::integerForKey(*afterItem, kEngineItemAnswerNumberKey) : std::nullopt;
  EngineItemAnswer answer = items_.nextItemAfter(afterID, becauseOfError, onAir ? &*onAir : nullptr, afterNumber);
  if (answer.item) return engineItemDictionary(*answer.item);
  // The reason is written only when there is no item and the caller gave a dictionary to hold it.
  if (playbackControllerInfo) {
    (*playbackControllerInfo)["playbackControllerNoNextItemReason"] = platform::Value(answer.noItemReason);
  }
  return std::nullopt;
}

void EngineHost::itemsOrStatusChanged(std::int32_t engineStatus, const ItemDictionary*,
                                      const ItemDictionary* currentItem, const ItemDictionary* fadeInItem) {
  // Told before the early return below, so the engine object hears of a status even when no item
  // is current.
  if (PlayoutEngine* engine = engine_.load()) engine->engineStatusChanged(engineStatus);
  if (!currentItem) {
    board_.itemsOrStatusChanged(engineStatus, nullptr, nullptr);
    return;
  }
  const platform::Dictionary current = engine::items::plistEntries(*currentItem);
  const std::optional<platform::Dictionary> fadeIn =
      fadeInItem ? std::optional(engine::items::plistEntries(*fadeInItem)) : std::nullopt;
  board_.itemsOrStatusChanged(engineStatus, &current, fadeIn ? &*fadeIn : nullptr);
}

void EngineHost::queuedItemsDidChange(const std::vector<ItemDictionary>& lockedClips) {
  std::vector<std::string> ids;
  for (const ItemDictionary& clip : lockedClips) {
    // A clip without an ID is left out, so the list may be shorter than the engine's.
    if (const std::string* id = engine::items::stringForKey(clip, "playlistItemUniqueID")) ids.push_back(*id);
  }
  board_.queuedItemsDidChange(std::move(ids));
}

}  // namespace standin
