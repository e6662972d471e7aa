// The GPU path places and colours each clip as the CPU path does: one playlist
// of clips of every display size and colour description, played by the node
// on the CPU path (BGRA, no graphics) and on the GPU path with graphics over
// it (BGRA, --graphics: the graphics layer draws the clips). Each clip's
// picture in the GPU recording matches its picture in the CPU recording within
// 2 codes wherever the CPU picture is flat around the point, and each clip's
// middle shows its own colour on both paths.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node-standin/media/MediaLibrary.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/NodeLineClient.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin::gpu_placement_table {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using namespace std::chrono_literals;
using testing_support::shellQuoted;

constexpr int kWidth = 1920, kHeight = 1080;
using Rgb = std::array<int, 3>;

// A clip: its size and sample aspect ratio, the matrix its pictures are coded in and the tag it carries
// (none: untagged, coded by its size), and the colour of its middle block, which tells the clips apart in
// the recordings.
struct Clip {
  const char* name;
  int width, height;
  const char* sar;
  const char* coded;  // "bt601" or "bt709"
  const char* tag;    // ffmpeg's -colorspace, or empty
  Rgb middle;
};

const std::vector<Clip> kClips{
    {"sd43", 720, 576, "16/15", "bt601", "", {200, 40, 40}},
    {"sd169", 720, 576, "64/45", "bt601", "", {40, 200, 40}},
    {"small", 640, 360, "1/1", "bt601", "", {40, 40, 200}},
    {"hd720", 1280, 720, "1/1", "bt709", "", {200, 40, 200}},
    {"hd", 1920, 1080, "1/1", "bt709", "", {40, 200, 200}},
    {"hd709", 1920, 1080, "1/1", "bt709", "bt709", {120, 200, 40}},
    {"hd601", 1920, 1080, "1/1", "bt601", "smpte170m", {32, 192, 64}},
    {"sd709", 720, 576, "16/15", "bt709", "bt709", {200, 120, 40}},
};

// A 5 × 5 grid of flat blocks, each its own colour, the middle one the clip's.
std::string blocksFilter(const Clip& clip) {
  std::string filter =
      "color=c=0x808080:s=" + std::to_string(clip.width) + "x" + std::to_string(clip.height) + ":r=25:d=2";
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
                ":h=" + std::to_string(clip.height / 5 + 1) + ":color=" +
                colour + ":t=fill";
    }
  }
  return filter;
}

Rgb pixelAt(const std::string& frame, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 3;
  return {static_cast<unsigned char>(frame[i]), static_cast<unsigned char>(frame[i + 1]),
          static_cast<unsigned char>(frame[i + 2])};
}

