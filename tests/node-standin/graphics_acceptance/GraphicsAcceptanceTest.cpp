// Graphics over the output, end to end: the node started with a project
// package plays two clips in chain; the recording shows the project's items
// arriving over the video with their in-animations, the first clip's video
// under them, then the second's.
//
// Until the text and shape items exist, two image items stand in: a white
// banner where the text goes (pushed in from the left) and a red square
// (faded in).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "node-standin/media/MediaLibrary.h"
#include "platform/application/Bundle.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/NodeLineClient.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace standin {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using namespace std::chrono_literals;
using testing_support::shellQuoted;

using Rgb = std::array<int, 3>;
constexpr Rgb kClipA{0x20, 0x40, 0xC0};
constexpr Rgb kClipB{0x20, 0xC0, 0x40};
constexpr Rgb kRed{255, 0, 0};
constexpr int kTolerance = 8;

bool near(const Rgb& a, const Rgb& b) {
  for (std::size_t i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > kTolerance) return false;
  return true;
}

std::string describe(const Rgb& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

// The pixel at (x, y), rows from the top, of every frame of the recording.
std::vector<Rgb> pixelPerFrame(const fs::path& recording, int x, int y) {
  const std::string bytes = testing_support::commandOutput(
      "ffmpeg -v error -i " + shellQuoted(recording) + " -vf crop=1:1:" + std::to_string(x) + ":" +
      std::to_string(y) + " -pix_fmt rgb24 -f rawvideo -");
  std::vector<Rgb> pixels;
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    pixels.push_back({static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
                      static_cast<unsigned char>(bytes[i + 2])});
  }
  return pixels;
}

// signalstats' YMAX in the text box (160–860, 80–240) of frame `n`; -1 when unreadable.
int textBoxYMax(const fs::path& recording, std::size_t n) {
  const std::string text = testing_support::commandOutput(
      "ffmpeg -v error -i " + shellQuoted(recording) + " -vf \"select=eq(n\\," + std::to_string(n) +
      "),crop=700:160:160:80,signalstats,metadata=print:key=lavfi.signalstats.YMAX:file=-\" -f null -");
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(YMAX=(\d+))"))) return -1;
  return std::stoi(match[1]);
}

class GraphicsAcceptanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = testing_support::standInNodeProgram();
    if (!program_) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    fs::create_directories(media_);
    for (const auto& [name, colour] : {std::pair{"A.mov", "0x2040C0"}, std::pair{"B.mov", "0x20C040"}}) {
      ASSERT_TRUE(testing_support::runCommand(
          "ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) +
          ":s=1920x1080:r=25:d=2 -f lavfi -i anullsrc=r=48000:cl=stereo -t 2 -c:v libx264 -preset ultrafast "
          "-tune fastdecode -crf 10 -pix_fmt yuv420p -c:a pcm_s16le " + shellQuoted(media_ / name)));
    }
  }

  // The project: 1920 × 1080 at 25.00, progressive; the banner and the square, both on from 0.5 s for good.
  fs::path writePackage() {
    const fs::path banner = folder_ / "banner.png";
    const fs::path square = folder_ / "square.png";
    EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=white:s=700x160 -frames:v 1 " +
                                            shellQuoted(banner)));
    EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=320x180 -frames:v 1 " +
                                            shellQuoted(square)));
    graphics::items::testing::ScopedItemDefaults defaults;
    auto project = graphics::projects::CVNCGProjectDocument::create();
    project->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 25.0, false));
    const auto item = [](const fs::path& picture, foundation::Rect frame, std::int32_t type, std::int32_t option,
                         double duration) {
      auto image = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNCGImageItem>(frame);
      image->setURL(picture);
      image->setBeginTime(0.5);
      image->setStayForever(true);
      const auto in = image->inAnimation();
      in->setType(type);
      in->setOption(option);
      in->setDuration(duration);
      return std::shared_ptr<graphics::items::CVNCGItem>(image);
    };
    project->insertItems({item(banner, {{160, 840}, {700, 160}}, graphics::items::kBasicAnimationTypePush, 8, 0.5),
                          item(square, {{1400, 800}, {320, 180}}, graphics::items::kBasicAnimationTypeFade, 0, 1.0)},
                         0);
    const fs::path package = folder_ / "P.cg3";
    EXPECT_TRUE(project->saveToURL(package, graphics::projects::kXMLCGProjectType,
                                   graphics::projects::DocumentBase::SaveOperation::Save)
                    .ok());
    EXPECT_TRUE(testing_support::runCommand("xmllint --noout --schema " +
                                            shellQuoted(fs::path(VZ_PROJECT_SCHEMAS_DIR) / "CGProject_2_5.xsd") + " " +
                                            shellQuoted(package / "project.xml")));
    return package;
  }

  // Clips A then B as a client sends them, chained.
  std::string clipsText() const {
    const MediaLibrary library({media_}, {});
    const auto clip = [&](const char* playbackID, const char* name) {
      const auto found = library.findItemAtPath((media_ / name).string());
      return Value(platform::Dictionary{
          {"clipInfoPlaybackUniqueID", Value(playbackID)},
          {"clipInfoMediaFolderUniqueID", Value(library.folders().front().uniqueID())},
          {"clipInfoMediaItemUniqueID", Value(found ? found->item->uniqueID : std::string())},
          {"clipInfoAttributes", Value(platform::Dictionary{{"Clip End Behaviour", Value("Normal")}})},
          {"clipInfoHasInPoint", Value(false)},
          {"clipInfoInPointInSeconds", Value(0.0)},
          {"clipInfoHasOutPoint", Value(false)},
          {"clipInfoOutPointInSeconds", Value(0.0)},
      });
    };
    return platform::writePropertyList(Value(platform::Array{clip("PA", "A.mov"), clip("PB", "B.mov")})).value();
  }

  std::optional<fs::path> program_;
  testing_support::TemporaryDirectory folder_;
  const fs::path media_ = folder_.path() / "media";
  const fs::path recording_ = folder_.path() / "out.mkv";
};

