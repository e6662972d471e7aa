// Starting to buffer, the read-ahead and decode-ahead targets, the measures,
// readiness and the tear-down of a decompression session.

#include <cmath>

#include "media/sessions/CVNDecompressionSession.h"

namespace media {

namespace pm = platform::media;

namespace {

// Bounds each of the two waits in discard(), one for the reading queue and one for the decoding
// queue.
constexpr auto kQueueDrainTimeout = std::chrono::seconds(30);
constexpr std::size_t kCompressedQueueCapacity = 8192;
constexpr std::size_t kUncompressedQueueCapacity = 1024;
constexpr std::size_t kSideQueueCapacity = 4096;

// Counts audio in a 48000 time scale, so 96000 buffered samples are 2 s;
// bufferCompletionPercentage() divides by the same rate.
pm::MediaTime samplesAsTime(std::uint32_t samples) { return pm::MediaTime::make(samples, 48000); }

// The queues exist only once startBuffering() has made them; until then they measure as zero.
pm::MediaTime queuedDurationOf(const std::shared_ptr<pm::SampleBufferQueue>& queue) {
  return queue ? queue->totalDuration() : pm::MediaTime::zero();
}

}  // namespace

// The decoder's count is of a 25 fps clip's frames. A faster clip needs as
// many more to start with the same time decoded ahead: with only five 50 fps
// frames, a channel starting beside others on a busy machine drained them
// before its decoding kept pace and repeated pictures on air.
std::int64_t CVNDecompressionSession::framesNeededForPlayback() const {
  // Without a decoder, as a sound clip may be, no frame is required, so the frame test in
  // updateReadyForPlaybackStatus() passes at once.
  if (!decoder_) return 0;
  const std::int64_t frames = decoder_->framesNeededForPlayback();
  const auto fd = asset_ ? asset_->frameDuration() : pm::MediaTime::invalid();
  if (!fd.isValid() || fd.value <= 0) return frames;
  constexpr double kNominalFrameSeconds = 1.0 / 25;
  // With 5 frames asked for, a 50 fps clip needs 5 * 0.04 / 0.02 = 10. At 10 fps the same sum
  // gives 2, and the maximum below keeps the decoder's own 5.
  const double framesOfTheSameTime = static_cast<double>(frames) * kNominalFrameSeconds / fd.seconds();
  // The small subtraction absorbs floating-point error: a result a hair above 10 would otherwise
  // be rounded up to 11.
  return std::max(frames, static_cast<std::int64_t>(std::ceil(framesOfTheSameTime - 1e-6)));
}

// Succeeds only from the initialized status, which it leaves for buffering, so a repeated call
// returns false. The queues, counters and decoder are in place before the first block is queued,
// because those blocks run on other queues and use them.
bool CVNDecompressionSession::startBuffering() {
  if (status() != kSessionStatusInitialized || !isValid()) return false;
  auto decoder = services_.makeDecoder ? services_.makeDecoder(*asset_) : nullptr;
  // Only a sound clip may go on without a decoder. Any other clip fails here, before the session's
  // counters, queues or status are touched.
  if (!decoder && asset_->assetType() != kAssetTypeSound) return false;
  if (decoder) {
    decoder->setMetalAPIEnabled(metalAPIEnabled());
    decoder->setShouldProduceGlobalIOSurface(shouldProduceGlobalIOSurface());
    decoder->setExtractCCFromVideoFrames(asset_->hasEmbeddedCaptions());
  }
  shouldRead_.store(0);
  shouldDecode_.store(0);
  // Keeps startReadingThreadIfNeeded() from queueing a loop until beginReading() has positioned
  // the asset.
  readerStarted_.store(false);
  setPlaybackPTS(pm::MediaTime::invalid());
  numberOfFramesRead_.store(0);
  resetAudioCounters();
  numberOfFramesDecoded_.store(0);
  {
    std::lock_guard guard(timesMutex_);
    doNotDisplayDuration_ = pm::MediaTime::zero();
  }
  {
    std::lock_guard guard(orderingMutex_);
    unorderedPTS_.clear();
    unorderedCount_.store(0);
    failedPTS_.clear();
    framesWithoutTime_.clear();
    lastFiveFrames_.clear();
  }
  if (decoder && decoder->supportsReverseFieldOrder()) {
    const auto client = delegate();
    if (client && client->shouldInverseFieldOrder()) decoder->setReverseFieldOrder(true);
  }
  decoder_ = std::move(decoder);
  // The output frame duration may have been set before the rate was known.
  sameFrameRate_.store(pm::compare(outputFrameDuration(), naturalFrameDuration()) == 0);
  hasAudio_.store(asset_->numberOfAudioTracks() > 0 && audioEngine_ != nullptr);

  compressedQueue_ = std::make_shared<pm::SampleBufferQueue>(kCompressedQueueCapacity, pm::SampleBufferQueue::Order::Arrival);
  uncompressedQueue_ = std::make_shared<pm::SampleBufferQueue>(kUncompressedQueueCapacity,
                                                               pm::SampleBufferQueue::Order::OutputPresentationTime);
  closedCaptionQueue_ = std::make_shared<pm::SampleBufferQueue>(kSideQueueCapacity, pm::SampleBufferQueue::Order::Arrival);
  timecodeQueue_ = std::make_shared<pm::SampleBufferQueue>(kSideQueueCapacity, pm::SampleBufferQueue::Order::Arrival);

  // Queued blocks hold the session weakly: they don't prolong its life, and do nothing if it has
  // gone by the time they run.
  const auto weak = weakSelf();
  if (hasAudio()) {
    // The ring is made here, before any thread can hand out or produce audio.
    createAudioOutput("Session output buffer '" + displayName().value_or("") + "'",
                      audioRingByteCount(readAheadBufferInSeconds(), outputAudioStreamBasicDescription()));
    // Queued ahead of beginReading() on the same queue, as a failed start drops the audio engine
    // that beginReading() tests for.
    readingQueue_->async([weak] {
      if (const auto self = weak.lock()) self->setUpAudio();
    });
  }
  if (asset_->assetType() != kAssetTypeSound) {
    decodingQueue_->async([weak] {
      if (const auto self = weak.lock()) self->setUpDecoder();
    });
  } else {
    readingQueue_->async([weak] {
      if (const auto self = weak.lock()) self->appendEmptyVideoFrame();
    });
  }
  // Set before beginReading() is queued, since startReadingThreadIfNeeded() refuses any status
  // other than buffering or reading.
  setStatus(kSessionStatusBuffering);
  readingQueue_->async([weak] {
    if (const auto self = weak.lock()) self->beginReading();
  });
  return true;
}

void CVNDecompressionSession::setUpDecoder() {
  if (!decoder_) return;
  const auto size = decompressSize();
  // With no usable size set beforehand, the session adopts the size of the decoded frames;
  // otherwise the decoder is told to output the size that was set.
  if (size.width <= 0 || size.height <= 0) {
    setDecompressSize(decodedFrameSize());
  } else {
    decoder_->setOutputDimensions(static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height));
  }
  decoder_->setPixelFormat(bufferFormat());
  decoder_->setDelegate(this);
  // Sized from the full decode-ahead setting, not from the current allowance, which
  // setAllowedBufferPercentage() can move while the session runs.
  decoder_->setPixelBufferPoolSize(pixelBufferPoolSize(decodeAheadBufferInSeconds(), frameRateAsCMTime().seconds()));
  if (decoder_->supportsBitDepth()) decoder_->setBitDepth(asset_->bitsPerRawSample());
  if (!decoder_->setup()) log(": Error: decoder failed to setup", 0, true);
}

