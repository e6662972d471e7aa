// The node's loss line counts as repeated every picture that went on air
// again, the late slots among them: a starved run whose output repeated
// half its frames must not read "0 repeated".
#include <gtest/gtest.h>

#include "node-standin/engine/PlayoutEngine.h"

namespace standin {
namespace {

TEST(LostFramesLineTest, RepeatedCountsTheLatePulls) {
  const struct {
    RunningPlayoutEngine::LostFrames lost;
    const char* said;
  } cases[] = {
      {{29, 0, 1555}, "29 black, 1555 repeated (1555 of them late)"},
      {{0, 12, 3}, "0 black, 15 repeated (3 of them late)"},
      {{4, 7, 0}, "4 black, 7 repeated (0 of them late)"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(describeLostFrames(row.lost), row.said)
        << row.lost.black << " black, " << row.lost.repeated << " repeated, " << row.lost.latePulls << " late";
  }
}

}  // namespace
}  // namespace standin
