// Scrubbing a decompression session against a scripted reader and decoder:
// where the reader seeks, which statuses a scrub accepts, the quick scrub's
// trigger and what a scrub resets.

#include <gtest/gtest.h>

#include "media/sessions/CVNDecompressionSession.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/sessions/SessionFakes.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using media::CVNDecompressionSession;
using namespace session_fakes;

class SessionScrubbingTest : public ::testing::Test {
 protected:
  // The script is empty and the reader never ends, so the only pictures are those a test passes to
  // decoderDidProduceFrame(). The decoder asks for five frames, so a test that hands over fewer
  // does not make the session ready by count.
  std::shared_ptr<CVNDecompressionSession> open(std::int32_t assetType = media::kAssetTypeQuickTimeMovie,
                                                bool startBuffering = true, std::function<void()> duringSeek = {}) {
    FakeReader::Setup setup;
    setup.assetType = assetType;
    setup.endsAfterScript = false;
    // Runs inside the reader's seek, so a function that blocks here holds the scrub open for as
    // long as a test wants.
    setup.duringSeek = std::move(duringSeek);
    reader_ = std::make_shared<FakeReader>(std::move(setup));
    auto session = CVNDecompressionSession::create(reader_, delegate_, delegateQueue_, fakeServices(decoderRecord_, 5));
    session->setOutputFrameDuration(pm::MediaTime::make(1, 25));
    session->setDecompressSize({64, 36});
    if (startBuffering) {
      EXPECT_TRUE(session->startBuffering());
    }
    return session;
  }
  // The scrub work has run once the reader saw `seeks` seeks.
  void waitForSeeks(std::size_t seeks) {
    // A recorded seek does not mean the scrub is complete: the tests that depend on the status
    // afterwards wait for it separately.
    ASSERT_TRUE(testing_support::waitForCondition([&] { return reader_->seeks().size() >= seeks; }, "the seek"));
  }
  // The queue is serial, so the empty block runs after every callback queued before it. Counts
  // read next include those callbacks.
  void flushCallbacks() { ASSERT_TRUE(delegateQueue_->sync([] {}, std::chrono::seconds(10))); }

  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  std::shared_ptr<platform::DispatchQueue> delegateQueue_ = std::make_shared<platform::SerialQueue>("test.delegate");
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<FakeDecoder::Record> decoderRecord_ = std::make_shared<FakeDecoder::Record>();
  std::shared_ptr<FakeReader> reader_;
};

TEST_F(SessionScrubbingTest, TheTargetCountsFromTheInPointAndEveryBufferEmpties) {
  const auto session = open();
  session->setInPointInSeconds(10);
  const auto fd = pm::MediaTime::make(1, 25);
  // Gives the scrub something to empty; otherwise the check for a missing buffer head would pass
  // without proving anything.
  for (std::int64_t i = 0; i < 3; ++i) session->decoderDidProduceFrame(decodedFrame(pm::MediaTime::make(i, 25), fd), nullptr);
  // The second argument selects a quick scrub, the third reaches the reader as its precise flag.
  // Target 0 with the in point at 10 s must seek to 10 s, not to the start of the file.
  session->scrubToTime(0, false, true);
  waitForSeeks(1);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return session->status() == media::kSessionStatusBuffering; }));
  EXPECT_DOUBLE_EQ(reader_->seeks()[0].seconds, 10.0);
  EXPECT_TRUE(reader_->seeks()[0].precisely);
  EXPECT_EQ(decoderRecord_->flushes.load(), 1);
  EXPECT_FALSE(session->videoBufferHead());
  EXPECT_FALSE(session->isReadyForPlayback());
  // A normal scrub gets the full 8 s allowance, unlike a quick one, which gets a single frame.
  EXPECT_EQ(session->allowedReadAheadDuration(), pm::MediaTime::make(8, 1));
  session->discard();
}

// A scrub of a clip decoded to its end: the queues empty at once, the seek
// takes its time (a loaded disk). A frame asked for meanwhile finds none, and
// that is not the end of the clip.
TEST_F(SessionScrubbingTest, AFramePulledWhileTheSeekRunsDoesNotEndTheClip) {
  // Both signals are declared before the session because the seek function captures them by
  // reference.
  testing_support::Signal seeking;
  testing_support::Signal release;
  const auto session = open(media::kAssetTypeQuickTimeMovie, true, [&] {
    seeking.raise();
    release.waitFor();
  });
  const auto fd = pm::MediaTime::make(1, 25);
  for (std::int64_t i = 0; i < 3; ++i) session->decoderDidProduceFrame(decodedFrame(pm::MediaTime::make(i, 25), fd), nullptr);
  // Sets up the state in which an empty queue would otherwise count as the end of the clip. Three
  // frames are queued, so the pull below still succeeds.
  session->setStatus(media::kSessionStatusFinishedDecompressing);
  EXPECT_TRUE(session->nextVideoSampleBuffer());

  session->scrubToTime(1.2, false, true);
  // From here the seek is held inside the reader, so the next pull is certain to fall in the
  // middle of it.
  ASSERT_TRUE(seeking.waitFor());
  EXPECT_FALSE(session->nextVideoSampleBuffer());
  EXPECT_FALSE(session->isFinishedPlaying());
  release.raise();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return session->status() == media::kSessionStatusBuffering; }));
  // Checked again after the seek, since the earlier empty pull must not leave the clip marked as
  // finished.
  EXPECT_FALSE(session->isFinishedPlaying());
  session->discard();
}

TEST_F(SessionScrubbingTest, OnlyStatusesThreeToNineAcceptAScrub) {
  {
    // Without startBuffering() the session is still only initialized, too early for a scrub; the
    // request must leave the status as it was.
    const auto session = open(media::kAssetTypeQuickTimeMovie, false);
    session->scrubToTime(1, true, false);
    EXPECT_EQ(session->status(), media::kSessionStatusInitialized);
    session->discard();
  }
  const auto session = open();
  session->discard();
  session->scrubToTime(1, true, false);
  // Lets the reading loop wind down first, so the checks below see the settled state after
  // discard().
  ASSERT_TRUE(testing_support::waitForCondition([&] { return !session->isReading(); }));
  EXPECT_EQ(session->status(), media::kSessionStatusAborted);
  EXPECT_TRUE(reader_->seeks().empty());
}

TEST_F(SessionScrubbingTest, AQuickScrubReadsOneFrameAndTellsTheDelegateAtTheFirstFrame) {
  const auto session = open();
  flushCallbacks();
  // Counts are compared with this baseline, taken after the queue has drained, so an earlier
  // callback cannot pass for the scrub's own.
  const auto readyBefore = delegate_->count("ready");
  session->scrubToTime(2, true, false);
  waitForSeeks(1);
  // A quick scrub settles in the reading status, where a normal one goes to buffering.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return session->status() == media::kSessionStatusReading; }));
  EXPECT_EQ(session->allowedReadAheadDuration(), reader_->frameDuration());
  // A frame without a time still shows a picture during a quick scrub.
  session->decoderDidProduceFrame(decodedFrame(pm::MediaTime::invalid(), pm::MediaTime::make(1, 25)), nullptr);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return delegate_->count("ready") == readyBefore + 1; }));
  // The callback here announces a picture to show, not a filled buffer: one frame has arrived and
  // five are needed.
  EXPECT_FALSE(session->isReadyForPlayback());
  EXPECT_TRUE(session->videoBufferHead());
  session->discard();
}

TEST_F(SessionScrubbingTest, ANormalScrubAfterAQuickOneRemovesItsTrigger) {
  const auto session = open();
  flushCallbacks();
  const auto readyBefore = delegate_->count("ready");
  session->scrubToTime(1, true, false);
  // Waits for both conditions so the quick scrub is fully set up, trigger included, before the
  // next scrub has to remove it.
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] { return reader_->seeks().size() == 1 && session->status() == media::kSessionStatusReading; }));
  session->scrubToTime(2, false, false);
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] { return reader_->seeks().size() == 2 && session->status() == media::kSessionStatusBuffering; }));
  // 50/25 is 2 s, exactly the second scrub's target, so this is the frame a leftover trigger would
  // fire on.
  session->decoderDidProduceFrame(decodedFrame(pm::MediaTime::make(50, 25), pm::MediaTime::make(1, 25)), nullptr);
  // A callback's absence can be checked only after the queue has drained; without this a late one
  // would go unnoticed.
  flushCallbacks();
  // One frame of the five needed: ready only through a trigger left over.
  EXPECT_EQ(delegate_->count("ready"), readyBefore);
  session->discard();
}

TEST_F(SessionScrubbingTest, TheDebugDescriptionShowsTheLoopsAfterAQuickScrub) {
  const auto session = open();
  session->scrubToTime(1, true, false);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return session->status() == media::kSessionStatusReading; }));
  // The whole text is compared, loop states included, so the reading loop has to be stopped and
  // seen to stop first.
  session->stopBuffering();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return !session->isReading(); }));
  EXPECT_EQ(session->debugDescription(),
            "\nFrames read: 0\nAllowed buffer: 0.0\nThread status - Read: 0 - Decode: 0\nDecompression status: 8");
  session->discard();
}

TEST_F(SessionScrubbingTest, AStillMovesWithoutTheReader) {
  const auto session = open(media::kAssetTypeImage);
  flushCallbacks();
  const auto readyBefore = delegate_->count("ready");
  session->scrubToTime(1.6, true, true);
  // The reader gets no seek for a still, so waitForSeeks() would time out; the ready callback is
  // the sign that the move is done.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return delegate_->count("ready") == readyBefore + 1; }));
  // 1.6 s at 25 fps is frame 40.
  EXPECT_EQ(session->playbackPTS(), pm::MediaTime::make(40, 25));
  EXPECT_TRUE(reader_->seeks().empty());
  session->discard();
}

TEST_F(SessionScrubbingTest, AScrubStartsTheConformFromZero) {
  // 25 fps on 50: every frame is due twice, so a repeat is pending now.
  const auto session = open();
  session->setOutputFrameDuration(pm::MediaTime::make(1, 50));
  const auto fd = pm::MediaTime::make(1, 25);
  session->decoderDidProduceFrame(decodedFrame(pm::MediaTime::make(0, 25), fd), nullptr);
  // Uses the first of the frame's two turns: it lasts 1/25 s and each output frame 1/50 s.
  ASSERT_TRUE(session->nextVideoSampleBuffer());
  session->scrubToTime(4, false, false);
  waitForSeeks(1);
  session->decoderDidProduceFrame(decodedFrame(pm::MediaTime::make(100, 25), fd), nullptr);
  const auto next = session->nextVideoSampleBuffer();
  ASSERT_TRUE(next);
  // 100/25 is the 4 s target. Had the pending repeat survived the scrub, this pull would have
  // shown frame 0 again.
  EXPECT_EQ(next->presentationTimeStamp(), pm::MediaTime::make(100, 25));
  session->discard();
}

}  // namespace
