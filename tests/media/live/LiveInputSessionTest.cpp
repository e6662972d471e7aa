/*
 * Drives a live input session from both ends: frames go in through the source as a capture device
 * would deliver them, and come out through the session's next-buffer calls as an output would take
 * them. The fixture wires a fake input, a source, a recording delegate and a serial queue
 * together, and replaces the clock with one the tests move by hand. Delegate callbacks arrive
 * through the queue, so a test flushes it before reading the delegate. The tests cover buffering,
 * rate matching, outages, start actions, captions and audio, and end with a run on two threads.
 */
#include "media/live/CVNZiraInputSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "captions/CVNCCUtilities.h"
#include "media/live/CVNZiraSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/live/LiveFakes.h"
#include "tests/common/TemporaryDirectory.h"

namespace media {
namespace {

namespace pm = platform::media;
using testing::audioSamples;
using testing::videoFrame;

// A frame lasts frameDuration / timeScale seconds, so {1, 50} gives 50 fps and {1001, 30000} would
// give about 29.97.
struct Rate {
  std::int64_t frameDuration;
  std::int32_t timeScale;
  double fps() const { return static_cast<double>(timeScale) / static_cast<double>(frameDuration); }
};
constexpr Rate k25{1, 25};
constexpr Rate k50{1, 50};

class LiveInputSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { configure(5, -5.0, 1.0); }
  // Writes to the shared standard defaults rather than to defaults_, so a test that wants other
  // values calls this before makeSession. SetUp registers the usual values again for each test.
  static void configure(std::int64_t bufferSize, double noSignalTimeout, double actionWait) {
    platform::UserDefaults::standard().registerDefaults(
        {{"ziraInputBufferSize", platform::Value(bufferSize)},
         {"ZiraInputNoSignalTimeOut", platform::Value(noSignalTimeout)},
         {"actionWaitTimeout", platform::Value(actionWait)}});
  }
  // The input needs its mode, and the source its input and enabling, before the session is
  // created; the test of an unusable source leaves out the mode and the enabling and gets an
  // invalid session. The output rate is set before buffering starts.
  std::shared_ptr<CVNZiraInputSession> makeSession(Rate output = k25, std::int32_t width = 1920,
                                                   std::int32_t height = 1080) {
    input_->setSelectedDisplayMode(std::make_shared<pluginframework::CVNDisplayMode>(
        "mode", 1, 25, width, height, pluginframework::FieldDominance::Progressive));
    source_->setInput(input_);
    source_->setIsEnabled(true);
    auto session = CVNZiraInputSession::create(source_, delegate_, queue_);
    session->setOutputFrameDuration(pm::MediaTime::make(output.frameDuration, output.timeScale));
    // Hands the session its own format back, so its default stays in force. The audio tests count
    // on that default being 48 kHz with 4 bytes a frame.
    session->setOutputAudioStreamBasicDescription(session->outputAudioStreamBasicDescription());
    EXPECT_TRUE(session->startBuffering());
    return session;
  }
  // Frame `index` at `rate` with `audioFrames` of audio at `audioRate` (none for 0).
  void feed(std::int64_t index, Rate rate = k25, std::uint32_t audioFrames = 0, double audioRate = 48000) {
    pluginframework::CVNInputFrame frame;
    frame.video = videoFrame(index, rate.frameDuration, rate.timeScale);
    if (audioFrames) frame.audio = audioSamples(audioFrames, audioRate);
    // Runs on the caller's thread and bypasses input_, which produces nothing itself. The threaded
    // test uses this to play the capture thread.
    source_->inputDidProduceFrame(frame);
  }
  // Undoes the numbering of videoFrame: a time of 6/50 with a duration of 1/50 is frame 6. The
  // input rate cancels out, and -1 marks a missing buffer, since fed indices start at 0.
  static std::int64_t indexOf(const pm::SampleBufferRef& frame) {
    if (!frame) return -1;
    return frame->presentationTimeStamp().value / frame->duration().value;
  }
  // The queue is serial, so the empty block runs after everything queued before it, and earlier
  // delegate callbacks have then been recorded. A timeout marks the test as failed but only leaves
  // this helper; the test body goes on.
  void flush() { ASSERT_TRUE(queue_->sync([] {}, std::chrono::seconds(10))); }
  void advance(double seconds) {
    clock_.advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
  }

  // Declaration order matters here: the override refers to the clock, the defaults live in the
  // folder and the log uses the defaults. Members are destroyed in reverse, so each goes before
  // what it depends on.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  std::shared_ptr<platform::DispatchQueue> queue_ = std::make_shared<platform::SerialQueue>("test.live.delegate");
  std::shared_ptr<testing::CountingDelegate> delegate_ = std::make_shared<testing::CountingDelegate>();
  std::shared_ptr<testing::ScriptedInput> input_ = std::make_shared<testing::ScriptedInput>("Card 1", "card-1");
  std::shared_ptr<CVNZiraSource> source_ = [] {
    auto source = std::make_shared<CVNZiraSource>();
    // The log and description checks below expect this name in the text.
    source->setDisplayName("Studio");
    return source;
  }();
};

TEST_F(LiveInputSessionTest, BufferSizeFromTheDefaultsWithAFloorOfTwo) {
  for (const auto& [configured, expected] : {std::pair{1, 2}, {2, 2}, {3, 3}, {5, 5}}) {
    configure(configured, -5.0, 1.0);
    auto delegate = std::make_shared<testing::CountingDelegate>();
    // A fresh delegate for each row keeps the exact call list free of earlier rows' callbacks. It
    // must be in place before makeSession, which passes delegate_ on.
    delegate_ = delegate;
    auto session = makeSession();
    EXPECT_EQ(session->ziraBufferSize(), expected);
    // Stops one frame short of full: with a size of 5, frames 0 to 3 go in and "ready" must not
    // have come yet.
    for (int i = 0; i < expected - 1; ++i) feed(i);
    flush();
    EXPECT_EQ(delegate->count("ready"), 0u) << configured;
    for (int i = expected - 1; i < 10; ++i) feed(i);
    flush();
    // Ten frames went in and none was taken out, yet the count stays at the buffer size. Captions
    // keep step with the video although the fed frames carry none.
    EXPECT_EQ(session->bufferedVideoCount(), static_cast<std::size_t>(expected)) << configured;
    EXPECT_EQ(session->bufferedCaptionCount(), static_cast<std::size_t>(expected)) << configured;
    // Comparing the whole list also proves that the frames arriving after the buffer filled do not
    // repeat any callback.
    EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"initialized", "ready", "read all"})) << configured;
    // The rows share source_, so this session is let go before the next one starts on it.
    session->discard();
  }
}

