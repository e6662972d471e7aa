#include "engine/LostFrameReport.h"

#include <string>

namespace engine {
namespace {

constexpr auto kJudgedInterval = std::chrono::seconds(1);

bool losesAny(const LostFrameReport::Counts& counts) { return counts.repeated > 0 || counts.latePulls > 0; }

bool sameCauses(const LostFrameReport::Counts& a, const LostFrameReport::Counts& b) {
  return (a.repeated > 0) == (b.repeated > 0) && (a.latePulls > 0) == (b.latePulls > 0);
}

std::string causesOf(const LostFrameReport::Counts& lost) {
  std::string text;
  if (lost.repeated > 0) {
    text += std::to_string(lost.repeated) + " picture(s) repeated because a clip's next picture was not decoded in time";
  }
  if (lost.latePulls > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(lost.latePulls) +
            " picture(s) repeated because the engine handed the output its frames after their time";
  }
  return text;
}

}  // namespace

std::optional<std::string> LostFrameReport::lineFor(Counts counts, bool playing, platform::Clock::TimePoint now) {
  const std::lock_guard lock(mutex_);
  // A count that went back belongs to a new run of the output.
  if (counts.repeated < judged_.repeated || counts.latePulls < judged_.latePulls) judged_ = {};
  const Counts lost{counts.repeated - judged_.repeated, counts.latePulls - judged_.latePulls};
  if (!playing || !secondStart_ || (!losesAny(losing_) && !losesAny(lost))) {
    // Not judged: idle, or nothing lost; the next loss starts from here.
    judged_ = counts;
    secondStart_ = playing ? std::optional(now) : std::nullopt;
    losing_ = {};
    return std::nullopt;
  }
  if (!losesAny(losing_)) {
    // Told at once when it starts.
    judged_ = counts;
    secondStart_ = now;
    losing_ = lost;
    return "Output: Error: frames lost on air: " + causesOf(lost);
  }
  if (now - *secondStart_ < kJudgedInterval) return std::nullopt;
  judged_ = counts;
  secondStart_ = now;
  if (sameCauses(lost, losing_)) return std::nullopt;
  losing_ = lost;
  if (!losesAny(lost)) return std::string("Output: frames are no longer lost on air");
  return "Output: Error: frames lost on air, in the last second: " + causesOf(lost);
}

}  // namespace engine
