/*
 * Keeps the answered items in one deque, oldest at the front, and corrects it from what each later
 * question reveals. A new answer cuts off whatever stood behind the item it follows and joins the
 * end, while a look from a given item forgets those in front of it. Dropping only marks items, so
 * a later question can still find them and clear the mark. Playlist edits never add or remove
 * items here; they only move the places of those whose entry is gone. Positions returned by the
 * search hold only until the next erase.
 */
#include "node-standin/engine/EngineHeldItems.h"

namespace standin {
namespace {

// A read-ahead holds a few clips; past this many the oldest are forgotten, so a long show keeps no history.
constexpr std::size_t kMostItems = 64;

}  // namespace

std::optional<std::size_t> EngineHeldItems::find(std::optional<std::int64_t> number, const std::string* id) const {
  // Searched from the back, so of several items with one ID the newest is found. A number, when
  // given, decides alone and the ID is not looked at; with neither, nothing matches.
  for (std::size_t i = items_.size(); i-- > 0;) {
    if (number ? items_[i].answerNumber == *number : id && items_[i].playbackUniqueID == *id) return i;
  }
  return std::nullopt;
}

void EngineHeldItems::answered(Item item, std::optional<std::int64_t> afterNumber, const std::string* afterID,
                               std::optional<std::int64_t> invalidNumber) {
  // The invalid item goes first, so the new one cannot be queued behind it. With 1, 2, 3 held and
  // a question after 3, which was invalid, the new item 4 follows 2 and leaves 1, 2, 4.
  if (const std::optional<std::size_t> invalid = invalidNumber ? find(invalidNumber, nullptr) : std::nullopt) {
    if (afterNumber == invalidNumber) {
      // It follows what the invalid one was to follow; the first known followed nothing.
      afterNumber = *invalid > 0 ? std::optional(items_[*invalid - 1].answerNumber) : std::nullopt;
      // Without this the ID of the invalid item would still be searched for; with both gone, the
      // list starts afresh below.
      if (!afterNumber) afterID = nullptr;
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*invalid));
  }
  if (!afterNumber && !afterID) {
    items_.clear();
    items_.push_back(std::move(item));
    return;
  }
  const std::optional<std::size_t> after = find(afterNumber, afterID);
  if (!after) return;
  // The engine asks after the last item it holds: it holds the ones before, and none of those after.
  for (std::size_t i = 0; i <= *after; ++i) items_[i].dropped = false;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*after) + 1, items_.end());
  items_.push_back(std::move(item));
  // Each call adds at most one item, so removing one is enough to keep the bound.
  if (items_.size() > kMostItems) items_.pop_front();
}

std::vector<EngineHeldItems::Item> EngineHeldItems::from(std::optional<std::int64_t> number, const std::string& id) {
  const std::optional<std::size_t> first = find(number, &id);
  if (!first) return {};
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(*first));
  // Must come before the loop, which stops at the first dropped item and would otherwise return
  // nothing.
  items_.front().dropped = false;
  std::vector<Item> held;
  for (const Item& item : items_) {
    if (item.dropped) break;
    held.push_back(item);
  }
  return held;
}

void EngineHeldItems::dropAfter(std::int64_t number) {
  const std::optional<std::size_t> at = find(number, nullptr);
  if (!at) return;
  for (std::size_t i = *at + 1; i < items_.size(); ++i) items_[i].dropped = true;
}

void EngineHeldItems::entryInserted(std::size_t index) {
  for (Item& item : items_) {
    if (item.place) item.place->entryInserted(index);
  }
}

void EngineHeldItems::entryRemoved(std::size_t index, const PlaylistEntry& removed) {
  for (Item& item : items_) {
    // Several held items may be of this entry, and each gets the place. The index is already where
    // the entry stood, so it is not shifted for this removal as the older places are.
    if (item.playbackUniqueID == removed.playbackUniqueID) {
      item.place.emplace(index, removed.endBehaviour);
    } else if (item.place) {
      item.place->entryRemoved(index);
    }
  }
}

void EngineHeldItems::playlistCleared() {
  // Also given to items that had no place, so placeOf then returns a place that is none(), not
  // nullptr.
  for (Item& item : items_) item.place = PlaylistPlace::none();
}

const PlaylistPlace* EngineHeldItems::placeOf(std::optional<std::int64_t> number, const std::string& id) const {
  std::optional<std::size_t> at = find(number, &id);
  // A number no longer known falls back to the newest item with the ID.
  if (!at && number) at = find(std::nullopt, &id);
  return at && items_[*at].place ? &*items_[*at].place : nullptr;
}

bool EngineHeldItems::holds(const std::string& id) const { return find(std::nullopt, &id).has_value(); }

}  // namespace standin
