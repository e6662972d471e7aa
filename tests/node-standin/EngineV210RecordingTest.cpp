// The node's engine on its GPU path with a 'v210' output, recorded: a 10-bit
// 4:2:2 clip at the output's size reaches the recording picture for picture,
// each within one code of ffmpeg's own conversion of the clip to 'v210'
// (both 4:2:2 in 10 bits, so its planes, compared sample by sample).
#include <gtest/gtest.h>

#include <numeric>

#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/node-standin/support/PlayoutRecording.h"
#include "tests/node-standin/support/ScriptedEnginePlayout.h"

namespace standin {
namespace {

using platform::Value;

constexpr int kFrames = 10;

TEST(EngineV210RecordingTest, ATenBitClipIsRecordedWithinOneCodeOfFfmpegsConversion) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::TemporaryDirectory folder;
  const auto clip = folder.path() / "ramps.mkv";
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000 " +
      testing_support::inGamutRampsInput("720x576", "yuv422p10le", kFrames) +
      " -shortest -c:v libx264 -qp 0 -c:a pcm_s16le " + testing_support::shellQuoted(clip)));
  const auto source = testing_playout::picturesIn422p10(clip, 720, 576);
  ASSERT_EQ(source.size(), std::size_t{kFrames});

  PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = "PAL";
  settings.bufferFormat = "v210";
  settings.outputFile = folder.path() / "out.mkv";
  ASSERT_EQ(testing_support::recordPlayout(
                settings, {{{"itemURL", Value(clip.string())}, {"itemEndBehaviour", Value(std::int64_t{1})}}}),
            "");

  int worst = 0;
  const std::vector<int> shown =
      testing_playout::sourcePicturesShown(testing_playout::picturesIn422p10(settings.outputFile, 720, 576), source, &worst);
  std::vector<int> expected(kFrames);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(shown, expected) << "the clip's pictures in the recording, in order";
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace standin
