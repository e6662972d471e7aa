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
// - otherwise the entry after `afterID` by the playlist's rules; none with a
//   reason at the end of a block.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "node-standin/playback/Playlist.h"
#include "platform/plist/Value.h"

namespace standin {

// The number of the pending start an item was answered for; only such items carry it.
inline constexpr const char* kEngineItemStartNumberKey = "nodeStartNumber";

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

  // Server thread.
  void publish(const Playlist& playlist, bool initialized);
  std::shared_ptr<const Playlist> publishedForTesting() const;
  void setPendingStart(std::string playbackUniqueID, double offset);
  void clearPendingStart();
  // True when the last answer was none but the entry after the last one
  // answered would now play: the engine must be told to ask again.
  bool hasItemAfterRunningOut() const;
  // What the published playlist now asks of the entry's queued item that
  // differs from what the engine was last given for it
  // (engineQueuedItemAttributes); that then counts as given.
  struct QueuedItemChanges {
    platform::Dictionary attributes;  // for the queued item to take
    bool transitionChanged = false;   // the item must be asked for again
  };
  QueuedItemChanges takeAttributeChanges(const std::string& playbackUniqueID);

  // The engine's queue player's queue. `onAir`: the engine's current item
  // (nullptr for none); a transition carries the item it leads into.
  EngineItemAnswer nextItemAfter(const std::string* afterID, bool becauseOfError, const platform::Dictionary* onAir);

 private:
  struct Pending {
    std::string playbackUniqueID;
    double offset = 0;
    std::int64_t number = 0;
    bool answered = false;
  };
  bool answeredForPending(const platform::Dictionary& item) const;
  bool pendingIsOnAir(const platform::Dictionary* onAir) const;
  EngineItemAnswer answerAfter(std::size_t index, std::size_t errorsInARow);
  EngineItemAnswer answer(const PlaylistEntry& entry, double offset);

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
};

}  // namespace standin