TEST_F(LiveInputSessionTest, FramesAreDroppedOrRepeatedToFollowTheOutputClock) {
  const struct {
    Rate input, output;
    std::vector<std::int64_t> handedOut;
  } rows[] = {
      {k50, k25, {0, 2, 4, 6, 8, 10}},
      {k25, k50, {0, 0, 1, 1, 2, 2}},
      {k25, k25, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& row : rows) {
    auto session = makeSession(row.output);
    std::int64_t fed = 0;
    std::vector<std::int64_t> handed;
    for (std::size_t tick = 0; tick < row.handedOut.size(); ++tick) {
      // Number of frames the input has delivered by this tick, on top of the 5 that fill the
      // buffer. From 50 to 25 fps it grows by 2 a tick (5, 7, 9); from 25 to 50 by a half (5, 5.5,
      // 6), so the loop feeds one frame on every second tick.
      const double wanted = 5 + static_cast<double>(tick) * row.input.fps() / row.output.fps();
      while (fed < wanted) feed(fed++, row.input);
      // One call stands for one output frame. At 50 to 25 fps every second input frame is passed
      // over, and at 25 to 50 each is handed out twice.
      handed.push_back(indexOf(session->nextVideoSampleBuffer()));
    }
    EXPECT_EQ(handed, row.handedOut) << row.input.fps() << " -> " << row.output.fps();
    session->discard();
  }
}

TEST_F(LiveInputSessionTest, AnEmptiedBufferHoldsOutputUntilItHasRefilled) {
  auto session = makeSession();
  EXPECT_EQ(session->nextVideoSampleBuffer(), nullptr) << "nothing before the buffer has filled";
  for (int i = 0; i < 5; ++i) feed(i);
  std::vector<std::int64_t> handed;
  // The sixth call finds the buffer empty and gets null, recorded as -1, instead of a repeat of
  // frame 4.
  for (int i = 0; i < 6; ++i) handed.push_back(indexOf(session->nextVideoSampleBuffer()));
  EXPECT_EQ(handed, (std::vector<std::int64_t>{0, 1, 2, 3, 4, -1}));
  for (int i = 5; i < 8; ++i) feed(i);
  EXPECT_EQ(session->nextVideoSampleBuffer(), nullptr) << "three of the four frames needed";
  // Frame 8 is the fourth since the buffer ran dry, after 5, 6 and 7. Output then resumes with the
  // oldest of them, so the refill costs no frames.
  feed(8);
  EXPECT_EQ(indexOf(session->nextVideoSampleBuffer()), 5);
}

TEST_F(LiveInputSessionTest, OneMissingSignalReportPerOutage) {
  // Replaces the -5.0 from SetUp with a timeout of two seconds; this has to come before the
  // session is made.
  configure(5, 2.0, 1.0);
  auto session = makeSession();
  std::int64_t fed = 0;
  // One tick is one output frame at 25 fps: the clock moves 0.04 s, a frame may arrive and one is
  // asked for. Output keeps asking during an outage, as a running playback would.
  const auto play = [&](int ticks, bool frames) {
    for (int i = 0; i < ticks; ++i) {
      advance(0.04);
      if (frames) feed(fed++);
      session->nextVideoSampleBuffer();
    }
  };
  for (int i = 0; i < 5; ++i) feed(fed++);
  play(10, true);
  play(250, false);  // a 10-second outage
  flush();
  // The outage lasts five times the timeout, so a report repeated every two seconds would show up
  // here as more than one.
  ASSERT_EQ(delegate_->outages().size(), 1u);
  EXPECT_GT(delegate_->outages()[0], 2.0);
  // Time moves in steps of 0.04 s, so the first moment past 2.0 is about 2.04; the bound leaves a
  // little room for rounding.
  EXPECT_LE(delegate_->outages()[0], 2.05);
  // Returning frames arm the report again, and the following 100 ticks make a 4-second outage that
  // must add exactly one more.
  play(10, true);
  play(100, false);
  flush();
  EXPECT_EQ(delegate_->outages().size(), 2u);
}

TEST_F(LiveInputSessionTest, BeforeStartActionsSkipFramesUntilTheTimeout) {
  auto session = makeSession();
  session->setWaitForActionCompletionCallback(true);
  for (int i = 0; i < 30; ++i) {
    // Frame i arrives at 0.02 + 0.04 * i seconds. Frame 24 comes at 0.98 and frame 25 at 1.02, so
    // no frame lands on the 1.0-second timeout itself, where rounding would decide the result.
    advance(i == 0 ? 0.02 : 0.04);
    feed(i);
  }
  // Frames 0 to 24 fall inside the wait and are skipped. Frames 25 to 29 come after it and are the
  // five found in the buffer.
  EXPECT_EQ(session->skippedFramesCount(), 25u);
  EXPECT_FALSE(session->waitingForActionCompletionCallback());
  EXPECT_EQ(session->bufferedVideoCount(), 5u);
  EXPECT_EQ(log_.linesWith("\"Studio\": BeforeStart Actions: Callback not received for some 'Before Start' actions, "
                           "but timeout Reached. Starting Playback"),
            1u);
  session->setWaitForActionCompletionCallback(true);
  // Clearing the flag confirms the actions, so the wait ends without the clock having to reach the
  // timeout and frame 30 is not counted as skipped.
  session->setWaitForActionCompletionCallback(false);
  feed(30);
  EXPECT_EQ(session->skippedFramesCount(), 25u) << "a confirmed wait skips nothing";
}

TEST_F(LiveInputSessionTest, InputsWithoutCaptionsGetEmptyCaptionsOfTheirKind) {
  const struct {
    std::int32_t width, height;
    pm::FourCharCode kind;
  } rows[] = {{720, 486, pm::fourCC("c608")}, {720, 576, pm::fourCC("c708")}, {1920, 1080, pm::fourCC("c708")}};
  for (const auto& row : rows) {
    // Only the display mode carries the row's size, as feed makes 16 x 16 pictures throughout. The
    // caption kind therefore has to come from the mode: 486 lines give c608, 576 and 1080 give
    // c708.
    auto session = makeSession(k25, row.width, row.height);
    feed(0);
    // Frame 0 has time zero, so this asks for the caption that belongs to it.
    const auto caption = session->nextClosedCaptionSampleBufferWithPTS(pm::MediaTime::zero());
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->formatDescription()->mediaSubType(), row.kind) << row.width << "x" << row.height;
    session->discard();
  }
}

