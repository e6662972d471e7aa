// The node's status through a chain of clips, each behind a cross fade, on
// its engine's GPU path, whose reports carry the clips a transition fades
// between (the CPU path's runs are in EngineRunTableTest): every poll names
// a clip on air, the one a transition leads into while it runs, and a clip's
// position never goes back.
#include <gtest/gtest.h>

#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/node-standin/support/EnginePlayoutFixture.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using namespace testing_playout;

class TransitionStatusOnGpuTest : public EnginePlayoutFixture {
 protected:
  void SetUp() override {
    VZ_GPU_DEVICE_OR_SKIP(device);  // the node would take its CPU path
    EnginePlayoutFixture::SetUp();
  }
  std::vector<std::string> extraNodeArguments() const override { return {}; }
};

TEST_F(TransitionStatusOnGpuTest, EveryPollNamesTheClipOnAirWithItsPositionRunningOn) {
  ASSERT_TRUE(sendAndStart({row('A', nodes::kClipEndBehaviourChain, "Cross Fade"),
                            row('B', nodes::kClipEndBehaviourChain, "Cross Fade")},
                           false));
  const std::vector<StatusSample> samples =
      pollUntil([](const StatusSample& s) { return s.status == "STOPPED" && s.clip == "b"; });
  stopNodeAfter(0ms);
  EXPECT_EQ(statusChanges(samples), "PLAYING a, PLAYING b, STOPPED b") << node_.process->standardError();
  EXPECT_EQ(clipOnAirLost(samples, {}), "");
}

}  // namespace
}  // namespace standin