TEST_F(GraphicsAcceptanceTest, TheProjectsItemsArriveOverTheVideoWithTheirInAnimations) {
  const fs::path package = writePackage();
  std::string error;
  auto node = testing_support::startStandInNode(
      *program_, media_, "Graphics Node", "graphics-node", 0,
      {"--display-mode", "1080p25", "--buffer-format", "BGRA", "--graphics", package.string(), "--output",
       recording_.string()},
      {}, &error);
  ASSERT_TRUE(node) << error;
  testing_support::NodeLineClient client(static_cast<std::uint16_t>(node->port));
  ASSERT_TRUE(client.connected());
  for (const char* line : {"plclearall", "plsetuniqueid GRAPHICS", "plsetloopmode 0", "plsetchainmode 1",
                           "plsetcuemode 0"}) {
    ASSERT_EQ(client.command(line), "OK\r\n") << line;
  }
  ASSERT_EQ(client.command("pladditems " + clipsText()), "OK\r\n");
  ASSERT_EQ(client.command("pbinitialize"), "OK\r\n");
  ASSERT_EQ(client.command("pbplayitem PA 0.000000"), "OK\r\n");
  // Both clips played: the status turns STOPPED after the last (the node plays in real time, slower on
  // a loaded machine), polled at a steady pace; the output trails the status by a few frames.
  const auto giveUpAt = std::chrono::steady_clock::now() + 60s;
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < giveUpAt) {
    const std::optional<Value> status = client.query("pbstatus");
    stopped = status && (*status)["clipPlaybackUniqueID"].stringOr("") == "PB" &&
              (*status)["status"].stringOr("") == "STOPPED";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(stopped) << "clip B did not end";
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(node->process->signalAndWaitForExit(SIGTERM, std::chrono::seconds(20))) << node->process->standardError();

  const std::vector<Rgb> centre = pixelPerFrame(recording_, 960, 540);
  const std::vector<Rgb> square = pixelPerFrame(recording_, 1560, 190);
  ASSERT_EQ(centre.size(), square.size());
  std::size_t f = 0;
  while (f < centre.size() && !near(centre[f], kClipA)) ++f;
  ASSERT_LT(f + 95, centre.size()) << "clip A's first frame: " << f << " of " << centre.size() << "\n"
                                   << node->process->standardError();
  struct Check {
    std::size_t frame;
    const std::vector<Rgb>& pixels;
    Rgb expected;
    const char* where;
  };
  const Check checks[] = {
      {f + 2, centre, kClipA, "centre"}, {f + 2, square, kClipA, "square"}, {f + 45, square, kRed, "square"},
      {f + 60, centre, kClipB, "centre"}, {f + 60, square, kRed, "square"}, {f + 95, square, kRed, "square"},
  };
  for (const Check& check : checks) {
    EXPECT_TRUE(near(check.pixels[check.frame], check.expected))
        << check.where << " at F+" << check.frame - f << ": " << describe(check.pixels[check.frame]) << ", not "
        << describe(check.expected);
  }
  // The banner is bright where the text goes once it is in; only the video shows there at first.
  EXPECT_GE(textBoxYMax(recording_, f + 30), 200);
  EXPECT_GE(textBoxYMax(recording_, f + 60), 200);
  EXPECT_LT(textBoxYMax(recording_, f + 2), 200);
}

}  // namespace
}  // namespace standin
