// The node's engine recorded on its paths: the CPU path, the GPU path sending
// the clip's own picture when nothing is drawn over it ('2vuy') and the GPU
// path drawing every frame ('v210', which no decoder gives) all show each
// picture of the clip in order within two codes, interlaced and progressive;
// through a Cross Fade and a Push the GPU path sends the clips' pictures up to
// the transition and after it, and the transition's frames between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <fstream>
#include <numeric>
#include <optional>

#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"
#include "node-standin/graphics/OutputGraphics.h"
#include "node-standin/graphics/ProjectItemKinds.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/node-standin/support/PlayoutRecording.h"
#include "tests/node-standin/support/ScriptedEnginePlayout.h"

namespace standin {
namespace {

using platform::Value;
using Pictures = std::vector<std::vector<std::uint16_t>>;

constexpr int kPathsClipFrames = 10;
// Two 8-bit codes, in the 10-bit samples the recordings are read as.
constexpr int kPathsTwoCodes = 8;

// 8-bit 4:2:2 ramps (each picture another, inside what RGB carries) at `size`; `filter` is applied last.
bool makeRampsClip(const std::filesystem::path& file, const std::string& size, int frames, const std::string& flags,
                   const std::string& filter = "format=yuv422p") {
  return testing_support::runCommand(
      "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000 " +
      testing_support::inGamutRampsInput(size, "yuv422p10le", frames) + " -shortest -vf " + filter +
      " -c:v libx264 -qp 0 " + flags + " -c:a pcm_s16le " + testing_support::shellQuoted(file));
}

std::string recordOn(PlayoutEngineSettings settings, const std::filesystem::path& recording,
                     std::vector<engine::items::ItemDictionary> items) {
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.outputFile = recording;
  return testing_support::recordPlayout(settings, std::move(items));
}

engine::items::ItemDictionary clipItem(const std::filesystem::path& clip, const std::string& id) {
  return {{"itemURL", Value(clip.string())}, {"playlistItemUniqueID", Value(id)}, {"itemEndBehaviour", Value(1)}};
}

struct PathsCase {
  const char* name;
  const char* displayMode;
  const char* size;
  int width, height;
  const char* clipFlags;
};

class EnginePathsRecordingTest : public ::testing::TestWithParam<PathsCase> {};

TEST_P(EnginePathsRecordingTest, EveryPathShowsEachPictureInOrderWithinTwoCodes) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const PathsCase& c = GetParam();
  testing_support::TemporaryDirectory folder;
  const auto clip = folder.path() / "ramps.mov";
  ASSERT_TRUE(makeRampsClip(clip, c.size, kPathsClipFrames, c.clipFlags));
  const Pictures source = testing_playout::picturesIn422p10(clip, c.width, c.height);
  ASSERT_EQ(source.size(), std::size_t{kPathsClipFrames});
  std::vector<int> everyPicture(kPathsClipFrames);
  std::iota(everyPicture.begin(), everyPicture.end(), 0);

