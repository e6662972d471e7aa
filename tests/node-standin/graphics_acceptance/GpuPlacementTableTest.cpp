// The GPU path places and colours each clip as the CPU path does: for each
// output (HD, UHD, SD shown 16:9), one playlist of clips of several display
// sizes and colour descriptions, one with the operator's display rectangle,
// played by the node on the CPU path (BGRA, no graphics) and on the GPU path
// with graphics over it (BGRA, --graphics: the graphics layer draws the
// clips). Each clip's picture in the GPU recording matches its picture in the
// CPU recording within 2 codes wherever the CPU picture is flat around the
// point, and the middle of each clip's place shows its own colour on both.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/MediaFixtures.h"
#include "tests/node-standin/graphics_acceptance/NodeRecordingTest.h"

namespace standin::gpu_placement_table {
namespace {

namespace fs = std::filesystem;
using acceptance::describe;
using acceptance::difference;
using acceptance::Picture;
using acceptance::Rgb;
using platform::Value;
using testing_support::shellQuoted;

// The operator's display rectangle, y up from the output's bottom-left corner.
struct Rectangle {
  int x, y, width, height;
};

// A clip: its size and sample aspect ratio, the matrix its pictures are coded in and the tag it carries
// (none: untagged, coded by its size), the colour of its middle block, which tells the clips apart in the
// recordings, and the display rectangle it is given, if any.
struct Clip {
  const char* name;
  int width, height;
  const char* sar;
  const char* coded;  // "bt601" or "bt709"
  const char* tag;    // ffmpeg's -colorspace, or empty
  Rgb middle;
  std::optional<Rectangle> rectangle;
};

struct Output {
  const char* mode;
  int width, height;
  std::vector<Clip> clips;
};

const Output kOutputs[] = {
    {"1080p25",
     1920,
     1080,
     {
         {"sd43", 720, 576, "16/15", "bt601", "", {200, 40, 40}, {}},
         {"sd169", 720, 576, "64/45", "bt601", "", {40, 200, 40}, {}},
         {"small", 640, 360, "1/1", "bt601", "", {40, 40, 200}, {}},
         {"hd720", 1280, 720, "1/1", "bt709", "", {200, 40, 200}, {}},
         {"hd", 1920, 1080, "1/1", "bt709", "", {40, 200, 200}, {}},
         {"hd709", 1920, 1080, "1/1", "bt709", "bt709", {120, 200, 40}, {}},
         {"hd601", 1920, 1080, "1/1", "bt601", "smpte170m", {32, 192, 64}, {}},
         {"sd709", 720, 576, "16/15", "bt709", "bt709", {200, 120, 40}, {}},
         // Off the middle, so a rectangle read from the top instead of the bottom shows.
         {"rectangle", 1280, 720, "1/1", "bt709", "", {200, 200, 40}, Rectangle{160, 90, 960, 540}},
     }},
    {"2160p25", 3840, 2160, {{"sd43uhd", 720, 576, "16/15", "bt601", "", {200, 40, 40}, {}}}},
    // Placed in the 1024-wide picture the output shows, then narrowed into its 720 pixels: a 16:9 clip fills it.
    {"PALAnamorphic",
     720,
     576,
     {
         {"hd720sd", 1280, 720, "1/1", "bt709", "", {40, 200, 200}, {}},
         {"sd169sd", 720, 576, "64/45", "bt601", "", {40, 200, 40}, {}},
         {"sd43sd", 720, 576, "16/15", "bt601", "", {200, 40, 40}, {}},
     }},
};

// A 5 × 5 grid of flat blocks, each its own colour, the middle one the clip's, for ten frames: one picture of a
// clip is compared, from the middle of its run, and every frame played is a frame both recordings decode.
std::string blocksFilter(const Clip& clip) {
  std::string filter =
      "color=c=0x808080:s=" + std::to_string(clip.width) + "x" + std::to_string(clip.height) + ":r=25:d=0.4";
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 5; ++column) {
      char colour[16];
      if (row == 2 && column == 2) {
        std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", clip.middle[0], clip.middle[1], clip.middle[2]);
      } else {
        std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", 30 + row * 45, 30 + column * 45,
                      220 - row * 20 - column * 20);
      }
      filter += ",drawbox=x=" + std::to_string(column * clip.width / 5) +
                ":y=" + std::to_string(row * clip.height / 5) + ":w=" + std::to_string(clip.width / 5 + 1) +
                ":h=" + std::to_string(clip.height / 5 + 1) + ":color=" + colour + ":t=fill";
    }
  }
  return filter;
}

// The middle of where the clip goes in the output, rows from the top.
std::pair<int, int> middleOf(const Clip& clip, const Output& output) {
  if (!clip.rectangle) return {output.width / 2, output.height / 2};
  const Rectangle& r = *clip.rectangle;
  return {r.x + r.width / 2, output.height - r.y - r.height / 2};
}

// The picture is the same within one code all round (x, y): no edge of a block or of the clip near it.
bool flatAround(const Picture& frame, int x, int y) {
  const Rgb centre = frame.at(x, y);
  for (int dy = -4; dy <= 4; dy += 2) {
    for (int dx = -4; dx <= 4; dx += 2) {
      if (difference(frame.at(x + dx, y + dy), centre) > 1) return false;
    }
  }
  return true;
}

