// The node's engine on its GPU path with a 'v210' output, recorded: a 10-bit
// 4:2:2 clip at the output's size reaches the recording picture for picture,
// each within one code of ffmpeg's own conversion of the clip to 'v210'
// (both 4:2:2 in 10 bits, so its planes, compared sample by sample).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/node-standin/support/ScriptedEnginePlayout.h"

namespace standin {
namespace {

using platform::Value;

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFrames = 10;
constexpr std::size_t kSamplesPerPicture = std::size_t{kWidth} * kHeight * 2;  // 4:2:2

// Every picture of `file` as 10-bit 4:2:2 samples (planes one after another).
std::vector<std::vector<std::uint16_t>> picturesOf(const std::filesystem::path& file) {
  const std::string bytes = testing_support::commandOutput("ffmpeg -v error -nostdin -i " +
                                                           testing_support::shellQuoted(file) +
                                                           " -map 0:v:0 -f rawvideo -pix_fmt yuv422p10le -");
  std::vector<std::vector<std::uint16_t>> pictures;
  for (std::size_t at = 0; at + kSamplesPerPicture * 2 <= bytes.size(); at += kSamplesPerPicture * 2) {
    std::vector<std::uint16_t> samples(kSamplesPerPicture);
    std::memcpy(samples.data(), bytes.data() + at, kSamplesPerPicture * 2);
    pictures.push_back(std::move(samples));
  }
  return pictures;
}

int largestDifference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  int largest = 0;
  for (std::size_t at = 0; at < a.size(); ++at) largest = std::max(largest, std::abs(int(a[at]) - int(b[at])));
  return largest;
}

TEST(EngineV210RecordingTest, ATenBitClipIsRecordedWithinOneCodeOfFfmpegsConversion) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::TemporaryDirectory folder;
  const auto clip = folder.path() / "ramps.mkv";
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000 " +
      testing_support::inGamutRampsInput("720x576", "yuv422p10le", kFrames) +
      " -shortest -c:v libx264 -qp 0 -c:a pcm_s16le " +
      testing_support::shellQuoted(clip)));
  const std::vector<std::vector<std::uint16_t>> source = picturesOf(clip);
  ASSERT_EQ(source.size(), std::size_t{kFrames});

  PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = "PAL";
  settings.bufferFormat = "v210";
  settings.outputFile = folder.path() / "out.mkv";
  ASSERT_EQ(testing_support::recordPlayout(
                settings, {{{"itemURL", Value(clip.string())}, {"itemEndBehaviour", Value(std::int64_t{1})}}}),
            "");

  // Each recorded picture named by the source picture it is closest to; black and held ones match none closely.
  std::vector<int> order;
  int worst = 0;
  for (const auto& recorded : picturesOf(settings.outputFile)) {
    int best = 1 << 20, bestFrame = -1;
    for (int n = 0; n < kFrames; ++n) {
      const int difference = largestDifference(recorded, source[n]);
      if (difference < best) best = difference, bestFrame = n;
    }
    if (best > 16) continue;
    worst = std::max(worst, best);
    if (order.empty() || order.back() != bestFrame) order.push_back(bestFrame);
  }
  std::vector<int> expected(kFrames);
  for (int n = 0; n < kFrames; ++n) expected[n] = n;
  EXPECT_EQ(order, expected) << "the clip's pictures in the recording, in order";
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace standin