  struct Path {
    const char* name;
    bool cpuPath;
    const char* bufferFormat;
  };
  for (const Path path : {Path{"CPU path", true, "2vuy"}, Path{"GPU path, undrawn", false, "2vuy"},
                          Path{"GPU path, drawn", false, "v210"}}) {
    SCOPED_TRACE(path.name);
    PlayoutEngineSettings settings;
    settings.displayModeName = c.displayMode;
    settings.cpuPath = path.cpuPath;
    settings.bufferFormat = path.bufferFormat;
    const auto recording = folder.path() / (std::string(path.bufferFormat) + (path.cpuPath ? "-cpu.mkv" : ".mkv"));
    ASSERT_EQ(recordOn(settings, recording, {clipItem(clip, "a")}), "");
    int worst = 0;
    EXPECT_EQ(testing_playout::sourcePicturesShown(testing_playout::picturesIn422p10(recording, c.width, c.height),
                                                   source, &worst),
              everyPicture);
    EXPECT_LE(worst, kPathsTwoCodes);
  }
}

// A package of one small box (60 × 40 at (100, 60) from the bottom left, half transparent) on air from the start, in the output's raster.
std::filesystem::path smallItemPackage(const std::filesystem::path& folder, const PathsCase& c, bool interlaced) {
  const auto package = folder / "Small.cg3";
  std::filesystem::create_directories(package);
  std::ofstream(package / "project.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CGProject title=\"Small\" collectAssets=\"false\" width=\""
      << c.width << "\" height=\"" << c.height << "\" framesPerSeconds=\"25.00\" interlaced=\""
      << (interlaced ? "true" : "false") << "\" uniqueID=\"Small\" xsdVersion=\"2.5\"><pauseFrames/><items>"
      << "<shape shapeType=\"rectangle\"><uniqueID>Box</uniqueID><displayName>Box</displayName>"
      << "<origin x=\"100\" y=\"60\"/><size width=\"60\" height=\"40\"/><beginTime>0</beginTime>"
      << "<stayForever>true</stayForever><fill type=\"color\"><color red=\"200\" green=\"40\" blue=\"20\" "
      << "alpha=\"128\"/></fill></shape></items><smiles/><thumbnail/></CGProject>\n";
  return package;
}

int largestDifference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  int largest = a.size() == b.size() ? 0 : 1 << 16;
  for (std::size_t at = 0; at < std::min(a.size(), b.size()); ++at)
    largest = std::max(largest, std::abs(int(a[at]) - int(b[at])));
  return largest;
}

// The clip's picture a recorded frame shows in its first `lumaSamples` luma samples, when it is within two
// codes of one there; none for black, and for a held frame on an interlaced output whose fields come from two
// pictures (a picture decoded late on a loaded machine is held).
std::optional<std::size_t> clipPictureShown(const std::vector<std::uint16_t>& frame, const Pictures& source,
                                            std::size_t lumaSamples) {
  for (std::size_t index = 0; index < source.size(); ++index) {
    const auto& picture = source[index];
    bool near = picture.size() == frame.size() && lumaSamples <= frame.size();
    for (std::size_t at = 0; near && at < lumaSamples; ++at) near = std::abs(int(frame[at]) - int(picture[at])) <= kPathsTwoCodes;
    if (near) return index;
  }
  return std::nullopt;
}

TEST_P(EnginePathsRecordingTest, ASmallItemDrawnInItsRegionsRecordsAsTheWholeFrameDrawn) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  const PathsCase& c = GetParam();
  registerProjectItemKinds();
  testing_support::TemporaryDirectory folder;
  const auto clip = folder.path() / "ramps.mov";
  ASSERT_TRUE(makeRampsClip(clip, c.size, kPathsClipFrames, c.clipFlags));
  const Pictures source = testing_playout::picturesIn422p10(clip, c.width, c.height);
  const auto package = smallItemPackage(folder.path(), c, std::string(c.displayMode) == "PAL");

  // The 8-bit clip is decoded as '2vuy': a '2vuy' output draws the item's regions over its picture, a 'v210' one
  // draws each frame whole.
  std::map<std::string, Pictures> recorded;
  for (const char* format : {"2vuy", "v210"}) {
    PlayoutEngineSettings settings;
    settings.displayModeName = c.displayMode;
    settings.bufferFormat = format;
    auto graphics = OutputGraphics::open(std::make_shared<OutputGraphics::Controller>(), {package});
    ASSERT_TRUE(graphics.ok()) << graphics.error().localizedDescription;
    settings.graphics = graphics.value();
    const auto recording = folder.path() / (std::string(format) + ".mkv");
    ASSERT_EQ(recordOn(settings, recording, {clipItem(clip, "a")}), "");
    recorded[format] = testing_playout::picturesIn422p10(recording, c.width, c.height);
  }
  // The two recordings' frames lined up by the clip's picture each shows above the box, whatever their timing.
  const std::size_t aboveBox = std::size_t(c.width) * std::size_t(c.height - 110);
  std::map<std::size_t, const std::vector<std::uint16_t>*> regions, whole;
  for (const auto& [shown, format] : {std::pair{&regions, "2vuy"}, std::pair{&whole, "v210"}}) {
    for (const auto& frame : recorded[format]) {
      if (const auto index = clipPictureShown(frame, source, aboveBox)) shown->emplace(*index, &frame);
    }
  }
  int worst = 0;
  std::size_t inBoth = 0;
  for (const auto& [index, frame] : regions) {
    const auto other = whole.find(index);
    if (other == whole.end()) continue;
    ++inBoth;
    worst = std::max(worst, largestDifference(*frame, *other->second));
  }
  EXPECT_GE(inBoth + 2, source.size()) << "the clip's pictures in both recordings";
  EXPECT_LE(worst, kPathsTwoCodes);
  ASSERT_FALSE(regions.empty());
  // The box is there: at its middle the middle frame's red difference is far from every picture of the clip's.
  const std::size_t plane = std::size_t(c.width) * std::size_t(c.height);
  // The project's y grows upwards: the box's middle row is 80 rows above the bottom.
  const std::size_t boxCr = plane + plane / 2 + std::size_t(c.height - 80) * std::size_t(c.width / 2) + 65;
  int nearest = 1 << 16;
  for (const auto& picture : source)
    nearest = std::min(nearest, std::abs(int((*std::next(regions.begin(), regions.size() / 2)->second)[boxCr]) -
                                         int(picture[boxCr])));
  EXPECT_GT(nearest, 4 * kPathsTwoCodes);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, EnginePathsRecordingTest,
    ::testing::Values(PathsCase{"ProgressiveOnInterlaced", "PAL", "720x576", 720, 576, ""},
                      PathsCase{"InterlacedOnInterlaced", "PAL", "720x576", 720, 576, "-flags +ilme+ildct -x264-params bff=1"},
                      PathsCase{"ProgressiveOnProgressive", "720p50", "1280x720", 1280, 720, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TransitionCase {
  const char* name;
  const char* option;
};

class EnginePathsTransitionTest : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(EnginePathsTransitionTest, TheClipsPicturesFrameTheTransitionsOwnFrames) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  constexpr int kClipFrames = 50;
  testing_support::TemporaryDirectory folder;
  const auto clipA = folder.path() / "A.mov", clipB = folder.path() / "B.mov";
  ASSERT_TRUE(makeRampsClip(clipA, "720x576", kClipFrames, ""));
  // Mirrored: none of B's pictures is one of A's.
  ASSERT_TRUE(makeRampsClip(clipB, "720x576", kClipFrames, "", "hflip,format=yuv422p"));
  Pictures source = testing_playout::picturesIn422p10(clipA, 720, 576);
  const Pictures b = testing_playout::picturesIn422p10(clipB, 720, 576);
  ASSERT_EQ(source.size() + b.size(), std::size_t{2 * kClipFrames});
  source.insert(source.end(), b.begin(), b.end());

  const platform::Dictionary transition{
      {"uniqueID", Value(GetParam().name)}, {"displayName", Value(GetParam().name)},
      {"transitionType", Value("layer")},   {"option", Value(GetParam().option)},
      {"duration", Value(1.0)},             {"itemAEndOffset", Value(1.0)},
      {"itemBStartOffset", Value(0.0)}};
  auto a = clipItem(clipA, "a");
  a["itemEndBehaviour"] = Value(3);
  auto itemB = clipItem(clipB, "b");
  itemB["itemStartTransition"] = Value(transition);
  PlayoutEngineSettings settings;
  settings.displayModeName = "PAL";
  const auto recording = folder.path() / "out.mkv";
  ASSERT_EQ(recordOn(settings, recording, {a, itemB}), "");

  const Pictures recorded = testing_playout::picturesIn422p10(recording, 720, 576);
  int worst = 0;
  const std::vector<int> shown = testing_playout::sourcePicturesShown(recorded, source, &worst);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "the clips' pictures in order";
  EXPECT_EQ(shown.front(), 0);
  EXPECT_EQ(shown.back(), 2 * kClipFrames - 1);
  // The transition's frames: those that are no source picture. Its first and last frames may lie
  // within the match's reach of a clip's picture, so only the pictures around it are held to two codes.
  std::vector<bool> foreign;
  for (const auto& picture : recorded) {
    int unused = 0;
    foreign.push_back(testing_playout::sourcePicturesShown({picture}, source, &unused).empty());
  }
  const auto firstForeign = std::find(foreign.begin(), foreign.end(), true) - foreign.begin();
  const auto lastForeign = foreign.rend() - std::find(foreign.rbegin(), foreign.rend(), true);
  ASSERT_LT(firstForeign, lastForeign) << "a cut instead of the transition";
  EXPECT_GE(std::count(foreign.begin(), foreign.end(), true), 10) << "a cut instead of the transition";
  for (const auto& [from, to] : {std::pair{std::ptrdiff_t{0}, firstForeign - 1},
                                  std::pair{lastForeign + 1, std::ptrdiff_t(recorded.size())}}) {
    if (from >= to) continue;
    testing_playout::sourcePicturesShown(Pictures(recorded.begin() + from, recorded.begin() + to), source, &worst);
    EXPECT_LE(worst, kPathsTwoCodes);
  }
}

INSTANTIATE_TEST_SUITE_P(Transitions, EnginePathsTransitionTest,
                         ::testing::Values(TransitionCase{"CrossFade", "none"}, TransitionCase{"Push", "left"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin
