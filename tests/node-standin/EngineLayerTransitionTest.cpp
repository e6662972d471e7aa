// Layer transitions played by the node's engine on its GPU path, recorded:
// a one-second push moves clip A out and clip B in over 25 frames of PAL,
// each frame of it showing parts of both; a cross fade dissolves B in over A
// without ever dimming towards black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "graphics/items/animation/CVNBasicAnimation.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/node-standin/support/PlayoutRecording.h"
#include "tests/node-standin/support/ScriptedEnginePlayout.h"

namespace standin {
namespace {

using namespace testing_playout;
using platform::Value;

// Two seconds of one colour (inside what RGB can carry, so the GPU path keeps it) with a tone.
bool makeColourClip(const std::string& colour, const std::filesystem::path& file, const std::string& size = "320x240") {
  return testing_support::runCommand(
      "ffmpeg -v error -nostdin -y -f lavfi -i color=c=" + colour + ":s=" + size +
      ":r=25:d=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v libx264 -qp 0 "
      "-pix_fmt yuv420p -c:a pcm_s16le " + testing_support::shellQuoted(file));
}

// How far `frame` is from `a` towards `b` in chroma: 0 all A, 1 all B.
double shareOfB(const FrameMeans& frame, const FrameMeans& a, const FrameMeans& b) {
  const double dcb = b.cb - a.cb, dcr = b.cr - a.cr;
  return ((frame.cb - a.cb) * dcb + (frame.cr - a.cr) * dcr) / (dcb * dcb + dcr * dcr);
}

bool isBlack(const FrameMeans& frame) {
  return frame.luma < 20 && std::abs(frame.cb - 128) < 6 && std::abs(frame.cr - 128) < 6;
}

TEST(EngineLayerTransitionTest, APushShowsBothClipsMovingForItsWholeLength) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::TemporaryDirectory folder;
  const auto clipA = folder.path() / "A.mov";
  const auto clipB = folder.path() / "B.mov";
  ASSERT_TRUE(makeColourClip("0xC03030", clipA));
  ASSERT_TRUE(makeColourClip("0x3030C0", clipB));
  PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = "PAL";
  settings.bufferFormat = "v210";  // the GPU path, no graphics over it
  settings.outputFile = folder.path() / "out.mkv";
  const platform::Dictionary push{{"uniqueID", Value("Push")},         {"displayName", Value("Push")},
                                  {"transitionType", Value("layer")},  {"option", Value("left")},
                                  {"duration", Value(1.0)},            {"itemAEndOffset", Value(1.0)},
                                  {"itemBStartOffset", Value(0.0)}};
  std::uint64_t lost = 0;
  ASSERT_EQ(testing_support::recordPlayout(
                settings,
                {{{"itemURL", Value(clipA.string())},
                  {"playlistItemUniqueID", Value("a")},
                  {"itemEndBehaviour", Value(3)}},
                 {{"itemURL", Value(clipB.string())},
                  {"playlistItemUniqueID", Value("b")},
                  {"itemEndBehaviour", Value(1)},
                  {"itemStartTransition", Value(push)}}},
                &lost),
            "");

