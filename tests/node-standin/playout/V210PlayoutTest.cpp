// The node as a process with `--buffer-format v210` (its engine's GPU path),
// playing a 10-bit ProRes 422 clip at the output's size to its recording: the
// clip's pictures in order, each within one code of ffmpeg's own decoding of
// the clip (4:2:2 in 10 bits, as 'v210' carries it).
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

#include "tests/common/MediaFixtures.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/node-standin/support/EnginePlayoutFixture.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using namespace testing_playout;

constexpr int kFrames = 10;

class V210PlayoutTest : public EnginePlayoutFixture {
 protected:
  void SetUp() override {
    VZ_GPU_DEVICE_OR_SKIP(device);  // the node would not start
    std::filesystem::create_directories(media_);
    ASSERT_TRUE(testing_support::runCommand(
        "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000 " +
        testing_support::inGamutRampsInput("720x576", "yuv422p10le", kFrames) +
        " -shortest -c:v prores_ks -profile:v 2 -c:a pcm_s16le " + testing_support::shellQuoted(media_ / "R.mov")));
    EnginePlayoutFixture::SetUp();
  }
  std::vector<std::string> extraNodeArguments() const override { return {"--buffer-format", "v210"}; }
};

TEST_F(V210PlayoutTest, ATenBitClipIsRecordedWithinOneCodeOfFfmpegsDecoding) {
  const auto source = picturesIn422p10(media_ / "R.mov", 720, 576);
  ASSERT_EQ(source.size(), std::size_t{kFrames});
  ASSERT_TRUE(sendAndStart({row('R', nodes::kClipEndBehaviourNormal)}, true));
  pollUntil([](const StatusSample& s) { return s.status == "STOPPED" && s.clip == "r"; });
  stopNodeAfter(600ms);

  int worst = 0;
  const std::vector<int> shown = sourcePicturesShown(picturesIn422p10(recording_, 720, 576), source, &worst);
  std::vector<int> expected(kFrames);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(shown, expected) << "the clip's pictures in the recording, in order\n" << node_.process->standardError();
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace standin
