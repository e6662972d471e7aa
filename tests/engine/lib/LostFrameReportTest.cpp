// What the output loses reaches the on-screen log when the loss starts, when
// its causes change and when it ends, while something plays; an idle output
// writes no loss line.

#include "engine/LostFrameReport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace engine {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStarts = "Output: Error: frames lost on air: ";
constexpr const char* kChanges = "Output: Error: frames lost on air, in the last second: ";
constexpr const char* kDecoding = " picture(s) repeated because a clip's next picture was not decoded in time";
constexpr const char* kLate = " picture(s) repeated because the engine handed the output its frames after their time";
constexpr const char* kRecording = " picture(s) repeated because the output's recording could not keep up";

std::string line(const char* opening, const std::string& causes) { return opening + causes; }

TEST(LostFrameReport, SaysWhenTheLossStartsChangesAndEndsWhileSomethingPlays) {
  LostFrameReport report;
  const platform::Clock::TimePoint start{};
  struct Step {
    std::chrono::milliseconds at;
    std::uint64_t repeated, latePulls, heldBack;
    bool playing;
    std::string expected;  // empty: no line
  };
  const Step steps[] = {
      {0ms, 0, 3, 0, false, ""},     // idle: an output running late is not told
      {1000ms, 0, 40, 0, false, ""},
      {2000ms, 0, 40, 0, true, ""},  // plays: the idle losses are not its
      {2040ms, 1, 40, 0, true, line(kStarts, "1" + std::string(kDecoding))},  // told at once
      {2080ms, 9, 40, 0, true, ""},  // the same cause, within the second
      {3040ms, 30, 40, 0, true, ""},  // the same cause a second on: no line a second
      {4040ms, 40, 42, 0, true, line(kChanges, "10" + std::string(kDecoding) + "; 2" + kLate)},
      {5040ms, 40, 45, 0, true, line(kChanges, "3" + std::string(kLate))},
      {6040ms, 40, 45, 0, true, "Output: frames are no longer lost on air"},
      {7040ms, 40, 45, 0, true, ""},
      {7080ms, 41, 45, 0, true, line(kStarts, "1" + std::string(kDecoding))},  // again
      {7120ms, 45, 50, 0, false, ""},  // stopped: the loss goes untold
      {9000ms, 45, 90, 0, false, ""},
      {9040ms, 2, 0, 0, true, ""},  // a new run of the output, playing from here
      {9080ms, 2, 1, 0, true, line(kStarts, "1" + std::string(kLate))},
      // The recording holds the output back: its slots are told apart from the engine's late frames.
      {10080ms, 2, 1, 5, true, line(kChanges, "5" + std::string(kRecording))},
      {10120ms, 2, 2, 6, true, ""},
      {11120ms, 2, 2, 6, true, line(kChanges, "1" + std::string(kLate) + "; 1" + kRecording)},
      {12120ms, 2, 2, 6, true, "Output: frames are no longer lost on air"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    const auto said = report.lineFor({step.repeated, step.latePulls, step.heldBack}, step.playing, start + step.at);
    EXPECT_EQ(said.value_or(""), step.expected);
  }
}

}  // namespace
}  // namespace engine