  const std::vector<FrameMeans> frames = recordedFrameMeans(settings.outputFile);
  ASSERT_GE(frames.size(), 60u);
  // Black frames (sent for want of one ready in time) and pictures shown again
  // are what the output lost; they are set aside, and the rest must move on.
  std::vector<FrameMeans> shown;
  for (const FrameMeans& frame : frames) {
    if (!isBlack(frame)) shown.push_back(frame);
  }
  ASSERT_GT(shown.size(), 50u);
  const FrameMeans a = shown.front(), b = shown.back();
  std::vector<double> shares;  // of every recorded frame from A's first to B's last; -1 for black
  std::string described;
  std::size_t first = 0, last = frames.size() - 1;
  while (isBlack(frames[first])) ++first;
  while (isBlack(frames[last])) --last;
  for (std::size_t n = first; n <= last; ++n) {
    shares.push_back(isBlack(frames[n]) ? -1.0 : shareOfB(frames[n], a, b));
    described += std::to_string(shares.back()).substr(0, 5) + " ";
  }
  SCOPED_TRACE("shares of B from the first frame of A: " + described + "; lost: " + std::to_string(lost));
  const auto showsBoth = [](double share) { return share > 0.02 && share < 0.98; };
  const auto from = std::find_if(shares.begin(), shares.end(), showsBoth);
  const auto to = std::find_if(shares.rbegin(), shares.rend(), showsBoth).base();
  ASSERT_LT(from, to) << "a cut";
  // B comes in a 25th of the width a frame, from A alone to B alone, never
  // back to one of them: each step a frame's, or two where the output lost one.
  std::vector<double> steps{0.0};
  std::size_t setAside = 0;
  for (auto share = from; share != to; ++share) {
    if (*share < 0 || std::abs(*share - steps.back()) < 1e-3) {
      ++setAside;
      continue;
    }
    EXPECT_TRUE(showsBoth(*share)) << "broken off at " << *share;
    steps.push_back(*share);
  }
  const std::size_t frameSteps = steps.size() - 1;
  steps.push_back(1.0);
  std::size_t longSteps = 0;
  for (std::size_t k = 1; k < steps.size(); ++k) {
    const double step = steps[k] - steps[k - 1];
    EXPECT_GT(step, 0.0) << k;
    EXPECT_LT(step, 0.1) << k;
    if (step > 0.06) ++longSteps;
  }
  // One second: 25 frames, 24 of them showing both (the last, 0.99 of B, counts as B).
  EXPECT_LE(setAside, lost);
  EXPECT_LE(longSteps, lost);
  EXPECT_GE(frameSteps + lost, 24u);
  EXPECT_LE(frameSteps, 25u);
  EXPECT_LE(std::size_t(to - from), 25 + lost);
  EXPECT_NEAR(steps[steps.size() / 2], 0.5, 0.08);
}


// The clip drawn as decoded (the output's size) or scaled, filling the
// output or in the display rectangle the inspector gives it.
struct CrossFadeCase {
  const char* name;
  const char* clipSize;
  bool displayRect;
};

class EngineCrossFadeTest : public ::testing::TestWithParam<CrossFadeCase> {};

TEST_P(EngineCrossFadeTest, BlendsTheTwoClipsWithoutADip) {
  VZ_GPU_DEVICE_OR_SKIP(device);
  testing_support::TemporaryDirectory folder;
  const auto clipA = folder.path() / "A.mov";
  const auto clipB = folder.path() / "B.mov";
  ASSERT_TRUE(makeColourClip("0xC03030", clipA, GetParam().clipSize));
  ASSERT_TRUE(makeColourClip("0x3030C0", clipB, GetParam().clipSize));
  PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = "PAL";
  settings.bufferFormat = "v210";
  settings.outputFile = folder.path() / "out.mkv";
  const platform::Dictionary crossFade{{"uniqueID", Value("CrossFade")},   {"displayName", Value("Cross Fade")},
                                       {"transitionType", Value("layer")}, {"option", Value("none")},
                                       {"duration", Value(1.0)},           {"itemAEndOffset", Value(1.0)},
                                       {"itemBStartOffset", Value(0.0)}};
  engine::items::ItemDictionary a{
      {"itemURL", Value(clipA.string())}, {"playlistItemUniqueID", Value("a")}, {"itemEndBehaviour", Value(3)}};
  engine::items::ItemDictionary b{{"itemURL", Value(clipB.string())},
                                  {"playlistItemUniqueID", Value("b")},
                                  {"itemEndBehaviour", Value(1)},
                                  {"itemStartTransition", Value(crossFade)}};
  if (GetParam().displayRect) {
    for (auto* item : {&a, &b}) {
      (*item)["itemResizeMode"] = Value(4);
      (*item)["itemContentRect"] = foundation::Rect{{0, 0}, {720, 576}};
    }
  }
  std::uint64_t lost = 0;
  ASSERT_EQ(testing_support::recordPlayout(settings, {a, b}, &lost), "");

  std::vector<FrameMeans> shown;  // black frames are what the output lost
  for (const FrameMeans& frame : recordedFrameMeans(settings.outputFile)) {
    if (!isBlack(frame)) shown.push_back(frame);
  }
  ASSERT_GT(shown.size(), 50u);
  const FrameMeans first = shown.front(), last = shown.back();
  const auto near = [](const FrameMeans& x, const FrameMeans& y) {
    return std::abs(x.luma - y.luma) < 2 && std::abs(x.cb - y.cb) < 2 && std::abs(x.cr - y.cr) < 2;
  };
  std::vector<FrameMeans> blends;
  std::string described;
  for (const FrameMeans& frame : shown) {
    if (near(frame, first) || near(frame, last)) continue;
    blends.push_back(frame);
    described += std::to_string(int(frame.luma)) + "/" + std::to_string(int(frame.cb)) + "/" +
                 std::to_string(int(frame.cr)) + " ";
  }
  SCOPED_TRACE("frames between A and B: " + described + "; lost: " + std::to_string(lost));
  ASSERT_GE(blends.size(), 10u) << "a cut";
  EXPECT_LE(blends.size(), 25u + lost);
  // Every channel of every frame lies between A's and B's: a mix of the two,
  // never A or B dimmed over black.
  const auto between = [](double value, double x, double y) {
    return value >= std::min(x, y) - 3 && value <= std::max(x, y) + 3;
  };
  for (const FrameMeans& frame : blends) {
    EXPECT_TRUE(between(frame.luma, first.luma, last.luma)) << frame.luma;
    EXPECT_TRUE(between(frame.cb, first.cb, last.cb)) << frame.cb;
    EXPECT_TRUE(between(frame.cr, first.cr, last.cr)) << frame.cr;
  }
  // Halfway, about half of each.
  const FrameMeans& middle = blends[blends.size() / 2];
  EXPECT_NEAR(middle.cb, (first.cb + last.cb) / 2, 0.2 * std::abs(last.cb - first.cb));
  EXPECT_NEAR(middle.cr, (first.cr + last.cr) / 2, 0.2 * std::abs(last.cr - first.cr));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, EngineCrossFadeTest,
    ::testing::Values(CrossFadeCase{"Scaled", "320x240", false}, CrossFadeCase{"AsDecoded", "720x576", false},
                      CrossFadeCase{"InDisplayRectangle", "720x576", true}),
    [](const ::testing::TestParamInfo<CrossFadeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin
