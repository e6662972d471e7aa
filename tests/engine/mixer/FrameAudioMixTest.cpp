/*
 * These tests mix constant-valued clips into 16-bit stereo and compare single samples with values
 * worked out by hand or by formula. The helpers build a format, a clip and a view of its bytes,
 * and run one mix into a buffer the tests can inspect. Constant input makes a sample depend only
 * on the gain at its time, so an error in timing, rounding or limiting shows directly.
 */
#include "engine/mixer/FrameAudioMix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace mixer_tests {
namespace {

namespace pm = platform::media;
using engine::mixer::mixFrameAudio;
using engine::queueplayer::QueuePlayerFrameAudio;

// Interleaved stereo: two 16-bit channels make 4 bytes a frame, and one frame a packet.
pm::AudioStreamBasicDescription stereo16() {
  return {48000.0, pm::kAudioFormatLinearPCM, pm::kAudioFormatFlagIsSignedInteger | pm::kAudioFormatFlagIsPacked,
          4, 1, 4, 2, 16, 0};
}

std::vector<std::int16_t> constant(std::uint32_t frames, std::int16_t value) {
  return std::vector<std::int16_t>(std::size_t{frames} * 2, value);
}

// Borrows the vector's memory, so the vector must outlive the mix. The size is in bytes: 100
// stereo frames are 200 samples, or 400 bytes.
QueuePlayerFrameAudio::Source sourceOf(const std::vector<std::int16_t>& samples) {
  return {reinterpret_cast<const std::uint8_t*>(samples.data()), static_cast<std::uint32_t>(samples.size() * 2)};
}

std::vector<std::int16_t> mix(const QueuePlayerFrameAudio& audio, std::uint32_t frames) {
  // Filled with a value that is not silence, so a sample the mixer fails to write cannot pass for
  // a zero it wrote.
  std::vector<std::int16_t> out(std::size_t{frames} * 2, 1234);
  mixFrameAudio(audio, stereo16(), frames, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

TEST(FrameAudioMixTest, OutsideATransitionTheCurrentClipsSoundPaddedWithSilence) {
  const auto clip = constant(100, 777);
  QueuePlayerFrameAudio audio;
  audio.current = sourceOf(clip);
  const auto out = mix(audio, 150);
  // 100 frames hold samples 0 to 199, so 199 is the clip's last and 200 the first of the padding.
  EXPECT_EQ(out[199], 777);
  EXPECT_EQ(out[200], 0) << "past the clip's sound";
  EXPECT_EQ(mix(QueuePlayerFrameAudio{}, 10), std::vector<std::int16_t>(20, 0));
}

// Equal power: each clip at cos and sin of a quarter turn of the fade, at
// every sample's own time, so frames made one by one join without a step.
TEST(FrameAudioMixTest, TransitionFadesEachSampleAtItsTimeWithEqualPower) {
  const auto outgoing = constant(1920, 10000);
  const auto incoming = constant(1920, 20000);
  // 1920 frames at 48 kHz last 40 ms, against a fade of one second.
  const auto frameAt = [&](double start) {
    QueuePlayerFrameAudio audio;
    audio.inTransition = true;
    audio.outgoing = sourceOf(outgoing);
    audio.incoming = sourceOf(incoming);
    audio.frameStartSeconds = start;
    audio.fadeStartSeconds = 0;
    audio.fadeEndSeconds = 1.0;
    return mix(audio, 1920);
  };
  // Halfway, at 0.5 s, both gains are 0.7071 and the sum is 21213. The clamp holds the last gains
  // for samples after the fade's end.
  const auto expected = [](double seconds) {
    const double turn = std::clamp(seconds, 0.0, 1.0) * M_PI / 2;
    return std::lround(10000 * std::cos(turn) + 20000 * std::sin(turn));
  };
  // The frame from 0.48 s crosses the fade's middle, the one from 0.96 s ends with it, and the one
  // from 1.0 s lies wholly after it.
  for (const double start : {0.0, 0.48, 0.96, 1.0}) {
    const auto out = frameAt(start);
    for (const std::size_t frame : {std::size_t{0}, std::size_t{1}, std::size_t{959}, std::size_t{1919}}) {
      EXPECT_EQ(out[frame * 2], expected(start + frame / 48000.0)) << start << " + " << frame;
      EXPECT_EQ(out[frame * 2 + 1], out[frame * 2]);
    }
  }
  EXPECT_EQ(frameAt(0.0)[0], 10000) << "the outgoing clip alone at the start";
  EXPECT_EQ(frameAt(1.0)[0], 20000) << "the incoming clip alone at the end";
}

TEST(FrameAudioMixTest, AnEmptyFadeIsACutOnTheSampleAndLoudSumsSaturate) {
  const auto outgoing = constant(1920, 30000);
  const auto incoming = constant(1920, -5);
  QueuePlayerFrameAudio audio;
  audio.inTransition = true;
  audio.outgoing = sourceOf(outgoing);
  audio.incoming = sourceOf(incoming);
  audio.frameStartSeconds = 0.38;
  audio.fadeStartSeconds = 0.4;
  audio.fadeEndSeconds = 0.4;  // a zero-length transition
  // The cut falls inside the frame: 960 samples are 0.02 s, and 0.38 + 0.02 is 0.4.
  const auto cut = mix(audio, 1920);
  EXPECT_EQ(cut[959 * 2], 30000);  // 0.38 s + 959 samples is just before 0.4 s
  EXPECT_EQ(cut[960 * 2], -5);

  const auto loud = constant(1920, 30000);
  audio.incoming = sourceOf(loud);
  audio.frameStartSeconds = 0.5;
  audio.fadeStartSeconds = 0;
  audio.fadeEndSeconds = 1.0;
  EXPECT_EQ(mix(audio, 1)[0], 32767) << "30000 x 1.414 does not fit 16 bits";
}

// The graphics' sound over the clips': added sample by sample, limited to
// the format's range; past a short source's end the clips' stays as it is.
TEST(FrameAudioMixTest, AddedSoundSaturatesAndAShortOneAddsSilence) {
  auto clips = constant(4, 20000);
  clips[1] = -20000;
  std::vector<std::int16_t> graphics{100, -20000, 20000, 20000, 5};  // two frames and one sample
  // The 10 bytes end between the two channels of the third frame, so its left sample becomes 20005
  // while its right stays 20000. Before that, -20000 - 20000 is held at -32768 and 20000 + 20000
  // at 32767.
  engine::mixer::addFrameAudio(reinterpret_cast<const std::uint8_t*>(graphics.data()), 10, stereo16(), 4,
                               reinterpret_cast<std::uint8_t*>(clips.data()));
  EXPECT_EQ(clips, (std::vector<std::int16_t>{20100, -32768, 32767, 32767, 20005, 20000, 20000, 20000}));

  std::vector<std::uint8_t> untouched(8, 0);
  auto other = stereo16();
  other.formatFlags = 0;  // neither signed nor float: left alone
  engine::mixer::addFrameAudio(reinterpret_cast<const std::uint8_t*>(graphics.data()), 8, other, 2, untouched.data());
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(8, 0));
}

}  // namespace
}  // namespace mixer_tests
