// Frame delivery: taking or repeating a picture, fitting it
// to the output, and the audio, captions, timecode and VANC that go with it.
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/items/PixelBufferCentring.h"
#include "foundation/log/CVNLogController.h"
#include "platform/media/FourCharCode.h"

namespace engine::items {

namespace pm = platform::media;

namespace {

// Takes one picture per output frame from the session and keeps it as the current one, together
// with what goes out beside it. A pull runs from nextPixelBufferByAllowingItemToDequeue through
// getNextSampleBufferAndUpdateTexture and takePicture to setCurrentPixelBuffer, which refuses,
// fits or stores the picture. The pull also sets the state the later calls read: the audio
// allowance, the caption flag, the last timestamp and the current sample. Audio, captions,
// timecode and VANC packets must therefore be asked for after the picture of the same output
// frame.
std::string fourCCText(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
  return text;
}

}  // namespace

// The result of the pull itself is ignored: when nothing new arrives or the picture is refused,
// the stored one is returned again. Null means the item is not ready or has no picture stored yet.
std::shared_ptr<pm::PixelBuffer> CVNMediaQueuePlayerItem::nextPixelBufferByAllowingItemToDequeue(
    bool allowDequeue, std::int32_t playbackStatus) {
  if (!isReadyForPlayback()) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, false, "Error: Asking to prepare while not ready for item '%s'", logDescription().c_str());
    return nullptr;
  }
  // Goes in as the permission to dequeue and comes back as whether a sample really left the queue.
  bool mayTake = allowDequeue;
  getNextSampleBufferAndUpdateTexture(&mayTake, playbackStatus);
  auto picture = copyCurrentPixelBuffer();
  // Tests allowDequeue rather than mayTake, so a repeated picture also counts as a frame on air.
  copyTimesFromSession(allowDequeue && picture && !isZiraInput());
  // Read after the pull, so it reflects the queue with this picture already taken. The next pull
  // checks isFinished() before it touches the session.
  setIsFinished(session_->isFinishedPlaying());
  setCurrentPixelBufferIsMissing(picture == nullptr);
  return picture;
}

std::shared_ptr<pm::PixelBuffer> CVNMediaQueuePlayerItem::copyCurrentPixelBuffer() {
  std::lock_guard guard(textureLock_);
  return currentPixelBuffer_;
}

// Runs one pull and derives from it what audio and captions may follow. A finished item takes
// nothing, so its audio allowance is zero while its last picture stays current.
bool CVNMediaQueuePlayerItem::getNextSampleBufferAndUpdateTexture(bool* mayTake, std::int32_t playbackStatus) {
  // A live input that is not playing shows its pictures without moving on.
  const bool holdLiveTime = isZiraInput() && playbackStatus != kPlaybackStatusPlaying;
  // Switched back on at the end of this method; a return added in between would leave the
  // session's time standing still.
  if (holdLiveTime) session_->setDisablePlaybackPTSUpdate(true);
  bool tookPicture = false;
  if (isFinished()) {
    setItemState(kItemStateFinished);
    *mayTake = false;
  } else {
    tookPicture = takePicture(mayTake);
  }
  if (!tookPicture) {
    // The counter is still zero at the first miss, which makes logDuplicatedFrames write the start
    // message. Three misses and then a picture give one start message and one stop message with
    // the count 3.
    if (duplicatedFramesCount_ == 0) logDuplicatedFrames();
    ++duplicatedFramesCount_;
  }
  shouldSendCloseCaption_ = *mayTake;
  // The number of nextAudioSamples calls this pull pays for: two when one decoded picture serves
  // two output frames, one for any other dequeued sample, none when the sample was only looked at.
  acceptableAudioSampleRequestsCount_ =
      *mayTake ? (shouldUseTextureTwice_ && oneFrameDecodedUsedToOuputTwoFrames_ ? 2 : 1) : 0;
  if (holdLiveTime) session_->setDisablePlaybackPTSUpdate(false);
  return tookPicture;
}

// Without permission, or while the first frame is held, it looks at the head of the queue and
// leaves it there. Otherwise it dequeues, and mayTake stays true even if the picture is refused
// further down, so audio and captions still advance.
bool CVNMediaQueuePlayerItem::takePicture(bool* mayTake) {
  pm::SampleBufferRef sample;
  if (!*mayTake || holdFirstFrame()) {
    sample = session_->videoBufferHead();
    *mayTake = false;
  } else {
    sample = session_->nextVideoSampleBuffer();
    *mayTake = sample != nullptr;
  }
  setShouldForceTextureUpdate(false);
  if (!sample) {
    // Only the sample goes, so VANCPackets turns empty while the stored picture can still be
    // repeated.
    currentSampleBuffer_.reset();
    return false;
  }
  const auto pts = sample->presentationTimeStamp();
  // Captions and timecode are looked up with this time, so a sample without a valid one keeps the
  // previous.
  if (pts.isValid()) lastDequeuedFramePTS_ = pts;
  setCurrentSampleBuffer(sample);
  if (!sample->imageBuffer() || !setCurrentPixelBuffer(sample->imageBuffer())) return false;
  if (duplicatedFramesCount_ > 0) {
    logDuplicatedFrames();
    duplicatedFramesCount_ = 0;
  }
  return true;
}

void CVNMediaQueuePlayerItem::setCurrentSampleBuffer(pm::SampleBufferRef sample) {
  // A live input can change size while it runs. The new size is stored before
  // setCurrentPixelBuffer handles the picture.
  if (isZiraInput() && sample && sample->imageBuffer()) {
    const foundation::Size size{double(sample->imageBuffer()->width()), double(sample->imageBuffer()->height())};
    if (size != videoFrameSize_) setVideoFrameSize(size);
  }
  currentSampleBuffer_ = std::move(sample);
}

// On the GPU path the picture goes on as it is; on the CPU path it must have the output's format
// and is then fitted to the display mode. False leaves the previous picture current.
bool CVNMediaQueuePlayerItem::setCurrentPixelBuffer(const std::shared_ptr<pm::PixelBuffer>& pixelBuffer) {
  if (!pixelBuffer) return false;
  {
    std::lock_guard guard(textureLock_);
    if (pixelBuffer == currentPixelBuffer_) return true;
  }
  decodedPixelFormat_ = pixelBuffer->pixelFormatType();
  if (metalAPIEnabled()) return setCurrentPictureTexture(pixelBuffer);
  // Zero means no format is demanded, and the check is skipped.
  const auto wanted = outputBufferFormat();
  if (wanted != 0 && decodedPixelFormat_ != wanted) {
    // The output takes one format; a picture in another would be read as garbage.
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, false, "Error: Picture in format '%s' instead of '%s' refused for item '%s'",
        fourCCText(decodedPixelFormat_).c_str(), fourCCText(wanted).c_str(), descriptionForLogs().c_str());
    return false;
  }
  auto picture = pixelBuffer;
  const auto& mode = outputDisplayMode();
  if (mode && (picture->width() != std::size_t(mode->width()) || picture->height() != std::size_t(mode->height()))) {
    picture = resizePixelBuffer(picture);
  }
  // Comes after the resizing, so the shift is one line of the output raster and not of the source
  // picture.
  if (movesPictureOneLineDown(contentRect().size.height)) picture = pixelBufferOneLineDown(picture);
  // The lock above had to end first: the mutex is not recursive, and the pixel work in between
  // should not block the preview's thread.
  std::lock_guard guard(textureLock_);
  currentPixelBuffer_ = std::move(picture);
  return true;
}

// Each failure returns the given picture, so callers cannot count on getting the output size.
// Whatever was locked is unlocked before returning.
std::shared_ptr<pm::PixelBuffer> CVNMediaQueuePlayerItem::resizePixelBuffer(
    const std::shared_ptr<pm::PixelBuffer>& pixelBuffer) {
  const auto log = foundation::CVNLogController::sharedLogController();
  std::shared_ptr<pm::PixelBuffer> resized;
  // A missing pool is turned into an error code, so it shares the failure path of a pool that
  // cannot deliver.
  const auto& pool = sharedPixelBufferPool();
  const auto created = pool ? pool->createPixelBuffer(&resized) : pm::kCVReturnInvalidArgument;
  if (created != pm::kCVReturnSuccess || !resized) {
    log->logMessageWithLevel(
        0, true, "Error: Failed to create pixel buffer from pool (resizePixelBuffer:) with error: %i", created);
    return pixelBuffer;
  }
  if (const auto locked = pixelBuffer->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
      locked != pm::kCVReturnSuccess) {
    log->logMessageWithLevel(0, true, "Error: Failed to lock inPixelBuffer (resizePixelBuffer:) with error: %i",
                             locked);
    return pixelBuffer;
  }
  if (const auto locked = resized->lockBaseAddress(pm::PixelBufferLockFlags::None); locked != pm::kCVReturnSuccess) {
    pixelBuffer->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
    log->logMessageWithLevel(0, true, "Error: Failed to lock newPixelBuffer (resizePixelBuffer:) with error: %i",
                             locked);
    return pixelBuffer;
  }
  const auto format = pixelBuffer->pixelFormatType();
  // The operator's rectangle wins over centring. Its y axis points up, which is why the offsets
  // need the height of the new buffer.
  const bool placed =
      displayRectangle()
          ? placePixelBuffer(*pixelBuffer, *resized, rectangleOffsets(format, *displayRectangle(), resized->height()))
          : centrePixelBuffer(*pixelBuffer, *resized);
  resized->unlockBaseAddress(pm::PixelBufferLockFlags::None);
  pixelBuffer->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  if (!placed) {
    log->logMessageWithLevel(0, false, "Error: Picture in format '%s' cannot fill a '%s' buffer (resizePixelBuffer:)",
                             fourCCText(pixelBuffer->pixelFormatType()).c_str(),
                             fourCCText(resized->pixelFormatType()).c_str());
    return pixelBuffer;
  }
  return resized;
}

