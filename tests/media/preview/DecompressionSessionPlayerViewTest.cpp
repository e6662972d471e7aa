// The session player view over a scripted session, its timer on a manual
// clock: answers without a session, decode sizes, timer periods and audio
// buffer sizes by rate, steps against scrubs, the scrub hand-over, the end of
// the clip, reloading, live sources and each view keeping its own display.

#include <gtest/gtest.h>

#include <atomic>

#include "media/live/CVNZiraSource.h"
#include "media/preview/CVNDecompressionSessionPlayerView.h"
#include "platform/dispatch/Clock.h"
#include "tests/media/preview/FakeAudioPreviewStream.h"
#include "tests/media/preview/FakePreviewSession.h"
#include "tests/common/RunLoopWait.h"

namespace {

using media::CVNDecompressionSessionPlayerView;
using preview_fakes::FakePreviewSession;
namespace pm = platform::media;

// Counts what reaches the screen. The counters are atomic, so a test may read them while another
// thread is enqueueing.
class RecordingDisplay final : public media::SampleBufferDisplay {
 public:
  void enqueueSampleBuffer(const pm::SampleBufferRef&) override { ++frames; }
  void flushAndRemoveImage() override { ++flushes; }
  std::atomic<int> frames{0};
  std::atomic<int> flushes{0};
};

// Keeps each callback's value in order of arrival. The vectors are not synchronised, so read them
// only once playback is paused and the main queue drained.
class RecordingDelegate final : public media::CVNPlayerViewDelegate {
 public:
  void playerViewPositionChanged(media::CVNPlayerView&, pm::MediaTime position) override {
    positions.push_back(position.seconds());
  }
  void playerViewStatusChanged(media::CVNPlayerView&, std::int32_t status) override { statuses.push_back(status); }
  std::vector<double> positions;
  std::vector<std::int32_t> statuses;
};

class DecompressionSessionPlayerViewTest : public ::testing::Test {
 protected:
  // Builds the view's surroundings from fakes. The lambdas hold the fixture, not copies of its
  // members, so a script_ or source_ set after view_ was built still counts for the next session.
  media::PlayerViewServices services() {
    media::PlayerViewServices services;
    const auto make = [this](auto delegate, auto queue) {
      auto session = std::make_shared<FakePreviewSession>(std::move(delegate), std::move(queue));
      // The script runs before the view receives the session, so the view never sees the
      // unscripted values.
      if (script_) script_(*session);
      sessions_.push_back(session);
      return session;
    };
    services.makeFileSession = [make](const std::string&, const std::string& description, auto delegate, auto queue) {
      // Checked on every file load: the description carries the file name without its extension,
      // clip for /clips/clip.mov.
      EXPECT_EQ(description, "Inspector - Clip 'clip'");
      return make(std::move(delegate), std::move(queue));
    };
    services.makeLiveSession = [make](std::shared_ptr<media::CVNZiraSource>, auto delegate, auto queue) {
      return make(std::move(delegate), std::move(queue));
    };
    // Every name yields the same source object, which is what lets a test ask for one source
    // twice.
    services.sourceWithName = [this](const std::string&) { return source_; };
    services.audioStreams = preview_fakes::fakeStreamFactory(audio_);
    // Sharing ownership with an empty pointer gives a handle that owns nothing, so the main queue
    // is not deleted when the services go away.
    services.mainQueue = std::shared_ptr<platform::DispatchQueue>(std::shared_ptr<void>(), &platform::DispatchQueue::main());
    return services;
  }

  // Loads a file and runs its initialisation; the session is buffering.
  std::shared_ptr<FakePreviewSession> load(CVNDecompressionSessionPlayerView& view) {
    bool initialized = false;
    view.setItemURL("/clips/clip.mov", 0, [&] { initialized = true; });
    // The newest session is taken to be this view's, so views must be loaded one after the other.
    auto session = sessions_.back();
    session->initialize();
    // The completion handler needs the main loop to run. Buffering is set only after it, in the
    // order a view expects from a real load.
    EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return initialized; }, "the item to initialise"));
    session->setStatus(media::kSessionStatusBuffering);
    return session;
  }
  void ready(FakePreviewSession& session) {
    // The view's reaction to readiness goes through the main queue. Without the drain a test would
    // look before the first frame or a waiting scrub was handled.
    session.becomeReady();
    drainMain();
  }
  // Runs what was posted to the main queue so far.
  void drainMain() {
    bool done = false;
    // The queue runs in order, so once this block has run, so has everything posted before it.
    // Work which those blocks post in turn may still be waiting.
    platform::DispatchQueue::main().async([&] { done = true; });
    testing_support::runMainLoopUntil([&] { return done; }, "the main queue");
  }

  // Declared before the override that refers to it, and both before view_, so the view is built on
  // the manual clock and destroyed while it is still in force.
  platform::ManualClock clock_;
  platform::ScopedClockOverride useClock_{clock_};
  std::shared_ptr<preview_fakes::FakeStreamRecord> audio_ = std::make_shared<preview_fakes::FakeStreamRecord>();
  std::function<void(FakePreviewSession&)> script_;
  std::vector<std::shared_ptr<FakePreviewSession>> sessions_;
  std::shared_ptr<media::CVNZiraSource> source_ = media::CVNZiraSource::createWithDictionary({});
  RecordingDisplay display_;
  RecordingDelegate delegate_;
  // Must stay the last member: services() reads audio_ while the view is being built, and the view
  // keeps a plain pointer to display_.
  CVNDecompressionSessionPlayerView view_{&display_, services()};
};

TEST_F(DecompressionSessionPlayerViewTest, WithoutASessionAnswersNeutrally) {
  EXPECT_DOUBLE_EQ(view_.itemDuration(), 1.0);
  EXPECT_EQ(view_.currentTime(), pm::MediaTime::make(0, 1));
  EXPECT_EQ(view_.itemFrameDuration(), pm::MediaTime::zero());
  EXPECT_EQ(view_.rate(), 0.0f);
  EXPECT_FALSE(view_.isPlayable());
  // With no session to move, the seek leaves nothing behind.
  view_.seekToTime(3.0, true, false);
  view_.togglePlayPause();
  EXPECT_EQ(view_.rate(), 1.0f);  // the timer runs, with nothing to show
}

TEST_F(DecompressionSessionPlayerViewTest, RateAndPictureSetTimerDecodeSizeAndAudioBuffer) {
  // The interval is one frame's length: 1001/30000 s is 33,366,666 ns with the fraction cut off.
  // Audio is 48000 samples over the rate: 1920 at 25, and 1601.6 rounded to 1602 at 30000/1001.
  // Pictures are decoded 640 wide in their own shape, so 1920x1080 gives 360 lines; sound without
  // a picture gets 640x480. Rates of 0 and 1001 are refused, leaving no interval, no decode size
  // and 800 samples.
  const struct {
    pm::MediaTime rate;
    foundation::Size size;
    std::int32_t type;
    bool playable;
    std::int64_t intervalNs;
    foundation::Size decode;
    std::int32_t audioSamples;
  } rows[] = {
      {pm::MediaTime::make(25, 1), {1920, 1080}, media::kAssetTypeQuickTimeMovie, true, 40'000'000, {640, 360}, 1920},
      {pm::MediaTime::make(30000, 1001), {720, 540}, media::kAssetTypeQuickTimeMovie, true, 33'366'666, {640, 480}, 1602},
      {pm::MediaTime::make(25, 1), {0, 0}, media::kAssetTypeSound, true, 40'000'000, {640, 480}, 1920},
      {pm::MediaTime::make(0, 1), {1920, 1080}, media::kAssetTypeQuickTimeMovie, false, 0, {}, 800},
      {pm::MediaTime::make(1001, 1), {1920, 1080}, media::kAssetTypeQuickTimeMovie, false, 0, {}, 800},
  };
  for (const auto& row : rows) {
    const std::string label = std::to_string(row.rate.value) + "/" + std::to_string(row.rate.timeScale);
    script_ = [&](FakePreviewSession& session) {
      session.rate = row.rate;
      session.channels = 2;
      session.reader = std::make_shared<preview_fakes::FakePreviewAsset>(row.size, row.type);
    };
    // A fresh view for each row, so no value can linger from the row before.
    CVNDecompressionSessionPlayerView view(&display_, services());
    load(view);
    EXPECT_EQ(view.isPlayable(), row.playable) << label;
    EXPECT_EQ(view.displayInterval().value_or(std::chrono::nanoseconds(0)).count(), row.intervalNs) << label;
    EXPECT_EQ(view.decompressSize(), row.decode) << label;
    EXPECT_EQ(view.preferedAudioSamplesPerAudioBuffer(), row.audioSamples) << label;
  }
}

TEST_F(DecompressionSessionPlayerViewTest, TheTimerShowsFramesWithTheirAudioOnTheManualClock) {
  script_ = [](FakePreviewSession& session) { session.channels = 2; };
  // Set before loading, so that the first status change is recorded too.
  view_.setPlayerViewDelegate(&delegate_);
  auto session = load(view_);
  // Frames 0, 1 and 2, at 0, 0.04 and 0.08 s; the last is the position expected at the end.
  session->decodeFrames(0, 3);
  ready(*session);
  view_.play();
  // Each advance is one 40 ms period, so the timer gets one tick at a time.
  ASSERT_TRUE(testing_support::advanceClockUntil(clock_, std::chrono::milliseconds(40),
                                                 [&] { return session->framesLeft() == 0; }, 10));
  // Pausing first stops further ticks; the drain then delivers the delegate calls still queued,
  // and the counts below are final.
  view_.pause();
  drainMain();
  EXPECT_EQ(session->audioRequests(), (std::vector<std::uint32_t>{1920, 1920, 1920}));
  EXPECT_EQ(display_.frames.load(), 4);  // the head when ready, then three ticks
  EXPECT_EQ(delegate_.statuses, (std::vector<std::int32_t>{0, 1}));
  EXPECT_DOUBLE_EQ(delegate_.positions.back(), 0.08);
}

TEST_F(DecompressionSessionPlayerViewTest, ASeekWithinDecodedFramesStepsAndABiggerOneScrubsPrecisely) {
  auto session = load(view_);
  session->decodeFrames(0, 6);
  ready(*session);
  // Frame 3 is already decoded, so the view drops frames up to it instead of making the session
  // scrub.
  view_.seekToTime(0.12, false, false);  // 3 frames ahead, 5 decoded beyond the head
  EXPECT_TRUE(session->scrubs().empty());
  EXPECT_DOUBLE_EQ(view_.currentTime().seconds(), 0.12);
  // 0.52 s is frame 13 and the head is now frame 3. Only frames 4 and 5 are left decoded, so
  // stepping cannot get there.
  view_.seekToTime(0.52, false, false);  // 10 frames ahead
  ASSERT_EQ(session->scrubs().size(), 1u);
  const auto scrub = session->scrubs()[0];
  EXPECT_DOUBLE_EQ(scrub.seconds, 0.52);
  EXPECT_FALSE(scrub.quickly);
  EXPECT_TRUE(scrub.precisely);
}

TEST_F(DecompressionSessionPlayerViewTest, SeeksBeforeBufferingOrWithinTheToleranceDoNothing) {
  bool initialized = false;
  // load() is not used here because it would already move the session on to buffering.
  view_.setItemURL("/clips/clip.mov", 0, [&] { initialized = true; });
  view_.seekToTime(5.0, true, false);  // still loading
  auto session = sessions_.back();
  session->setStatus(media::kSessionStatusBuffering);
  // 100/25 is 4 s. The two seeks below lie 5 ms to either side of it, too close to be worth a
  // scrub, whatever their flags.
  session->setPlaybackPTS(pm::MediaTime::make(100, 25));
  view_.seekToTime(4.005, true, false);
  view_.seekToTime(3.995, true, true);
  EXPECT_TRUE(session->scrubs().empty());
}