void CVNDecompressionSession::setUpAudio() {
  audioEngine_->setOutputFormat(outputAudioStreamBasicDescription());
  for (std::int64_t track = 0; track < asset_->numberOfAudioTracks(); ++track) {
    audioEngine_->addInputWithFormatDescription(asset_->audioFormatDescriptionForTrackIndex(static_cast<std::int32_t>(track)),
                                                1.0);
  }
  // The output callback is connected only once the engine has started with its format and one
  // input per track.
  if (audioEngine_->start()) {
    reconnectAudioOutput();
    return;
  }
  // The clip plays without audio: no audio readiness, no waiting for audio.
  audioEngine_.reset();
  hasAudio_.store(false);
  log(": Error: Audio engine failed to start; playing without audio", 0);
}

void CVNDecompressionSession::reconnectAudioOutput() {
  audioEngine_->setOutputCallback([weak = weakSelf()](const std::uint8_t* bytes, std::size_t count) {
    if (const auto self = weak.lock()) self->produceAudio(bytes, count);
  });
}

void CVNDecompressionSession::beginReading() {
  asset_->initReading();
  asset_->seekToStartPoint();
  const auto sync = asset_->syncPTS();
  {
    std::lock_guard guard(orderingMutex_);
    // Ordering starts one frame before the sync time, so the first expected time is the sync time
    // itself. With a sync of 100 and a frame lasting 1, this holds 99 and a frame at 100 is in
    // order.
    lastOrderedPTS_ = frameBefore(sync);
  }
  if (audioEngine_) audioEngine_->setSyncTime(sync);
  // Raised only after the seek and the sync time are done; from here on other callers may start
  // the reading loop.
  readerStarted_.store(true);
  startReadingThread();
}

// Scales both allowances but never below the time playback needs to start. A percentage outside
// (0, 1], NaN included, is ignored.
void CVNDecompressionSession::setAllowedBufferPercentage(double percentage) {
  if (status() < kSessionStatusInitialized || !(percentage > 0 && percentage <= 1.0) || !asset_) return;
  const auto fd = asset_->frameDuration();
  const double minimumSeconds =
      static_cast<double>(framesNeededForPlayback()) * (fd.isValid() && fd.value > 0 ? fd.seconds() : 0.0);
  const double wanted = percentage * readAheadBufferInSeconds();
  {
    std::lock_guard guard(timesMutex_);
    // With 10 s of read-ahead and 0.2 s needed to start, 0.5 allows 5 s read and 1 s decoded. At
    // 0.01 the wanted 0.1 s is raised to 0.2 s for both. Decoding stops at its allowance, so a
    // lower one could end it before enough frames were ready.
    allowedReadAhead_ = wanted >= minimumSeconds ? pm::MediaTime::makeWithSeconds(wanted, 1000)
                                                 : pm::MediaTime::makeWithSeconds(minimumSeconds, 1000);
    allowedDecodeAhead_ = pm::MediaTime::makeWithSeconds(std::max(minimumSeconds, allowedReadAhead_.seconds() / 5), 1000);
  }
  // Decoding is prompted here only if no reading loop was queued, for instance because one is
  // already running or enough has been read.
  if (!startReadingThreadIfNeeded()) startDecodingIfNeeded();
}

pm::MediaTime CVNDecompressionSession::allowedReadAheadDuration() const {
  std::lock_guard guard(timesMutex_);
  return allowedReadAhead_;
}

pm::MediaTime CVNDecompressionSession::allowedDecodeAheadDuration() const {
  std::lock_guard guard(timesMutex_);
  return allowedDecodeAhead_;
}

// Returns true only to the caller that actually flips the flag. Of several threads asking to
// start, just one gets to queue a loop.
bool CVNDecompressionSession::atomicSetShouldRead(bool value) {
  std::int32_t expected = value ? 0 : 1;
  return shouldRead_.compare_exchange_strong(expected, value ? 1 : 0);
}

