/*
 * Sets up a playback session, forwards questions to its asset reader, sizes its buffers and moves
 * its status. Creation puts the session in a shared pointer, then has the asset examined; the
 * result sets content and status, and the status change is passed to the delegate on its own
 * queue. Work handed to a queue or callback holds the session weakly, so pending work does not
 * keep it alive. Status changes go through compare-and-exchange loops, because several threads may
 * move the status at once.
 */
#include "media/sessions/CVNDecompressionSession.h"

#include <cmath>
#include <cstdio>

#include "foundation/log/CVNLogController.h"
#include "media/decoders/CVNDecoder.h"
#include "media/validation/CVNEngineValidation.h"

namespace media {

namespace pm = platform::media;

namespace {

// The finite test turns away NaN and infinity; exactly 1000 is still accepted.
bool isUsableFrameRate(double fps) { return std::isfinite(fps) && fps > 0 && fps <= 1000; }

}  // namespace

DecompressionSessionServices DecompressionSessionServices::standard() {
  return {[](const CVNAssetReader& reader) { return CVNDecoder::copyDecoderForAsset(reader); },
          [](const std::string& name) -> std::unique_ptr<SessionAudio> {
            return std::make_unique<EngineSessionAudio>(name);
          }};
}

CVNDecompressionSession::CVNDecompressionSession(std::shared_ptr<CVNAssetReader> asset, DelegateRef delegate,
                                                 std::shared_ptr<platform::DispatchQueue> delegateQueue,
                                                 DecompressionSessionServices services)
    : CVNSessionBase(std::move(delegate), std::move(delegateQueue)),
      asset_(std::move(asset)),
      services_(std::move(services)),
      readingQueue_(std::make_unique<platform::SerialQueue>(kReadingQueueLabel)),
      decodingQueue_(std::make_unique<platform::SerialQueue>(kDecodingQueueLabel)) {
  // Rounded to whole seconds, halves upwards: 2.5 becomes 3. The time scale is 1.
  allowedReadAhead_ = pm::MediaTime::make(static_cast<std::int64_t>(std::lround(readAheadBufferInSeconds())), 1);
  // Without an asset or an audio factory the engine stays null, so every use has to check it.
  if (asset_ && services_.makeAudio) audioEngine_ = services_.makeAudio(asset_->sourceDescription());
}

std::shared_ptr<CVNDecompressionSession> CVNDecompressionSession::create(
    std::shared_ptr<CVNAssetReader> asset, DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> delegateQueue,
    DecompressionSessionServices services) {
  std::shared_ptr<CVNDecompressionSession> session(
      new CVNDecompressionSession(std::move(asset), std::move(delegate), std::move(delegateQueue), std::move(services)));
  // Kept out of the constructor because it takes weak references to the session, which exist only
  // once a shared pointer owns it.
  session->examineAsset();
  return session;
}

std::shared_ptr<CVNDecompressionSession> CVNDecompressionSession::createWithMediaURL(
    const MediaURL& url, const std::optional<std::string>& sourceDescription, DelegateRef delegate,
    std::shared_ptr<platform::DispatchQueue> delegateQueue, DecompressionSessionServices services) {
  return create(CVNAssetReader::assetReaderWithMediaURL(url, sourceDescription), std::move(delegate),
                std::move(delegateQueue), std::move(services));
}

CVNDecompressionSession::~CVNDecompressionSession() {
  // Both flags are cleared before the wake-up, so a loop released by it already sees that it
  // should stop.
  shouldRead_.store(0);
  shouldDecode_.store(0);
  wakeReadingLoop();
  // The queues go first: their threads may still finish a block, which finds
  // the session gone.
  readingQueue_.reset();
  decodingQueue_.reset();
  // The decoder is invalidated only after both queues have been let go.
  if (decoder_) decoder_->invalidate();
}

std::weak_ptr<CVNDecompressionSession> CVNDecompressionSession::weakSelf() {
  // shared_from_this throws when no shared pointer owns the object, so this must not be called
  // from the constructor.
  return std::static_pointer_cast<CVNDecompressionSession>(shared_from_this());
}

void CVNDecompressionSession::examineAsset() {
  if (!asset_) {
    // The reason and content are set before the status, because the status change is what tells
    // the delegate to look.
    setValidationErrorReasonString(std::string("Failed to create AssetReader"));
    setContent(kContentNothing);
    setStatus(kSessionStatusInitialized);
    return;
  }
  // The weak capture lets the session be destroyed while loading is still under way; a late answer
  // then does nothing.
  asset_->loadInfoWithMetadata(false, [weak = weakSelf()] {
    if (const auto self = weak.lock()) self->didExamineAsset();
  });
}

void CVNDecompressionSession::didExamineAsset() {
  const double fps = asset_->frameRateAsCMTime().seconds();
  // An invalid asset is reported first, so its own reason is not hidden by a complaint about its
  // frame rate. Sound files skip the rate test, as they need no usable video rate.
  if (!asset_->isValid()) {
    setValidationErrorReasonString(CVNEngineValidation::stringFromValidationErrorReason(asset_->validationError()));
    setContent(kContentNothing);
  } else if (asset_->assetType() != kAssetTypeSound && !isUsableFrameRate(fps)) {
    // A damaged file's rate must not size pools, rings or read-aheads.
    refusedFrameRate_.store(true);
    setValidationErrorReasonString("Invalid frame rate (" + std::to_string(fps) + " fps)");
    setContent(kContentNothing);
  } else if (asset_->assetType() != kAssetTypeOther) {
    // Content depends only on whether there are audio tracks, so a sound file with tracks also
    // gets kContentVideoAndAudio. For kAssetTypeOther the content is left as it was.
    setContent(asset_->numberOfAudioTracks() > 0 ? kContentVideoAndAudio : kContentVideoOnly);
  }
  // Reached after a failure too: the delegate hears that initialising is over and has to ask
  // isValid for the outcome.
  setStatus(kSessionStatusInitialized);
}

std::string CVNDecompressionSession::stringFromStatus(std::int32_t status) {
  static const char* const kNames[] = {"Initializing", "Initialized",           "Buffering",
                                       "Reading",      "FinishedReading",       "FinishedDecompressing",
                                       "FinishedPlaying", "Idle",               "Aborted"};
  if (status < 1 || status > 9) return "Closed";
  // The names must stay in the order of SessionStatus, as status 1 reads entry 0.
  return kNames[status - 1];
}

std::uint64_t CVNDecompressionSession::pixelBufferPoolSize(double decodeAheadSeconds, double framesPerSecond) {
  // Non-finite input is replaced before clamping, since clamp would pass NaN through and
  // converting NaN to an integer is undefined. Two seconds at 29.97 fps give 59.94, rounded up to
  // 60, plus 20 makes 80. The result stays between 20 and 7220.
  const double fps = std::isfinite(framesPerSecond) ? std::clamp(framesPerSecond, 1.0, 120.0) : 1.0;
  const double seconds = std::isfinite(decodeAheadSeconds) ? std::clamp(decodeAheadSeconds, 0.0, 60.0) : 0.0;
  return static_cast<std::uint64_t>(std::ceil(seconds * fps)) + 20;
}

std::uint64_t CVNDecompressionSession::audioRingByteCount(double readAheadSeconds,
                                                          const pm::AudioStreamBasicDescription& format) {
  // Two seconds at 48000 Hz with 8 bytes per packet need 3 × 2 × 48000 × 8 = 2304000 bytes.
  // Nothing is clamped here, so the arguments must be finite and not negative.
  return static_cast<std::uint64_t>(3 * readAheadSeconds * format.sampleRate * format.bytesPerPacket);
}

// Forwarding to the asset.

std::int64_t CVNDecompressionSession::numberOfAudioChannels() const {
  // Without an asset, this and the forwarders below answer 0, false, a zero time or null, and the
  // setters do nothing.
  return asset_ ? asset_->numberOfAudioChannels() : 0;
}
bool CVNDecompressionSession::isDropFrame() const { return asset_ && asset_->isDropFrame(); }
std::int32_t CVNDecompressionSession::firstFrameNumber() const { return asset_ ? asset_->firstFrameNumber() : 0; }
void CVNDecompressionSession::setStartPositionInSeconds(double seconds) {
  if (asset_) asset_->setStartPositionInSeconds(seconds);
}
void CVNDecompressionSession::setInPointInSeconds(double seconds) {
  if (asset_) asset_->setInPointInSeconds(seconds);
}
void CVNDecompressionSession::setOutPointInSeconds(double seconds) {
  if (asset_) asset_->setOutPointInSeconds(seconds);
}
pm::MediaTime CVNDecompressionSession::frameRateAsCMTime() const {
  return asset_ ? asset_->frameRateAsCMTime() : pm::MediaTime::zero();
}
pm::FormatDescriptionRef CVNDecompressionSession::closedCaptionFormatDescription() const {
  return asset_ ? asset_->closedCaptionFormatDescription() : nullptr;
}
// A refused frame rate makes the session invalid even though the asset itself reports that it is
// valid.
bool CVNDecompressionSession::isValid() const { return asset_ && asset_->isValid() && !refusedFrameRate_.load(); }
std::int32_t CVNDecompressionSession::diskReadPerformanceCpt() { return asset_ ? asset_->diskReadPerformanceCpt() : 0; }
double CVNDecompressionSession::diskReadPerformanceElapsedTime() {
  return asset_ ? asset_->diskReadPerformanceElapsedTime() : 0.0;
}

std::int32_t CVNDecompressionSession::decompressionPerformanceCpt() {
  std::lock_guard guard(performanceSync_);
  // Reading also resets the counter, so each call returns only what was added since the previous
  // one. The elapsed time below works the same way, and a second reader would take away from the
  // first.
  return std::exchange(decompressionPerformanceCpt_, 0);
}

double CVNDecompressionSession::decompressionPerformanceElapsedTime() {
  std::lock_guard guard(performanceSync_);
  return std::exchange(decompressionPerformanceElapsedTime_, 0.0);
}

void CVNDecompressionSession::setOutputVolume(double volume) {
  // The engine belongs to the reading queue once buffering started.
  readingQueue_->async([weak = weakSelf(), volume] {
    // The volume changes when the queue reaches this block, not when the setter returns; without a
    // session or an engine it is dropped.
    const auto self = weak.lock();
    if (self && self->audioEngine_) self->audioEngine_->setOutputVolume(volume);
  });
}

void CVNDecompressionSession::setDuration(pm::MediaTime duration) {
  CVNSessionBase::setDuration(duration);
  if (asset_) asset_->setDuration(duration);
  if (status() >= kSessionStatusBuffering) {
    const auto position = playbackPTS();
    // A shorter duration must not leave the position past the end: at 12 s with a new duration of
    // 10 s, the position moves to 10 s, expressed in its own time scale.
    if (position.isValid() && duration.isValid() && pm::compare(position, duration) > 0) {
      setPlaybackPTS(duration.convertScale(position.timeScale, pm::MediaTimeRoundingMethod::RoundHalfAwayFromZero));
    }
  }
}

void CVNDecompressionSession::setOutputFrameDuration(pm::MediaTime duration) {
  CVNSessionBase::setOutputFrameDuration(duration);
  // Worked out after the base class has taken the new duration, and kept in an atomic so other
  // threads can read it without a lock.
  sameFrameRate_.store(pm::compare(duration, naturalFrameDuration()) == 0);
}

std::string CVNDecompressionSession::shortDescription() const {
  if (!asset_) return {};
  const auto& url = asset_->fileURL();
  return url.path().filename().string();
}

std::string CVNDecompressionSession::debugDescription() const {
  char text[256];
  // snprintf cuts the text to fit the buffer and always terminates it. The casts make each
  // argument match its format specifier.
  std::snprintf(text, sizeof text,
                "\nFrames read: %lld\nAllowed buffer: %0.1f\nThread status - Read: %i - Decode: %i\nDecompression status: %i",
                static_cast<long long>(numberOfFramesRead_.load()), allowedReadAheadDuration().seconds(),
                static_cast<int>(shouldRead_.load()), static_cast<int>(shouldDecode_.load()), static_cast<int>(status()));
  return text;
}

// Statuses.

void CVNDecompressionSession::setStatus(std::int32_t status) {
  std::int32_t old = CVNSessionBase::status();
  do {
    // Aborted is final, and the test is repeated in every round because another thread may abort
    // between the load and the exchange. Other moves are allowed, backwards ones included.
    if (old == kSessionStatusAborted) return;
  } while (!compareExchangeStatus(old, status));
  tellDelegateOfStatusesCrossed(old, status);
}

void CVNDecompressionSession::reportStatus(std::int32_t status) {
  std::int32_t old = CVNSessionBase::status();
  do {
    // An equal status is refused as well, so a repeated report does not call the delegate twice. A
    // late report of 5 when the status is already 7 changes nothing.
    if (old >= status) return;  // stop and discard (8, 9) lie past every report
  } while (!compareExchangeStatus(old, status));
  tellDelegateOfStatusesCrossed(old, status);
}

void CVNDecompressionSession::changeStatus(std::int32_t from, std::int32_t to) {
  std::int32_t old = from;
  while (!compareExchangeStatus(old, to)) {
    // A failed exchange leaves the actual status in old. If it differs from the expected one,
    // another thread has moved on and this change no longer applies; otherwise the exchange is
    // tried again.
    if (old != from) return;
    old = from;
  }
  tellDelegateOfStatusesCrossed(from, to);
}

void CVNDecompressionSession::tellDelegateOfStatusesCrossed(std::int32_t old, std::int32_t status) {
  // Backward moves tell nobody either, so going from 5 to 4 is silent, and reaching 5 again later
  // repeats its callback.
  if (status <= old || status >= kSessionStatusIdle) return;  // stop and discard tell nobody
  if (!delegateQueue()) return;
  delegateQueue()->async([weak = weak_from_this(), old, status] {
    const auto self = weak.lock();
    if (!self) return;
    // The delegate is fetched when the block runs, not when it is queued, so one that has gone in
    // the meantime is not called.
    const auto delegate = self->delegate();
    if (!delegate) return;
    // Starts after the old status, so skipped steps are still announced in order: a jump from 4 to
    // 6 reports all frames read, then all frames decompressed. Crossing 3, 4 or 7 calls nothing.
    for (std::int32_t crossed = old + 1; crossed <= status; ++crossed) {
      if (crossed == kSessionStatusInitialized) delegate->decompressionSessionDidInitialize(*self);
      if (crossed == kSessionStatusFinishedReading) delegate->decompressionSessionDidReadAllFrames(*self);
      if (crossed == kSessionStatusFinishedDecompressing) delegate->decompressionSessionDidDecompressAllFrames(*self);
    }
  });
}

}  // namespace media