std::shared_ptr<pm::PixelBuffer> CVNMediaQueuePlayerItem::pixelBufferOneLineDown(
    const std::shared_ptr<pm::PixelBuffer>& pixelBuffer) {
  std::shared_ptr<pm::PixelBuffer> moved;
  const auto& pool = sharedPixelBufferPool();
  if (!pool || pool->createPixelBuffer(&moved) != pm::kCVReturnSuccess || !moved) return pixelBuffer;
  if (pixelBuffer->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly) != pm::kCVReturnSuccess) return pixelBuffer;
  // Stays false when the target cannot be locked, so that case ends in the same fallback as a
  // failed copy.
  bool copied = false;
  if (moved->lockBaseAddress(pm::PixelBufferLockFlags::None) == pm::kCVReturnSuccess) {
    copied = copyPixelBufferOneLineDown(*pixelBuffer, *moved);
    moved->unlockBaseAddress(pm::PixelBufferLockFlags::None);
  }
  pixelBuffer->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  if (copied) return moved;
  // Logged once per item, since the same failure would otherwise repeat with each picture.
  if (!loggedFieldOrderNotSwapped_) {
    loggedFieldOrderNotSwapped_ = true;
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, false, "Error: The fields of '%s' cannot be swapped; its pictures go out as they are",
        descriptionForLogs().c_str());
  }
  return pixelBuffer;
}

void CVNMediaQueuePlayerItem::logDuplicatedFrames() const {
  const char* start = "Error: Video frame not decompressed yet";
  const char* stop = "Video frame now decompressed";
  if (type_ == kClipTypeLiveInput) {
    start = "Error: Vovi Item - no frames available";
    stop = "Vovi Item - frames are now available";
  } else if (type_ == kClipTypeNetworkStream) {
    start = "Error: Stream Item - no frames available (slow reading)";
    stop = "Stream Item - frames are now available";
  }
  const auto log = foundation::CVNLogController::sharedLogController();
  if (duplicatedFramesCount_ == 0) {
    log->logMessageWithLevel(1, false, "%s. Start duplicating frames '%s'", start, descriptionForLogs().c_str());
  } else {
    log->logMessageWithLevel(1, false, "%s. Stop duplicating frames '%s' (%i)", stop, descriptionForLogs().c_str(),
                             duplicatedFramesCount_);
  }
}

// Each call uses up one unit of the allowance set by the last pull. Once it is spent the result is
// null and outSizeInBytes is left untouched, so check the pointer first. The size is that of the
// request: 1600 samples of 8 bytes give 12800.
const std::uint8_t* CVNMediaQueuePlayerItem::nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes) {
  if (acceptableAudioSampleRequestsCount_ <= 0 || !session_) return nullptr;
  --acceptableAudioSampleRequestsCount_;
  if (outSizeInBytes) *outSizeInBytes = sampleCount * session_->outputAudioStreamBasicDescription().bytesPerPacket;
  return session_->nextAudioSamples(sampleCount);
}

pm::SampleBufferRef CVNMediaQueuePlayerItem::nextClosedCaptionSampleBuffer() {
  if (!shouldSendCloseCaption_ || !session_) return nullptr;
  return session_->nextClosedCaptionSampleBufferWithPTS(lastDequeuedFramePTS_);
}

// Unlike captions, this is not tied to a new sample: a repeated picture asks again with the same
// timestamp.
pm::SampleBufferRef CVNMediaQueuePlayerItem::nextTimecodeSampleBuffer() {
  return session_ ? session_->nextTimecodeSampleBufferWithPTS(lastDequeuedFramePTS_) : nullptr;
}

platform::Array CVNMediaQueuePlayerItem::VANCPackets() const {
  if (!currentSampleBuffer_) return {};
  const auto packets = currentSampleBuffer_->sampleAttachment(0, "VANCPackets");
  return packets.isArray() ? *packets.array() : platform::Array{};
}

}  // namespace engine::items
