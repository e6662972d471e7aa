/*
 * Turns the output's running totals into losses since a stored baseline and decides whether they
 * are worth a line. The baseline, the start of the current second and the causes last told are
 * shared state, read and written under one lock. A call either moves the baseline up to the
 * present totals or leaves it, so that losses go on adding up until the second is full.
 */
#include "engine/LostFrameReport.h"

#include <string>

namespace engine {
namespace {

constexpr auto kJudgedInterval = std::chrono::seconds(1);

bool losesAny(const LostFrameReport::Counts& counts) {
  return counts.repeated > 0 || counts.latePulls > 0 || counts.heldBack > 0;
}

// Compares which causes are present, not how many pictures each cost: 3 and 50 repeated pictures
// count as the same.
bool sameCauses(const LostFrameReport::Counts& a, const LostFrameReport::Counts& b) {
  return (a.repeated > 0) == (b.repeated > 0) && (a.latePulls > 0) == (b.latePulls > 0) &&
         (a.heldBack > 0) == (b.heldBack > 0);
}

void addCause(std::string& text, std::uint64_t count, const char* cause) {
  if (count == 0) return;
  if (!text.empty()) text += "; ";
  text += std::to_string(count) + cause;
}

std::string causesOf(const LostFrameReport::Counts& lost) {
  std::string text;
  addCause(text, lost.repeated, " picture(s) repeated because a clip's next picture was not decoded in time");
  addCause(text, lost.latePulls, " picture(s) repeated because the engine handed the output its frames after their time");
  addCause(text, lost.heldBack, " picture(s) repeated because the output's recording could not keep up");
  return text;
}

}  // namespace

std::optional<std::string> LostFrameReport::lineFor(Counts counts, bool playing, platform::Clock::TimePoint now) {
  const std::lock_guard lock(mutex_);
  // A count that went back belongs to a new run of the output.
  if (counts.repeated < judged_.repeated || counts.latePulls < judged_.latePulls || counts.heldBack < judged_.heldBack)
    judged_ = {};
  // The reset above keeps these unsigned subtractions from wrapping: with 40 judged and 3 now, the
  // baseline becomes 0 and the loss is 3.
  const Counts lost{counts.repeated - judged_.repeated, counts.latePulls - judged_.latePulls,
                    counts.heldBack - judged_.heldBack};
  // The first call while playing has no second started yet, so it only sets the baseline; totals
  // gathered before it are not told.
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
  // The baseline stays put here, so the next call's loss still covers the whole second.
  if (now - *secondStart_ < kJudgedInterval) return std::nullopt;
  judged_ = counts;
  secondStart_ = now;
  if (sameCauses(lost, losing_)) return std::nullopt;
  losing_ = lost;
  // Reached with no loss only after a line that told one, since the causes differ.
  if (!losesAny(lost)) return std::string("Output: frames are no longer lost on air");
  return "Output: Error: frames lost on air, in the last second: " + causesOf(lost);
}

}  // namespace engine
