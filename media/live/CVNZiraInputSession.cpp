/*
 * Plays a live input: the source pushes video, audio and captions into short queues in arrival
 * order, and the player pulls frames out at the output rate. The push side drops the oldest
 * buffers beyond the buffer size and announces readiness once enough video waits. The pull side
 * compares the time taken from the queue with the time handed out, and drops or repeats frames to
 * keep the two level. Audio enters the ring buffer when its video frame is dequeued.
 * startBuffering registers the session with the source; discard or the destructor removes it.
 */
#include "media/live/CVNZiraInputSession.h"

#include <cstring>

#include "captions/CVNCCUtilities.h"
#include "foundation/log/CVNLogController.h"
#include "media/live/CVNZiraSource.h"
#include "media/readers/movie/FFmpegText.h"
#include "media/sessions/CVNDecompressionSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/application/UserDefaults.h"

namespace media {
namespace {

namespace pm = platform::media;

std::int32_t bufferSizeFromDefaults() {
  const auto size = platform::UserDefaults::standard().integerForKey("ziraInputBufferSize");
  // Anything below 3 becomes 2 and anything above 1000 becomes 1000. At least 2 matters because a
  // refill waits for one frame fewer than this, which must not be 0.
  return size < 3 ? 2 : static_cast<std::int32_t>(std::min<std::int64_t>(size, 1000));
}

}  // namespace

void CVNZiraInputSession::registerDefaults() {
  // A timeout of zero or less turns the missing-signal check off, so it is off unless a positive
  // value is set.
  platform::UserDefaults::standard().registerDefaults({{"ZiraInputNoSignalTimeOut", platform::Value(-5.0)}});
}

CVNZiraInputSession::CVNZiraInputSession(std::shared_ptr<CVNZiraSource> source, DelegateRef delegate,
                                         std::shared_ptr<platform::DispatchQueue> delegateQueue)
    : CVNSessionBase(std::move(delegate), std::move(delegateQueue)),
      source_(std::move(source)),
      sourceName_(source_->displayName()),
      bufferSize_(bufferSizeFromDefaults()),
      noSignalTimeout_(platform::UserDefaults::standard().doubleForKey("ZiraInputNoSignalTimeOut")) {
  // One more than the buffer size: a queue is trimmed right after each enqueue.
  const auto capacity = static_cast<std::size_t>(bufferSize_) + 1;
  videoQueue_ = std::make_shared<pm::SampleBufferQueue>(capacity, pm::SampleBufferQueue::Order::Arrival);
  audioQueue_ = std::make_shared<pm::SampleBufferQueue>(capacity, pm::SampleBufferQueue::Order::Arrival);
  closedCaptionQueue_ = std::make_shared<pm::SampleBufferQueue>(capacity, pm::SampleBufferQueue::Order::Arrival);
  setPlaybackPTS(pm::MediaTime::zero());
  setContent(kContentVideoAndAudio);
  if (auto input = source_->input()) setBufferFormat(input->bufferFormat());
}

std::shared_ptr<CVNZiraInputSession> CVNZiraInputSession::create(std::shared_ptr<CVNZiraSource> source,
                                                                 DelegateRef delegate,
                                                                 std::shared_ptr<platform::DispatchQueue> delegateQueue) {
  // The constructor asks the source for its name and input, so a null source has to be refused
  // before it.
  if (!source) return nullptr;
  std::shared_ptr<CVNZiraInputSession> session(
      new CVNZiraInputSession(std::move(source), std::move(delegate), std::move(delegateQueue)));
  if (session->delegateQueue()) {
    // Held weakly, so a session dropped before the block runs is not kept alive by it.
    session->delegateQueue()->async([weak = std::weak_ptr<CVNZiraInputSession>(session)] {
      auto self = weak.lock();
      if (!self) return;
      auto input = self->source_->input();
      // A source that is disabled or not running makes the session invalid and empty, but it still
      // reaches the initialized status and the delegate is still told. The delegate has to look at
      // the validity itself.
      if (!self->source_->isEnabled() || !input || !input->isRunning()) {
        self->isValid_.store(false);
        self->setContent(kContentNothing);
      }
      self->setStatus(kSessionStatusInitialized);
      if (auto delegate = self->delegate()) delegate->decompressionSessionDidInitialize(*self);
    });
  }
  return session;
}

CVNZiraInputSession::~CVNZiraInputSession() {
  // The source is given the plain pointer, as no shared pointer to this object can be made any
  // more. After discard the flag is false and the source is not asked twice.
  if (registered_.load()) source_->removeZiraSession(this);
}

void CVNZiraInputSession::log(const std::string& message, std::int32_t level, bool show) const {
  foundation::CVNLogController::sharedLogController()->logMessage(message, level, show);
}

std::string CVNZiraInputSession::shortDescription() const { return "Vovi Session (" + sourceName_ + ")"; }

bool CVNZiraInputSession::startBuffering() {
  // Starts the no-signal count from now, so the time before buffering is not taken for an outage.
  lastReceivedFrameTime_.store(clockSeconds());
  // The exchange lets one call register even when several come, at once or one after the other.
  if (!registered_.exchange(true)) {
    source_->addZiraSession(std::static_pointer_cast<CVNZiraInputSession>(shared_from_this()));
  }
  setStatus(kSessionStatusReading);
  // A silent input is only logged; buffering goes on and waits for frames.
  if (clockSeconds() - source_->lastReceivedFrameTime() > 0.5) {
    log(source_->inputDescription() + ": Start buffering Vovi clip while no signal is coming in", 1);
  }
  auto input = source_->input();
  const bool running = input && input->isRunning();
  if (running && noSignalTimeout_ > 0) {
    // The tenth of a second puts the check just past the limit, since it reports only when more
    // than the timeout has gone by: with 5 seconds it runs at 5.1. It finds a signal that never
    // came even if nobody asks for frames.
    const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(noSignalTimeout_ + 0.1));
    platform::DispatchQueue::main().after(delay, [weak = weak_from_this()] {
      if (auto self = std::static_pointer_cast<CVNZiraInputSession>(weak.lock())) {
        self->checkAndNotifyDelegateForMissingIncomingSignal();
      }
    });
  }
  return running;
}

