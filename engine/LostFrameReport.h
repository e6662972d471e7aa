#pragma once
// The operator hears of frames the output lost while it plays: repeated
// pictures (a clip's next one not decoded in time) and late pulls (output
// slots the engine missed). Each is counted where it happens; this turns the
// running counts into an on-screen error line at most once a second, saying
// what was lost since the last one, so a channel that repeats a third of its
// frames never looks as if it played well. Black frames have their own line
// from the mixer.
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
    std::uint64_t repeated = 0;
    std::uint64_t latePulls = 0;
  };

  // The line to show for the counts so far, when something was lost since
  // the last line and a second has passed since it.
  std::optional<std::string> lineFor(Counts counts, platform::Clock::TimePoint now);

 private:
  std::mutex mutex_;
  Counts reported_;                                      // guarded by mutex_
  std::optional<platform::Clock::TimePoint> lastLine_;  // guarded by mutex_
};

}  // namespace engine
