// Scripts driving a project on the node, end to end: the node hosts a
// project of one red rectangle, records its output and plays no playlist, so
// only `cg-script` over the scripting channel can start the project. Without
// the "AppleScriptControlEnabled" default the channel answers DISABLED and
// the output stays black; with it the rectangle comes on air at play and
// fades out at stop, and the closed-caption commands log their requests.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace standin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::shellQuoted;

constexpr int kFrameRate = 25;
// The pixel at the rectangle's centre, rows from the top.
constexpr int kX = 1560;
constexpr int kY = 190;

// The red of the pixel (kX, kY) in every frame of the recording.
std::vector<int> redPerFrame(const fs::path& recording) {
  const std::string bytes = testing_support::commandOutput(
      "ffmpeg -v error -i " + shellQuoted(recording) + " -vf crop=1:1:" + std::to_string(kX) + ":" +
      std::to_string(kY) + " -pix_fmt rgb24 -f rawvideo -");
  std::vector<int> reds;
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) reds.push_back(static_cast<unsigned char>(bytes[i]));
  return reds;
}

constexpr int kFullRed = 240;
// The output records in real time; a loaded machine may start it late.
constexpr std::chrono::seconds kOutputLimit{60};

// The frames the recording holds so far, counted without decoding them.
std::size_t recordedFrames(const fs::path& recording) {
  const std::string count = testing_support::commandOutput(
      "ffprobe -v quiet -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
      shellQuoted(recording));
  return static_cast<std::size_t>(std::strtoull(count.c_str(), nullptr, 10));
}

// Waits until the recording holds `frames` more than it does now.
bool waitForOutputFrames(const fs::path& recording, std::size_t frames, std::string_view what) {
  const std::size_t target = recordedFrames(recording) + frames;
  return testing_support::waitForCondition([&] { return recordedFrames(recording) >= target; }, what, kOutputLimit);
}

class GraphicsScriptingAcceptanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = testing_support::standInNodeProgram();
    if (!program_) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
    fs::create_directories(media_);
    package_ = writePackage();
  }

  // 1920 x 1080 at 25, progressive: a red rectangle at (1400, 800, 320, 180), on at once for good,
  // fading out over a second when stopped.
  fs::path writePackage() {
    graphics::items::testing::ScopedItemDefaults defaults;
    auto project = graphics::projects::CVNCGProjectDocument::create();
    project->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 25.0, false));
    auto rectangle = graphics::items::CVNCGItem::createWithFrame<graphics::items::CVNShapeItem>(
        {{1400, 800}, {320, 180}});
    rectangle->setFillType(graphics::items::kShapeFillColor);
    rectangle->setFillColor(foundation::Color::deviceRGB(1, 0, 0, 1));
    rectangle->setStayForever(true);
    rectangle->outAnimation()->setType(graphics::items::kBasicAnimationTypeFade);
    rectangle->outAnimation()->setDuration(1.0);
    project->addItem(rectangle);
    const fs::path package = folder_.path() / "P.cg3";
    EXPECT_TRUE(project->saveToURL(package, graphics::projects::kXMLCGProjectType,
                                   graphics::projects::DocumentBase::SaveOperation::Save)
                    .ok());
    projectID_ = project->uniqueID();
    return package;
  }

  // The node hosting the project, recording to `recording`, with the scripting channel open.
  testing_support::StandInNode startNode(const fs::path& recording, std::vector<std::string> defaults) {
    std::vector<std::string> arguments{"--display-mode", "1080p25",          "--buffer-format",    "BGRA",
                                       "--output",       recording.string(), "--graphics-project", package_.string(),
                                       "--paced"};
    arguments.insert(arguments.end(), defaults.begin(), defaults.end());
    std::string error;
    auto node = testing_support::startStandInNode(*program_, media_, "Scripted Node", "scripted-node", 0, arguments,
                                                  {{"XDG_RUNTIME_DIR", runtime_.string()}}, &error);
    EXPECT_TRUE(node) << error;
    if (!node) return {};
    EXPECT_TRUE(node->process->waitForOutput("graphics scripting on", true, 60s)) << node->process->standardError();
    return std::move(*node);
  }

  // cg-script's output and its exit status, as "<output>exit <status>".
  std::string script(const std::string& command) const {
    return testing_support::commandOutput("XDG_RUNTIME_DIR=" + shellQuoted(runtime_) + " " +
                                          shellQuoted(fs::path(VZ_CG_SCRIPT)) + " " + command +
                                          " 2>&1; echo \"exit $?\"");
  }

  static void stopNode(testing_support::StandInNode& node) {
    ASSERT_TRUE(node.process->signalAndWaitForExit(SIGTERM, 60s)) << node.process->standardError();
  }

  std::optional<fs::path> program_;
  testing_support::TemporaryDirectory folder_;
  const fs::path media_ = folder_.path() / "media";
  const fs::path runtime_ = folder_.path() / "run";
  fs::path package_;
  std::string projectID_;
};

