// The node's loss line counts as repeated every picture that went on air
// again, the late slots and those the recording held the output back past
// among them (a starved run whose output repeated half its frames must not
// read "0 repeated"), and tells the recording's slots from the engine's late
// ones.
#include <gtest/gtest.h>

#include "node-standin/engine/PlayoutEngine.h"

namespace standin {
namespace {

TEST(LostFramesLineTest, RepeatedCountsTheLatePullsAndTheRecordingsSlotsApart) {
  const struct {
    RunningPlayoutEngine::LostFrames lost;
    const char* said;
  } cases[] = {
      {{29, 0, 1555, 0}, "29 black, 1555 repeated (1555 of them late, 0 held back by the recording)"},
      {{0, 12, 3, 0}, "0 black, 15 repeated (3 of them late, 0 held back by the recording)"},
      {{4, 7, 0, 0}, "4 black, 7 repeated (0 of them late, 0 held back by the recording)"},
      {{0, 0, 0, 75}, "0 black, 75 repeated (0 of them late, 75 held back by the recording)"},
      {{1, 2, 3, 4}, "1 black, 9 repeated (3 of them late, 4 held back by the recording)"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(describeLostFrames(row.lost), row.said) << row.lost.black << " black, " << row.lost.repeated
                                                      << " repeated, " << row.lost.latePulls << " late, "
                                                      << row.lost.heldBack << " held back";
  }
}

}  // namespace
}  // namespace standin