// Same rule for the decoding loop: startDecodingIfNeeded() queues one only when this returns true.
bool CVNDecompressionSession::atomicSetShouldDecode(bool value) {
  std::int32_t expected = value ? 0 : 1;
  return shouldDecode_.compare_exchange_strong(expected, value ? 1 : 0);
}

bool CVNDecompressionSession::startReadingThreadIfNeeded() {
  const auto current = status();
  if (current != kSessionStatusBuffering && current != kSessionStatusReading) return false;
  // No loop before the reader has been started on the reading queue.
  if (!readerStarted_.load()) return false;
  const auto allowed = allowedReadAheadDuration();
  // Either side running short is enough: with 5 s allowed, 6 s of video and 3 s of audio still
  // start a read. Without audio the second test compares the remaining time, so it holds only near
  // the end of the clip.
  const bool below = pm::compare(currentReadAheadDuration(), allowed) < 0 ||
                     pm::compare(audioReadAheadDuration(), allowed) < 0;
  // The flag is raised last, so a refusal on the earlier tests leaves it untouched.
  if (!below || !atomicSetShouldRead(true)) return false;
  return queueReadingLoop();
}

// Used for the first start: it skips the level tests and still respects a loop that already holds
// the flag.
void CVNDecompressionSession::startReadingThread() {
  if (status() >= kSessionStatusAborted || !atomicSetShouldRead(true)) return;
  queueReadingLoop();
}

bool CVNDecompressionSession::queueReadingLoop() {
  // A stop that came between the caller's status check and the flag wins.
  if (status() >= kSessionStatusIdle) {
    shouldRead_.store(0);
    return false;
  }
  readingQueue_->async([weak = weakSelf()] { readingLoop(weak); });
  return true;
}

pm::MediaTime CVNDecompressionSession::currentReadAheadDuration() const {
  if (status() < kSessionStatusInitialized || !asset_) return pm::MediaTime::zero();
  switch (asset_->assetType()) {
    case kAssetTypeImage:
    case kAssetTypeZiraInput:
      return remainingTime();
    case kAssetTypeSound:
      return samplesAsTime(audioSamplesBuffered());
    default:
      break;
  }
  if (!compressedQueue_) return pm::MediaTime::zero();
  pm::MediaTime doNotDisplay;
  {
    std::lock_guard guard(timesMutex_);
    doNotDisplay = doNotDisplayDuration_;
  }
  // During a quick scrub a decoder that holds frames back before its first
  // picture must not stop reading: only queued frames count then.
  const auto pending = scrubTriggerInstalled_.load() ? pm::MediaTime::zero() : decoderPendingFrames_.duration();
  // Samples that are decoded but not shown are taken off, as they give nothing to play. With 4 s
  // compressed, 1 s of it not for display, 0.5 s in the decoder and 1 s decoded, the result is 4.5
  // s. The decode callback lowers the deduction as each such sample comes back.
  return queuedDurationOf(compressedQueue_) - doNotDisplay + pending + queuedDurationOf(uncompressedQueue_);
}

pm::MediaTime CVNDecompressionSession::audioReadAheadDuration() const {
  return hasAudio() ? samplesAsTime(audioSamplesBuffered()) : remainingTime();
}

double CVNDecompressionSession::currentReadAheadInSeconds() const { return currentReadAheadDuration().seconds(); }

double CVNDecompressionSession::bufferCompletionPercentage() const {
  if (!asset_) return 0.0;
  const auto type = asset_->assetType();
  if (type == kAssetTypeZiraInput || type == kAssetTypeZiraStream) return 1.0;
  const double target = readAheadBufferInSeconds();
  // Not capped, unlike the image case: 720000 samples against a 10 s target give 1.5.
  if (type == kAssetTypeSound) return audioSamplesBuffered() / (target * 48000.0);
  if (type == kAssetTypeImage) {
    // A still has no progress to show until its picture is in the queue, however little time
    // remains.
    if (!uncompressedQueue_ || uncompressedQueue_->isEmpty()) return 0.0;
    return std::min(remainingTime().seconds() / target, 1.0);
  }
  const auto current = status();
  if (current < kSessionStatusInitialized || current > kSessionStatusIdle) return 0.0;
  return currentReadAheadDuration().seconds() / target;
}

std::size_t CVNDecompressionSession::compressedFrameCount() const {
  return compressedQueue_ ? compressedQueue_->count() : 0;
}

pm::SampleBufferRef CVNDecompressionSession::uncompressedHead() const {
  return uncompressedQueue_ ? uncompressedQueue_->head() : nullptr;
}

void CVNDecompressionSession::updateReadyForPlaybackStatus() {
  if (isReadyForPlayback()) return;
  const auto current = status();
  // The finished status lets a clip through that has fewer frames than the decoder asks for, such
  // as 3 where 5 are needed.
  if (numberOfFramesDecoded_.load() < framesNeededForPlayback() && current != kSessionStatusFinishedDecompressing) return;
  // Once reading has finished no more audio will come, so whatever is buffered has to do.
  if (hasAudio() && current < kSessionStatusFinishedReading) {
    // An audio-only clip waits for its own larger amount (see the reading loop).
    if (asset_->assetType() == kAssetTypeSound) return;
    if (audioSamplesBuffered() < kAudioSamplesForReadiness) return;
  }
  if (current == kSessionStatusReading) changeStatus(kSessionStatusReading, kSessionStatusBuffering);
  markAsReadyForPlayback();
}

void CVNDecompressionSession::markAsReadyForPlayback() {
  // Set before the delegate is told, so that a delegate checking readiness inside the call finds
  // it true.
  setReadyForPlayback(true);
  notifyDelegate(&CVNDecompressionSessionDelegate::decompressionSessionIsReadyForPlayback);
}

// Ends both loops but keeps the decoder and the queued frames, which discard() gives up. The
// status changes before the flags drop, so a start racing with this call is caught by the check in
// queueReadingLoop().
void CVNDecompressionSession::stopBuffering() {
  setStatus(kSessionStatusIdle);
  shouldRead_.store(0);
  shouldDecode_.store(0);
  setDelegate({});
  wakeReadingLoop();
  // The callback is cleared on the reading queue, where setUpAudio() connects it, and so behind a
  // setup still waiting there.
  readingQueue_->async([weak = weakSelf()] {
    const auto self = weak.lock();
    if (self && self->audioEngine_) self->audioEngine_->setOutputCallback(nullptr);
  });
}

// Unlike stopBuffering(), waits for the tear-down, which runs on the reading queue and from there
// on the decoding queue.
void CVNDecompressionSession::discard() {
  setStatus(kSessionStatusAborted);
  shouldRead_.store(0);
  shouldDecode_.store(0);
  setDelegate({});
  wakeReadingLoop();
  const auto tearDown = [this] {
    const auto onDecodingQueue = [this] {
      // The decoder is invalidated before the queues are emptied, as its results are what fill the
      // uncompressed one.
      if (decoder_) decoder_->invalidate();
      if (compressedQueue_) compressedQueue_->reset();
      if (uncompressedQueue_) uncompressedQueue_->reset();
    };
    // Waiting on the queue this thread is already running on would block it on itself, so the work
    // is then done directly.
    if (decodingQueue_->isCurrent()) {
      onDecodingQueue();
    } else {
      decodingQueue_->sync(onDecodingQueue, kQueueDrainTimeout);
    }
    if (audioEngine_) audioEngine_->setOutputCallback(nullptr);
  };
  // The same check for the reading queue, as the session may be discarded from one of its own
  // blocks.
  if (readingQueue_->isCurrent()) {
    tearDown();
  } else {
    readingQueue_->sync(tearDown, kQueueDrainTimeout);
  }
}

}  // namespace media
