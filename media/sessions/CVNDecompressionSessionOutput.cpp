// The client's side of a decompression session: one decoded frame per output
// frame, with the source's rate conformed to the output's by dropping or
// repeating frames, the playback position, and the end of playback.

#include <cmath>
#include <cstdlib>

#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/sessions/CVNDecompressionSession.h"

namespace media {

namespace pm = platform::media;

// A null reader, or one of another class, gives false, since dynamic_cast then yields null.
bool CVNDecompressionSession::isZiraStreamingAsset(const CVNAssetReader* reader) {
  const auto* movie = dynamic_cast<const CVNFFmpegMovieAssetReader*>(reader);
  return movie && movie->isZiraStream();
}

// scrubWork relies on this: a stream that cannot seek only has its position moved, while a
// seekable one gets the full reset.
bool CVNDecompressionSession::isZiraStreamingAssetAndSeekable(const CVNAssetReader* reader) {
  const auto* movie = dynamic_cast<const CVNFFmpegMovieAssetReader*>(reader);
  return movie && movie->isZiraStream() && movie->isSeekableZiraStream();
}

bool CVNDecompressionSession::frameAvailable() const {
  // Frames still missing in front of the queued ones hold the queue back.
  return uncompressedQueue_->count() > unorderedCount_.load();
}

pm::SampleBufferRef CVNDecompressionSession::nextVideoSampleBuffer() {
  if (!asset_ || !uncompressedQueue_) return nullptr;
  const auto type = asset_->assetType();
  const auto ofd = outputFrameDuration();
  // An image or sound clip shows one picture throughout, so the head is returned without being
  // dequeued and only the position moves on.
  if (type == kAssetTypeImage || type == kAssetTypeSound) {
    if (status() == kSessionStatusFinishedPlaying) return nullptr;
    const auto head = uncompressedQueue_->head();
    if (!head) return nullptr;
    const auto position = playbackPTS();
    const auto next = position.isValid() ? position + head->duration() : asset_->inPoint();
    setPlaybackPTS(next);
    // The test looks one output frame ahead, so the last picture is still returned. With an out
    // point of 5 s at 25 fps, position 4.96 sets the status and the next call returns null.
    if (ofd.isValid() && pm::compare(next + ofd, asset_->outPoint()) >= 0) setStatus(kSessionStatusFinishedPlaying);
    return head;
  }
  bool tookNewFrame = false;
  const auto frame = nextConformedFrame(&tookNewFrame);
  if (type == kAssetTypeZiraStream) synthesiseStreamPosition();
  // Taking frames lowers the read-ahead, so loops that stopped at their limit are asked to go on.
  startReadingThreadIfNeeded();
  startDecodingIfNeeded();
  // A repeated frame skips this, so its captions are not processed twice.
  if (tookNewFrame) processCCAttachmentFromVideoSampleBuffer(frame);
  return frame;
}

// shift_ carries the output time handed out minus the source time used, under conformMutex_
// because a scrub resets it. Source 25 fps to output 50 fps: a frame brings it to 0.02 - 0.04 =
// -0.02 s, a whole output frame, so the next call repeats that frame and returns shift_ to 0.
pm::SampleBufferRef CVNDecompressionSession::nextConformedFrame(bool* tookNewFrame) {
  const auto ofd = outputFrameDuration();
  std::unique_lock lock(conformMutex_);
  pm::SampleBufferRef frame;
  if (shouldRepeatFrame_ && !shouldDropFrame_) {
    shift_ = shift_ + ofd;
    frame = frameToRepeat_;
    shouldRepeatFrame_ = pm::compare(shift_, pm::MediaTime::zero() - ofd) <= 0;
    if (!shouldRepeatFrame_) frameToRepeat_.reset();
  } else {
    // With no frame available the flag stays set, and the drop is tried again on a later call.
    if (shouldDropFrame_ && frameAvailable()) {
      const auto dropped = uncompressedQueue_->dequeue();
      shift_ = shift_ - dropped->duration();
      shouldDropFrame_ = false;
      // The remainder can cover a second frame. From 60 to 25 fps, a shift of 0.0367 s leaves 0.02
      // s after one drop, still more than the 0.0167 s a frame lasts.
      if (pm::compare(shift_, dropped->duration()) >= 0 && frameAvailable()) {
        shift_ = shift_ - uncompressedQueue_->dequeue()->duration();
      }
    }
    if (frameAvailable()) frame = uncompressedQueue_->dequeue();
    if (frame) {
      *tookNewFrame = true;
      // A stream's position is counted by synthesiseStreamPosition instead, so frame times must
      // not overwrite it.
      if (asset_->assetType() != kAssetTypeZiraStream) setPlaybackPTS(frame->outputPresentationTimeStamp());
      if (!sameFrameRate_.load() && ofd.isValid()) conform(frame, ofd);
    }
  }
  // Copied while the lock is held. It keeps playback open when the queue is already empty but the
  // last frame is still due once more.
  const bool repeatPending = shouldRepeatFrame_;
  lock.unlock();
  finishPlaybackAtEnd(repeatPending);
  return frame;
}

void CVNDecompressionSession::conform(const pm::SampleBufferRef& frame, pm::MediaTime ofd) {
  auto fd = frame->duration();
  if (!fd.isValid() || fd.value <= 0) fd = naturalFrameDuration();
  if (status() == kSessionStatusFinishedDecompressing && uncompressedQueue_->isEmpty()) {
    // A broken last duration (say 1/90000) counts one output frame.
    const double rate = fd.value > 0 ? static_cast<double>(fd.timeScale / fd.value) : 0.0;
    // 1/90000 gives a rate of 90000, far beyond twice a nominal 25, so fd becomes ofd and the
    // difference is zero.
    const double nominal = asset_->framerate();
    if (rate < nominal / 2 || rate > nominal * 2) fd = ofd;
  }
  const auto difference = ofd - fd;
  if (difference.value == 0) return;
  shift_ = shift_ + difference;
  if (logTimeDifference_) {
    logTimeDifference_ = false;
    if (std::fabs(difference.seconds()) > 0.000001) {
      logFormat(2, false,
                ": Warning: Frame rate is different than output. Will drop or duplicate frames to maintain audio sync. "
                "(file %lld/%i - output %lld/%i)",
                static_cast<long long>(fd.value), fd.timeScale, static_cast<long long>(ofd.value), ofd.timeScale);
    }
  }
  // A repeat waits for a whole output frame of deficit, a drop for a whole source frame of
  // surplus; smaller differences stay in shift_ and add up. The frame is kept here because it has
  // already left the queue.
  if (pm::compare(shift_, pm::MediaTime::zero() - ofd) <= 0) {
    frameToRepeat_ = frame;
    shouldRepeatFrame_ = true;
  } else if (pm::compare(shift_, fd) >= 0) {
    shouldDropFrame_ = true;
  }
}

// Playback ends either when the position comes within one output frame of a moved out point, or
// when decoding is finished and nothing is left to show.
void CVNDecompressionSession::finishPlaybackAtEnd(bool repeatPending) {
  const auto ofd = outputFrameDuration();
  const auto position = playbackPTS();
  bool finished = false;
  {
    std::lock_guard guard(timesMutex_);
    if (updatedOutPoint_.isValid() && position.isValid() && ofd.isValid() &&
        pm::compare(position + ofd, updatedOutPoint_) >= 0) {
      // Cleared so that one move of the out point ends playback only once.
      updatedOutPoint_ = pm::MediaTime::invalid();
      finished = true;
    }
  }
  // A scrub empties the queues long before its seek is done and the status
  // says so: an empty queue then is not the end of the clip.
  if (!finished && scrubsPending_.load() == 0) {
    finished = status() == kSessionStatusFinishedDecompressing && uncompressedQueue_->isEmpty() && !repeatPending;
  }
  if (!finished) return;
  setStatus(kSessionStatusFinishedPlaying);
  // A very short clip can end before it was ever marked ready.
  if (!isReadyForPlayback()) markAsReadyForPlayback();
}

// Counts one step per call, even when no frame arrived, so the position keeps running through gaps
// in the stream. The first call lands on the in point.
void CVNDecompressionSession::synthesiseStreamPosition() {
  const auto ofd = outputFrameDuration();
  const auto position = playbackPTS();
  const auto inPoint = asset_->inPoint();
  pm::MediaTime next;
  if (ofd.isValid()) {
    next = position.isValid() ? position + ofd : inPoint;
  } else {
    const auto natural = naturalFrameDuration();
    // The in point is brought to the natural frame duration's time scale, the unit in which later
    // steps are added.
    next = position.isValid() ? position + natural
                              : inPoint.convertScale(natural.timeScale, pm::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
  }
  setPlaybackPTS(next);
  if (next.seconds() >= asset_->outPoint().seconds()) setStatus(kSessionStatusFinishedPlaying);
}

// Peeks without dequeuing, and moves the position to the head's time unless the position is
// counted rather than read from frames.
pm::SampleBufferRef CVNDecompressionSession::videoBufferHead() {
  if (!uncompressedQueue_) return nullptr;
  const auto head = uncompressedQueue_->head();
  if (!head || !asset_) return head;
  const auto type = asset_->assetType();
  const bool fixedPosition = type == kAssetTypeImage || type == kAssetTypeSound ||
                             (type == kAssetTypeZiraStream && !isZiraStreamingAssetAndSeekable(asset_.get()));
  if (!fixedPosition) setPlaybackPTS(head->outputPresentationTimeStamp());
  return head;
}

const std::uint8_t* CVNDecompressionSession::nextAudioSamples(std::uint32_t n) {
  if (!asset_ || asset_->numberOfAudioTracks() == 0) return nullptr;
  const auto* samples = CVNSessionBase::nextAudioSamples(n);
  // Samples handed out make room, so a reading loop that had stopped is asked to continue.
  startReadingThreadIfNeeded();
  return samples;
}

pm::MediaTime CVNDecompressionSession::playbackDuration() const {
  return asset_ ? asset_->outPoint() - asset_->inPoint() : pm::MediaTime::zero();
}

pm::MediaTime CVNDecompressionSession::remainingTime() const {
  // The position of the last frame is its start, short of the out point, so a finished session has
  // to report zero explicitly.
  if (isFinishedPlaying()) return pm::MediaTime::zero();
  const auto position = playbackPTS();
  if (asset_ && position.isValid()) return asset_->outPoint() - position;
  return playbackDuration();
}

pm::MediaTime CVNDecompressionSession::elapsedTime() const {
  const auto position = playbackPTS();
  if (asset_ && position.isValid()) return position - asset_->inPoint();
  // Before the first position the result is zero, in the clip's time scale where its duration is
  // valid and otherwise in whole seconds.
  const auto total = asset_ ? asset_->duration() : duration();
  return pm::MediaTime::make(0, total.isValid() ? total.timeScale : 1);
}

}  // namespace media
