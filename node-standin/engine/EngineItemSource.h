#pragma once
// EngineItemSource: the host's answer to the engine's "next item after this
// one", from a copy of the playlist that the server thread publishes after
// every edit (sharing its entries: a copy costs a pointer per chunk of them).
// The engine asks on its queue player's queue, so the copy and what was last
// answered are kept under a lock and no answer waits for the server thread.
//
// Answers, in order:
// - not initialised: none ("playback is not initialized");
// - a pending start (set by play, cue and skip commands): that entry from
//   its offset, numbered, until an item answered for it is on air, or a
//   transition leading into such an item (a start with a transition). The
//   engine's read-ahead may ask between the command and the forced switch,
//   and the two questions look alike: the read-ahead's copy is queued behind
//   the clip on air and dropped when the switch's copy goes on air;
// - after an item that turned out invalid: the entry after the one last
//   answered, as if it had ended (entries that never play are passed this
//   way, up to one turn of the playlist);
// - after an entry that left the playlist while the engine held it: what
//   follows it from where it stood (PlaylistPlace; EngineHeldItems keeps the
//   place of each item held);
// - otherwise the entry after `afterID` by the playlist's rules; none with a
//   reason at the end of a block.
//
// Every answer carries its number, which the engine gives back with the item
// it asks after: so the source knows which of its answers the engine holds,
// one it has just taken too (EngineHeldItems). What the engine was last
// given for an entry (held against an edit, so that only what changed is
// sent) is kept while the engine holds one of its items.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node-standin/engine/EngineHeldItems.h"
#include "node-standin/playback/Playlist.h"
#include "platform/plist/Value.h"

namespace standin {

// The number of the pending start an item was answered for; only such items carry it.
inline constexpr const char* kEngineItemStartNumberKey = "nodeStartNumber";
// The number of the answer an item was given in; every answer carries it.
inline constexpr const char* kEngineItemAnswerNumberKey = "nodeAnswerNumber";

struct EngineItemAnswer {
  std::optional<platform::Dictionary> item;
  std::string noItemReason;  // set when there is no item
};

class ClipAttributeSettings;

class EngineItemSource {
 public:
  // What the clips' transition and graphics attributes ask (not owned,
  // outlives this); set before the engine asks.
  void setClipAttributeSettings(const ClipAttributeSettings* settings);

  // An edit of the playlist that moves places: an entry inserted or removed
  // at `index`, or the playlist cleared. Other: anything else.
  struct PlaylistEdit {
    enum class Kind { Other, Inserted, Removed, Cleared };
    Kind kind = Kind::Other;
    std::size_t index = 0;
    const PlaylistEntry* removed = nullptr;  // the entry removed, for Removed
  };

  // Server thread.
  void publish(const Playlist& playlist, bool initialized);
  void publish(const Playlist& playlist, bool initialized, const PlaylistEdit& edit);
  std::shared_ptr<const Playlist> publishedForTesting() const;
  void setPendingStart(std::string playbackUniqueID, double offset);
  void clearPendingStart();
  // True when the last answer was none but the entry after the last one
  // answered would now play: the engine must be told to ask again.
  bool hasItemAfterRunningOut() const;
  // What the published playlist now asks of the entry's queued item that
  // differs from what the engine was last given for it
  // (engineQueuedItemAttributes, but for the transition, which only asking
  // for the item again changes); that then counts as given.
  struct QueuedItemChanges {
    platform::Dictionary attributes;  // for the queued item to take
  };
  QueuedItemChanges takeAttributeChanges(const std::string& playbackUniqueID);

  // One clip the engine holds, as it was answered.
  struct HeldItem {
    std::int64_t answerNumber = 0;
    std::string playbackUniqueID;
    // Its entry makes the item the engine was given, but for what reaches a queued item (end behaviour, out
    // point, graphics): else only asking for it again brings the change.
    bool asAnswered = false;
    std::int64_t endBehaviour = 0;          // the engine's, as it was last given
    std::vector<std::string> passedBefore;  // entries answered just before it that the engine found invalid
    std::optional<PlaylistPlace> place;     // where it stood, its entry having left the playlist
    // How long before the end of the clip before it the engine switches to
    // its start transition (the transition's mix point into it); 0 without.
    double transitionLead = 0;
  };
  struct HeldItems {
    // The clip on air (while a transition runs, the clip it leads into), or the
    // clip a pending start brings on once answered, then what the engine holds
    // after it; empty when there is none or it is not known.
    std::vector<HeldItem> items;
    bool startUnderWay = false;  // a pending start: its switch drops all the engine holds before its clip
  };
  // `onAir`: the engine's current item now (nullptr for none).
  HeldItems heldItems(const platform::Dictionary* onAir);
  // The engine is told to drop what it holds after the item answered as `answerNumber`.
  void dropHeldItemsAfter(std::int64_t answerNumber);
  // Where the clip of entry `playbackUniqueID` the engine holds last stood,
  // its entry having left the playlist; none when listed or not known.
  std::optional<PlaylistPlace> placeOf(const std::string& playbackUniqueID) const;
  // The entries whose items' settings as last given are kept.
  std::vector<std::string> entriesGivenForTesting() const;

  // The engine's queue player's queue. `onAir`: the engine's current item
  // (nullptr for none); a transition carries the item it leads into.
  // `afterAnswerNumber`: the number the item asked after carries.
  EngineItemAnswer nextItemAfter(const std::string* afterID, bool becauseOfError, const platform::Dictionary* onAir,
                                 std::optional<std::int64_t> afterAnswerNumber = std::nullopt);

 private:
  struct Pending {
    std::string playbackUniqueID;
    double offset = 0;
    std::int64_t number = 0;
    std::optional<std::int64_t> answered;  // the number of the last answer given for it
  };
  bool answeredForPending(const platform::Dictionary& item) const;
  bool pendingIsOnAir(const platform::Dictionary* onAir) const;
  // The entry after the clip of entry `id` answered as `number`, as the playlist has it or from its place.
  EngineItemAnswer answerAfter(const std::string& id, std::optional<std::int64_t> number);
  void forgetGivenNotHeld();
  EngineItemAnswer answer(const PlaylistEntry& entry, double offset);
  HeldItem heldItem(const EngineHeldItems::Item& item) const;

  mutable std::mutex mutex_;
  std::shared_ptr<const Playlist> playlist_ = std::make_shared<Playlist>();  // guarded by mutex_
  bool initialized_ = false;                                                  // guarded by mutex_
  std::optional<Pending> pending_;                                            // guarded by mutex_
  std::int64_t startsSet_ = 0;                                                // guarded by mutex_
  std::optional<std::string> lastAnswered_;                                   // guarded by mutex_
  bool ranOut_ = false;                                                       // guarded by mutex_
  std::size_t errorsInARow_ = 0;                                              // guarded by mutex_
  const ClipAttributeSettings* attributeSettings_ = nullptr;                  // guarded by mutex_
  std::map<std::string, platform::Dictionary> given_;                         // guarded by mutex_
  std::int64_t answersGiven_ = 0;                                             // guarded by mutex_
  EngineHeldItems held_;                                                      // guarded by mutex_
  std::vector<std::string> passedSinceValid_;                                 // guarded by mutex_
};

}  // namespace standin
