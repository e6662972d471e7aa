// The node's engine started in this process on the node's bundle: stopped and
// started again, or back on the output's clock after a playlist ran free, it
// plays each playlist to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/node-standin/support/ScriptedEnginePlayout.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin {
namespace {

using namespace std::chrono_literals;

enum class Step { Start, Stop, PlayOnClock, PlayFree };

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

class PlayoutEngineRestartTest : public ::testing::TestWithParam<Sequence> {
 protected:
  testing_support::TemporaryDirectory folder_;
  testing_support::ScriptedEnginePlayout playout_;
};

TEST_P(PlayoutEngineRestartTest, EveryPlaylistPlaysToItsEnd) {
  const auto clips = testing_support::makeEngineClips(folder_.path(), 2, 1, "320x180");
  ASSERT_FALSE(clips.empty()) << "ffmpeg did not make the clips";
  PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = "PAL";
  int step = 0;
  for (const Step what : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(step++));
    if (what == Step::Start) {
      ASSERT_EQ(playout_.start(settings), "");
    } else if (what == Step::Stop) {
      playout_.stop();
    } else {
      // A hang guard: sanitized, on a machine running five times its cores' work, a playlist took over a minute.
      EXPECT_EQ(playout_.play(clips, what == Step::PlayFree, 180s).error, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PlayoutEngineRestartTest,
    ::testing::Values(
        Sequence{"StartedAgain", {Step::Start, Step::PlayOnClock, Step::Stop, Step::Start, Step::PlayOnClock}},
        Sequence{"OnTheClockAfterRunningFree", {Step::Start, Step::PlayFree, Step::PlayOnClock}},
        Sequence{"StartedAgainAfterRunningFree",
                 {Step::Start, Step::PlayFree, Step::Stop, Step::Start, Step::PlayOnClock, Step::PlayFree}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin
