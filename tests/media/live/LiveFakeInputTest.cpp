// The live path end to end: the fake input plug-in loaded by the device
// controller, paced by a ManualClock, feeding a live source and its session.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "media/live/CVNZiraInputSession.h"
#include "media/live/CVNZiraSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/application/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "pluginframework/CVNDeviceController.h"
#include "tests/media/live/LiveFakes.h"
#include "tests/pluginframework/support/ClockedDeviceController.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"

namespace media {
namespace {

namespace pm = platform::media;

class LiveFakeInputTest : public ::testing::Test {
 protected:
  // Five frames is the buffer size the tests count on: the first one ticks up to five before it
  // expects "ready". The defaults are registered before the plug-ins load and before any source is
  // made.
  void SetUp() override {
    platform::UserDefaults::standard().registerDefaults({{"ziraInputBufferSize", platform::Value(5)},
                                                         {"ZiraInputNoSignalTimeOut", platform::Value(-5.0)}});
    controller_.loadPluginsFromFolder(VZ_PLUGINS);
  }
  // Hands back a source that is already enabled, so its input may have produced frame 0 by then.
  // Tests that need a session to see frame 0 disable the source, create the session and enable it
  // again.
  std::shared_ptr<CVNZiraSource> source(const std::string& input, platform::Dictionary settings) {
    auto made = std::make_shared<CVNZiraSource>();
    made->setDisplayName(input);
    made->setSettings(std::move(settings));
    made->setInput(controller_.inputWithName(input));
    made->setIsEnabled(true);
    return made;
  }
  // Seconds on the manual clock, which moves only when a test advances it, so they can be compared
  // with the source's frame times.
  double now() const { return std::chrono::duration<double>(clock_.now().time_since_epoch()).count(); }
  // One frame period; returns once the session holds `buffered` frames.
  void tick(const CVNZiraInputSession& session, std::size_t buffered) {
    // 40 ms is one frame at PAL's 25 per second. Frames are captured on another thread, so
    // advancing the clock isn't enough: the wait lets the frame arrive before the test goes on.
    clock_.advance(std::chrono::milliseconds(40));
    ASSERT_TRUE(testing_support::waitForCondition([&] { return session.bufferedVideoCount() == buffered; },
                                                  "the frame of this tick"));
  }

  // Has to stay the first member, because clock_ and controller_ are references into it.
  testing_support::ClockedDeviceController host_;
  platform::ManualClock& clock_ = host_.clock;
  pluginframework::CVNDeviceController& controller_ = host_.controller;
  std::shared_ptr<platform::DispatchQueue> queue_ = std::make_shared<platform::SerialQueue>("test.live.delegate");
  std::shared_ptr<testing::CountingDelegate> delegate_ = std::make_shared<testing::CountingDelegate>();
};

TEST_F(LiveFakeInputTest, FramesAudioCaptionsAndSCTEReachALiveSession) {
  ASSERT_EQ(controller_.inputNames(), (std::vector<std::string>{"Fake Input 1", "Fake Input 2"}));
  auto studio = source("Fake Input 1", {{"displayModeName", platform::Value("PAL")},
                                        {"captions", platform::Value(true)},
                                        {"scte104Frame", platform::Value(3)}});
  studio->setShouldProcessVANCTriggers(true);
  // Turned off again so that the observer, the session and its output settings are in place before
  // capture starts anew from frame 0.
  studio->setIsEnabled(false);
  // Atomic because the observer may be called on another thread than the one that reads the count.
  std::atomic<int> scte{0};
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kZiraSourceDidReceiveSCTEPacketNotification, studio.get(), [&](const platform::Notification&) { ++scte; });
  auto session = CVNZiraInputSession::create(studio, delegate_, queue_);
  session->setOutputFrameDuration(pm::MediaTime::make(1, 25));
  session->setOutputAudioStreamBasicDescription(session->outputAudioStreamBasicDescription());
  EXPECT_FALSE(session->startBuffering()) << "the input is not running yet";
  studio->setIsEnabled(true);  // frame 0 comes at once
  ASSERT_TRUE(testing_support::waitForCondition([&] { return session->bufferedVideoCount() == 1; }));
  EXPECT_EQ(studio->inputDescription(), "Fake Input 1 (PAL)");
  EXPECT_EQ(session->framerate(), 25.0);

  // The player starts once the session is ready (five frames), then pulls one frame a tick.
  for (std::size_t buffered = 2; buffered <= 5; ++buffered) tick(*session, buffered);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return delegate_->count("read all") == 1; }));
  // The whole list is compared, so an extra call or another order fails as well.
  EXPECT_EQ(delegate_->calls(), (std::vector<std::string>{"initialized", "ready", "read all"}));
  std::size_t handed = 0;
  for (int i = 0; i < 20; ++i) {
    tick(*session, 5);
    auto frame = session->nextVideoSampleBuffer();
    // A missing frame isn't fatal here; it lowers the count, which must come to 20 after the loop.
    if (!frame) continue;
    ++handed;
    ASSERT_NE(frame->imageBuffer(), nullptr);
    EXPECT_EQ(frame->imageBuffer()->width(), 720u);
    EXPECT_EQ(frame->imageBuffer()->height(), 576u);
    EXPECT_EQ(frame->imageBuffer()->pixelFormatType(), pm::kPixelFormat422YpCbCr8);
  }
  EXPECT_EQ(handed, 20u);
  // At 48000 Hz and 25 frames a second each picture comes with 1920 audio frames, so 20 pictures
  // leave 38400. No audio is pulled in the loop, so all of it must still be there.
  EXPECT_EQ(session->audioSamplesBuffered(), handed * 1920u);
  EXPECT_EQ(scte.load(), 2);
  ASSERT_NE(session->closedCaptionFormatDescription(), nullptr);
  EXPECT_EQ(session->closedCaptionFormatDescription()->mediaSubType(), pm::fourCC("c708"));
  session->discard();
  studio->setIsEnabled(false);  // stops the capture thread while it waits on the clock
  EXPECT_FALSE(controller_.inputWithName("Fake Input 1")->isRunning());
}

TEST_F(LiveFakeInputTest, FramesInAnotherFormatThanTheInputDeclaresAreDropped) {
  // Set up before the source, which can drop its first frame as soon as source() enables it.
  testing_support::CapturedDiagnostics diagnostics;
  auto studio = source("Fake Input 2", {{"displayModeName", platform::Value("PAL")},
                                        {"pictureFormat", platform::Value("BGRA")}});
  auto session = CVNZiraInputSession::create(studio, delegate_, queue_);
  // True this time, as the source is still enabled and its input runs, where the test above
  // expects false for a stopped one.
  ASSERT_TRUE(session->startBuffering());
  for (std::size_t frames = 1; frames <= 5; ++frames) {
    // The first frame comes without any clock movement; each later one needs a period of 40 ms.
    // Waiting for each drop keeps the clock and the capture thread in step.
    if (frames > 1) clock_.advance(std::chrono::milliseconds(40));
    ASSERT_TRUE(testing_support::waitForCondition([&] { return diagnostics.count("frame dropped") >= frames; }));
  }
  EXPECT_EQ(session->bufferedVideoCount(), 0u);
  session->discard();
  studio->setIsEnabled(false);
}

}  // namespace
}  // namespace media

namespace media {
namespace {

TEST_F(LiveFakeInputTest, StoppingWhileFramesFlowDoesNotWaitForever) {
  // With freeRunning the frames come without the clock being advanced, so the capture thread is
  // busy at the moment it is told to stop.
  auto studio = source("Fake Input 1", {{"displayModeName", platform::Value("PAL")},
                                        {"freeRunning", platform::Value(true)},
                                        {"scte104Frame", platform::Value(2)}});
  studio->setShouldProcessVANCTriggers(true);
  auto session = CVNZiraInputSession::create(studio, delegate_, queue_);
  ASSERT_TRUE(session->startBuffering());
  ASSERT_TRUE(testing_support::waitForCondition([&] { return session->bufferedVideoCount() >= 3; }));
  std::atomic<bool> stopped{false};
  // Stopping runs on a thread of its own so that the test can give up on it after a timeout.
  std::thread stopper([&] {
    studio->setIsEnabled(false);
    // Restarting a source that has just been disabled must not bring its input back, which the
    // isRunning check below confirms.
    studio->restartCapture();
    stopped.store(true);
  });
  const bool done = testing_support::waitForCondition([&] { return stopped.load(); }, "capture to stop");
  if (!done) stopper.detach();  // a deadlock: fail rather than hang the run
  else stopper.join();
  ASSERT_TRUE(done);
  EXPECT_FALSE(controller_.inputWithName("Fake Input 1")->isRunning());
  session->discard();
}

}  // namespace
}  // namespace media

namespace media {
namespace {

TEST_F(LiveFakeInputTest, ScriptedOutageAndConnectionReachTheSource) {
  auto studio = source("Fake Input 2", {{"displayModeName", platform::Value("PAL")},
                                        {"outageStart", platform::Value(2)},
                                        {"outageLength", platform::Value(3)},
                                        {"connection", platform::Value("SDI A")}});
  // The main loop has to run for the connection's description to arrive, so a plain wait on the
  // condition isn't used here.
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return studio->lastKnownConnectionDescription() == "SDI A"; }));
  // Starts the input over with the session listening, so the outage is counted from a frame 0 that
  // the session receives.
  studio->setIsEnabled(false);
  auto session = CVNZiraInputSession::create(studio, delegate_, queue_);
  session->startBuffering();
  studio->setIsEnabled(true);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return session->bufferedVideoCount() == 1; }));
  tick(*session, 2);
  // Frames 2 to 4 are the outage: after five periods the session holds frames 0, 1 and 5 only.
  clock_.advance(std::chrono::milliseconds(120));
  // With the 120 ms above, this makes four periods after frame 1: frames 2, 3 and 4 fall in the
  // outage, and frame 5 is the third one held.
  tick(*session, 3);
  // Waits until the source has noted a frame at the clock's present time, frame 5's. The small
  // margin allows for rounding in the conversion to seconds.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return studio->lastReceivedFrameTime() >= now() - 1e-6; }));
  EXPECT_EQ(session->bufferedVideoCount(), 3u) << "frames 2 to 4 would have made five";
  EXPECT_EQ(session->videoBufferHead()->presentationTimeStamp(), platform::media::MediaTime::make(0, 25));
  session->discard();
  studio->setIsEnabled(false);
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// Keeps the first captured frames of an input, and what it said around them.
class KeptFrames final : public pluginframework::CVNVideoInputDelegate {
 public:
  void inputDidProduceFrame(const pluginframework::CVNInputFrame& frame) override {
    std::lock_guard guard(mutex_);
    frames_.push_back(frame);
  }
  void inputAudioFormatWillChange(const pm::AudioStreamBasicDescription& format) override {
    record("audio will change to " + std::to_string(format.channelsPerFrame));
  }
  void inputAudioFormatDidChange() override { record("audio did change"); }
  // The first frame may come before the start is told: no frame count.
  void inputDidStart() override { record("started", false); }
  void inputFailedToStart(const platform::Error& error) override {
    record("failed: " + error.localizedDescription, false);
  }
  // Returns a copy made under the lock, because the input can add frames from its capture thread
  // while a test looks at them.
  std::vector<pluginframework::CVNInputFrame> frames() const {
    std::lock_guard guard(mutex_);
    return frames_;
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }

 private:
  // The number is how many frames had been kept when the event came, so "at frame 1" means after
  // the first frame and before the second. The count is read under the same lock that guards
  // adding frames.
  void record(const std::string& event, bool withFrame = true) {
    std::lock_guard guard(mutex_);
    events_.push_back(withFrame ? event + " at frame " + std::to_string(frames_.size()) : event);
  }

  mutable std::mutex mutex_;
  std::vector<pluginframework::CVNInputFrame> frames_;  // guarded by mutex_
  std::vector<std::string> events_;                     // guarded by mutex_
};

TEST_F(LiveFakeInputTest, TheInputTellsItsStartAndEachChangeOfItsAudio) {
  auto input = controller_.inputWithName("Fake Input 2");
  ASSERT_NE(input, nullptr);
  input->setSettings({{"displayModeName", platform::Value("PAL")}});
  KeptFrames kept;
  input->setDelegate(&kept);
  ASSERT_TRUE(input->startCapture(nullptr));
  ASSERT_TRUE(testing_support::waitForCondition([&] { return kept.frames().size() == 1; }));
  // Eight channels from the next frame on: one change, told before that frame.
  input->setSettings({{"audioChannels", platform::Value(8)}});
  // Two more frames are taken: the second frame brings the change, and the third shows that the
  // same format isn't announced again.
  for (std::size_t frames = 2; frames <= 3; ++frames) {
    clock_.advance(std::chrono::milliseconds(40));
    ASSERT_TRUE(testing_support::waitForCondition([&] { return kept.frames().size() == frames; }));
  }
  // Capture is stopped before the delegate is taken away, and both come before kept goes out of
  // scope, since the input was given only a plain pointer to it.
  input->stopCapture();
  input->setDelegate(nullptr);
  const std::vector<std::string> expected{"started", "audio will change to 8 at frame 1",
                                          "audio did change at frame 1"};
  EXPECT_EQ(kept.events(), expected);
  EXPECT_EQ(kept.frames().back().audio->formatDescription()->audioStreamBasicDescription()->channelsPerFrame, 8u);
}

// The picture and tone are the filters' own, frame for frame, at the input's
// size and rate: ffmpeg makes the same ones from the same descriptions.
TEST_F(LiveFakeInputTest, PicturesAndToneAreThoseOfTheTestPatternAndSineFilters) {
  auto input = controller_.inputWithName("Fake Input 2");
  ASSERT_NE(input, nullptr);
  // A rate other than 48000 Hz shows that the setting reaches the tone: 44100 / 25 gives 1764
  // frames for each picture instead of 1920.
  input->setSettings({{"displayModeName", platform::Value("PAL")}, {"audioSampleRate", platform::Value(44100)}});
  KeptFrames kept;
  input->setDelegate(&kept);
  ASSERT_TRUE(input->startCapture(nullptr));
  ASSERT_TRUE(testing_support::waitForCondition([&] { return kept.frames().size() == 1; }));
  clock_.advance(std::chrono::milliseconds(40));
  ASSERT_TRUE(testing_support::waitForCondition([&] { return kept.frames().size() == 2; }));
  input->stopCapture();
  input->setDelegate(nullptr);

  // The reference pictures are packed without row padding: uyvy422 takes 2 bytes a pixel, so a row
  // is 1440 bytes and a picture 829440.
  const auto pictures = testing_support::commandOutput(
      "ffmpeg -v error -f lavfi -i testsrc2=size=720x576:rate=25/1 -frames:v 2 -pix_fmt uyvy422 -f rawvideo -");
  // 0.08 s covers the two pictures of 40 ms each: 3528 mono samples, or 7056 bytes.
  const auto tone = testing_support::commandOutput(
      "ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=44100 -t 0.08 -f s16le -");
  ASSERT_EQ(pictures.size(), 2u * 720 * 576 * 2);
  const auto frames = kept.frames();
  std::size_t toneOffset = 0;
  for (std::size_t n = 0; n < 2; ++n) {
    const auto& frame = frames[n];
    const auto& picture = *frame.video->imageBuffer();
    for (std::size_t y = 0; y < 576; ++y) {
      // Compared row by row because the image buffer's rows may be longer than the 1440 bytes of
      // picture. In the reference, row 0 of frame 1 starts at (576 + 0) * 1440 = 829440.
      ASSERT_EQ(std::memcmp(picture.baseAddress() + y * picture.bytesPerRow(), pictures.data() + (n * 576 + y) * 1440, 1440),
                0) << "frame " << n << " row " << y;
    }
    // 44.1 kHz at 25 fps: 1764 stereo frames each, both channels the tone.
    ASSERT_EQ(frame.audio->numSamples(), 1764u);
    const auto* samples = reinterpret_cast<const std::int16_t*>(frame.audio->dataBuffer()->data());
    // toneOffset isn't reset between frames: frame 1 goes on at byte 3528, so the tone must run on
    // across the frame border without a jump.
    for (std::size_t i = 0; i < 1764; ++i, toneOffset += 2) {
      std::int16_t expected;
      // Copied out with memcpy, as the bytes of a string needn't be aligned for 16-bit reads.
      std::memcpy(&expected, tone.data() + toneOffset, 2);
      ASSERT_EQ(samples[2 * i], expected) << "frame " << n << " sample " << i;
      ASSERT_EQ(samples[2 * i + 1], expected) << "frame " << n << " sample " << i;
    }
  }
}

}  // namespace
}  // namespace media
