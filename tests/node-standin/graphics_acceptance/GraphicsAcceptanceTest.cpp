// Graphics over the output, end to end: the node started with a project
// package plays clips in chain; the recording shows the project's items over
// the video. One project brings its items in with their in-animations (until
// the text and shape items exist, two image items stand in: a white banner
// where the text goes, pushed in from the left, and a red square, faded in);
// another plays media items: a looping movie, a sound, a live input and a
// looping image sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <thread>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/CVNCGImageSequenceItem.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "graphics/items/media/CVNCGZiraItem.h"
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

// A pixel of the recording expected in a colour at a frame.
struct Check {
  std::size_t frame;
  const std::vector<Rgb>& pixels;
  Rgb expected;
  const char* where;
};

// Each check, its frame named by its offset from `origin` (called `name`).
void expectColours(std::span<const Check> checks, std::size_t origin, const char* name) {
  for (const Check& check : checks) {
    EXPECT_TRUE(near(check.pixels[check.frame], check.expected))
        << check.where << " at " << name << "+" << check.frame - origin << ": " << describe(check.pixels[check.frame])
        << ", not " << describe(check.expected);
  }
}

// The frames of the recording the mixer rendered, in order. A frame it had none ready for in time goes
// out black (a loaded machine renders late); the video under the graphics, seen at (8, 8), never is.
// Frame n of what follows is the n-th rendered frame, so the checks follow the project's clock.
std::vector<std::size_t> renderedFrames(const fs::path& recording) {
  const std::vector<Rgb> corner = pixelPerFrame(recording, 8, 8);
  std::vector<std::size_t> rendered;
  for (std::size_t n = 0; n < corner.size(); ++n) {
    if (!near(corner[n], {0, 0, 0})) rendered.push_back(n);
  }
  return rendered;
}

// The pixels of the rendered frames only.
std::vector<Rgb> rendered(const std::vector<Rgb>& pixels, const std::vector<std::size_t>& frames) {
  std::vector<Rgb> kept;
  for (std::size_t n : frames) {
    if (n < pixels.size()) kept.push_back(pixels[n]);
  }
  return kept;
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

// The luma of the `w` × `h` region at (x, y), rows from the top, of frame `n`; empty when unreadable.
std::string regionLuma(const fs::path& recording, std::size_t n, int x, int y, int w, int h) {
  return testing_support::commandOutput("ffmpeg -v error -i " + shellQuoted(recording) + " -vf \"select=eq(n\\," +
                                        std::to_string(n) + "),crop=" + std::to_string(w) + ":" + std::to_string(h) +
                                        ":" + std::to_string(x) + ":" + std::to_string(y) +
                                        ",format=gray\" -frames:v 1 -f rawvideo -");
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
    return saved(*project, "P.cg3");
  }

  // The package written and its project file checked against the schema.
  fs::path saved(graphics::projects::CVNCGProjectDocument& project, const std::string& name) {
    const fs::path package = folder_ / name;
    EXPECT_TRUE(project.saveToURL(package, graphics::projects::kXMLCGProjectType,
                                  graphics::projects::DocumentBase::SaveOperation::Save)
                    .ok());
    EXPECT_TRUE(testing_support::runCommand("xmllint --noout --schema " +
                                            shellQuoted(fs::path(VZ_PROJECT_SCHEMAS_DIR) / "CGProject_2_5.xsd") + " " +
                                            shellQuoted(package / "project.xml")));
    return package;
  }

  // A project of media items, 1920 × 1080 at 25.00, progressive, every item from 0 s for good: a looping
  // movie (1 s yellow, 1 s cyan), a 1 kHz sound, the live source "Cam 1" and a looping sequence of ten
  // colours, five frames each.
  fs::path writeMediaPackage(const std::vector<Rgb>& sequenceColours) {
    const fs::path movie = folder_ / "yellow_cyan.mov";
    EXPECT_TRUE(testing_support::runCommand(
        "ffmpeg -v error -y -f lavfi -i color=c=yellow:s=1280x720:r=25:d=1 -f lavfi -i color=c=cyan:s=1280x720:r=25:d=1 "
        "-filter_complex concat=n=2:v=1:a=0 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + shellQuoted(movie)));
    const fs::path sound = folder_ / "tone.wav";
    EXPECT_TRUE(testing_support::runCommand(
        "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=2\" "
        "-c:a pcm_s16le " + shellQuoted(sound)));
    const fs::path shots = folder_ / "shots";
    fs::create_directories(shots);
    for (std::size_t i = 0; i < sequenceColours.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "shot_%04zu.png", i);
      char colour[16];
      std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", sequenceColours[i][0], sequenceColours[i][1],
                    sequenceColours[i][2]);
      EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) +
                                              ":s=64x64 -frames:v 1 " + shellQuoted(shots / name)));
    }
    using namespace graphics::items;
    graphics::items::testing::ScopedItemDefaults defaults;
    auto project = graphics::projects::CVNCGProjectDocument::create();
    project->setDisplayMode(pluginframework::CVNDisplayMode::displayModeWithWidth(1920, 0, 1080, 25.0, false));
    auto movieItem = CVNCGItem::createWithFrame<CVNCGMovieItem>({{100, 600}, {640, 360}});
    movieItem->setURL(movie);
    movieItem->setLoop(true);
    auto soundItem = CVNCGItem::createWithFrame<CVNCGSoundItem>({{0, 0}, {10, 10}});
    soundItem->setURL(sound);
    auto liveItem = CVNCGItem::createWithFrame<CVNCGZiraItem>({{1180, 600}, {640, 360}});
    liveItem->setZiraSourceName("Cam 1");
    auto sequenceItem = CVNCGItem::createWithFrame<CVNCGImageSequenceItem>({{900, 100}, {128, 128}});
    sequenceItem->setURL(shots / "shot_0000.png");
    sequenceItem->setLoop(true);
    sequenceItem->setFramesPerImage(5);
    const std::vector<std::shared_ptr<CVNCGItem>> items{movieItem, soundItem, liveItem, sequenceItem};
    for (const auto& item : items) {
      item->setBeginTime(0);
      item->setStayForever(true);
    }
    project->insertItems(items, 0);
    return saved(*project, "Media.cg3");
  }

  // The node on `package`, recording 1080p25 BGRA, with `defaults` for the run; clips A then B chained,
  // looping when asked, playing. False, with the reason, when it did not get that far.
  ::testing::AssertionResult startPlaying(const fs::path& package, bool loop, const std::vector<std::string>& defaults) {
    std::vector<std::string> arguments{"--display-mode", "1080p25", "--buffer-format", "BGRA",
                                       "--graphics",     package.string(), "--output", recording_.string()};
    arguments.insert(arguments.end(), defaults.begin(), defaults.end());
    std::string error;
    node_ = testing_support::startStandInNode(*program_, media_, "Graphics Node", "graphics-node", 0, arguments, {},
                                              &error);
    if (!node_) return ::testing::AssertionFailure() << error;
    client_.emplace(static_cast<std::uint16_t>(node_->port));
    if (!client_->connected()) return ::testing::AssertionFailure() << "no link to the node";
    const std::vector<std::string> lines{"plclearall",     "plsetuniqueid GRAPHICS", loop ? "plsetloopmode 1" : "plsetloopmode 0",
                                         "plsetchainmode 1", "plsetcuemode 0",       "pladditems " + clipsText(),
                                         "pbinitialize",     "pbplayitem PA 0.000000"};
    for (const std::string& line : lines) {
      if (const std::string reply = client_->command(line); reply != "OK\r\n")
        return ::testing::AssertionFailure() << line.substr(0, 40) << ": " << reply;
    }
    return ::testing::AssertionSuccess();
  }

  // Polls the node's status at a steady pace (it plays in real time, slower on a loaded machine) until
  // `done` holds of it; false after a minute.
  bool pollStatusUntil(const std::function<bool(const Value&)>& done) {
    const auto giveUpAt = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < giveUpAt) {
      const std::optional<Value> status = client_->query("pbstatus");
      if (status && done(*status)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The output trails the status by a few frames; SIGTERM closes the recording whole.
  void stopNode() {
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(node_->process->signalAndWaitForExit(SIGTERM, std::chrono::seconds(20)))
        << node_->process->standardError();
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
  // Last, so they go before the folder they use.
  std::optional<testing_support::StandInNode> node_;
  std::optional<testing_support::NodeLineClient> client_;
};

TEST_F(GraphicsAcceptanceTest, TheProjectsItemsArriveOverTheVideoWithTheirInAnimations) {
  ASSERT_TRUE(startPlaying(writePackage(), false, {}));
  // Both clips played: the status turns STOPPED after the last.
  EXPECT_TRUE(pollStatusUntil([](const Value& status) {
    return status["clipPlaybackUniqueID"].stringOr("") == "PB" && status["status"].stringOr("") == "STOPPED";
  })) << "clip B did not end";
  ASSERT_NO_FATAL_FAILURE(stopNode());

  const std::vector<std::size_t> frames = renderedFrames(recording_);
  const std::vector<Rgb> centre = rendered(pixelPerFrame(recording_, 960, 540), frames);
  const std::vector<Rgb> square = rendered(pixelPerFrame(recording_, 1560, 190), frames);
  ASSERT_EQ(centre.size(), square.size());
  std::size_t f = 0;
  while (f < centre.size() && !near(centre[f], kClipA)) ++f;
  ASSERT_LT(f + 95, centre.size()) << "clip A's first frame: " << f << " of " << centre.size() << "\n"
                                   << node_->process->standardError();
  const Check checks[] = {
      {f + 2, centre, kClipA, "centre"}, {f + 2, square, kClipA, "square"}, {f + 45, square, kRed, "square"},
      {f + 60, centre, kClipB, "centre"}, {f + 60, square, kRed, "square"}, {f + 95, square, kRed, "square"},
  };
  expectColours(checks, f, "F");
  // The banner is bright where the text goes once it is in; only the video shows there at first.
  EXPECT_GE(textBoxYMax(recording_, frames[f + 30]), 200);
  EXPECT_GE(textBoxYMax(recording_, frames[f + 60]), 200);
  EXPECT_LT(textBoxYMax(recording_, frames[f + 2]), 200);
}

// Over clips A and B, looping: the movie plays and loops in sync with the project's clock, the sequence
// steps a picture every five frames and starts again after ten, and the live input's test pattern moves.
// The output's sound still comes from the clips alone, so the sound item's level is not checked.
TEST_F(GraphicsAcceptanceTest, TheMovieTheSequenceAndTheLiveInputPlayOverTheVideo) {
  const std::vector<Rgb> colours{{255, 0, 0},     {0, 255, 0},   {0, 0, 255},   {255, 0, 255}, {255, 255, 255},
                                 {255, 128, 0},   {128, 0, 128}, {128, 128, 128}, {0, 128, 128}, {128, 64, 0}};
  const std::string sources =
      "<array><dict><key>displayName</key><string>Cam 1</string><key>inputDisplayName</key><string>Fake Input "
      "1</string><key>enabled</key><integer>1</integer><key>inputSettings</key><dict><key>displayModeName</key>"
      "<string>1080p25</string></dict></dict></array>";
  ASSERT_TRUE(startPlaying(writeMediaPackage(colours), true, {"-ZiraSources", sources}));
  // Six seconds and more: A, B, A and B again.
  std::vector<std::string> clips;
  EXPECT_TRUE(pollStatusUntil([&](const Value& status) {
    const std::string clip = status["clipPlaybackUniqueID"].stringOr("");
    if (status["status"].stringOr("") == "PLAYING" && (clips.empty() || clips.back() != clip)) clips.push_back(clip);
    return clips.size() >= 4;
  })) << "the clips did not play twice";
  ASSERT_NO_FATAL_FAILURE(stopNode());

  const std::vector<std::size_t> frames = renderedFrames(recording_);
  const std::vector<Rgb> sequence = rendered(pixelPerFrame(recording_, 964, 916), frames);
  const std::vector<Rgb> movie = rendered(pixelPerFrame(recording_, 420, 300), frames);
  ASSERT_EQ(sequence.size(), movie.size());
  // P: the first frame of the sequence's picture 0, the project's start.
  // The sequence's picture in each frame (-1 for none) reads the project's clock: a picture every 0.2 s.
  // A loaded machine renders frames late and the clock then moves on in fewer of them, so the checks
  // follow the clock rather than count frames from P.
  std::vector<int> picture;
  for (const Rgb& pixel : sequence) {
    const auto found = std::find_if(colours.begin(), colours.end(), [&](const Rgb& c) { return near(pixel, c); });
    picture.push_back(found == colours.end() ? -1 : static_cast<int>(found - colours.begin()));
  }
  const auto firstShowing = [&](int n, std::size_t from) {
    while (from < picture.size() && picture[from] != n) ++from;
    return from;
  };
  // P, the project's start, then 0.4 s (picture 2), 1.4 s (picture 7), 2.0 s (picture 0 again) and 2.4 s.
  const std::size_t p = firstShowing(0, 0);
  const std::size_t at04 = firstShowing(2, p);
  const std::size_t at14 = firstShowing(7, at04);
  const std::size_t at24 = firstShowing(2, firstShowing(0, at14));
  ASSERT_LT(std::max(at24, at04 + 5), sequence.size()) << "the sequence did not go round once from frame " << p << " of "
                                       << sequence.size() << "\n" << node_->process->standardError();
  // Each picture for a while, then the next; after the tenth the first again.
  std::size_t outOfOrder = 0;
  while (++outOfOrder < at24 - p && (picture[p + outOfOrder] == picture[p + outOfOrder - 1] ||
                                      picture[p + outOfOrder] == (picture[p + outOfOrder - 1] + 1) % 10)) {
  }
  EXPECT_EQ(outOfOrder, at24 - p) << "picture " << picture[p + outOfOrder] << " at P+" << outOfOrder;
  constexpr Rgb kYellow{255, 255, 0};
  constexpr Rgb kCyan{0, 255, 255};
  const Check checks[] = {{at04, movie, kYellow, "movie"}, {at14, movie, kCyan, "movie"}, {at24, movie, kYellow, "movie"}};
  expectColours(checks, p, "P");
  // The live input's test pattern: bright and dark parts, moving (a loaded machine may show one of its
  // pictures twice, so five frames apart).
  const std::string live = regionLuma(recording_, frames[at04], 1180, 120, 640, 360);
  ASSERT_EQ(live.size(), 640u * 360u);
  const auto [darkest, brightest] = std::minmax_element(live.begin(), live.end(), [](char a, char b) {
    return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
  });
  EXPECT_GE(static_cast<unsigned char>(*brightest) - static_cast<unsigned char>(*darkest), 100);
  EXPECT_TRUE(live != regionLuma(recording_, frames[at04 + 5], 1180, 120, 640, 360)) << "the live picture stands still";
}

}  // namespace
}  // namespace standin
