/*
 * Drives a decoding session from three sides: transport calls, session callbacks and a repeating
 * display timer, all meeting under mutex_. A new session first has to initialise, which fixes the
 * timer period, decode size and audio format and starts buffering; its ready callback then shows a
 * first frame, completes a scrub or starts playback. While playing, each tick pulls one frame with
 * its audio. Seeks either step through frames already decoded or start a scrub, with at most one
 * scrub under way and the newest request remembered. Delegate messages go through postToMain, so
 * they run without the lock.
 */
#include "media/preview/CVNDecompressionSessionPlayerView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "foundation/log/CVNLogController.h"
#include "foundation/timecode/CVNTimeCodeUtility.h"
#include "media/live/CVNZiraInputSession.h"
#include "media/live/CVNZiraSource.h"
#include "media/live/CVNZiraSourceController.h"
#include "media/preview/PulseAudioPreviewStream.h"
#include "media/readers/MediaURL.h"
#include "media/sessions/CVNDecompressionSession.h"
#include "pluginframework/CVNTimeValue.h"
#include "pluginframework/CVNVideoInput.h"

namespace media {

namespace pm = platform::media;

namespace {

// In seconds. Positions 10 ms apart or less count as the same; a frame at 25 fps lasts 40 ms.
constexpr double kScrubTolerance = 0.01;
constexpr double kAudioRate = 48000.0;

// The largest size of `size`'s aspect inside 640 x 480.
foundation::Size fittedDecodeSize(foundation::Size size) {
  // An empty size gets the whole box, which also keeps the divisions below from dividing by zero.
  if (size.width <= 0 || size.height <= 0) return {640.0, 480.0};
  // The tighter side decides: 1920 x 1080 gives min(0.333, 0.444), so 640 x 360. Small pictures
  // are enlarged: 320 x 240 becomes 640 x 480.
  const double scale = std::min(640.0 / size.width, 480.0 / size.height);
  return {size.width * scale, size.height * scale};
}

}  // namespace

PlayerViewServices PlayerViewServices::standard() {
  PlayerViewServices services;
  services.makeFileSession = [](const std::string& path, const std::string& description, DelegateRef delegate,
                                QueueRef queue) -> std::shared_ptr<CVNSessionBase> {
    return CVNDecompressionSession::createWithMediaURL(MediaURL::fileURLWithPath(path), description,
                                                       std::move(delegate), std::move(queue));
  };
  services.makeLiveSession = [](std::shared_ptr<CVNZiraSource> source, DelegateRef delegate,
                                QueueRef queue) -> std::shared_ptr<CVNSessionBase> {
    return CVNZiraInputSession::create(std::move(source), std::move(delegate), std::move(queue));
  };
  services.sourceWithName = [](const std::string& name) {
    return CVNZiraSourceController::sharedZiraSourceController().sourceWithName(name);
  };
  services.audioStreams = PulseAudioPreviewStream::factory();
  // The main queue lives for the process.
  services.mainQueue = QueueRef(QueueRef(), &platform::DispatchQueue::main());
  return services;
}

// The session's delegate: sessions hold their delegate weakly, the view owns this.
class CVNDecompressionSessionPlayerView::SessionDelegate final : public CVNDecompressionSessionDelegate {
 public:
  explicit SessionDelegate(CVNDecompressionSessionPlayerView& view) : view_(view) {}
  void decompressionSessionDidInitialize(CVNSessionBase& session) override { view_.sessionDidInitialize(session); }
  void decompressionSessionIsReadyForPlayback(CVNSessionBase& session) override {
    view_.sessionIsReadyForPlayback(session);
  }
  // Reading or decompressing the last frame also ends a scrub, since no further frame is to be
  // waited for.
  void decompressionSessionDidReadAllFrames(CVNSessionBase& session) override { view_.sessionStoppedScrubbing(session); }
  void decompressionSessionDidDecompressAllFrames(CVNSessionBase& session) override {
    view_.sessionStoppedScrubbing(session);
  }
  bool shouldInverseFieldOrder() override { return false; }

