// What the output lost reaches the on-screen log as it happens, at most once
// a second, each line saying what was lost since the one before.

#include "engine/LostFrameReport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace engine {
namespace {

using namespace std::chrono_literals;

TEST(LostFrameReport, ALineAtMostASecondSayingWhatWasLostSinceTheLast) {
  LostFrameReport report;
  const platform::Clock::TimePoint start{};
  struct Step {
    std::chrono::milliseconds at;
    std::uint64_t repeated, latePulls;
    const char* expected;  // nullptr: no line
  };
  const Step steps[] = {
      {0ms, 0, 0, nullptr},
      {40ms, 1, 0, "Output: Error: frames lost on air: 1 picture(s) repeated, 0 late pull(s)"},
      {80ms, 9, 2, nullptr},  // within the second: kept for the next line
      {1040ms, 9, 2, "Output: Error: frames lost on air: 8 picture(s) repeated, 2 late pull(s)"},
      {3000ms, 9, 2, nullptr},  // nothing new
      {3040ms, 9, 3, "Output: Error: frames lost on air: 0 picture(s) repeated, 1 late pull(s)"},
      {5000ms, 2, 0, "Output: Error: frames lost on air: 2 picture(s) repeated, 0 late pull(s)"},  // a new run
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    const auto line = report.lineFor({step.repeated, step.latePulls}, start + step.at);
    if (step.expected) {
      EXPECT_EQ(line.value_or("none"), step.expected);
    } else {
      EXPECT_FALSE(line) << *line;
    }
  }
}

}  // namespace
}  // namespace engine