TEST_F(LiveInputSessionTest, AudioOfEachHandedOutFrameReachesTheRingInTheOutputFormat) {
  const struct {
    double rate;
    std::uint32_t framesPerVideoFrame;
    std::int64_t tolerance;
  } rows[] = {{48000, 1920, 0}, {44100, 1764, 64}, {32000, 1280, 64}};
  for (const auto& row : rows) {
    auto session = makeSession();
    std::int64_t fed = 0;
    for (int i = 0; i < 5; ++i) feed(fed++, k25, row.framesPerVideoFrame, row.rate);
    for (int i = 0; i < 25; ++i) {
      ASSERT_NE(session->nextVideoSampleBuffer(), nullptr);
      feed(fed++, k25, row.framesPerVideoFrame, row.rate);
    }
    // Thirty frames were fed but only 25 handed out, so just their audio may be in the ring: 25 *
    // 1920 = 48000 samples, one second. The audio of the 5 frames still buffered is not counted.
    EXPECT_NEAR(static_cast<double>(session->audioSamplesBuffered()), 25.0 * 1920, static_cast<double>(row.tolerance))
        << row.rate;
    EXPECT_EQ(session->circularAudioBuffer()->availableBytesForReading(), session->audioSamplesBuffered() * 4u);
    session->discard();
  }
}

TEST_F(LiveInputSessionTest, AudioThatDoesNotFitTheRingIsDroppedWithALog) {
  auto session = makeSession();
  std::int64_t fed = 0;
  for (int i = 0; i < 5; ++i) feed(fed++, k25, 1920);
  // Ten seconds fit; nobody takes the audio out.
  for (int i = 0; i < 260; ++i) {
    session->nextVideoSampleBuffer();
    feed(fed++, k25, 1920);
  }
  // Ten seconds at 48 kHz are 480000 samples, or 250 blocks of 1920. The last 10 of the 260 blocks
  // are dropped whole, with one log line each.
  EXPECT_EQ(session->audioSamplesBuffered(), 250u * 1920u);
  EXPECT_EQ(log_.linesWith("\"Studio\": Dropped 1920 audio samples: the session output buffer is full"), 10u);
}

TEST_F(LiveInputSessionTest, DropFrameOnlyAtNTSCRates) {
  const struct {
    std::int64_t frameDuration;
    std::int32_t timeScale;
    bool dropFrame;
  } rows[] = {{1001, 30000, true}, {1001, 60000, true}, {1, 25, false}, {1, 30, false}, {1001, 24000, false}};
  // One session serves all the rows while the input's mode changes under it, so isDropFrame has to
  // follow the current mode and not one remembered from creation.
  auto session = makeSession();
  for (const auto& row : rows) {
    input_->setSelectedDisplayMode(std::make_shared<pluginframework::CVNDisplayMode>(
        "mode", row.frameDuration, row.timeScale, 1920, 1080, pluginframework::FieldDominance::Progressive));
    EXPECT_EQ(session->isDropFrame(), row.dropFrame) << row.timeScale << "/" << row.frameDuration;
  }
}

TEST_F(LiveInputSessionTest, AnUnusableSourceStillReportsInitialisation) {
  // Neither a display mode is set nor the source enabled, which is what makes the session invalid.
  // It is still returned as an object, whereas a null source below yields no session at all.
  source_->setInput(input_);
  auto session = CVNZiraInputSession::create(source_, delegate_, queue_);
  flush();
  EXPECT_FALSE(session->isValid());
  EXPECT_EQ(session->content(), kContentNothing);
  EXPECT_EQ(delegate_->calls(), std::vector<std::string>{"initialized"});
  EXPECT_EQ(CVNZiraInputSession::create(nullptr, delegate_, queue_), nullptr);
  EXPECT_EQ(session->shortDescription(), "Vovi Session (Studio)");
}

TEST_F(LiveInputSessionTest, FanOutFromTheCaptureThreadAgainstHandOutAndSessionChanges) {
  auto session = makeSession();
  std::atomic<bool> done{false};
  // Feeds 400 frames while the test thread takes frames out and keeps adding and removing a second
  // session on the same source, so delivery overlaps with changes to the source's sessions.
  std::thread capture([&] {
    for (std::int64_t i = 0; i < 400; ++i) feed(i, k25, 1920);
    done.store(true);
  });
  std::size_t handed = 0;
  while (!done.load()) {
    if (session->nextVideoSampleBuffer()) ++handed;
    auto extra = CVNZiraInputSession::create(source_, delegate_, queue_);
    extra->startBuffering();
    extra->discard();
  }
  // The thread uses the fixture and `done` by reference, so it must end before they go. After the
  // join the counts no longer move.
  capture.join();
  // How the threads interleave differs from run to run, so only the upper bound of the buffers is
  // checked and not which frames came out.
  EXPECT_LE(session->bufferedVideoCount(), 5u);
  EXPECT_LE(session->bufferedAudioCount(), 5u);
  // Lets the work queued by the short-lived sessions finish before the fixture is torn down.
  flush();
}

}  // namespace
}  // namespace media