class GpuPlacementTableTest : public acceptance::NodeRecordingTest, public ::testing::WithParamInterface<Output> {
 protected:
  void SetUp() override {
    NodeRecordingTest::SetUp();
    if (IsSkipped()) return;
    for (const Clip& clip : GetParam().clips) {
      const std::string tag = *clip.tag ? std::string(" -colorspace ") + clip.tag : std::string();
      ASSERT_TRUE(testing_support::makeFileOnce(
          "ffmpeg -v error -y -f lavfi -i \"" + blocksFilter(clip) + "\" -vf \"format=rgb24,scale=out_color_matrix=" +
          clip.coded + ":out_range=tv,format=yuv420p,setsar=" + clip.sar + "\"" + tag +
          " -c:v libx264 -preset ultrafast -crf 4",
          media_ / (std::string(clip.name) + ".mov")));
    }
    // Graphics over the clips that cover nothing of them: a project of no items.
    fs::create_directories(package_);
    std::ofstream(package_ / "project.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CGProject title=\"Empty\" collectAssets=\"false\" "
           "width=\"1920\" height=\"1080\" framesPerSeconds=\"25.00\" interlaced=\"false\" uniqueID=\"E\" "
           "xsdVersion=\"2.5\"><pauseFrames/><items/><smiles/><thumbnail/></CGProject>\n";
  }

  // The clips chained, played once through to `recording` with the node's `arguments`.
  void record(const fs::path& recording, const std::vector<std::string>& arguments) {
    ASSERT_NO_FATAL_FAILURE(startNode(arguments, GetParam().mode, recording));
    std::vector<platform::Dictionary> clips;
    for (const Clip& c : GetParam().clips) {
      platform::Dictionary entry = clip(std::string(c.name) + ".mov", clips.size());
      if (c.rectangle) {
        entry["clipInfoDisplayVideoOriginX"] = Value(double(c.rectangle->x));
        entry["clipInfoDisplayVideoOriginY"] = Value(double(c.rectangle->y));
        entry["clipInfoDisplayVideoSizeWidth"] = Value(double(c.rectangle->width));
        entry["clipInfoDisplayVideoSizeHeight"] = Value(double(c.rectangle->height));
      }
      clips.push_back(std::move(entry));
    }
    playClipsToTheEnd(std::move(clips), middleOf(GetParam().clips.back(), GetParam()));
  }

  // One picture of each clip in the table's order (empty where the clip never showed): the middle of the run
  // of frames whose pixel in the middle of the clip's place is the clip's colour.
  std::vector<Picture> picturesOfTheClips(const fs::path& recording) {
    const Output& output = GetParam();
    std::vector<std::pair<int, int>> points;
    for (const Clip& clip : output.clips) points.push_back(middleOf(clip, output));
    const std::vector<std::vector<Rgb>> middles = acceptance::pixelsPerFrame(recording, points);
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < output.clips.size(); ++i) {
      std::vector<std::size_t> showing;
      for (std::size_t n = 0; n < middles[i].size(); ++n) {
        if (difference(middles[i][n], output.clips[i].middle) <= 12) showing.push_back(n);
      }
      chosen.push_back(showing.empty() ? std::string::npos : showing[showing.size() / 2]);
    }
    std::vector<std::size_t> numbers;
    for (std::size_t n : chosen) {
      if (n != std::string::npos) numbers.push_back(n);
    }
    // Selected frames come out in frame order, which is the table's order.
    std::vector<Picture> selected = acceptance::framesNumbered(recording, numbers, output.width, output.height);
    std::vector<Picture> pictures(chosen.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < chosen.size() && next < selected.size(); ++i) {
      if (chosen[i] != std::string::npos) pictures[i] = std::move(selected[next++]);
    }
    return pictures;
  }

  const fs::path package_ = folder_ / "Empty.cg3";
};

TEST_P(GpuPlacementTableTest, TheGpuPathPlacesAndColoursEveryClipAsTheCpuPathDoes) {
  const Output& output = GetParam();
  const fs::path cpu = folder_ / "cpu.mkv", graphics = folder_ / "graphics.mkv";
  ASSERT_NO_FATAL_FAILURE(record(cpu, {}));
  ASSERT_NO_FATAL_FAILURE(record(graphics, {"--graphics", package_.string()}));
  const std::vector<Picture> expected = picturesOfTheClips(cpu);
  const std::vector<Picture> gpu = picturesOfTheClips(graphics);
  // A grid of 80 columns over the output.
  const int step = output.width / 80;
  for (std::size_t i = 0; i < output.clips.size(); ++i) {
    const Clip& clip = output.clips[i];
    const auto [middleX, middleY] = middleOf(clip, output);
    ASSERT_FALSE(expected[i].bytes.empty()) << clip.name << " never showed on the CPU path";
    EXPECT_LE(difference(expected[i].at(middleX, middleY), clip.middle), 8)
        << clip.name << " on the CPU path: " << describe(expected[i].at(middleX, middleY));
    if (gpu[i].bytes.empty()) {
      ADD_FAILURE() << clip.name << " never showed on the GPU path";
      continue;
    }
    int compared = 0, worst = 0;
    std::string where;
    for (int y = step / 2; y < output.height - 8; y += step) {
      for (int x = step / 2; x < output.width - 8; x += step) {
        if (!flatAround(expected[i], x, y)) continue;
        ++compared;
        const int off = difference(gpu[i].at(x, y), expected[i].at(x, y));
        if (off > worst) {
          worst = off;
          where = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + describe(gpu[i].at(x, y)) + ", not " +
                  describe(expected[i].at(x, y));
        }
      }
    }
    EXPECT_GT(compared, 1000) << clip.name;
    EXPECT_LE(worst, 2) << clip.name << " on the GPU path at " << where;
  }
}

const auto kModeName = [](const ::testing::TestParamInfo<Output>& info) { return std::string(info.param.mode); };
INSTANTIATE_TEST_SUITE_P(Outputs, GpuPlacementTableTest, ::testing::ValuesIn(kOutputs), kModeName);

}  // namespace
}  // namespace standin::gpu_placement_table
