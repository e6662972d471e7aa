// Every item kind on air from its package alone: each kind in a package of its
// own, its "project.xml" written here as a user's file holds it, given to the
// node with --graphics, or opened with --graphics-project and played through
// REST or by the clip's "itemCGProjects". The recording shows each item in
// its place over a dark grey clip.
// A package whose picture is missing is logged when it goes on air.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/MediaFixtures.h"
#include "tests/node-standin/graphics_acceptance/NodeRecordingTest.h"

namespace standin::item_kinds_on_air {
namespace {

namespace fs = std::filesystem;
using acceptance::near;
using acceptance::Picture;
using acceptance::Rgb;
using platform::Value;
using testing_support::shellQuoted;

constexpr int kWidth = 1920, kHeight = 1080;
// The clip: BT.709 as the output reads high-definition pictures.
constexpr const char* kClipColour = "0x303030";
using acceptance::kHdColours;

// How an item shows in its box of the recording.
enum class Shows { Colour, BrightMarks };

struct Kind {
  const char* name;
  Shows shows;
  Rgb colour;  // Colour: the box's middle
};

// A 3 × 3 grid of 640 × 360 cells; each item 400 × 200 in the middle of its cell. Rows from the top.
struct Box {
  int x, y, width, height;
};
Box boxOf(std::size_t index) {
  return {int(index % 3) * 640 + 120, int(index / 3) * 360 + 80, 400, 200};
}

// The base element's children for the item in cell `index` (y up in the project, from its bottom edge).
std::string baseChildren(std::size_t index, const std::string& name) {
  const Box box = boxOf(index);
  return "<uniqueID>I" + std::to_string(index) + "</uniqueID><displayName>" + name + "</displayName><origin x=\"" +
         std::to_string(box.x) + "\" y=\"" + std::to_string(kHeight - box.y - box.height) + "\"/><size width=\"" +
         std::to_string(box.width) + "\" height=\"" + std::to_string(box.height) +
         "\"/><beginTime>0.000000</beginTime><holdDuration>5.000000</holdDuration><stayForever>true</stayForever>"
         "<stopDelay>0.000000</stopDelay><locked>false</locked><hidden>false</hidden><published>false</published>"
         "<flipHorizontal>false</flipHorizontal><flipVertical>false</flipVertical>"
         "<keepAspectRatio>false</keepAspectRatio>";
}

std::string textChildren(const std::string& text) {
  return "<fontName>DejaVu Sans Bold</fontName><fontSize>96</fontSize>"
         "<fillColor red=\"255\" green=\"255\" blue=\"255\" alpha=\"255\"/>"
         "<strokeColor red=\"0\" green=\"0\" blue=\"0\" alpha=\"0\"/><strokeWidth>0</strokeWidth>"
         "<hTextAlign>left</hTextAlign><vTextAlign>top</vTextAlign><text xml:space=\"preserve\">" +
         text + "</text><shrink>false</shrink><autoresizeTextBox>false</autoresizeTextBox>";
}

std::string imageChildren(const fs::path& picture) {
  return "<imagePath>" + picture.string() +
         "</imagePath><premultiplyByAlpha>true</premultiplyByAlpha><originalPath/><relativePath/><assetID/>";
}

class ItemKindsOnAirTest : public acceptance::NodeRecordingTest {
 protected:
  void SetUp() override {
    NodeRecordingTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(testing_support::runCommand(
        std::string("ffmpeg -v error -y -f lavfi -i color=c=") + kClipColour + ":s=1920x1080:r=25:d=8 -vf " +
        kHdColours + " -colorspace bt709 -c:v libx264 -preset ultrafast -crf 10 " + shellQuoted(media_ / "grey.mov")));
  }

  // The item elements of the table, in its order.
  std::vector<std::string> itemElements() {
    const fs::path shots = folder_ / "shots";
    fs::create_directories(shots);
    for (const char* name : {"shot_0000.png", "shot_0001.png", "shot_0002.png"})
      EXPECT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x64 -frames:v 1 " +
                                              shellQuoted(shots / name)));
    // The analog clock's sheet: dial, hour, minute and second hands, each a white bar up from its quarter's middle.
    const std::string hand = "between(mod(X,256),120,135)*between(mod(Y,256),24,127)";
    const std::string sheet = "color=c=black:s=512x512,format=rgba,geq=r='255*" + hand + "':g='255*" + hand +
                              "':b='255*" + hand + "':a='255*" + hand + "'";
    const fs::path movie = folder_ / "yellow.mov";
    EXPECT_TRUE(testing_support::runCommand(
        std::string("ffmpeg -v error -y -f lavfi -i color=c=yellow:s=640x360:r=25:d=2 -vf ") + kHdColours +
        " -colorspace bt709 -c:v libx264 -preset ultrafast " + shellQuoted(movie)));
    return {
        "<textField>" + baseChildren(0, "Text") + textChildren("HELLO") + "</textField>",
        "<ticker>" + baseChildren(1, "Ticker") + textChildren("NEWS NEWS NEWS NEWS NEWS NEWS NEWS NEWS") +
            "<speed>400</speed></ticker>",
        "<digitalClock>" + baseChildren(2, "Clock") + textChildren("&lt;!DC:HH:mm:ss!&gt;") + "</digitalClock>",
        "<timer>" + baseChildren(3, "Timer") + textChildren("") + "<timerDuration>600</timerDuration></timer>",
        "<image>" + baseChildren(4, "Image") + imageChildren(makePicture("red.png", "color=c=red:s=400x200")) +
            "</image>",
        "<imageSequence>" + baseChildren(5, "Sequence") + imageChildren(shots / "shot_0000.png") +
            "<loop>true</loop><framesPerImage>5</framesPerImage></imageSequence>",
        "<shape shapeType=\"rectangle\">" + baseChildren(6, "Shape") +
            "<stroke width=\"0\"><color red=\"0\" green=\"0\" blue=\"0\" alpha=\"0\"/></stroke>"
            "<fill type=\"color\"><color red=\"0\" green=\"255\" blue=\"0\" alpha=\"255\"/></fill></shape>",
        "<analogClock>" + baseChildren(7, "Analog") + imageChildren(makePicture("sheet.png", sheet)) + "</analogClock>",
        "<movie>" + baseChildren(8, "Movie") + "<moviePath>" + movie.string() +
            "</moviePath><originalPath/><relativePath/><loop>true</loop><assetID/>"
            "<continueOnPause>false</continueOnPause>"
            "<allowSmartResize>false</allowSmartResize><premultiplyByAlpha>false</premultiplyByAlpha>"
            "<invertFieldOrder>false</invertFieldOrder></movie>",
    };
  }

  // A package "K<index>.cg3" (project and title K<index>) holding one item element.
  fs::path writePackage(std::size_t index, const std::string& element) {
    const std::string name = "K" + std::to_string(index);
    const fs::path package = folder_ / (name + ".cg3");
    fs::create_directories(package);
    std::ofstream(package / "project.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<CGProject title=\"" << name
        << "\" collectAssets=\"false\" width=\"1920\" height=\"1080\" framesPerSeconds=\"25.00\" interlaced=\"false\" "
           "uniqueID=\""
        << name << "\" xsdVersion=\"2.5\" cgVersion=\"\"><pauseFrames/><items>" << element
        << "</items><smiles/><thumbnail/></CGProject>\n";
    return package;
  }

  // The grey clip (eight seconds), carrying `graphics` as its "itemCGProjects" when given; the node stops once
  // it has played five seconds.
  void playAndStop(std::optional<Value> graphics = std::nullopt) {
    platform::Dictionary grey = clip("grey.mov", 0);
    if (graphics) grey.emplace("itemCGProjects", *graphics);
    ASSERT_NO_FATAL_FAILURE(playClips({std::move(grey)}));
    EXPECT_TRUE(pollStatusUntil([](const Value& status) { return status["position"].realOr(0) >= 5; }))
        << "the clip did not play five seconds\n" << log();
    // Six seconds of frames, the clip's five among them, however slowly a busy machine records them.
    EXPECT_TRUE(waitForRecordedFrames(150)) << log();
    stopNode();
  }

  // The last `count` frames of the recording the mixer rendered (the clip's grey in their corner, not the
  // black a loaded machine sends for want of a frame in time), rgb24.
  std::vector<Picture> lastRenderedFrames(std::size_t count) {
    const std::vector<Rgb> corners = acceptance::pixelPerFrame(recording_, 8, 8);
    std::vector<std::size_t> chosen;
    for (std::size_t n = corners.size(); n > 0 && chosen.size() < count; --n) {
      if (corners[n - 1][0] >= 24) chosen.insert(chosen.begin(), n - 1);
    }
    return acceptance::framesNumbered(recording_, chosen, kWidth, kHeight);
  }
};

// Pixels of the box at least as bright as 200 in every channel.
int brightPixels(const Picture& frame, const Box& box) {
  int count = 0;
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.x + box.width; ++x) {
      const Rgb pixel = frame.at(x, y);
      count += pixel[0] >= 200 && pixel[1] >= 200 && pixel[2] >= 200;
    }
  }
  return count;
}

const std::array<Kind, 9> kKinds{{
    {"text", Shows::BrightMarks, {}},
    {"ticker", Shows::BrightMarks, {}},
    {"digital clock", Shows::BrightMarks, {}},
    {"timer", Shows::BrightMarks, {}},
    {"image", Shows::Colour, {255, 0, 0}},
    {"image sequence", Shows::Colour, {0, 0, 255}},
    {"shape", Shows::Colour, {0, 255, 0}},
    {"analog clock", Shows::BrightMarks, {}},
    {"movie", Shows::Colour, {255, 255, 0}},
}};

enum class Route { Graphics, ProjectPlayedByREST, ProjectRunByTheClip };

class ItemKindsOnAirRoutes : public ItemKindsOnAirTest, public ::testing::WithParamInterface<Route> {};

TEST_P(ItemKindsOnAirRoutes, EveryKindShowsInItsBox) {
  const std::vector<std::string> elements = itemElements();
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    arguments.push_back(GetParam() == Route::Graphics ? "--graphics" : "--graphics-project");
    arguments.push_back(writePackage(i, elements[i]).string());
  }
  if (GetParam() == Route::ProjectPlayedByREST) arguments.insert(arguments.end(), {"--web", "127.0.0.1:0"});
  ASSERT_NO_FATAL_FAILURE(startNode(arguments));
  std::optional<Value> graphics;
  if (GetParam() == Route::ProjectPlayedByREST) {
    const std::string& origin = webOrigin_;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const std::string answer = testing_support::commandOutput("curl -s -X POST " + origin + "/v1.1/projects/K" +
                                                                std::to_string(i) + "/play");
      EXPECT_NE(answer.find("true"), std::string::npos) << "K" << i << ": " << answer;
    }
  } else if (GetParam() == Route::ProjectRunByTheClip) {
    platform::Array projects;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      projects.push_back(Value(platform::Dictionary{{"projectName", Value("K" + std::to_string(i))},
                                                    {"shouldRun", Value(std::int64_t{1})}}));
    }
    graphics = Value(std::move(projects));
  }
  ASSERT_NO_FATAL_FAILURE(playAndStop(graphics));

  // Each item shows in one of the last frames at least: a loaded machine sends few of them, and the ticker's
  // words take a while to come in.
  const std::vector<Picture> frames = lastRenderedFrames(10);
  ASSERT_FALSE(frames.empty()) << "no rendered frame\n" << log();
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const Kind& kind = kKinds[i];
    const Box box = boxOf(i);
    std::string seen;
    bool shown = false;
    for (const Picture& frame : frames) {
      if (kind.shows == Shows::Colour) {
        const Rgb middle = frame.at(box.x + box.width / 2, box.y + box.height / 2);
        shown = shown || near(middle, kind.colour);
        seen += " (" + std::to_string(middle[0]) + ", " + std::to_string(middle[1]) + ", " +
                std::to_string(middle[2]) + ")";
      } else {
        const int bright = brightPixels(frame, box);
        shown = shown || bright >= 200;
        seen += " " + std::to_string(bright);
      }
    }
    EXPECT_TRUE(shown) << kind.name << " does not show in its box:" << seen;
  }
  // Nothing outside the boxes: the grey clip between them.
  const Rgb between = frames.front().at(60, 540);
  EXPECT_TRUE(near(between, {0x30, 0x30, 0x30})) << between[0] << ", " << between[1] << ", " << between[2];
}

INSTANTIATE_TEST_SUITE_P(Routes, ItemKindsOnAirRoutes,
                         ::testing::Values(Route::Graphics, Route::ProjectPlayedByREST, Route::ProjectRunByTheClip),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           switch (info.param) {
                             case Route::Graphics: return "Graphics";
                             case Route::ProjectPlayedByREST: return "ProjectPlayedByREST";
                             default: return "ProjectRunByTheClip";
                           }
                         });

TEST_F(ItemKindsOnAirTest, APackagesMissingAndUndecodablePicturesAreLoggedAsItGoesOnAir) {
  const fs::path broken = folder_ / "broken.png";
  std::ofstream(broken) << "not a picture";
  const fs::path missing = folder_ / "missing.png";
  const std::string elements = "<image>" + baseChildren(0, "Gone") + imageChildren(missing) + "</image><image>" +
                               baseChildren(1, "Broken") + imageChildren(broken) + "</image>";
  ASSERT_NO_FATAL_FAILURE(startNode({"--graphics", writePackage(0, elements).string()}));
  ASSERT_NO_FATAL_FAILURE(playAndStop());
  const std::string text = log();
  const std::size_t line = text.find("GRV: Errors or warnings for project 'K0'");
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_NE(text.find(missing.filename().string(), line), std::string::npos) << text;
  EXPECT_NE(text.find("GRV Error", line), std::string::npos) << text;
}

}  // namespace
}  // namespace standin::item_kinds_on_air