int difference(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

std::string describe(const Rgb& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

// The picture is the same within one code all round (x, y): no edge of a block or of the clip near it.
bool flatAround(const std::string& frame, int x, int y) {
  const Rgb centre = pixelAt(frame, x, y);
  for (int dy = -4; dy <= 4; dy += 2) {
    for (int dx = -4; dx <= 4; dx += 2) {
      if (difference(pixelAt(frame, x + dx, y + dy), centre) > 1) return false;
    }
  }
  return true;
}

class GpuPlacementTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = testing_support::standInNodeProgram();
    if (!program_) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    fs::create_directories(media_);
    for (const Clip& clip : kClips) {
      const std::string tag = *clip.tag ? std::string(" -colorspace ") + clip.tag : std::string();
      ASSERT_TRUE(testing_support::runCommand(
          "ffmpeg -v error -y -f lavfi -i \"" + blocksFilter(clip) + "\" -vf \"format=rgb24,scale=out_color_matrix=" +
          clip.coded + ":out_range=tv,format=yuv420p,setsar=" + clip.sar + "\"" + tag +
          " -c:v libx264 -preset ultrafast -crf 4 " + shellQuoted(media_ / (std::string(clip.name) + ".mov"))));
    }
    // Graphics over the clips that cover nothing of them: a project of no items.
    fs::create_directories(package_);
    std::ofstream(package_ / "project.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CGProject title=\"Empty\" collectAssets=\"false\" "
           "width=\"1920\" height=\"1080\" framesPerSeconds=\"25.00\" interlaced=\"false\" uniqueID=\"E\" "
           "xsdVersion=\"2.5\"><pauseFrames/><items/><smiles/><thumbnail/></CGProject>\n";
  }

  // The clips chained, played once through to `recording` with the node's `arguments`.
  void record(const fs::path& recording, std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--display-mode", "1080p25", "--output", recording.string()});
    std::string error;
    auto node =
        testing_support::startStandInNode(*program_, media_, "Table Node", "table-node", 0, arguments, {}, &error);
    ASSERT_TRUE(node) << error;
    testing_support::NodeLineClient client(static_cast<std::uint16_t>(node->port));
    ASSERT_TRUE(client.connected());
    const MediaLibrary library({media_}, {});
    platform::Array clips;
    for (const Clip& clip : kClips) {
      const auto found = library.findItemAtPath((media_ / (std::string(clip.name) + ".mov")).string());
      ASSERT_TRUE(found) << clip.name;
      const platform::Dictionary info{
          {"clipInfoPlaybackUniqueID", Value("P" + std::to_string(clips.size()))},
          {"clipInfoMediaFolderUniqueID", Value(library.folders().front().uniqueID())},
          {"clipInfoMediaItemUniqueID", Value(found->item->uniqueID)},
          {"clipInfoAttributes", Value(platform::Dictionary{{"Clip End Behaviour", Value("Normal")}})},
      };
      clips.push_back(Value(info));
    }
    for (const char* line :
         {"plclearall", "plsetuniqueid TABLE", "plsetloopmode 0", "plsetchainmode 1", "plsetcuemode 0"})
      ASSERT_EQ(client.command(line), "OK\r\n") << line;
    ASSERT_EQ(client.command("pladditems " + platform::writePropertyList(Value(std::move(clips))).value()), "OK\r\n");
    ASSERT_EQ(client.command("pbinitialize"), "OK\r\n");
    ASSERT_EQ(client.command("pbplayitem P0 0.000000"), "OK\r\n");
    const std::string last = "P" + std::to_string(kClips.size() - 1);
    const auto giveUpAt = std::chrono::steady_clock::now() + 120s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < giveUpAt) {
      std::this_thread::sleep_for(100ms);
      const std::optional<Value> status = client.query("pbstatus");
      ended = status && (*status)["clipPlaybackUniqueID"].stringOr("") == last &&
              (*status)["status"].stringOr("") == "STOPPED";
    }
    EXPECT_TRUE(ended) << "the last clip did not end\n" << node->process->standardError();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(node->process->signalAndWaitForExit(SIGTERM, 20s)) << node->process->standardError();
  }

  // One picture of each clip, rgb24, in the table's order (empty where the clip never showed): the
  // middle of the run of frames whose middle pixel is the clip's colour.
  std::vector<std::string> picturesOfTheClips(const fs::path& recording) {
    const std::string middles = testing_support::commandOutput("ffmpeg -v error -i " + shellQuoted(recording) +
                                                               " -vf crop=1:1:960:540 -pix_fmt rgb24 -f rawvideo -");
    std::vector<std::size_t> chosen;
    std::string select;
    for (const Clip& clip : kClips) {
      std::vector<std::size_t> showing;
      for (std::size_t n = 0; n * 3 + 3 <= middles.size(); ++n) {
        if (difference(pixelAt(middles.substr(n * 3, 3), 0, 0), clip.middle) <= 12) showing.push_back(n);
      }
      chosen.push_back(showing.empty() ? std::string::npos : showing[showing.size() / 2]);
      if (!showing.empty())
        select += std::string(select.empty() ? "" : "+") + "eq(n\\," + std::to_string(chosen.back()) + ")";
    }
    std::vector<std::string> pictures(kClips.size());
    if (select.empty()) return pictures;
    const std::string bytes = testing_support::commandOutput("ffmpeg -v error -i " + shellQuoted(recording) +
                                                             " -vf \"select=" + select +
                                                             "\" -fps_mode passthrough -pix_fmt rgb24 -f rawvideo -");
    const std::size_t size = std::size_t{kWidth} * kHeight * 3;
    // Selected frames come out in frame order, which is the table's order.
    std::size_t next = 0;
    for (std::size_t i = 0; i < kClips.size(); ++i) {
      if (chosen[i] == std::string::npos || (next + 1) * size > bytes.size()) continue;
      pictures[i] = bytes.substr(next++ * size, size);
    }
    return pictures;
  }

  std::optional<fs::path> program_;
  testing_support::TemporaryDirectory folder_;
  const fs::path media_ = folder_.path() / "media";
  const fs::path package_ = folder_.path() / "Empty.cg3";
};

TEST_F(GpuPlacementTableTest, TheGpuPathPlacesAndColoursEveryClipAsTheCpuPathDoes) {
  const fs::path cpu = folder_.path() / "cpu.mkv", graphics = folder_.path() / "graphics.mkv";
  ASSERT_NO_FATAL_FAILURE(record(cpu, {"--buffer-format", "BGRA"}));
  ASSERT_NO_FATAL_FAILURE(record(graphics, {"--buffer-format", "BGRA", "--graphics", package_.string()}));
  const std::vector<std::string> expected = picturesOfTheClips(cpu);
  const struct {
    const char* path;
    std::vector<std::string> pictures;
  } gpu[] = {{"graphics over the clips", picturesOfTheClips(graphics)}};
  for (std::size_t i = 0; i < kClips.size(); ++i) {
    const Clip& clip = kClips[i];
    ASSERT_FALSE(expected[i].empty()) << clip.name << " never showed on the CPU path";
    EXPECT_LE(difference(pixelAt(expected[i], 960, 540), clip.middle), 8)
        << clip.name << " on the CPU path: " << describe(pixelAt(expected[i], 960, 540));
    for (const auto& [path, pictures] : gpu) {
      if (pictures[i].empty()) {
        ADD_FAILURE() << clip.name << " never showed on the GPU path (" << path << ")";
        continue;
      }
      int compared = 0, worst = 0;
      std::string where;
      for (int y = 12; y < kHeight - 12; y += 24) {
        for (int x = 12; x < kWidth - 12; x += 24) {
          if (!flatAround(expected[i], x, y)) continue;
          ++compared;
          const int off = difference(pixelAt(pictures[i], x, y), pixelAt(expected[i], x, y));
          if (off > worst) {
            worst = off;
            where = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + describe(pixelAt(pictures[i], x, y)) +
                    ", not " + describe(pixelAt(expected[i], x, y));
          }
        }
      }
      EXPECT_GT(compared, 1000) << clip.name;
      EXPECT_LE(worst, 2) << clip.name << " on the GPU path (" << path << ") at " << where;
    }
  }
}

}  // namespace
}  // namespace standin::gpu_placement_table