void CVNZiraInputSession::discard() {
  // Clearing the flag here keeps a second discard, and the destructor, from removing the session
  // again.
  if (registered_.exchange(false)) source_->removeZiraSession(this);
}

void CVNZiraInputSession::setOutputAudioStreamBasicDescription(const pm::AudioStreamBasicDescription& format) {
  // The base class comes first, because setupAudio reads the format back from it.
  CVNSessionBase::setOutputAudioStreamBasicDescription(format);
  setupAudio();
}

void CVNZiraInputSession::setupAudio() {
  const auto format = outputAudioStreamBasicDescription();
  const std::string name = sourceName_.empty() ? "Vovi Source" : sourceName_;
  // Room for ten seconds when a packet holds one frame: 4 bytes at 48000 a second make 1,920,000
  // bytes.
  createAudioOutput(name, static_cast<std::uint64_t>(format.bytesPerPacket * format.sampleRate * 10));
}

void CVNZiraInputSession::setWaitForActionCompletionCallback(bool wait) {
  const double timeout = platform::UserDefaults::standard().doubleForKey("actionWaitTimeout");
  std::lock_guard guard(captureMutex_);
  waitingForActions_ = wait;
  // Each call with true moves the deadline on by the full timeout.
  if (wait) actionDeadline_ = clockSeconds() + timeout;
}

bool CVNZiraInputSession::waitingForActionCompletionCallback() const {
  std::lock_guard guard(captureMutex_);
  return waitingForActions_;
}

std::uint64_t CVNZiraInputSession::skippedFramesCount() const {
  std::lock_guard guard(captureMutex_);
  return skippedFrames_;
}

// Takes from the front, so the oldest buffers go and the delay behind the live input stays
// bounded.
void CVNZiraInputSession::trim(pm::SampleBufferQueue& queue) {
  while (queue.count() > static_cast<std::size_t>(bufferSize_)) queue.dequeue();
}

void CVNZiraInputSession::inputDidProduceVideoBuffer(const pm::SampleBufferRef& video, const pm::SampleBufferRef& audio,
                                                     const pm::SampleBufferRef& closedCaption) {
  // Noted before any frame is turned away, so frames skipped while waiting for actions do not look
  // like a lost signal.
  lastReceivedFrameTime_.store(clockSeconds());
  if (!video) return;
  {
    std::lock_guard guard(captureMutex_);
    if (waitingForActions_) {
      if (clockSeconds() < actionDeadline_) {
        // The whole delivery is left out, audio and captions included, so the three queues start
        // together.
        ++skippedFrames_;
        return;
      }
      log("\"" + sourceName_ +
              "\": BeforeStart Actions: Callback not received for some 'Before Start' actions, but timeout Reached. "
              "Starting Playback",
          1, true);
      // No timer ends the wait: the first frame that arrives after the deadline does, and that
      // frame is kept.
      waitingForActions_ = false;
    }
  }
  // Audio goes in before its video. dequeueVideoSampleAndConvertAudio takes video first and then
  // looks for audio, so in the other order it could find none yet.
  if (audio) audioQueue_->enqueue(audio);
  if (const auto& picture = video->imageBuffer()) {
    const foundation::Size size{static_cast<double>(picture->width()), static_cast<double>(picture->height())};
    if (size.width != decompressSize().width || size.height != decompressSize().height) setDecompressSize(size);
  }
  videoQueue_->enqueue(video);
  enqueueClosedCaption(closedCaption, *video);
  // Counted before trimming, when the queue may hold one more than the buffer size. The readiness
  // flag keeps later frames from telling the delegate again.
  if (videoQueue_->count() >= static_cast<std::size_t>(bufferSize_) && !isReadyForPlayback()) {
    setReadyForPlayback(true);
    notifyDelegate(&CVNDecompressionSessionDelegate::decompressionSessionIsReadyForPlayback);
    notifyDelegate(&CVNDecompressionSessionDelegate::decompressionSessionDidReadAllFrames);
  }
  trim(*videoQueue_);
  trim(*audioQueue_);
  trim(*closedCaptionQueue_);
}

void CVNZiraInputSession::enqueueClosedCaption(const pm::SampleBufferRef& caption, const pm::SampleBuffer& video) {
  const pm::MediaTime pts = video.presentationTimeStamp();
  const pm::MediaTime duration = video.duration();
  pm::SampleBufferRef queued;
  // Guards the sequence number and the caption format. The caller's own guard on this mutex has
  // ended by this point.
  std::lock_guard guard(captureMutex_);
  if (caption) {
    // The caption takes the video frame's times, whatever its own were, so the two match. If the
    // copy fails, nothing is queued.
    caption->createCopyWithNewTiming({{duration, pts, pts}}, &queued);
  } else {
    const auto input = source_->input();
    const auto mode = input ? input->selectedDisplayMode() : nullptr;
    // Only a 720 x 486 mode gets an empty CEA-608 caption; other modes, and no mode at all, get
    // CEA-708. The empty ones stand in so that frames without captions still have an entry in the
    // queue.
    const bool standardDefinition525 = mode && mode->width() == 720 && mode->height() == 486;
    queued = standardDefinition525
                 ? captions::CVNCCUtilities::createEmptyCEA608SampleBufferWithPTS(pts, duration, captionSequence_++)
                 : captions::CVNCCUtilities::createEmptyCEA708SampleBufferWithPTS(pts, duration, captionSequence_++);
  }
  if (!queued) return;
  // The first caption's kind, made here or from the input, is what the hand-out gives.
  if (!captionFormat_) captionFormat_ = queued->formatDescription();
  closedCaptionQueue_->enqueue(std::move(queued));
}

// Null until the first caption has been queued.
pm::FormatDescriptionRef CVNZiraInputSession::closedCaptionFormatDescription() const {
  std::lock_guard guard(captureMutex_);
  return captionFormat_;
}

pm::SampleBufferRef CVNZiraInputSession::videoBufferHead() { return videoQueue_->head(); }