 private:
  CVNDecompressionSessionPlayerView& view_;
};

// audioPreview_ takes its factory from services_, because the parameter has been moved from by
// then; services_ must therefore stay declared before it.
CVNDecompressionSessionPlayerView::CVNDecompressionSessionPlayerView(SampleBufferDisplay* display,
                                                                     PlayerViewServices services)
    : display_(display),
      services_(std::move(services)),
      sessionDelegate_(std::make_shared<SessionDelegate>(*this)),
      self_(std::make_shared<CVNDecompressionSessionPlayerView*>(this)),
      audioPreview_(services_.audioStreams),
      displayQueue_(std::make_unique<platform::SerialQueue>(kDisplayQueueLabel)) {}

// Belongs on the main queue: posted messages read *self_ there without a lock, so clearing it
// elsewhere could race with them.
CVNDecompressionSessionPlayerView::~CVNDecompressionSessionPlayerView() {
  *self_ = nullptr;
  {
    // The lock is released before the display queue is reset, so that a waiting tick can still
    // take it and return.
    const std::lock_guard lock(mutex_);
    setSessionLocked(nullptr);
  }
  // A tick already waiting for the lock finds the timer stopped; then the queue ends.
  displayQueue_.reset();
}

void CVNDecompressionSessionPlayerView::setItemURL(const std::string& path, double startPosition,
                                                   CompletionHandler handler) {
  const std::lock_guard lock(mutex_);
  pauseLocked();
  itemInitializedHandler_ = std::move(handler);
  const std::string name = std::filesystem::path(path).stem().string();
  // Every call builds a new session, also for the file already shown.
  auto session = services_.makeFileSession(path, "Inspector - Clip '" + name + "'", sessionDelegate_,
                                           services_.mainQueue);
  if (session) session->setShouldProduceGlobalIOSurface(false);
  setSessionLocked(std::move(session));
  // Set only now because setSessionLocked zeroes the start position. sessionDidInitialize hands it
  // to the session.
  startPositionInSeconds_ = startPosition;
  ziraSource_.reset();
}

void CVNDecompressionSessionPlayerView::setZiraSourceName(const std::string& name, CompletionHandler handler) {
  const std::lock_guard lock(mutex_);
  auto source = services_.sourceWithName ? services_.sourceWithName(name) : nullptr;
  // Choosing the source already shown leaves the session, the play state and the earlier handler
  // as they are. An unknown name gives a null source and does not return here.
  if (!forceNewSessionCreation_ && source && source == ziraSource_) return;
  // Worked out before pauseLocked, which clears both flags. Only a forced rebuild carries playback
  // over to the new session.
  const bool restart = forceNewSessionCreation_ && (timerActivated_ || shouldStartWhenReadyForPlayback_);
  pauseLocked();
  itemInitializedHandler_ = std::move(handler);
  auto session = services_.makeLiveSession(source, sessionDelegate_, services_.mainQueue);
  if (session) {
    session->setShouldProduceGlobalIOSurface(false);
    const auto input = source ? source->input() : nullptr;
    const auto mode = input ? input->selectedDisplayMode() : nullptr;
    session->setOutputFrameDuration(mode ? mode->frameDurationAsCMTime() : pm::MediaTime::zero());
  }
  setSessionLocked(std::move(session));
  // Has to follow setSessionLocked, which clears the flag; the ready callback of the new session
  // then starts playback.
  shouldStartWhenReadyForPlayback_ = restart;
  ziraSource_ = std::move(source);
}

// Replaces the session and resets playback to its idle state; nullptr just removes the old one.
// Callers set the start position or a pending start afterwards, because both are cleared here.
void CVNDecompressionSessionPlayerView::setSessionLocked(std::shared_ptr<CVNSessionBase> session) {
  // The timer stops first, which also posts the paused status if playback was running.
  suspendTimerLocked();
  if (display_) display_->flushAndRemoveImage();
  if (session_) {
    session_->discard();
    session_->setDelegate({});
    session_.reset();
    // Waits for a running write request. That is possible with mutex_ held because the refill
    // takes the audio preview's own mutex, not this one.
    audioPreview_.destroyAudioPreviewQueue();
  }
  setIsPlayingLocked(false);
  isScrubbing_ = shouldStartWhenReadyForPlayback_ = shouldSkipOneFrame_ = false;
  preciseScrubRequested_ = scrubbingPrecisely_ = false;
  requestedScrubTime_ = -1.0;
  startPositionInSeconds_ = 0;
  // Without a period the view is not playable until the new session has initialised.
  interval_.reset();
  session_ = std::move(session);
  if (!session_) return;
  session_->setReadAheadBufferInSeconds(kReadAheadSeconds);
  session_->setDisplayName("Clip Inspector Preview - " + session_->shortDescription());
}

// The rate is itself a time value whose seconds are frames per second: 30000/1001 reads as 29.97.
// Without a session it is 0, which sessionDidInitialize refuses.
double CVNDecompressionSessionPlayerView::framesPerSecondLocked() const {
  return session_ ? session_->frameRateAsCMTime().seconds() : 0.0;
}

// Prepares the session for playback. A session that is invalid or has a refused rate gets no
// period and no buffering, but the handler is still called, so the caller learns the outcome
// through isPlayable().
void CVNDecompressionSessionPlayerView::sessionDidInitialize(CVNSessionBase& session) {
  CompletionHandler handler;
  {
    const std::lock_guard lock(mutex_);
    // A callback from a session replaced in the meantime must not configure its successor.
    if (&session != session_.get()) return;
    frameCount_ = 0;
    const double fps = framesPerSecondLocked();
    if (session.isValid() && fps > 0 && fps <= kMaximumFramesPerSecond) {
      // 25 fps gives 40,000,000 ns. The upper limit on the rate keeps the period at 1 ms or more.
      interval_ = std::chrono::nanoseconds(static_cast<std::uint64_t>(1e9 / fps));
      const auto asset = session.asset();
      const std::int32_t type = asset ? asset->assetType() : kAssetTypeOther;
      session.setDecompressSize(type == kAssetTypeSound ? foundation::Size{640.0, 480.0}
                                                        : fittedDecodeSize(session.displaySize()));
      // These types run at the view's own frame duration, 1000/25000 s or 40 ms by default.
      if (type == kAssetTypeImage || type == kAssetTypeSound || type == kAssetTypeZiraStream) {
        session.setOutputFrameDuration(outputFrameDuration_);
      }
      if (const auto channels = session.numberOfAudioChannels(); channels > 0) {
        asbd_ = previewAudioFormat(static_cast<std::uint32_t>(channels));
        session.setOutputAudioStreamBasicDescription(asbd_);
        // Rounded up so that the longest frame fits: 29.97 fps needs 1601.6 samples on average, so
        // buffers hold 1602. It must come before the configuration, which sizes its buffers from
        // this number.
        audioPreview_.setPreferedAudioSamplesPerAudioBuffer(static_cast<std::int32_t>(std::ceil(kAudioRate / fps)));
        audioPreview_.configureAudioPreviewWithAudioStreamBasicDescription(asbd_);
      }
      if (startPositionInSeconds_ > 0) session.setStartPositionInSeconds(startPositionInSeconds_);
      session.setAllowedBufferPercentage(1.0);
      // Comes last, once decode size, audio format and start position are set.
      session.startBuffering();
    }
    // Copied under the lock but called after its release, so the handler may call play() or other
    // locking methods without deadlock.
    handler = itemInitializedHandler_;
  }
  if (handler) handler();
}

void CVNDecompressionSessionPlayerView::sessionIsReadyForPlayback(CVNSessionBase& session) {
  const std::lock_guard lock(mutex_);
  if (&session != session_.get()) return;
  if (!itemIsZira()) {
    // Shows the head frame while paused. The flag makes the next step in seekLocked pull one extra
    // frame, so that the picture already on display does not count as a step.
    if (auto head = session.videoBufferHead()) {
      setSampleBufferLocked(head);
      shouldSkipOneFrame_ = true;
    }
    if (isScrubbing_) {
      session.setAllowedBufferPercentage(1.0);
      // Cleared before the seek below, which would otherwise only record its request and return.
      isScrubbing_ = false;
      postPositionChanged(currentTimeLocked());
      // A request that arrived meanwhile, earlier or later, is carried out.
      if (std::fabs(requestedScrubTime_ - scrubbingTime_) > kScrubTolerance && requestedScrubTime_ >= 0) {
        seekLocked(requestedScrubTime_, requestedScrubTime_ < scrubbingTime_);
      } else {
        scrubbingTime_ = -1.0;
        scrubbingPrecisely_ = false;
        requestedScrubTime_ = -1.0;
        preciseScrubRequested_ = false;
        session.setAllowedBufferPercentage(1.0);
      }
    }
  }
  // The seek above may have begun another scrub; playback then waits for the next ready callback.
  if (!isScrubbing_ && shouldStartWhenReadyForPlayback_) playLocked();
}

void CVNDecompressionSessionPlayerView::sessionStoppedScrubbing(CVNSessionBase& session) {
  const std::lock_guard lock(mutex_);
  // If the flag stayed set, later seeks would only be recorded, waiting for a ready callback.
  if (&session == session_.get()) isScrubbing_ = false;
}

bool CVNDecompressionSessionPlayerView::isPlayable() const {
  const std::lock_guard lock(mutex_);
  return session_ && session_->isValid() && interval_.has_value();
}

double CVNDecompressionSessionPlayerView::itemDuration() const {
  const std::lock_guard lock(mutex_);
  return session_ ? session_->playbackDuration().seconds() : 1.0;
}

void CVNDecompressionSessionPlayerView::setItemDuration(double seconds) {
  const std::lock_guard lock(mutex_);
  if (!session_) return;
  // The numerator of the rate serves as timescale: at 30000/1001 a frame is exactly 1001 units, so
  // whole frames are stored without rounding.
  const auto timescale = static_cast<std::int32_t>(session_->frameRateAsCMTime().value);
  if (timescale > 0) session_->setDuration(pm::MediaTime::makeWithSeconds(seconds, timescale));
}

void CVNDecompressionSessionPlayerView::setItemOutPoint(double seconds) {
  const std::lock_guard lock(mutex_);
  if (session_) session_->setOutPointInSeconds(seconds);
}

pm::MediaTime CVNDecompressionSessionPlayerView::itemFrameDuration() const {
  const std::lock_guard lock(mutex_);
  return session_ ? session_->naturalFrameDuration() : pm::MediaTime::zero();
}

bool CVNDecompressionSessionPlayerView::itemIsDropFrame() const {
  const std::lock_guard lock(mutex_);
  return session_ && session_->isDropFrame();
}

std::optional<std::int32_t> CVNDecompressionSessionPlayerView::firstTCFrameNumber() const {
  const std::lock_guard lock(mutex_);
  // Without a session this is frame 0, not an empty optional.
  return session_ ? session_->firstFrameNumber() : 0;
}

pm::MediaTime CVNDecompressionSessionPlayerView::currentTime() const {
  const std::lock_guard lock(mutex_);
  return currentTimeLocked();
}

pm::MediaTime CVNDecompressionSessionPlayerView::currentTimeLocked() const {
  return session_ ? session_->elapsedTime() : pm::MediaTime::make(0, 1);
}

void CVNDecompressionSessionPlayerView::play() {
  const std::lock_guard lock(mutex_);
  playLocked();
}

// During a scrub the timer stays off and only the wish to play is kept; sessionIsReadyForPlayback
// acts on it once the scrub is done.
void CVNDecompressionSessionPlayerView::playLocked() {
  setIsPlayingLocked(!isScrubbing_);
  shouldStartWhenReadyForPlayback_ = true;
  shouldSkipOneFrame_ = false;
}

void CVNDecompressionSessionPlayerView::pause() {
  const std::lock_guard lock(mutex_);
  pauseLocked();
}

// Clears the wish to play as well, or a ready callback would start playback again after the pause.
void CVNDecompressionSessionPlayerView::pauseLocked() {
  setIsPlayingLocked(false);
  shouldStartWhenReadyForPlayback_ = false;
}

void CVNDecompressionSessionPlayerView::togglePlayPause() {
  const std::lock_guard lock(mutex_);
  if (timerActivated_) {
    pauseLocked();
    return;
  }
  // Playing on from the end starts over. The seek normally begins a scrub, so playLocked just
  // notes the start and the ready callback carries it out.
  if (session_ && session_->isFinishedPlaying()) seekLocked(0.0, true);
  playLocked();
}

// Only the sign matters: 2.0 plays at normal speed, and rate() then reports 1.
void CVNDecompressionSessionPlayerView::setRate(float rate) {
  if (rate > 0) {
    play();
  } else {
    pause();
  }
}

float CVNDecompressionSessionPlayerView::rate() const { return isPlaying() ? 1.0f : 0.0f; }

bool CVNDecompressionSessionPlayerView::isPlaying() const {
  const std::lock_guard lock(mutex_);
  return timerActivated_;
}

bool CVNDecompressionSessionPlayerView::isFinishedPlaying() const {
  const std::lock_guard lock(mutex_);
  return session_ && session_->isFinishedPlaying();
}

void CVNDecompressionSessionPlayerView::setVolume(double volume) {
  const std::lock_guard lock(mutex_);
  // The view keeps no copy, so the value does not carry over to the next session.
  if (session_) session_->setOutputVolume(volume);
}

void CVNDecompressionSessionPlayerView::setOutputFrameDuration(pm::MediaTime duration) {
  const std::lock_guard lock(mutex_);
  // Used when the next session initialises; the current one is not changed.
  if (duration.isValid() && duration.value > 0) outputFrameDuration_ = duration;
}

void CVNDecompressionSessionPlayerView::viewDidHide() {
  const std::lock_guard lock(mutex_);
  // Unlike pauseLocked, this leaves the wish to play as it was.
  suspendTimerLocked();
}

// Takes no lock because sessionIsReadyForPlayback and seekToTime call it with mutex_ held, and a
// std::mutex must not be locked twice by one thread.
bool CVNDecompressionSessionPlayerView::itemIsZira() const {
  return dynamic_cast<const CVNZiraInputSession*>(session_.get()) != nullptr;
}

bool CVNDecompressionSessionPlayerView::itemIsStreamClip() const {
  const std::lock_guard lock(mutex_);
  const auto* file = dynamic_cast<const CVNDecompressionSession*>(session_.get());
  return file && CVNDecompressionSession::isZiraStreamingAssetAndSeekable(file->asset().get());
}

bool CVNDecompressionSessionPlayerView::itemIsStreamZira() const {
  const std::lock_guard lock(mutex_);
  return isLiveStreamWithoutSeeking();
}

// Covers streams opened through a file session; a live input session fails the cast and gives
// false. Expects mutex_ held.
bool CVNDecompressionSessionPlayerView::isLiveStreamWithoutSeeking() const {
  const auto* file = dynamic_cast<const CVNDecompressionSession*>(session_.get());
  if (!file || !file->asset()) return false;
  return file->asset()->assetType() == kAssetTypeZiraStream &&
         !CVNDecompressionSession::isZiraStreamingAssetAndSeekable(file->asset().get());
}

void CVNDecompressionSessionPlayerView::seekToTime(double seconds, bool precisely, bool backwards) {
  const std::lock_guard lock(mutex_);
  if (!session_) return;
  // Live input skips the step and scrub bookkeeping of seekLocked and is handed the request
  // directly.
  if (itemIsZira()) {
    session_->scrubToTime(seconds, !precisely, scrubbingPrecisely_, backwards);
    postPositionChanged(currentTimeLocked());
    return;
  }
  seekLocked(seconds, backwards);
}

// Steps forward through decoded frames when enough of them are ready, otherwise scrubs. The timer
// is stopped in both cases.
void CVNDecompressionSessionPlayerView::seekLocked(double seconds, bool backwards) {
  // Before buffering there is nothing to seek in.
  if (!session_ || session_->status() < kSessionStatusBuffering) return;
  requestedScrubTime_ = seconds;
  // pauseLocked clears this flag, so it is saved and put back; playback can then resume after the
  // scrub.
  const bool startWhenReady = shouldStartWhenReadyForPlayback_;
  pauseLocked();
  shouldStartWhenReadyForPlayback_ = startWhenReady;

  const double fps = framesPerSecondLocked();
  const auto frameOf = [fps](double time) {
    return pluginframework::CVNTimeValue::timeValueWithSeconds(time, fps, false).frameNumber();
  };
  // Counted in frames, not seconds: at 24 fps, going from 2.0 s to 2.25 s is 54 - 48 = 6. Six
  // frames decoded ahead are enough to step; a backward or zero difference never steps.
  const auto delta = static_cast<std::int32_t>(frameOf(seconds) - frameOf(currentTimeLocked().seconds()));
  if (delta > 0 && session_->decodeAheadFrameCount() >= delta) {
    if (isLiveStreamWithoutSeeking()) return;
    if (shouldSkipOneFrame_) {
      session_->nextVideoSampleBuffer();
      shouldSkipOneFrame_ = false;
    }
    // Each step displays its frame. The timer is stopped here, so the audio is pulled along but
    // not played.
    for (std::int32_t i = 0; i < delta; ++i) retrieveNextBufferLocked();
    return;
  }
  preciseScrubRequested_ = true;
  // Requests made during a scrub overwrite each other in requestedScrubTime_, so dragging quickly
  // leads to one follow-up seek, to the latest time.
  if (isScrubbing_) return;  // the ready callback picks the request up
  if (std::fabs(currentTimeLocked().seconds() - seconds) > kScrubTolerance) {
    scrubbingPrecisely_ = true;
    scrubbingTime_ = seconds;
    isScrubbing_ = true;
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        3, false, "Timeline Inspector: Scrub to time %f %s", seconds, "P");
    // File items are always scrubbed precisely.
    session_->scrubToTime(seconds, false, true, backwards);
  } else {
    // Already within 10 ms of the target, so the request is dropped.
    preciseScrubRequested_ = false;
    requestedScrubTime_ = -1.0;
  }
}