TEST_F(GraphicsScriptingAcceptanceTest, WithoutTheDefaultPlayIsRefusedAndTheOutputStaysBlack) {
  const fs::path recording = folder_.path() / "off.mkv";
  testing_support::StandInNode node = startNode(recording, {});
  ASSERT_TRUE(node.process);
  EXPECT_EQ(script("play " + projectID_), "DISABLED\nexit 1\n");
  // A second of output after the command, however late a loaded machine began it.
  EXPECT_TRUE(waitForOutputFrames(recording, kFrameRate, "a second of output after the command"));
  stopNode(node);
  const std::vector<int> reds = redPerFrame(recording);
  ASSERT_GE(reds.size(), static_cast<std::size_t>(kFrameRate));
  for (std::size_t f = 0; f < reds.size(); ++f) ASSERT_LT(reds[f], 16) << "frame " << f;
  EXPECT_EQ(node.process->standardError().find("AppleScript REQUEST"), std::string::npos);
}

TEST_F(GraphicsScriptingAcceptanceTest, ScriptsPlayAndStopTheProjectAndSwitchItsCaptions) {
  const fs::path recording = folder_.path() / "on.mkv";
  const auto launched = std::chrono::steady_clock::now();
  testing_support::StandInNode node = startNode(recording, {"-AppleScriptControlEnabled", "<true/>"});
  ASSERT_TRUE(node.process);
  EXPECT_EQ(script("list"), projectID_ + " P\nexit 0\n");
  ASSERT_EQ(script("play " + projectID_), "OK\nexit 0\n");
  // No more frames than this went out before the answer: the output began after the launch.
  const auto played = std::chrono::steady_clock::now();
  const double framesBeforePlay = std::chrono::duration<double>(played - launched).count() * kFrameRate;
  EXPECT_TRUE(waitForOutputFrames(recording, 2 * kFrameRate, "two seconds on air"));
  ASSERT_EQ(script("stop " + projectID_), "OK\nexit 0\n");
  EXPECT_TRUE(waitForOutputFrames(recording, 2 * kFrameRate, "the fade and some black after it"));
  EXPECT_EQ(script("cc-on " + projectID_), "OK\nexit 0\n");
  EXPECT_EQ(script("cc-off " + projectID_), "OK\nexit 0\n");
  stopNode(node);

  const std::string log = node.process->standardError();
  for (const char* request : {"PLAY PROJECT", "STOP PROJECT", "SET CC PROJECT", "DISABLING CC for PROJECT"}) {
    const std::string line = "AppleScript REQUEST: " + std::string(request) + " 'P'";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  const std::vector<int> reds = redPerFrame(recording);
  std::size_t onAir = 0;
  while (onAir < reds.size() && reds[onAir] < kFullRed) ++onAir;
  ASSERT_LT(onAir, reds.size()) << "the rectangle never came on air\n" << log;
  for (std::size_t f = 0; f < onAir; ++f) {
    ASSERT_LT(reds[f], 16) << "frame " << f << " before the rectangle came on air";
  }
  // Within two seconds of the answer: a loaded machine readies the project's items and
  // draws its first frames late, but a rectangle that waited for anything else would be later still.
  EXPECT_LE(static_cast<double>(onAir), framesBeforePlay + 2 * kFrameRate) << "the rectangle came on air late";
  // A fade: several frames between full red and black after the last full-red
  // frame (a frame the output lost goes out black, so the fade is looked for
  // after the stop, not after the first gap).
  std::size_t lastRed = reds.size() - 1;
  while (lastRed > onAir && reds[lastRed] < kFullRed) --lastRed;
  std::size_t fading = 0;
  for (std::size_t f = lastRed + 1; f < reds.size(); ++f) fading += reds[f] >= 16 && reds[f] < kFullRed ? 1 : 0;
  EXPECT_GT(fading, 1u) << "the rectangle was cut, not faded";
  EXPECT_LT(reds.back(), 16) << "the rectangle never left";
}

}  // namespace
}  // namespace standin
