// The decompression session against a scripted reader, a recording decoder
// and a pass-through audio engine: statuses and callbacks, the buffering
// refusals, the sizing rules, the reading loop's stops and the tear-down.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "media/sessions/CVNDecompressionSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/sessions/SessionFakes.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using media::CVNDecompressionSession;
using namespace session_fakes;

// A limit for a queue that hangs, not a delay: the sync returns as soon as the queue has run dry.
constexpr auto kFlush = std::chrono::seconds(10);

// Each test drives real sessions through fakes it can inspect. The decoder record and the delegate
// are shared by the sessions a test opens, so tests that loop over rows reset the record or make a
// delegate for each row where the counts matter.
class DecompressionSessionTest : public ::testing::Test {
 protected:
  // Replaces reader_, so the waits and counts that go through it concern the session opened last.
  // A framesNeeded of -1 stands for services without a decoder, and audioStarts = false for an
  // audio engine that fails to start.
  std::shared_ptr<CVNDecompressionSession> open(FakeReader::Setup setup, std::int64_t framesNeeded = 5,
                                                bool audioStarts = true) {
    reader_ = std::make_shared<FakeReader>(std::move(setup));
    return CVNDecompressionSession::create(reader_, delegate_, delegateQueue_,
                                           fakeServices(decoderRecord_, framesNeeded, audioStarts));
  }
  // Every callback posted so far has run.
  void flushCallbacks() { ASSERT_TRUE(delegateQueue_->sync([] {}, kFlush)); }
  // Once the reader was asked `asked` times in all, the loop has stopped.
  void waitForReadingToStop(CVNDecompressionSession& session, std::size_t asked = 1) {
    // Every question to the reader ends as a delivered sample or an empty answer, so their sum
    // counts the questions. Looking at isReading alone could pass before the loop has begun; the
    // count shows that it did run. A test that reads twice passes the total of both runs.
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] { return reader_->delivered() + reader_->emptyAnswers() >= asked && !session.isReading(); },
        "the reading loop to stop"));
  }
  // Frames 0 to frames - 1, all on track 0, with time stamps that follow from the rate.
  static std::vector<ScriptedSample> video(std::int64_t frames, double fps) {
    std::vector<ScriptedSample> samples;
    for (std::int64_t i = 0; i < frames; ++i) samples.push_back({videoSample(i, fps), 0});
    return samples;
  }

  // The order of these three members matters: the defaults file lies in the folder and the log
  // capture uses the defaults, so each has to be built after, and destroyed before, the one it
  // rests on.
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  std::shared_ptr<platform::DispatchQueue> delegateQueue_ = std::make_shared<platform::SerialQueue>("test.delegate");
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<FakeDecoder::Record> decoderRecord_ = std::make_shared<FakeDecoder::Record>();
  std::shared_ptr<FakeReader> reader_;
};

TEST_F(DecompressionSessionTest, StatusNames) {
  // Row 10 lies past the last status and falls back to "Closed".
  const std::pair<std::int32_t, const char*> rows[] = {
      {0, "Closed"}, {1, "Initializing"}, {2, "Initialized"}, {3, "Buffering"}, {4, "Reading"},
      {5, "FinishedReading"}, {6, "FinishedDecompressing"}, {7, "FinishedPlaying"}, {8, "Idle"}, {9, "Aborted"},
      {10, "Closed"}};
  for (const auto& [status, name] : rows) EXPECT_EQ(CVNDecompressionSession::stringFromStatus(status), name) << status;
}

TEST_F(DecompressionSessionTest, StatusRisesTellTheDelegateOfEachStatusCrossed) {
  struct Row {
    const char* name;
    std::vector<std::int32_t> steps;  // after the examination (status 2)
    std::int32_t finalStatus;
    std::vector<std::string> calls;
  };
  // In the second row the rise from 3 to 6 passes 5 and 6 and sends both calls, the fall to 4
  // sends nothing, and the rise to 5 sends "read all" again. The calls thus belong to each rise,
  // not to the session as a whole. In the last row the steps after 9 leave both the status and the
  // calls as they were.
  const Row rows[] = {
      {"3 then 6 crosses 5 and 6", {3, 6}, 6, {"initialized", "read all", "decompressed all"}},
      {"back from 6 to 4 and up to 5 again", {3, 6, 4, 5}, 5,
       {"initialized", "read all", "decompressed all", "read all"}},
      {"a jump to 8 sends nothing", {3, 8}, 8, {"initialized"}},
      {"a jump to 9 sends nothing and 9 is final", {3, 9, 3, 5}, 9, {"initialized"}},
  };
  for (const auto& row : rows) {
    // A delegate for each row, as the whole list of calls is compared.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = CVNDecompressionSession::create(std::make_shared<FakeReader>(FakeReader::Setup{}), delegate,
                                                   delegateQueue_, fakeServices(decoderRecord_, 5));
    for (const auto status : row.steps) session->setStatus(status);
    // The calls are posted to the delegate queue, so the list is complete only once the queue has
    // been drained.
    flushCallbacks();
    EXPECT_EQ(session->status(), row.finalStatus) << row.name;
    EXPECT_EQ(delegate->calls(), row.calls) << row.name;
  }
}

TEST_F(DecompressionSessionTest, NoAssetGivesAnInvalidInitializedSession) {
  // Without a reader the session still reaches status 2 and tells the delegate so. A host that
  // waits for "initialized" is not left hanging, and learns of the failure from the reason string
  // and the content.
  auto session = CVNDecompressionSession::create(nullptr, delegate_, delegateQueue_, fakeServices(decoderRecord_, 5));
  flushCallbacks();
  EXPECT_EQ(session->status(), media::kSessionStatusInitialized);
  EXPECT_EQ(session->validationErrorReasonString(), "Failed to create AssetReader");
  EXPECT_EQ(session->content(), media::kContentNothing);
  EXPECT_FALSE(session->startBuffering());
  EXPECT_EQ(delegate_->calls(), std::vector<std::string>{"initialized"});
}

TEST_F(DecompressionSessionTest, ContentFollowsTheExamination) {
  EXPECT_EQ(open({.audioTracks = 1})->content(), media::kContentVideoAndAudio);
  EXPECT_EQ(open({.audioTracks = 0})->content(), media::kContentVideoOnly);
  auto invalid = open({.valid = false});
  EXPECT_EQ(invalid->content(), media::kContentNothing);
  EXPECT_TRUE(invalid->validationErrorReasonString().has_value());
}

TEST_F(DecompressionSessionTest, DamagedFrameRatesMakeTheSessionInvalid) {
  // NaN is false in every ordered comparison, so a check that only asks "too low or too high?"
  // would let it through.
  for (const double fps : {0.0, std::numeric_limits<double>::quiet_NaN(), 5000.0}) {
    auto session = open({.fps = fps});
    EXPECT_FALSE(session->isValid()) << fps;
    EXPECT_EQ(session->content(), media::kContentNothing) << fps;
    ASSERT_TRUE(session->validationErrorReasonString().has_value()) << fps;
    EXPECT_NE(session->validationErrorReasonString()->find("frame rate"), std::string::npos);
    EXPECT_FALSE(session->startBuffering()) << fps;
  }
}

TEST_F(DecompressionSessionTest, StartBufferingRefusals) {
  // With examines = false the session does not get as far as status 2, which startBuffering
  // requires.
  EXPECT_FALSE(open({.examines = false})->startBuffering()) << "before status 2";
  EXPECT_FALSE(open({.valid = false})->startBuffering()) << "invalid asset";
  EXPECT_FALSE(open({}, -1)->startBuffering()) << "no decoder for a video asset";
  // The record is shared by the three sessions above, so this covers all three refusals. It has to
  // stand before the accepted start below, which may set the decoder up.
  EXPECT_EQ(decoderRecord_->setUp.load(), false);

  auto session = open({});
  ASSERT_TRUE(session->startBuffering());
  EXPECT_FALSE(session->startBuffering()) << "twice";
  auto audioOnly = open({.assetType = media::kAssetTypeSound, .audioTracks = 1, .endsAfterScript = false}, -1);
  EXPECT_TRUE(audioOnly->startBuffering()) << "an audio-only asset needs no decoder";
  // This reader does not end after its script, so the loop would go on asking; discard ends it
  // before the test leaves.
  audioOnly->discard();
}

TEST_F(DecompressionSessionTest, PoolAndRingSizes) {
  // The sizes fit two seconds of frames plus 20 buffers: 25 × 2 + 20 = 70 and 50 × 2 + 20 = 120.
  // 59.94 counts as 60 and gives 140.
  const std::pair<double, std::uint64_t> rows[] = {{25, 70}, {50, 120}, {59.94, 140}};
  for (const auto& [fps, pool] : rows) {
    // The record outlives each row. Left at true, the flag would end the wait below at once, and
    // the sizes read could be those of the row before.
    decoderRecord_->setUp.store(false);
    auto session = open({.fps = fps, .audioTracks = 1, .endsAfterScript = false});
    ASSERT_TRUE(session->startBuffering());
    ASSERT_TRUE(testing_support::waitForCondition([&] { return decoderRecord_->setUp.load(); }, "the decoder set-up"));
    EXPECT_EQ(decoderRecord_->poolSize.load(), pool) << fps;
    EXPECT_EQ(decoderRecord_->pixelFormat.load(), platform::media::fourCC("2vuy"));
    ASSERT_TRUE(session->circularAudioBuffer());
    // 24 seconds of sound: 48,000 frames a second × 4 bytes × 24.
    EXPECT_EQ(session->circularAudioBuffer()->byteCapacity(), 4'608'000u);
    EXPECT_EQ(session->circularAudioBuffer()->name(), "Session output buffer ''");
    session->discard();
  }
  // The rate is cut to 120, so 2 × 120 + 20 = 260. A damaged rate cannot ask for a pool of
  // billions of buffers.
  EXPECT_EQ(CVNDecompressionSession::pixelBufferPoolSize(2.0, 1e9), 260u) << "rates are kept within 1 ... 120";
}

TEST_F(DecompressionSessionTest, AllowedBufferPercentage) {
  auto session = open({.fps = 25});
  ASSERT_TRUE(session->startBuffering());
  waitForReadingToStop(*session);
  const auto initial = session->allowedReadAheadDuration();
  EXPECT_DOUBLE_EQ(initial.seconds(), 8.0);
  // The accepted range is above 0 and up to 1. Values outside it, NaN included, are dropped and
  // leave the limit as it was, instead of being clamped to the nearest end.
  for (const double ignored : {0.0, 1.5, -0.2, std::numeric_limits<double>::quiet_NaN()}) {
    session->setAllowedBufferPercentage(ignored);
    EXPECT_EQ(session->allowedReadAheadDuration(), initial) << ignored;
  }
  session->setAllowedBufferPercentage(0.01);  // 0.08 s is less than five frames
  // Five frames at 25 fps last 0.2 s. Both limits stop at this floor, so a tiny percentage cannot
  // starve playback.
  EXPECT_DOUBLE_EQ(session->allowedReadAheadDuration().seconds(), 0.2);
  EXPECT_DOUBLE_EQ(session->allowedDecodeAheadDuration().seconds(), 0.2);
  session->setAllowedBufferPercentage(1.0);
  EXPECT_DOUBLE_EQ(session->allowedReadAheadDuration().seconds(), 8.0);
  // In frames at 25 fps the full limits are 200 read and 40 decoded.
  EXPECT_DOUBLE_EQ(session->allowedDecodeAheadDuration().seconds(), 1.6);
}

TEST_F(DecompressionSessionTest, VideoReadingStopsAtTheTargetAndSideTracksDoNotCount) {
  struct Row {
    const char* name;
    std::int64_t leadingDoNotDisplay;
    bool withTimecode;
    std::size_t expectedFrames;
  };
  // The target is 8 s × 25 fps = 200 frames. Ten leading do-not-display frames are read and kept
  // but add no playable time, so the loop goes on to 210. Timecode samples are read between the
  // frames and leave the count at 200.
  const Row rows[] = {{"plain", 0, false, 200}, {"with timecode", 0, true, 200}, {"do-not-display first", 10, false, 210}};
  for (const auto& row : rows) {
    std::vector<ScriptedSample> samples;
    // 16 s of video, twice the target, so it is the target that stops the loop and not the end of
    // the script.
    for (std::int64_t i = 0; i < 400; ++i) {
      samples.push_back({videoSample(i, 25, i < row.leadingDoNotDisplay), 0});
      if (row.withTimecode) samples.push_back({timecodeSample(i, 25), 1});
    }
    auto session = open({.fps = 25, .samples = samples});
    ASSERT_TRUE(session->startBuffering());
    waitForReadingToStop(*session);
    EXPECT_EQ(session->compressedFrameCount(), row.expectedFrames) << row.name;
    // More samples are waiting in the script, so the stop at the target must not be taken for the
    // end of reading.
    EXPECT_EQ(session->status(), media::kSessionStatusBuffering) << row.name;
    EXPECT_NEAR(session->bufferCompletionPercentage(), 1.0, 0.01) << row.name;
  }
}

TEST_F(DecompressionSessionTest, TheEndOfTheSourceFinishesReadingOnce) {
  // Ten frames are 0.4 s, far below the target, so only the end of the source can stop this loop.
  auto session = open({.fps = 25, .samples = video(10, 25)});
  ASSERT_TRUE(session->startBuffering());
  waitForReadingToStop(*session);
  flushCallbacks();
  EXPECT_EQ(session->status(), media::kSessionStatusFinishedReading);
  EXPECT_EQ(delegate_->count("read all"), 1u);
  EXPECT_EQ(session->numberOfFramesRead(), 10);
}

TEST_F(DecompressionSessionTest, MissingAudioStopsVideoReadingAtFifteenSeconds) {
  // The reader claims an audio track but its script holds no audio. The 600 frames are 24 s, more
  // than the 15 s at which the loop gives up waiting for sound.
  auto session = open({.fps = 25, .audioTracks = 1, .samples = video(600, 25)});
  ASSERT_TRUE(session->startBuffering());
  waitForReadingToStop(*session);
  // 375 frames last exactly 15 s and are not yet past the limit; frame 376 brings the total to
  // 15.04 s and stops the loop.
  EXPECT_EQ(session->compressedFrameCount(), 376u) << "just past 15 s of video";
  EXPECT_EQ(log_.linesWith("\"fake clip\": Error: Stop Reading. No audio available while video read ahead reached 15 seconds"),
            1u);
  // Every restart finds the audio below target; the line is not repeated.
  session->setAllowedBufferPercentage(1.0);
  waitForReadingToStop(*session);
  EXPECT_EQ(log_.linesWith("No audio available"), 1u);
}

TEST_F(DecompressionSessionTest, AFailedAudioEngineMeansNoAudioRatherThanAFifteenSecondRead) {
  auto session = open({.fps = 25, .audioTracks = 1, .samples = video(600, 25)}, 5, false);
  ASSERT_TRUE(session->startBuffering());
  waitForReadingToStop(*session);
  // The usual video target of 8 s at 25 fps: once the engine has failed, the missing audio no
  // longer holds the loop open.
  EXPECT_EQ(session->compressedFrameCount(), 200u);
  EXPECT_FALSE(session->hasAudio());
  EXPECT_EQ(log_.linesWith("No audio available"), 0u);
  EXPECT_EQ(log_.linesWith("Audio engine failed to start"), 1u);
  // Silence comes back as a real block, not null, so an output can go on asking without sound.
  // 1920 samples are one 25 fps frame at 48 kHz.
  const auto* silence = session->nextAudioSamples(1920);
  ASSERT_NE(silence, nullptr);
  EXPECT_EQ(silence[0], 0);
}

// The decoder asks five frames of a 25 fps clip; a faster clip holds the same
// time decoded before it starts.
TEST_F(DecompressionSessionTest, ReadinessHoldsTheSameTimeDecodedAtEveryRate) {
  struct Row {
    double fps;
    std::int64_t frames;
    bool ready;
  };
  decoderRecord_->echoes.store(true);
  std::atomic<std::int64_t> decoded{0};
  // Runs inside the fake decoder and counts through a reference to the local counter, which the
  // rows share. Each row therefore starts from 0 and discards its session at the end.
  decoderRecord_->duringDecode = [&] { decoded.fetch_add(1); };
  // Five frames at 25 fps are 0.2 s. The same time is 10 frames at 50 fps, and 0.2 × 59.94 =
  // 11.99, so 12 frames, at 59.94. Each pair of rows stands one frame below the limit and on it.
  for (const auto& row : {Row{25, 4, false}, Row{25, 5, true}, Row{50, 9, false}, Row{50, 10, true},
                          Row{60000.0 / 1001, 11, false}, Row{60000.0 / 1001, 12, true}}) {
    decoded.store(0);
    // The reader does not report an end after the script. Otherwise a short clip could count as
    // ready because nothing more is to come, and the row would not measure the decoded time.
    auto session = open({.fps = row.fps, .samples = video(row.frames, row.fps), .endsAfterScript = false});
    session->setAllowedBufferPercentage(1.0);  // decoding allowed well past the frames scripted
    ASSERT_TRUE(session->startBuffering());
    // An empty answer shows that the script has been used up. The counter rises while a frame is
    // still being decoded, so isDecoding is needed too, to know that the last one is done.
    ASSERT_TRUE(testing_support::waitForCondition(
        [&] { return reader_->emptyAnswers() >= 1 && decoded.load() == row.frames && !session->isDecoding(); },
        "every frame decoded"))
        << row.fps << " fps, " << row.frames << " frames";
    flushCallbacks();
    EXPECT_EQ(session->isReadyForPlayback(), row.ready) << row.fps << " fps, " << row.frames << " frames";
    session->discard();
  }
}

TEST_F(DecompressionSessionTest, AudioOnlyClipReadinessAndCompletion) {
  struct Row {
    std::uint32_t frames;
    bool ready;
  };
  // The limit is strict: 4000 buffered samples, about 83 ms at 48 kHz, are not enough, and one
  // more is.
  for (const auto& row : {Row{4000, false}, Row{4001, true}}) {
    auto delegate = std::make_shared<RecordingDelegate>();
    // The sound comes in two buffers, 2000 samples and the rest, so readiness has to come from the
    // sum and not from a single buffer.
    auto reader = std::make_shared<FakeReader>(FakeReader::Setup{.assetType = media::kAssetTypeSound,
                                                                 .audioTracks = 1,
                                                                 .samples = {{audioSample(0, 2000), 0},
                                                                             {audioSample(2000, row.frames - 2000), 0}},
                                                                 .endsAfterScript = false});
    auto session = CVNDecompressionSession::create(reader, delegate, delegateQueue_, fakeServices(decoderRecord_, -1));
    ASSERT_TRUE(session->startBuffering());
    // Asked again once the last buffer was handled.
    ASSERT_TRUE(testing_support::waitForCondition([&] { return reader->emptyAnswers() >= 1; }));
    EXPECT_EQ(session->audioSamplesBuffered(), row.frames);
    flushCallbacks();
    EXPECT_EQ(session->isReadyForPlayback(), row.ready) << row.frames;
    EXPECT_EQ(delegate->count("ready"), row.ready ? 1u : 0u) << row.frames;
    // Becoming ready is what lifts the status from Buffering to Reading.
    EXPECT_EQ(session->status(), row.ready ? media::kSessionStatusReading : media::kSessionStatusBuffering);
    ASSERT_TRUE(session->uncompressedHead()) << "an audio-only clip still has a picture";
    EXPECT_EQ(session->uncompressedHead()->presentationTimeStamp().value, 0);
    session->discard();
  }
  // 4 s buffered of an 8 s read-ahead.
  std::vector<ScriptedSample> fourSeconds;
  // 100 buffers of 1920 samples are 192,000 samples, or 4 s at 48 kHz.
  for (int i = 0; i < 100; ++i) fourSeconds.push_back({audioSample(i * 1920, 1920), 0});
  auto session = open({.assetType = media::kAssetTypeSound, .audioTracks = 1, .samples = fourSeconds,
                       .endsAfterScript = false},
                      -1);
  ASSERT_TRUE(session->startBuffering());
  ASSERT_TRUE(testing_support::waitForCondition([&] { return session->audioSamplesBuffered() == 192000; }));
  EXPECT_DOUBLE_EQ(session->bufferCompletionPercentage(), 0.5);
  session->stopBuffering();
}

TEST_F(DecompressionSessionTest, MovingTheOutPoint) {
  auto session = open({.fps = 25, .samples = video(10, 25)});
  // The session has not started buffering, so this call only settles the out point. The fake
  // reader's clip lasts 60 s.
  session->updateOutPoint(0);
  EXPECT_DOUBLE_EQ(session->updatedOutPoint().seconds(), 60.0) << "0 means the whole duration";

  ASSERT_TRUE(session->startBuffering());
  waitForReadingToStop(*session);
  ASSERT_EQ(session->status(), media::kSessionStatusFinishedReading);
  session->updateOutPoint(30);  // the reader has more now
  EXPECT_DOUBLE_EQ(session->updatedOutPoint().seconds(), 30.0);
  // The first run took 11 questions: ten frames and one empty answer. The second adds one frame
  // and one more empty answer, which makes 13. With the default count the wait could return before
  // the second run had begun.
  waitForReadingToStop(*session, 13);
  EXPECT_EQ(session->status(), media::kSessionStatusFinishedReading);
  EXPECT_EQ(session->numberOfFramesRead(), 11) << "reading went on";

  // The position is put at 5 s so that the new out point of 3 s already lies behind it; the
  // session then counts as played to the end, with no further frame needed.
  session->setPlaybackPTS(platform::media::MediaTime::make(5, 1));
  session->updateOutPoint(3);
  EXPECT_EQ(session->status(), media::kSessionStatusFinishedPlaying) << "an out point behind the position";
}

TEST_F(DecompressionSessionTest, ASilentReaderCostsNothingAndStopsWithinOneWait) {
  // Time stands still until the test advances it. The clock and its override are declared before
  // the session so that they outlive its loop.
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  auto session = open({.fps = 25, .endsAfterScript = false});
  ASSERT_TRUE(session->startBuffering());
  // A waiter on the clock means that the loop has had its empty answer and gone to sleep, so the
  // count read next is stable.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return clock.waiterCount() >= 1; }, "the loop to wait"));
  const auto asked = reader_->emptyAnswers();
  EXPECT_EQ(asked, 1u) << "no polling while the clock stands still";
  clock.advance(std::chrono::milliseconds(2));
  // Both parts are needed: the answer shows that the loop woke up, the waiter that it has gone
  // back to sleep and is not about to ask again.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return reader_->emptyAnswers() == asked + 1 && clock.waiterCount() >= 1; },
                                                "one more question after 2 ms"));
  // The clock is not advanced for this, so the loop has to leave without its 2 ms running out, and
  // the count below shows that it asked nothing more on its way out.
  session->discard();  // returns only once the loop has left
  EXPECT_EQ(session->status(), media::kSessionStatusAborted);
  EXPECT_EQ(reader_->emptyAnswers(), asked + 1);
  EXPECT_TRUE(decoderRecord_->invalidated.load());
}

TEST_F(DecompressionSessionTest, NothingReachesTheDelegateAfterStopOrDiscard) {
  for (const bool discard : {false, true}) {
    auto delegate = std::make_shared<RecordingDelegate>();
    reader_ = std::make_shared<FakeReader>(FakeReader::Setup{.samples = video(10, 25)});
    auto session = CVNDecompressionSession::create(reader_, delegate, delegateQueue_, fakeServices(decoderRecord_, 5));
    // Lets "initialized" through before the queue is blocked; it is the one call expected at the
    // end.
    flushCallbacks();
    // Hold the delegate queue so the end-of-reading callback is still queued at the stop.
    testing_support::Signal release;
    // The block holds a reference to the local signal, so the signal has to be raised and the
    // queue flushed before the loop body ends.
    delegateQueue_->async([&release] { release.waitFor(); });
    ASSERT_TRUE(session->startBuffering());
    // Ten frames and the empty answer that ends the source.
    waitForReadingToStop(*session, 11);
    ASSERT_EQ(session->status(), media::kSessionStatusFinishedReading);
    discard ? session->discard() : session->stopBuffering();
    // Raised only after the stop. The "read all" call is still in the queue at this point, and it
    // has to find the session stopped when its turn comes.
    release.raise();
    flushCallbacks();
    EXPECT_EQ(delegate->calls(), std::vector<std::string>{"initialized"}) << discard;
  }
}

TEST_F(DecompressionSessionTest, PercentageCallsAndHandOutDuringReadingThenStopAndDiscard) {
  std::vector<ScriptedSample> samples;
  // 12 s of interleaved video and audio, longer than the 8 s read-ahead, so the source is not used
  // up. The steady audio keeps the 15 s stop for missing sound out of play.
  for (std::int64_t i = 0; i < 300; ++i) {
    samples.push_back({videoSample(i, 25), 0});
    samples.push_back({audioSample(i * 1920, 1920), 0});
  }
  for (const bool discard : {false, true}) {
    auto session = open({.fps = 25, .audioTracks = 1, .samples = samples});
    ASSERT_TRUE(session->startBuffering());
    std::atomic<bool> done{false};
    // Stands in for an output that pulls sound and moves the limit from another thread while the
    // loop is filling the same buffers. It captures the session by reference, so it is joined
    // before the session goes out of scope.
    std::thread client([&] {
      while (!done.load()) {
        session->setAllowedBufferPercentage(0.5);
        session->nextAudioSamples(1920);
        (void)session->bufferCompletionPercentage();
      }
    });
    // At 50 percent the limit is 4 s, or 100 frames, so more than 20 frames can be reached while
    // the client keeps calling.
    ASSERT_TRUE(testing_support::waitForCondition([&] { return session->numberOfFramesRead() > 20; }));
    // Called with the client still running, so the stop has to hold against percentage calls that
    // would otherwise start the loop again; the check after the join would see such a restart.
    discard ? session->discard() : session->stopBuffering();
    done.store(true);
    client.join();
    EXPECT_FALSE(session->isReading());
  }
}

}  // namespace