void CVNZiraInputSession::convertAudioSample(const pm::SampleBufferRef& sample) {
  const auto& ring = circularAudioBuffer();
  const auto& block = sample->dataBuffer();
  const auto* inputFormat = sample->formatDescription() ? sample->formatDescription()->audioStreamBasicDescription()
                                                        : nullptr;
  // The sample seen last is not written twice, and a frame size of 0 would divide by zero below.
  if (!ring || !block || !inputFormat || inputFormat->bytesPerFrame == 0 || sample == currentAudioSample_) return;
  // Remembered before the conversion is tried, so a sample that fails or finds no room is not
  // tried again.
  currentAudioSample_ = sample;
  const auto output = outputAudioStreamBasicDescription();
  if (!converter_.setFormats(*inputFormat, output) || output.bytesPerFrame == 0) {
    log("AudioConverter error: unsupported format", 1);
    return;
  }
  // Counts whole frames only: 4102 bytes at 4 bytes a frame give 1025, and the last 2 bytes are
  // left out.
  const std::int64_t inputFrames = static_cast<std::int64_t>(block->dataLength() / inputFormat->bytesPerFrame);
  // Sized by rate, so up-conversion is not cut; dropped whole when the ring lacks room.
  const std::int64_t outputFrames = converter_.maximumOutputFrames(inputFrames);
  const std::uint64_t bytes = static_cast<std::uint64_t>(outputFrames) * output.bytesPerFrame;
  if (bytes > ring->availableBytesForWriting()) {
    log("\"" + sourceName_ + "\": Dropped " + std::to_string(inputFrames) +
            " audio samples: the session output buffer is full",
        1);
    return;
  }
  std::int64_t produced = inputFrames;
  if (converter_.converts()) {
    produced = converter_.convert(block->data(), inputFrames, ring->getWritePointer(), outputFrames);
    if (produced < 0) {
      log("AudioConverter error: " + std::to_string(produced), 1);
      return;
    }
  } else {
    std::memcpy(ring->getWritePointer(), block->data(), bytes);
  }
  // Advances by the frames really produced, which may be fewer than the room worked out above. The
  // error paths return earlier and leave the write position alone.
  ring->advanceWritePointer(static_cast<std::uint64_t>(produced) * output.bytesPerFrame);
  audioSamplesBuffered_.fetch_add(static_cast<std::uint32_t>(produced));
}

pm::SampleBufferRef CVNZiraInputSession::dequeueVideoSampleAndConvertAudio() {
  auto video = videoQueue_->dequeue();
  // Without video the audio stays queued, so the two remain paired.
  if (!video) return nullptr;
  if (auto audio = audioQueue_->dequeue()) {
    convertAudioSample(audio);
  } else {
    log("videoSampleDequeued but no audioSample is available", 3);
  }
  const pm::MediaTime duration = video->duration();
  // This clock adds up the lengths of the frames taken. A frame with no valid duration does not
  // move it, so nextVideoSampleBuffer goes on to take another.
  if (duration.isValid()) dequeueEndTimeStamp_ = dequeueEndTimeStamp_ + duration;
  return video;
}

pm::SampleBufferRef CVNZiraInputSession::nextVideoSampleBuffer() {
  // Common end of each call without a picture: looks for a lost signal and, if so configured,
  // still moves the playback time on. The time handed out, outTimeStamp_, stays where it is.
  const auto noFrame = [this]() -> pm::SampleBufferRef {
    checkAndNotifyDelegateForMissingIncomingSignal();
    if (incrementPTSWithoutFrames_.load()) incrementTimeStampsAndUpdateFinishedStatus();
    return nullptr;
  };
  // After running dry, playback holds until all but one of the buffer's frames are back, 3 of 4
  // for example, instead of stuttering on each single arrival.
  if (waitForRefill_) {
    if (videoQueue_->count() < static_cast<std::size_t>(bufferSize_ - 1)) return noFrame();
    waitForRefill_ = false;
  }
  const pm::MediaTime frameDuration = outputFrameDuration();
  // A duration of 0 would never move the output time on, so it is refused together with an invalid
  // one.
  if (!frameDuration.isValid() || frameDuration.value <= 0) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "invalid outputFrameDuration");
    return noFrame();
  }
  pm::SampleBufferRef kept;
  // Takes frames until the input time covers the next output frame. From equal clocks, 50 frames a
  // second into 25 take two frames a call and return the first; 25 into 50 take one, and the next
  // call takes none. Audio of dropped frames is still converted, so the sound has no gaps.
  while (pm::compare(dequeueEndTimeStamp_, outTimeStamp_ + frameDuration) < 0) {
    auto taken = dequeueVideoSampleAndConvertAudio();
    if (!taken) {
      // One frame is enough to return even if the queue ran dry; a later call makes up the
      // remaining time.
      if (kept) break;
      waitForRefill_ = true;
      return noFrame();
    }
    if (!kept) kept = std::move(taken);  // later frames of this call are dropped
  }
  // The input is already far enough ahead, so the last picture is repeated.
  if (!kept) kept = lastReturned_;
  if (!kept) return noFrame();
  incrementTimeStampsAndUpdateFinishedStatus();
  lastReturned_ = kept;
  // Moves on for repeated frames as well, which is what makes a later call take a new one.
  outTimeStamp_ = outTimeStamp_ + frameDuration;
  checkAndNotifyDelegateForMissingIncomingSignal();
  return kept;
}

