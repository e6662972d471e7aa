// The audio preview on a real sound server: a private server with a null
// sink, started under a private runtime folder, plays a 1 kHz tone made by
// ffmpeg while parec records the sink's monitor. The tone must arrive whole,
// with no gap in it. Without the server program the test skips, saying so.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/preview/CVNAudioPreview.h"
#include "media/preview/PulseAudioPreviewStream.h"
#include "tests/media/preview/FakeAudioPreviewStream.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/PrivateSoundServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using testing_support::PrivateSoundServer;

// 100 ms buffers: the server asks again with two of them left, so the feeding
// side may stall 200 ms; 50 ms buffers underran once in a sanitized run of the
// test command on a busy machine (a buffer of silence inside the tone).
constexpr std::uint32_t kSamplesPerBuffer = 4800;
// Near-silence lasts about a sample at each of the tone's crossings; anything
// as long as 5 ms is a gap.
constexpr std::size_t kLongestQuiet = 240;

// The layouts an output's audio comes in; the monitor records 16-bit whatever was played.
struct PlayedFormat {
  const char* name;
  const char* ffmpegFormat;
  platform::media::AudioStreamBasicDescription format;
};

platform::media::AudioStreamBasicDescription stereo(std::uint32_t bits, std::uint32_t flags) {
  auto format = media::previewAudioFormat(2);
  format.bitsPerChannel = bits;
  format.formatFlags = flags | platform::media::kAudioFormatFlagIsPacked;
  format.bytesPerFrame = format.bytesPerPacket = bits / 8 * 2;
  return format;
}

// ffmpeg's sine peaks at 1/8 of full scale (4096). Left-channel span of the tone in a recording: first and last loud frame.
struct ToneSpan {
  std::size_t first = 0;
  std::size_t last = 0;
  bool found = false;
};

ToneSpan toneSpan(const std::vector<std::int16_t>& stereo) {
  ToneSpan span;
  for (std::size_t frame = 0; frame < stereo.size() / 2; ++frame) {
    if (std::abs(stereo[frame * 2]) < 1500) continue;
    if (!span.found) span.first = frame;
    span.last = frame;
    span.found = true;
  }
  return span;
}

class AudioPreviewNullSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSoundServer::programsPresent()) {
      GTEST_SKIP() << "no sound server program at " << PrivateSoundServer::kServerProgram
                   << " (package pulseaudio): null-sink test skipped";
    }
    server_ = std::make_unique<PrivateSoundServer>(folder_.path());
    ASSERT_TRUE(server_->started()) << server_->error();
  }

  testing_support::TemporaryDirectory folder_;
  std::unique_ptr<PrivateSoundServer> server_;
};

class AudioPreviewFormatTest : public AudioPreviewNullSinkTest, public ::testing::WithParamInterface<PlayedFormat> {};

TEST_P(AudioPreviewFormatTest, AToneFedOneBlockPerRequestIsRecordedWithoutGaps) {
  const PlayedFormat& played = GetParam();
  const std::size_t frameBytes = played.format.bytesPerFrame;
  const auto tone = folder_ / "tone.raw";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=1:sample_rate=48000 "
                                          "-ac 2 -f " + std::string(played.ffmpegFormat) + " " +
                                          testing_support::shellQuoted(tone)));
  const auto toneBytes = testing_support::readFileBytes(tone);
  ASSERT_EQ(toneBytes.size(), 48000 * frameBytes);

  const auto recording = folder_ / "recording.raw";
  ASSERT_TRUE(server_->startRecording(recording));

  // A renderer in step with the output: one frame's audio before each refill.
  const std::size_t blockBytes = kSamplesPerBuffer * frameBytes;
  std::atomic<std::size_t> offset{0};
  media::CVNAudioPreview* previewPointer = nullptr;
  auto pulse = media::PulseAudioPreviewStream::factory();
  media::CVNAudioPreview preview([&](const platform::media::AudioStreamBasicDescription& format, std::size_t bytes,
                                     media::AudioPreviewWriteRequest refill) {
    return pulse(format, bytes, [&, refill](media::AudioPreviewStream& stream) {
      const std::size_t at = offset.load();
      if (at < toneBytes.size()) {
        previewPointer->addPointer(toneBytes.data() + at, std::min(blockBytes, toneBytes.size() - at));
        offset.store(at + blockBytes);
      }
      refill(stream);
    });
  });
  previewPointer = &preview;
  preview.setPreferedAudioSamplesPerAudioBuffer(kSamplesPerBuffer);
  preview.configureAudioPreviewWithAudioStreamBasicDescription(played.format);
  ASSERT_TRUE(preview.isConfigured());

  // Recorded: the whole tone and a tenth of a second of silence after it.
  std::vector<std::int16_t> recorded;
  ToneSpan span;
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] {
        recorded = PrivateSoundServer::recorded(recording);
        span = toneSpan(recorded);
        return span.found && recorded.size() / 2 > span.last + 4800 && offset.load() >= toneBytes.size();
      },
      "the tone to be recorded"))
      << "fed " << offset.load() << " bytes, recorded " << recorded.size() / 2 << " frames";
  preview.destroyAudioPreviewQueue();

  EXPECT_NEAR(static_cast<double>(span.last - span.first), 48000.0, 960.0);
  std::size_t quietRun = 0;
  std::size_t longestQuietRun = 0;
  std::size_t crossings = 0;
  for (std::size_t frame = span.first; frame <= span.last; ++frame) {
    const std::int16_t value = recorded[frame * 2];
    quietRun = std::abs(value) < 300 ? quietRun + 1 : 0;
    longestQuietRun = std::max(longestQuietRun, quietRun);
    if (frame > span.first && (recorded[(frame - 1) * 2] < 0) != (value < 0)) ++crossings;
  }
  EXPECT_LT(longestQuietRun, kLongestQuiet);
  EXPECT_NEAR(static_cast<double>(crossings), 2000.0, 40.0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AudioPreviewFormatTest,
    ::testing::Values(PlayedFormat{"Signed16", "s16le", media::previewAudioFormat(2)},
                      PlayedFormat{"Signed32", "s32le", stereo(32, platform::media::kAudioFormatFlagIsSignedInteger)},
                      PlayedFormat{"Float32", "f32le", stereo(32, platform::media::kAudioFormatFlagIsFloat)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPreviewNullSinkTest, WithoutAServerThePreviewIsUnconfigured) {
  ::setenv("PULSE_SERVER", ("unix:" + (folder_ / "absent.sock").string()).c_str(), 1);
  media::CVNAudioPreview preview;
  preview.configureAudioPreviewWithAudioStreamBasicDescription(media::previewAudioFormat(2));
  EXPECT_FALSE(preview.isConfigured());
}

}  // namespace
