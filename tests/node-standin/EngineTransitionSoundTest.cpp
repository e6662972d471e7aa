// Two clips with a 1.0 s shader transition between them (after a third),
// played by the node's engine on its CPU path to a recording on interlaced
// output (PAL): the sound of both goes on through the transition, A's fading out and B's fading in over exactly
// the transition's frames, and nowhere is the output silent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/node-standin/support/PlayoutRecording.h"
#include "tests/node-standin/support/ScriptedEnginePlayout.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin {
namespace {

using namespace testing_playout;
using platform::Value;

// A sine of amplitude 1/8 (ffmpeg's) is this loud at full gain; a tone below
// a thousandth of it is taken as absent.
constexpr double kPresent = 0.125 / 1000;

platform::Dictionary oneSecondTransition() {
  return {{"uniqueID", Value("cross-fade")},        {"displayName", Value("Cross Fade")},
          {"transitionType", Value("shader")},      {"duration", Value(1.0)},
          {"itemAEndOffset", Value(1.0)},           {"itemBStartOffset", Value(0.0)},
          {"ShaderAnimationType", Value("CrossFade")}, {"ShaderAnimationOption", Value("none")}};
}

TEST(EngineTransitionSoundTest, BothClipsSoundThroughTheTransitionFadingOnItsFrames) {
  testing_support::TemporaryDirectory folder;
  const auto clipB = folder.path() / "B.mov";
  const auto clipA = folder.path() / "A.mov";
  const auto clipD = folder.path() / "D.mov";
  ASSERT_TRUE(makeRampClip(kRampClips[1], clipB));
  ASSERT_TRUE(makeRampClip(kRampClips[0], clipA));
  ASSERT_TRUE(makeRampClip(kRampClips[3], clipD));
  const auto recording = folder.path() / "out.mkv";
  // B first, so D is asked for and ready well before its transition.
  std::uint64_t lost = 0;
  PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = "PAL";
  settings.outputFile = recording;
  settings.cpuPath = true;  // the picture cuts, so each frame names its clip
  ASSERT_EQ(testing_support::recordPlayout(
                settings,
                {{{"itemURL", Value(clipB.string())}, {"playlistItemUniqueID", Value("b")}, {"itemEndBehaviour", Value(3)}},
                 {{"itemURL", Value(clipA.string())}, {"playlistItemUniqueID", Value("a")}, {"itemEndBehaviour", Value(3)}},
                 {{"itemURL", Value(clipD.string())},
                  {"playlistItemUniqueID", Value("d")},
                  {"itemEndBehaviour", Value(1)},
                  {"itemStartTransition", Value(oneSecondTransition())}}},
                &lost),
            "");

  // On the CPU path the picture cuts to D as the transition starts.
  const std::vector<FrameName> frames = nameRecordedFrames(recording);
  std::size_t transitionStart = 0;
  while (transitionStart < frames.size() && frames[transitionStart].clip != 'D') ++transitionStart;
  ASSERT_LT(transitionStart, frames.size()) << describeRuns(frames);
  ASSERT_GE(transitionStart, 25u) << describeRuns(frames);

  const std::vector<double> a = toneLevelPerFrame(recording, 440);
  const std::vector<double> d = toneLevelPerFrame(recording, 1000);
  // From ten frames before it: a clip's first frames may lack sound on a
  // loaded machine, not the transition's. What the system counts lost is set
  // aside: a picture shown again (a slot the output left out while held back,
  // silent, or a picture a clip had not ready) and black (a frame the mixer
  // had not ready in time, silent).
  const auto setAside = [&](std::size_t frame) {
    return frames[frame].clip == '-' ||
           (frames[frame].clip == frames[frame - 1].clip && frames[frame].frame == frames[frame - 1].frame);
  };
  std::vector<std::size_t> slots;
  for (std::size_t frame = transitionStart; slots.size() < 10 && frame > 1;) {
    if (!setAside(--frame)) slots.insert(slots.begin(), frame);
  }
  for (std::size_t frame = transitionStart; slots.size() < 60 && frame < frames.size(); ++frame) {
    if (frame == transitionStart || !setAside(frame)) slots.push_back(frame);
  }
  ASSERT_EQ(slots.size(), 60u) << describeRuns(frames);
  EXPECT_EQ(frames[slots[9]].clip, 'A');
  EXPECT_EQ(frames[slots[9]].frame, 24) << describeRuns(frames);
  EXPECT_LE(slots.back() - slots.front() + 1 - slots.size(), lost) << "set aside but not counted: " << describeRuns(frames);
  SCOPED_TRACE("recorded: " + describeRuns(frames) + "; lost: " + std::to_string(lost));
  ASSERT_GE(a.size(), slots.back() + 1);
  ASSERT_GE(d.size(), slots.back() + 1);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const std::size_t frame = slots[k];
    const int inTransition = static_cast<int>(k) - 10;
    // A sounds up to the transition's last frame, D from its first.
    EXPECT_EQ(a[frame] > kPresent, inTransition < 25) << "440 Hz in frame " << inTransition << ": " << a[frame];
    EXPECT_EQ(d[frame] > kPresent, inTransition >= 0) << "1 kHz in frame " << inTransition << ": " << d[frame];
  }
  // Equal power half way: each at cos 45 degrees of its full level.
  EXPECT_NEAR(a[slots[22]] / a[slots[0]], 0.707, 0.05);
  EXPECT_NEAR(d[slots[22]] / d[slots[50]], 0.707, 0.05);

  // No silence around the transition, to D's last frame, but in frames set aside.
  const double from = slots.front() / 25.0;
  const double to = (slots.back() + 1) / 25.0;
  const auto withinSetAside = [&](double start, double end) {
    for (std::size_t frame = slots.front(); frame <= slots.back(); ++frame) {
      if (!setAside(frame)) continue;
      std::size_t last = frame;
      while (last + 1 <= slots.back() && setAside(last + 1)) ++last;
      if (start >= frame / 25.0 - 0.05 && end <= (last + 1) / 25.0 + 0.05) return true;
      frame = last;
    }
    return false;
  };
  const std::vector<std::string> silences = silentStretches(recording);
  for (const std::string& stretch : silences) {
    const double start = std::stod(stretch);
    const std::size_t dash = stretch.find('-', 1);
    const double end = stretch.substr(dash + 1) == "end" ? 1e9 : std::stod(stretch.substr(dash + 1));
    EXPECT_TRUE(end <= from + 0.05 || start >= to - 0.05 || withinSetAside(start, end))
        << "silent " << stretch << " between " << from << " and " << to;
  }
}

}  // namespace
}  // namespace standin
