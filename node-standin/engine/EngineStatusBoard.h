#pragma once
// EngineStatusBoard: the last status and items the engine reported, kept
// under a lock: the engine's delegate calls write it on the main thread, the
// server thread reads it for "pbstatus".
//
// When no item is current any more, the last one stays named, with its
// elapsed time at its end, so a clip that ran out is still reported; a clip
// held on its last frame is reported at its end too.
//
// A transition is no entry of the playlist: while one is the current item,
// the clip it leads into is named, with that clip's own elapsed time (the
// engine's fade-in item; a report without one, as the engine's CPU path
// makes, gives the clip's settings the transition holds: the clip at its
// start position). The clip it leads out of is no longer named, so the
// on-air clip changes when the transition starts.
//
// Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/plist/Value.h"

namespace standin {

// The engine's playback statuses.
enum EngineStatus : std::int32_t {
  kEngineStatusClosed = 0,
  kEngineStatusStopped = 1,
  kEngineStatusPlaying = 2,
  kEngineStatusPaused = 3,
  kEngineStatusHoldLastFrame = 4,
  kEngineStatusHoldFirstFrame = 5,
};

struct EngineReport {
  std::int32_t engineStatus = kEngineStatusClosed;
  std::string itemID;      // "playlistItemUniqueID" of the clip on air (else the last one)
  double elapsed = 0;      // its "elapsedTime" when reported
  double duration = 0;     // its "itemDuration"; 0 when unknown
  platform::Clock::TimePoint reportedAt;
  std::uint64_t reportCount = 0;  // status reports so far: a later report has a higher count
  bool hasCurrentItem = false;     // the last report had a current item
  std::vector<std::string> queuedIDs;  // the items the engine holds, in order
};

class EngineStatusBoard {
 public:
  // currentItem, fadeInItem: the items' extended dictionaries; nullptr for none.
  void itemsOrStatusChanged(std::int32_t engineStatus, const platform::Dictionary* currentItem,
                            const platform::Dictionary* fadeInItem);
  void queuedItemsDidChange(std::vector<std::string> playlistItemUniqueIDs);
  EngineReport report() const;

 private:
  mutable std::mutex mutex_;
  EngineReport report_;  // guarded by mutex_
};

}  // namespace standin
