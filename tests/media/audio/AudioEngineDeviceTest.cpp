// The audio engine's device mode on a real sound server: a private server
// with a null sink plays what the engine renders on the sink's clock while
// parec records the sink's monitor. Without the server programs the tests
// skip, saying so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "media/audio/CVNAudioEngine.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/PrivateSoundServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/audio/AudioPacketSource.h"

namespace media {
namespace {

namespace pm = platform::media;
using testing::floatFormat;
using testing::floatSampleBuffer;
using testing_support::PrivateSoundServer;
using testing_support::waitForCondition;

constexpr std::int32_t kInputRate = 44100;

// `seconds` of a 1 kHz sine of amplitude 0.5, interleaved stereo at 44.1 kHz, in buffers of 0.1 s.
std::vector<pm::SampleBufferRef> toneBuffers(double seconds) {
  std::vector<pm::SampleBufferRef> buffers;
  const auto frames = static_cast<std::int64_t>(seconds * kInputRate);
  for (std::int64_t start = 0; start < frames; start += kInputRate / 10) {
    std::vector<float> values;
    for (std::int64_t i = start; i < std::min(frames, start + kInputRate / 10); ++i) {
      const auto value = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kInputRate));
      values.insert(values.end(), {value, value});
    }
    buffers.push_back(floatSampleBuffer(values, 2, kInputRate, start));
  }
  return buffers;
}

class AudioEngineDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSoundServer::programsPresent()) {
      GTEST_SKIP() << "no sound server program at " << PrivateSoundServer::kServerProgram
                   << " (package pulseaudio): device-mode tests skipped";
    }
    server_ = std::make_unique<PrivateSoundServer>(folder_.path());
    ASSERT_TRUE(server_->started()) << server_->error();
  }

  // A device engine with one stereo float input at 44.1 kHz, started and pulled at least once.
  void startEngine(double outputVolume = 1.0) {
    engine_.setName("Device Test");
    engine_.setEngineMode(CVNAudioEngine::kEngineModeDevice);
    engine_.setOutputVolume(outputVolume);
    engine_.addInputWithAudioStreamBasicDescription(floatFormat(kInputRate, 2, true), 1.0, 0);
    ASSERT_TRUE(engine_.start());
    ASSERT_TRUE(waitForCondition([&] { return engine_.sampleTime() > 0; }, "the device's first pull"));
  }

  std::size_t unreadInputFrames() const {
    return engine_.inputs()[0]->circularBuffers()[0]->availableBytesForReading() / (2 * sizeof(float));
  }

  // The device's open limit runs on this clock, which stays put: a sound
  // server slowed by a busy machine is waited for, not timed out.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  std::unique_ptr<PrivateSoundServer> server_;
  CVNAudioEngine engine_;
};

// A 44.1 kHz tone reaches the 48 kHz device whole and at its pitch, at the
// output gain of its volume (0.5 is -20 dB), and the meters read its power
// while it plays and silence after.
TEST_F(AudioEngineDeviceTest, AToneIsPlayedWholeAtTheDeviceRateAndMetered) {
  const auto recording = folder_ / "recording.raw";
  ASSERT_TRUE(server_->startRecording(recording));
  startEngine(0.5);
  EXPECT_EQ(engine_.outputFormat().sampleRate, 48000.0);
  EXPECT_EQ(engine_.outputFormat().channelsPerFrame, 2u);
  EXPECT_TRUE(engine_.isRunning());
  for (const auto& buffer : toneBuffers(1.0)) engine_.processBuffer(buffer, 0, false);

  // A sine of amplitude 0.5 has a power of 0.125: -9.03 dB, before the output gain.
  ASSERT_TRUE(waitForCondition([&] { return std::abs(engine_.vuMeterLevels()[0] + 9.03) < 0.5; }, "the tone's level"));

  std::vector<std::int16_t> recorded;
  std::size_t first = 0, last = 0;
  bool found = false;
  ASSERT_TRUE(waitForCondition(
      [&] {
        recorded = PrivateSoundServer::recorded(recording);
        found = false;
        for (std::size_t frame = 0; frame < recorded.size() / 2; ++frame) {
          if (std::abs(recorded[frame * 2]) < 1000) continue;
          if (!found) first = frame;
          last = frame;
          found = true;
        }
        return found && recorded.size() / 2 > last + 4800;
      },
      "the tone to be recorded"));
  EXPECT_NEAR(static_cast<double>(last - first), 48000.0, 480.0);
  std::size_t quietRun = 0, longestQuietRun = 0, crossings = 0;
  int peak = 0;
  for (std::size_t frame = first; frame <= last; ++frame) {
    const std::int16_t value = recorded[frame * 2];
    peak = std::max(peak, std::abs(static_cast<int>(value)));
    quietRun = std::abs(value) < 300 ? quietRun + 1 : 0;
    longestQuietRun = std::max(longestQuietRun, quietRun);
    if (frame > first && (recorded[(frame - 1) * 2] < 0) != (value < 0)) ++crossings;
  }
  EXPECT_LT(longestQuietRun, 24u);  // no gap: a quarter of one period
  EXPECT_NEAR(static_cast<double>(crossings), 2000.0, 20.0);
  EXPECT_NEAR(peak, 0.05 * 32768, 0.05 * 32768 * 0.05);
  EXPECT_TRUE(waitForCondition([&] { return engine_.vuMeterLevels()[0] == -120.0; }, "silence on the meters"));
}