void CVNZiraInputSession::incrementTimeStampsAndUpdateFinishedStatus() {
  const pm::MediaTime frameDuration = outputFrameDuration();
  if (!disablePlaybackPTSUpdate()) {
    if (!frameDuration.isValid()) {
      platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "invalid output frame duration");
      return;
    }
    setPlaybackPTS(playbackPTS() + frameDuration);
  }
  // Counts the video still queued: at 9.8 of 10 seconds, five waiting frames of 0.04 seconds reach
  // the end, so nothing more is needed from the input. The status test keeps the delegate from
  // being told on each later frame.
  if (pm::compare(playbackPTS() + videoQueue_->totalDuration(), duration()) >= 0 &&
      status() != kSessionStatusFinishedDecompressing) {
    setStatus(kSessionStatusFinishedDecompressing);
    notifyDelegate(&CVNDecompressionSessionDelegate::decompressionSessionDidDecompressAllFrames);
  }
}

bool CVNZiraInputSession::isFinishedPlaying() const {
  if (playForever_.load()) return false;
  // Unlike the finished-decompressing status this ignores queued video, so it turns true only once
  // the playback time itself reaches the duration.
  return pm::compare(playbackPTS(), duration()) >= 0;
}

void CVNZiraInputSession::updatePlaybackDuration(double seconds) {
  const pm::MediaTime current = duration();
  const pm::MediaTime updated = pm::MediaTime::makeWithSeconds(seconds, current.timeScale > 0 ? current.timeScale : 600);
  setDuration(updated);
  // A longer duration takes a finished session back to reading, so that its new end can be
  // reported again. A shorter one leaves the status alone, and the next time step finds the end.
  if (pm::compare(updated, current) > 0 && status() > kSessionStatusReading) setStatus(kSessionStatusReading);
}

void CVNZiraInputSession::checkAndNotifyDelegateForMissingIncomingSignal() {
  if (noSignalTimeout_ <= 0) return;
  const double since = clockSeconds() - lastReceivedFrameTime_.load();
  if (since <= noSignalTimeout_) {
    // Frames came back: the next outage may be reported.
    reportAllowed_.store(true);
    return;
  }
  // The exchange allows one report for each outage, even when the timer and the player check
  // together. It comes first in the test, so the report is used up even without a delegate queue.
  if (!reportAllowed_.exchange(false) || !delegateQueue()) return;
  // The elapsed time is copied, so the delegate gets the value measured at the check, not when the
  // block runs.
  delegateQueue()->async([weak = weak_from_this(), since] {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->ziraSessionDidNotReceiveAnyFramesSince(*self, since);
  });
}

pm::MediaTime CVNZiraInputSession::frameRateAsCMTime() const {
  auto input = source_->input();
  auto mode = input ? input->selectedDisplayMode() : nullptr;
  if (!mode || mode->frameDuration() <= 0) return pm::MediaTime::invalid();
  // A rate and not a duration, so the time scale is the value: a mode with 1001 at scale 30000
  // gives 30000/1001, about 29.97.
  return pm::MediaTime::make(mode->timeScale(), static_cast<std::int32_t>(mode->frameDuration()));
}

double CVNZiraInputSession::framerate() const {
  auto input = source_->input();
  auto mode = input ? input->selectedDisplayMode() : nullptr;
  return mode ? mode->frameRate() : 0.0;
}

std::int64_t CVNZiraInputSession::numberOfAudioChannels() const {
  auto input = source_->input();
  return input ? input->audioChannels() : 0;
}

bool CVNZiraInputSession::isDropFrame() const {
  const double rate = framerate();
  // The margin accepts rounded rates such as 29.97 and 59.94 but not 30 or 60, which lie about
  // 0.03 and 0.06 away. Without a mode the rate is 0 and the answer false.
  return std::abs(rate - 30000.0 / 1001.0) < 0.01 || std::abs(rate - 60000.0 / 1001.0) < 0.01;
}

}  // namespace media
