#pragma once
// EngineHeldItems: the clips the engine holds, as the node answered them, in
// the engine's order. The engine queues each answer behind the last item it
// holds and asks naming that item, by the number its answer carries: so each
// question tells which earlier answers it still holds (those up to the item
// named) and what the new answer follows. Items the node has the engine drop
// are marked dropped; a question naming one shows the engine still held it
// (the drop came too late to reach it), which brings it back. An item whose
// entry leaves the playlist keeps its place there (PlaylistPlace) through the
// edits that follow, so what follows it is known for as long as it is held.
//
// A plain value; its owner (EngineItemSource) keeps it under its lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "node-standin/playback/PlaylistPlace.h"
#include "platform/plist/Value.h"

namespace standin {

class EngineHeldItems {
 public:
  struct Item {
    std::int64_t answerNumber = 0;
    std::string playbackUniqueID;
    platform::Dictionary answered;          // the item as the engine was given it
    std::vector<std::string> passedBefore;  // entries answered just before it that the engine found invalid
    bool dropped = false;
    std::optional<PlaylistPlace> place;     // once its entry left the playlist
  };

  // `item` was answered to a question after the item numbered `afterNumber`
  // (none: by `afterID` alone, the last item held with that ID; neither: the
  // engine held nothing). `invalidNumber`: the answer before, which the
  // engine found invalid and does not hold; a question naming it follows the
  // item before it. An answer after an item not known is not held.
  void answered(Item item, std::optional<std::int64_t> afterNumber, const std::string* afterID,
                std::optional<std::int64_t> invalidNumber);
  // The items the engine holds from the one numbered `number` (none: the last
  // held with `id`) on; it holds that one, so it is no longer taken as
  // dropped, and the items before it are forgotten. Empty when not known.
  std::vector<Item> from(std::optional<std::int64_t> number, const std::string& id);
  // The items after the one numbered `number` are being dropped.
  void dropAfter(std::int64_t number);

  // Edits of the playlist, after they were made: the places follow them.
  void entryInserted(std::size_t index);
  void entryRemoved(std::size_t index, const PlaylistEntry& removed);
  void playlistCleared();
  // The place of the item numbered `number` (none: the last held with `id`);
  // nullptr when it has none or is not known.
  const PlaylistPlace* placeOf(std::optional<std::int64_t> number, const std::string& id) const;
  // Whether an item held (or being dropped) is one of entry `id`.
  bool holds(const std::string& id) const;

 private:
  std::optional<std::size_t> find(std::optional<std::int64_t> number, const std::string* id) const;

  std::deque<Item> items_;
};

}  // namespace standin