// Paused, the device plays silence and leaves the input waiting; resume
// drops what waited and primes 600 frames of silence.
TEST_F(AudioEngineDeviceTest, PauseKeepsTheInputAndResumeDropsIt) {
  startEngine();
  engine_.pause();
  EXPECT_FALSE(engine_.isRunning());
  for (const auto& buffer : toneBuffers(0.5)) engine_.processBuffer(buffer, 0, false);
  const std::int64_t pausedAt = engine_.sampleTime();
  ASSERT_TRUE(waitForCondition([&] { return engine_.sampleTime() > pausedAt + 9600; }, "0.2 s of paused play"));
  EXPECT_EQ(unreadInputFrames(), static_cast<std::size_t>(kInputRate / 2));

  pm::AudioBufferList list;
  list.buffers.push_back({2, 0, nullptr});
  std::uint32_t flags = 0;
  EXPECT_EQ(engine_.feedAudioBufferList(list, 4096, &flags, 0), 0);
  EXPECT_NE(flags & (1u << 4), 0u);  // output is silence
  EXPECT_EQ(list.buffers[0].dataByteSize, 2002u * 2 * sizeof(float));  // never past the silence buffer
  const auto* values = static_cast<const float*>(list.buffers[0].data);
  EXPECT_TRUE(std::all_of(values, values + 2002 * 2, [](float value) { return value == 0.0f; }));

  engine_.resume();
  EXPECT_TRUE(engine_.isRunning());
  EXPECT_LE(unreadInputFrames(), 600u);
  EXPECT_TRUE(waitForCondition([&] { return unreadInputFrames() == 0; }, "the primed silence to play"));
}

TEST_F(AudioEngineDeviceTest, StopAndALostDeviceEndThePlay) {
  startEngine();
  EXPECT_TRUE(engine_.stop());
  EXPECT_FALSE(engine_.stop());
  EXPECT_FALSE(engine_.isRunning());
  engine_.resume();
  EXPECT_FALSE(engine_.isRunning());  // a stopped device stays stopped

  CVNAudioEngine lost;
  lost.setEngineMode(CVNAudioEngine::kEngineModeDevice);
  lost.addInputWithAudioStreamBasicDescription(floatFormat(kInputRate, 2, true), 1.0, 0);
  ASSERT_TRUE(lost.start());
  server_->kill();
  ASSERT_TRUE(waitForCondition([&] { return !lost.isRunning(); }, "the engine to notice the lost server"));
  EXPECT_EQ(log_.linesWith("the audio device was lost; the audio engine stopped"), 1u);
  lost.resume();
  EXPECT_FALSE(lost.isRunning());
  EXPECT_FALSE(lost.stop());

  // No server at all: start fails with a line.
  CVNAudioEngine absent;
  absent.setEngineMode(CVNAudioEngine::kEngineModeDevice);
  EXPECT_FALSE(absent.start());
  EXPECT_EQ(log_.linesWith("the audio device could not be opened"), 1u);

  // Planes of several channels cannot be cut into the ring's slices: refused before the device opens.
  CVNAudioEngine planes;
  planes.setEngineMode(CVNAudioEngine::kEngineModeDevice);
  planes.addInputWithAudioStreamBasicDescription(floatFormat(kInputRate, 2, false), 1.0, 0);
  EXPECT_FALSE(planes.start());
  EXPECT_EQ(log_.linesWith("the audio device takes interleaved linear PCM inputs only"), 1u);
}

}  // namespace
}  // namespace media