TEST_F(DecompressionSessionPlayerViewTest, AnEarlierRequestArrivingDuringAScrubIsCarriedOut) {
  auto session = load(view_);
  view_.seekToTime(5.0, true, false);
  view_.seekToTime(1.0, true, true);  // pending while the first scrub runs
  ASSERT_EQ(session->scrubs().size(), 1u);
  // The position has to be in place before the session turns ready, since the waiting request
  // takes its direction from it: 1 s lies behind 5 s, hence backwards.
  session->setPlaybackPTS(pm::MediaTime::make(5, 1));
  ready(*session);
  ASSERT_EQ(session->scrubs().size(), 2u);
  EXPECT_DOUBLE_EQ(session->scrubs()[1].seconds, 1.0);
  EXPECT_TRUE(session->scrubs()[1].backwards);
}

TEST_F(DecompressionSessionPlayerViewTest, ToggleAfterTheEndScrubsToZeroAndPlaysWhenReady) {
  auto session = load(view_);
  session->setPlaybackPTS(pm::MediaTime::make(10, 1));
  // At the end of the clip a toggle cannot simply play on; it first goes back to the start and
  // remembers that playing was asked for.
  session->finished = true;
  view_.togglePlayPause();
  ASSERT_EQ(session->scrubs().size(), 1u);
  EXPECT_DOUBLE_EQ(session->scrubs()[0].seconds, 0.0);
  EXPECT_TRUE(session->scrubs()[0].backwards);
  EXPECT_EQ(view_.rate(), 0.0f);  // not while scrubbing
  // The state a completed scrub leaves: at zero and no longer finished. Readiness then starts the
  // playback that was held back.
  session->finished = false;
  session->setPlaybackPTS(pm::MediaTime::make(0, 1));
  ready(*session);
  EXPECT_EQ(view_.rate(), 1.0f);
}

TEST_F(DecompressionSessionPlayerViewTest, TheSameFileTwiceBuildsTwoSessionsAndTheSameSourceTwiceOne) {
  const auto first = load(view_);
  const auto second = load(view_);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->discarded());

  int liveHandlerCalls = 0;
  for (int i = 0; i < 2; ++i) view_.setZiraSourceName("Camera 1", [&] { ++liveHandlerCalls; });
  // Two sessions from the files and one for both live calls: naming the source already shown keeps
  // its session.
  EXPECT_EQ(sessions_.size(), 3u);
  sessions_.back()->initialize();
  EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return liveHandlerCalls == 1; }, "the live handler"));
  // Forcing overrides that reuse, so the same name now builds a fourth session.
  view_.setForceNewSessionCreation(true);
  view_.setZiraSourceName("Camera 1", [] {});
  EXPECT_EQ(sessions_.size(), 4u);
}

TEST_F(DecompressionSessionPlayerViewTest, AZeroOutputFrameDurationKeepsTheDefaultForStills) {
  script_ = [](FakePreviewSession& session) {
    session.reader = std::make_shared<preview_fakes::FakePreviewAsset>(foundation::Size{1920, 1080}, media::kAssetTypeImage);
  };
  view_.setOutputFrameDuration(pm::MediaTime::zero());
  const auto still = load(view_);
  // 1000/25000 is 1/25 s, the default that the zero must not replace.
  EXPECT_EQ(still->outputFrameDuration(), pm::MediaTime::make(1000, 25000));
  view_.setOutputFrameDuration(pm::MediaTime::make(1, 50));
  // The duration is handed over when a session is loaded, so the new value is checked on a second
  // load.
  EXPECT_EQ(load(view_)->outputFrameDuration(), pm::MediaTime::make(1, 50));
}

TEST_F(DecompressionSessionPlayerViewTest, EachViewShowsItsFramesOnItsOwnDisplay) {
  // Declared before the view that points to it, so it is destroyed after that view.
  RecordingDisplay otherDisplay;
  CVNDecompressionSessionPlayerView other(&otherDisplay, services());
  auto mine = load(view_);
  mine->decodeFrames(0, 2);
  ready(*mine);
  auto theirs = load(other);
  theirs->decodeFrames(0, 2);
  ready(*theirs);
  // One step to frame 1, already decoded. This view has then shown its head and the step, the
  // other only its head.
  view_.seekToTime(0.04, false, false);
  EXPECT_EQ(display_.frames.load(), 2);
  EXPECT_EQ(otherDisplay.frames.load(), 1);
}

}  // namespace