// Runs on the display queue and holds mutex_ for the whole pull, so the session cannot be replaced
// halfway.
void CVNDecompressionSessionPlayerView::onTick() {
  const std::lock_guard lock(mutex_);
  // A tick that waited for the lock while the timer was being stopped.
  if (!timerActivated_) return;
  retrieveNextBufferLocked();
}

// Shared by ticks and steps. If no frame is ready and the session has not finished, nothing
// changes: the last picture stays and the next tick tries again.
void CVNDecompressionSessionPlayerView::retrieveNextBufferLocked() {
  if (!session_) return;
  if (auto frame = session_->nextVideoSampleBuffer()) {
    if (audioPreview_.isConfigured()) {
      const auto rate = session_->frameRateAsCMTime();
      // Turns the rate upside down: 30000/1001 frames per second becomes a duration of 1001/30000
      // s.
      const auto frameDuration = pm::MediaTime::make(rate.timeScale, static_cast<std::int32_t>(rate.value));
      // At 25 fps a frame has 1920 samples. At 29.97 fps the average of 1601.6 calls for a mix of
      // 1601 and 1602, so the running frame count is passed in to find the place in that pattern.
      const auto samples = static_cast<std::uint32_t>(foundation::CVNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(
          frameDuration, static_cast<std::uint64_t>(frameCount_++)));
      const std::uint8_t* bytes = session_->nextAudioSamples(samples);
      // addPointer copies at once, so the session's pointer is not needed after this call. 1920
      // stereo samples are 7680 bytes.
      if (timerActivated_ && bytes) audioPreview_.addPointer(bytes, std::size_t{samples} * asbd_.bytesPerPacket);
    }
    setSampleBufferLocked(frame);
  } else if (session_->isFinishedPlaying()) {
    setIsPlayingLocked(false);
    // The sample pattern starts afresh when the item is played again.
    frameCount_ = 0;
    audioPreview_.stop();
  }
}

void CVNDecompressionSessionPlayerView::setSampleBufferLocked(const pm::SampleBufferRef& frame) {
  // The attachments must exist before entry 0 can be set below.
  frame->createSampleAttachmentsIfNeeded();
  // Asks the display to show the frame on arrival whatever its timestamp; the timer and the seeks
  // decide when that is.
  frame->setSampleAttachment(0, pm::kSampleAttachmentKeyDisplayImmediately, platform::Value(true));
  if (display_) display_->enqueueSampleBuffer(frame);
  postPositionChanged(currentTimeLocked());
}

void CVNDecompressionSessionPlayerView::setIsPlayingLocked(bool playing) {
  if (playing) {
    resumeTimerLocked();
  } else {
    suspendTimerLocked();
  }
}

void CVNDecompressionSessionPlayerView::resumeTimerLocked() {
  // Keeps it to one timer and one playing message for each start.
  if (timerActivated_) return;
  if (interval_) {
    timer_ = platform::Timer::scheduled(*displayQueue_, *interval_, platform::Timer::Mode::Repeating,
                                        [this] { onTick(); });
  }
  audioPreview_.start();
  timerActivated_ = true;
  postStatusChanged(CVNPlayerViewDelegate::kPlaying);
}

void CVNDecompressionSessionPlayerView::suspendTimerLocked() {
  // A timer already stopped posts no second paused message, so callers may suspend without
  // checking.
  if (!timerActivated_) return;
  if (timer_) timer_->invalidate();
  timer_.reset();
  audioPreview_.pause();
  timerActivated_ = false;
  postStatusChanged(CVNPlayerViewDelegate::kPaused);
}

