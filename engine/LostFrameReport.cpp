#include "engine/LostFrameReport.h"

#include <cstdio>

namespace engine {
namespace {

constexpr auto kLineInterval = std::chrono::seconds(1);

}  // namespace

std::optional<std::string> LostFrameReport::lineFor(Counts counts, platform::Clock::TimePoint now) {
  const std::lock_guard lock(mutex_);
  // A count that went back belongs to a new run of the output.
  if (counts.repeated < reported_.repeated || counts.latePulls < reported_.latePulls) reported_ = {};
  const std::uint64_t repeated = counts.repeated - reported_.repeated;
  const std::uint64_t late = counts.latePulls - reported_.latePulls;
  if ((repeated == 0 && late == 0) || (lastLine_ && now - *lastLine_ < kLineInterval)) return std::nullopt;
  reported_ = counts;
  lastLine_ = now;
  char line[160];
  std::snprintf(line, sizeof line, "Output: Error: frames lost on air: %llu picture(s) repeated, %llu late pull(s)",
                static_cast<unsigned long long>(repeated), static_cast<unsigned long long>(late));
  return std::string(line);
}

}  // namespace engine
