// The node as a process playing through the engine to a recording: the
// playlist sent and started the application's way, the recording read back
// frame by frame and tone by tone, and the status the node gave meanwhile
// held against the frame the recording shows at that time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <regex>

#include "tests/node-standin/support/EnginePlayoutFixture.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using namespace testing_playout;

using EnginePlayoutTest = EnginePlayoutFixture;

TEST_F(EnginePlayoutTest, ChainedClipsReachTheOutputFrameExactWithTheirTonesAndStatus) {
  auto trimmed = row('B', nodes::kClipEndBehaviourNormal);
  trimmed->setInPointInSeconds(0.4);
  trimmed->setOutPointInSeconds(1.6);
  ASSERT_TRUE(sendAndStart({row('A', nodes::kClipEndBehaviourNormal), trimmed,
                            row('C', nodes::kClipEndBehaviourHoldLastFrame)},
                           true));

  const std::vector<StatusSample> samples =
      pollUntil([](const StatusSample& s) { return s.status == "STOPPED" && s.clip == "c"; });
  const WallTime lastSlot = std::chrono::system_clock::now() + 600ms;
  stopNodeAfter(600ms);
  const std::vector<FrameName> recorded = nameRecordedFrames(recording_);
  // Black only before the first clip. A frame shown black or again inside a
  // clip went out late; it is set aside only when the node counted it.
  int late = 0;
  const std::string runs = describeRuns(withoutLateFrames(recorded, &late));
  const int lost = countedLostFrames();
  EXPECT_LE(late, lost) << describeRuns(recorded);
  EXPECT_TRUE(std::regex_match(runs, std::regex(R"((-x\d+ )?A0-49 B10-39 C0-49 C49x\d+)")))
      << runs << " (as recorded: " << describeRuns(recorded) << ")\n" << node_.process->standardError();

  // Each segment carries its clip's tone (its second half, short of the next clip).
  const auto firstOf = [&](char clip) {
    for (std::size_t i = 0; i < recorded.size(); ++i)
      if (recorded[i].clip == clip) return static_cast<double>(i) / kRampFramesPerSecond;
    return -10.0;
  };
  const double segments[][3] = {{firstOf('A'), 2.0, 440}, {firstOf('B'), 1.2, 660}, {firstOf('C'), 2.0, 990}};
  for (const auto& [start, length, hz] : segments) {
    EXPECT_NEAR(toneFrequency(recording_, start + length / 2, start + length - 0.2), hz, hz * 0.12) << "segment at " << start;
  }

  // The status: the clips playing in order, then stopped on the last; each
  // position near the frame the recording shows at the time of the poll. The
  // paced output keeps the clock unless the machine holds it back: the frames
  // it fell behind by then loosen the match.
  const std::optional<WallTime> start = recordingStart(recording_);
  ASSERT_TRUE(start);
  const double behind = std::max(
      0.0, std::chrono::duration<double>(lastSlot - *start).count() * kRampFramesPerSecond - double(recorded.size()));
  std::string playingOrder;
  for (const StatusSample& s : samples) {
    if (s.status != "PLAYING") continue;
    if (playingOrder.empty() || playingOrder.back() != s.clip.front()) playingOrder += s.clip;
    // Played and not yet on air, a clip stays at its start; the recording shows it later.
    if (s.position == 0) continue;
    const char clip = static_cast<char>(std::toupper(s.clip.front()));
    // At its end a clip reports its whole length: the last frame shows.
    const int first = clip == 'B' ? 10 : 0;
    const int last = clip == 'B' ? 39 : kRampFrames - 1;
    const int frame = std::min(last, first + static_cast<int>(std::lround(s.position * kRampFramesPerSecond)));
    const auto shownAt = std::find_if(recorded.begin(), recorded.end(),
                                      [&](const FrameName& f) { return f.clip == clip && f.frame == frame; });
    ASSERT_NE(shownAt, recorded.end()) << clip << frame;
    const double polledFrame =
        std::chrono::duration<double>(s.at - *start).count() * kRampFramesPerSecond;
    const auto shownIndex = static_cast<double>(shownAt - recorded.begin());
    EXPECT_NEAR(shownIndex, polledFrame, kPositionTolerance + lost + behind)
        << clip << " at " << s.position << " s";
  }
  EXPECT_EQ(playingOrder, "abc");
  EXPECT_EQ(samples.back().status, "STOPPED");
  EXPECT_EQ(samples.back().clip, "c");
  // Held on its last frame, the clip is reported at its end.
  EXPECT_NEAR(samples.back().position, 2.0, 1.0 / kRampFramesPerSecond);
}

}  // namespace
}  // namespace standin