std::optional<std::chrono::nanoseconds> CVNDecompressionSessionPlayerView::displayInterval() const {
  const std::lock_guard lock(mutex_);
  return interval_;
}

foundation::Size CVNDecompressionSessionPlayerView::decompressSize() const {
  const std::lock_guard lock(mutex_);
  return session_ ? session_->decompressSize() : foundation::Size{};
}

void CVNDecompressionSessionPlayerView::postPositionChanged(pm::MediaTime position) {
  // The position is captured by value, because playback may have moved on by the time the message
  // runs.
  postToMain([position](CVNDecompressionSessionPlayerView& view) {
    if (view.playerViewDelegate_) view.playerViewDelegate_->playerViewPositionChanged(view, position);
  });
}

void CVNDecompressionSessionPlayerView::postStatusChanged(std::int32_t status) {
  postToMain([status](CVNDecompressionSessionPlayerView& view) {
    if (view.playerViewDelegate_) view.playerViewDelegate_->playerViewStatusChanged(view, status);
  });
}

// Runs the call later on the main queue, where the delegate may call back into the view because
// mutex_ is not held by the poster's call.
void CVNDecompressionSessionPlayerView::postToMain(std::function<void(CVNDecompressionSessionPlayerView&)> call) {
  std::weak_ptr<CVNDecompressionSessionPlayerView*> guard = self_;
  services_.mainQueue->async([guard, call = std::move(call)] {
    const auto self = guard.lock();
    // Two checks: the weak pointer fails once self_ is destroyed, and the inner pointer is null
    // from the start of the destructor.
    if (self && *self) call(**self);
  });
}

}  // namespace media
