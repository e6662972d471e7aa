#pragma once
// The operator hears of frames the output loses while something plays:
// pictures repeated because a clip's next one was not decoded in time, and
// pictures repeated because the engine handed the output its frames after
// their time (the output shows the picture before again in that slot), and
// pictures repeated because the output's recording held it back. Each
// is counted where it happens; this turns the running counts into on-screen
// lines when the loss starts, when its causes change (judged a second at a
// time) and when it ends, so a steady loss is one line, not one a second
// burying the others. An output that runs while nothing plays is not judged:
// what it loses then is never told. Black frames have their own line from the
// mixer.
//
// Thread-safe (the pulls come one at a time, but not always from one thread).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"

namespace engine {

class LostFrameReport {
 public:
  struct Counts {
    std::uint64_t repeated = 0;   // a clip's next picture not decoded in time
    std::uint64_t latePulls = 0;  // frames handed to the output after their time
    std::uint64_t heldBack = 0;   // slots the output's recording held it back past
  };

  // The line to show for the counts so far, when the loss started, changed or
  // ended; `playing` says whether something plays now.
  std::optional<std::string> lineFor(Counts counts, bool playing, platform::Clock::TimePoint now);

 private:
  std::mutex mutex_;
  Counts judged_;                                        // counts at the start of the second; guarded by mutex_
  std::optional<platform::Clock::TimePoint> secondStart_;  // guarded by mutex_
  Counts losing_;  // what the last line told lost: a count for each cause, 0 when none; guarded by mutex_
};

}  // namespace engine
