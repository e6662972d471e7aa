// The node's transport through the engine, run by run: each run sends a
// playlist the application's way, gives the operator's commands through the
// DataSource when the node's status says so, and reads back what the output
// showed (frame by frame) and what the node said meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/node-standin/support/EnginePlayoutFixture.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using namespace testing_playout;

struct Row {
  char clip;
  const char* endBehaviour;
  double inPoint = -1;          // seconds; none when negative
  const char* transition = "";  // played into the clip; "" none
};

enum class Command { None, Play, Pause, SkipToNext, ScrubToTime };

// Waits for the node to report `until` ("PLAYING a") at `from` seconds or
// later (`turns` times over, for a loop), lets it play on for `then`, and
// gives `command`.
struct Step {
  const char* until;
  double from;
  std::chrono::milliseconds then;
  Command command;
  double seconds = 0;  // where a scrub goes
  int turns = 1;
};

struct PlayoutRun {
  const char* name;
  std::vector<Row> rows;
  bool chain;
  bool cue;  // the playlist is cued at `startOffset`, not played
  double startOffset;
  std::vector<Step> steps;
  // The recording as runs (late frames set aside); see describeRuns.
  const char* frames;
  // What the node reported, each change once.
  const char* statuses;
};

// What the output shows after the last step, before the node is stopped.
constexpr auto kTail = 400ms;

void PrintTo(const PlayoutRun& run, std::ostream* out) { *out << run.name; }

// A frame held (cued or paused) goes on with the frame after it.
bool goesOnAfterEachHold(const std::vector<FrameName>& frames) {
  for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
    const FrameName& held = frames[i];
    const bool repeated = frames[i - 1].clip == held.clip && frames[i - 1].frame == held.frame;
    const FrameName& next = frames[i + 1];
    if (repeated && next.clip == held.clip && next.frame != held.frame && next.frame != held.frame + 1) return false;
  }
  return true;
}

// The frames shown at least `times` times in a row.
std::vector<FrameName> heldFrames(const std::vector<FrameName>& frames, int times) {
  std::vector<FrameName> held;
  int count = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool same = i > 0 && frames[i].clip == frames[i - 1].clip && frames[i].frame == frames[i - 1].frame;
    count = same ? count + 1 : 1;
    if (count == times && frames[i].clip != '-') held.push_back(frames[i]);
  }
  return held;
}

// The last polls, with their positions, for a step that was not reached.
std::string lastPolls(const std::vector<StatusSample>& samples) {
  std::string text;
  for (std::size_t i = samples.size() > 12 ? samples.size() - 12 : 0; i < samples.size(); ++i)
    text += samples[i].status + " " + samples[i].clip + " " + std::to_string(samples[i].position) + "; ";
  return text;
}

class EngineRunTest : public EnginePlayoutFixture, public ::testing::WithParamInterface<PlayoutRun> {
 protected:
  void give(const Step& step) {
    switch (step.command) {
      case Command::None:
        return;
      case Command::Play:
        return dataSource_->nodeControlPlaybackPlay(kNodeUniqueID);
      case Command::Pause:
        return dataSource_->nodeControlPlaybackPause(kNodeUniqueID);
      case Command::SkipToNext:
        return dataSource_->nodeControlPlaybackSkipToNext(kNodeUniqueID);
      case Command::ScrubToTime:
        return dataSource_->nodeControlPlaybackScrubToTime(step.seconds, connection_);
    }
  }
};

TEST_P(EngineRunTest, OutputAndStatusFollowTheCommands) {
  const PlayoutRun& run = GetParam();
  std::vector<std::shared_ptr<nodes::PlaylistItem>> rows;
  // A looping clip goes back at each turn. A scrub may go back too: on a busy
  // machine the clip can be past the scrub's time before the scrub lands.
  std::set<std::string> clipsGoingBack;
  for (const Row& r : run.rows) {
    rows.push_back(row(r.clip, r.endBehaviour, r.transition));
    if (r.inPoint >= 0) rows.back()->setInPointInSeconds(r.inPoint);
    if (std::string(r.endBehaviour) == nodes::kClipEndBehaviourLoop)
      clipsGoingBack.insert(rows.back()->playbackUniqueID().value_or(""));
  }
  for (const Step& step : run.steps) {
    const std::string until = step.until;
    if (step.command == Command::ScrubToTime) clipsGoingBack.insert(until.substr(until.find(' ') + 1));
  }
  ASSERT_TRUE(sendAndStart(rows, run.chain, run.cue, run.startOffset));

  std::vector<StatusSample> samples;
  for (const Step& step : run.steps) {
    const auto reached = [&](const StatusSample& s) {
      return s.status + " " + s.clip == step.until && s.position >= step.from;
    };
    for (int turn = 0; turn < step.turns; ++turn) {
      // A later turn starts once the position went back.
      if (turn > 0)
        for (const auto& s : pollUntil([&](const StatusSample& s) { return !reached(s); })) samples.push_back(s);
      for (const auto& s : pollUntil(reached)) samples.push_back(s);
      ASSERT_TRUE(reached(samples.back())) << "no " << step.until << " at " << step.from << " s (turn " << turn + 1
                                           << "); " << lastPolls(samples) << "\n" << node_.process->standardError();
    }
    const auto thenAt = std::chrono::steady_clock::now() + step.then;
    for (const auto& s : pollUntil([&](const StatusSample&) { return std::chrono::steady_clock::now() >= thenAt; }))
      samples.push_back(s);
    give(step);
  }
  stopNodeAfter(kTail);

  const std::vector<FrameName> recorded = nameRecordedFrames(recording_);
  int late = 0;
  const std::vector<FrameName> frames = withoutLateFrames(recorded, &late);
  RecordProperty("lateFrames", late);
  const std::string runs = describeRuns(frames);
  EXPECT_TRUE(std::regex_match(runs, std::regex(run.frames)))
      << runs << " (as recorded: " << describeRuns(recorded) << ")\n" << node_.process->standardError();
  EXPECT_TRUE(goesOnAfterEachHold(frames)) << runs;
  EXPECT_EQ(statusChanges(samples), run.statuses);
  EXPECT_EQ(clipOnAirLost(samples, clipsGoingBack), "");

  // A clip that ran out is reported at its end, so a playlist reads "all played".
  if (const StatusSample& last = samples.back(); last.status == "STOPPED") {
    const Row& entry = *std::find_if(run.rows.begin(), run.rows.end(),
                                     [&](const Row& r) { return r.clip == std::toupper(last.clip.front()); });
    const double length = static_cast<double>(kRampFrames) / kRampFramesPerSecond - std::max(0.0, entry.inPoint);
    EXPECT_NEAR(last.position, length, 1.0 / kRampFramesPerSecond) << last.clip;
  }

  // While cued or paused the position names the frame the output holds.
  const std::vector<FrameName> held = heldFrames(frames, 10);
  for (const StatusSample& s : samples) {
    if (s.status != "CUED" && s.status != "PAUSED") continue;
    const bool named = std::any_of(held.begin(), held.end(), [&](const FrameName& f) {
      const Row& entry = *std::find_if(run.rows.begin(), run.rows.end(),
                                       [&](const Row& r) { return r.clip == f.clip; });
      const double first = std::max(0.0, entry.inPoint) * kRampFramesPerSecond;
      return std::abs(first + s.position * kRampFramesPerSecond - f.frame) <= 1;
    });
    EXPECT_TRUE(named) << s.status << " " << s.clip << " at " << s.position << " s; held: " << describeRuns(held);
  }
}

const char* const kStop = nodes::kClipEndBehaviourStopAtEnd;
const char* const kNormal = nodes::kClipEndBehaviourNormal;
const char* const kChain = nodes::kClipEndBehaviourChain;

INSTANTIATE_TEST_SUITE_P(
    Runs, EngineRunTest,
    ::testing::Values(
        // A trimmed loop: each turn starts again at the in point.
        PlayoutRun{"Loop", {{'A', nodes::kClipEndBehaviourLoop, 1.0}}, false, false, 0,
            {{"PLAYING a", 0.9, 0ms, Command::None, 0, 3}},
            // The node is stopped while playing: the last frame may show again, or black.
            R"((-x\d+ )?A25-49 A25-49 A25-49( A25-49)*( A25(-\d+)?)?( A\d+| -0| -x\d+)?)", "PLAYING a"},
        PlayoutRun{"StopAtEnd", {{'A', kStop}}, true, false, 0, {{"STOPPED a", 0, 0ms, Command::None}},
            R"((-x\d+ )?A0-49 -x\d+)", "PLAYING a, STOPPED a"},
        // The node reads CUED from the command on; the output holds the frame once the engine's first
        // frame is out, which a busy machine delays by seconds for a fresh node: the play comes long after.
        PlayoutRun{"CueThenPlay", {{'A', kStop}}, false, true, 1.0,
            {{"CUED a", 0, 6000ms, Command::Play}, {"STOPPED a", 0, 0ms, Command::None}},
            R"((-x\d+ )?A25x[1-9]\d+ A26-49 -x\d+)", "CUED a, PLAYING a, STOPPED a"},
        PlayoutRun{"PauseAndResume", {{'A', kStop}}, false, false, 0,
            {{"PLAYING a", 0.6, 0ms, Command::Pause},
             {"PAUSED a", 0, 1000ms, Command::Play},
             {"STOPPED a", 0, 0ms, Command::None}},
            R"((-x\d+ )?A0-(\d+) A\2x[1-9]\d+ A\d+-49 -x\d+)", "PLAYING a, PAUSED a, PLAYING a, STOPPED a"},
        // Each clip stops at its end: only the skip can bring B on.
        PlayoutRun{"SkipToNext", {{'A', kStop}, {'B', kStop}}, true, false, 0,
            {{"PLAYING a", 0.6, 0ms, Command::SkipToNext}, {"STOPPED b", 0, 0ms, Command::None}},
            R"((-x\d+ )?A0-\d+ B0-49 -x\d+)", "PLAYING a, PLAYING b, STOPPED b"},
        // Each clip comes on behind its cross fade, A from black: A plays once, then B from A's last
        // second on (on the CPU path a transition cuts to the clip it leads into); the chain ends with
        // the playlist.
        PlayoutRun{"ChainWithCrossFades", {{'A', kChain, -1, "Cross Fade"}, {'B', kChain, -1, "Cross Fade"}}, false,
            false, 0, {{"STOPPED b", 0, 0ms, Command::None}},
            R"((-x\d+ )?A0-\d+ B0-49 -x\d+)", "PLAYING a, PLAYING b, STOPPED b"},
        PlayoutRun{"ScrubToTime", {{'A', kStop}}, false, false, 0,
            {{"PLAYING a", 0.4, 0ms, Command::ScrubToTime, 1.2}, {"STOPPED a", 0, 0ms, Command::None}},
            R"((-x\d+ )?A0-\d+ A30-49 -x\d+)", "PLAYING a, STOPPED a"}),
    [](const ::testing::TestParamInfo<PlayoutRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin
