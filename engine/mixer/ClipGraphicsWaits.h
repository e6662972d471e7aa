#pragma once
// ClipGraphicsWaits: the main player's clips held back, as a clip is until its
// first pictures, until what their graphics show is ready: the pictures a
// clip's settings name (and the project file's own it returns to) decoded and
// uploaded. So the first clip of a playback, whose preparation starts only as
// play does, shows its graphics from its first frame, and so does a clip
// whose preparation a clip ahead has not finished.
//
// The wait is bounded by kClipGraphicsWait from the moment the clip could
// first go on air, however often the clip is edited meanwhile; past it the
// clip goes, its late items are left out until ready (each says so), and a
// line names the clip. A cue is not a start: the cued frame waits for the
// clip's graphics up to kCuedClipGraphicsWait, the longest a picture's own
// limits let its load take. One mutex guards everything; called from the
// player's queue and the main queue. Every wait is a deadline on
// platform::Clock.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"

namespace engine::mixer {

// An operator pressing play waits this long at most for a clip's graphics: a
// budget picture (2^24 pixels) decodes and uploads within it on a loaded
// two-core machine, and a 24-megapixel camera photo scaled down as it
// decodes well within it (a progressive one 0.3 s on a core shared with a
// busy process, the progressive_photo_decode benchmark); beyond it a start
// would feel broken, so the clip plays and the picture comes in late.
inline constexpr auto kClipGraphicsWait = std::chrono::milliseconds(1500);
// A picture waits 60 s at most for decoding memory, decodes within 60 s and uploads within 30 s.
inline constexpr auto kCuedClipGraphicsWait = std::chrono::seconds(150);

class ClipGraphicsWaits {
 public:
  // The clip `clipID` was taken, or edited: its preparation is under way.
  void preparing(const std::string& clipID);
  // What tells that the clip's preparation is ready.
  void prepared(const std::string& clipID, std::function<bool()> isReady);
  // Whether the clip may go on air now: ready, not one of these, or waited for kClipGraphicsWait (cued:
  // kCuedClipGraphicsWait) since first asked (then `displayName` is named in the log).
  bool mayGoOnAir(const std::string& clipID, const std::string& displayName, bool cued = false);
  // The clip went or was dropped.
  void forget(const std::string& clipID);
  void forgetAll();

 private:
  struct Wait {
    bool preparing = true;
    std::function<bool()> isReady;
    std::optional<platform::Clock::TimePoint> firstAsked;
  };

  std::mutex mutex_;
  std::map<std::string, Wait> waits_;  // guarded by mutex_
};

}  // namespace engine::mixer
