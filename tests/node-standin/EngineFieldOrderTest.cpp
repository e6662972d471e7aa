// A bottom-field-first clip on top-field-first output (1080i50), played by the
// node's engine on its CPU path: its picture goes out one line
// down, so the field shown first is the one the clip shot first, as with a
// clip whose field order matches the output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/node-standin/support/ScriptedEnginePlayout.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin {
namespace {

using platform::Value;
using testing_support::shellQuoted;

// Mean luma of one field of each frame of `file`, by ffmpeg's field filter.
std::vector<double> fieldLuma(const std::filesystem::path& file, const char* field) {
  const std::string output = testing_support::commandOutput(
      "ffprobe -v error -f lavfi -i \"movie=" + file.string() + ",field=" + field +
      ",signalstats\" -show_entries frame_tags=lavfi.signalstats.YAVG -of csv=p=0");
  std::vector<double> lumas;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) lumas.push_back(std::atof(line.c_str()));
  return lumas;
}

TEST(EngineFieldOrderTest, BottomFieldFirstClipGoesOutInItsOwnFieldOrder) {
  testing_support::TemporaryDirectory folder;
  // Even lines white, odd lines black: the top field white, the bottom black.
  const auto clip = folder.path() / "bff.mov";
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -nostdin -y -f lavfi -i \"color=c=black:s=1920x1080:r=25:d=2,format=yuv422p,"
      "geq=lum='if(mod(Y\\,2)\\,16\\,235)':cb=128:cr=128\" -c:v mpeg2video -pix_fmt yuv422p -flags +ilme+ildct "
      "-top 0 -g 1 -q:v 1 -f mov " + shellQuoted(clip)));
  ASSERT_NEAR(fieldLuma(clip, "top").front(), 235, 0.5);
  const auto recording = folder.path() / "out.mkv";
  std::uint64_t lost = 0;
  PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = "1080i50";
  settings.outputFile = recording;
  settings.cpuPath = true;
  ASSERT_EQ(testing_support::recordPlayout(
                settings, {{{"itemURL", platform::Value(clip.string())}, {"itemEndBehaviour", platform::Value(1)}}},
                &lost),
            "");
  const std::vector<double> top = fieldLuma(recording, "top");
  const std::vector<double> bottom = fieldLuma(recording, "bottom");
  ASSERT_EQ(top.size(), bottom.size());
  int clipFrames = 0;
  for (std::size_t frame = 0; frame < top.size(); ++frame) {
    if (top[frame] < 20 && bottom[frame] < 20) continue;  // black before and after the clip
    ++clipFrames;
    // The bottom field, shot first, is now the top one; the first line repeats once.
    EXPECT_NEAR(top[frame], 16 + 219.0 / 540, 0.5) << "frame " << frame;
    EXPECT_NEAR(bottom[frame], 235, 0.5) << "frame " << frame;
  }
  // A slot the output left out while held back shows the frame before again, counted as lost.
  EXPECT_GE(clipFrames, 50);
  EXPECT_LE(clipFrames, 50 + static_cast<int>(lost));
}

}  // namespace
}  // namespace standin
