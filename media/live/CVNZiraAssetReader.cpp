/*
 * Behaves as a valid video reader with no media behind it. Loading only fills in a format
 * description and flags, and reading makes one new pixel buffer, stamps it with the start position
 * and then reports the end. The frame duration ties the rest together: it is the sample's length,
 * its inverse is the frame rate, and its time scale is used for the playback duration.
 */
#include "media/live/CVNZiraAssetReader.h"

#include "foundation/log/CVNLogController.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"

namespace media {

using platform::media::MediaTime;

namespace {
constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;
}  // namespace

CVNZiraAssetReader::CVNZiraAssetReader(std::optional<std::string> sourceDescription)
    : CVNAssetReader(MediaURL(), std::move(sourceDescription)) {}

void CVNZiraAssetReader::loadInfoWithMetadata(bool, bool, CompletionHandler handler) {
  setAssetType(kAssetTypeImage);
  videoFormatDescription_ =
      platform::media::FormatDescription::createVideo(platform::media::fourCC("img "), {kWidth, kHeight});
  hasVideo_ = true;
  isValid_ = true;
  // Called last, so the handler already finds the reader valid and with its video format set.
  if (handler) handler();
}

bool CVNZiraAssetReader::setFrameDuration(MediaTime frameDuration) {
  frameDuration_ = frameDuration;
  return true;
}

bool CVNZiraAssetReader::setDesiredDimensions(std::int64_t width, std::int64_t height) {
  desiredWidth_ = width;
  desiredHeight_ = height;
  return true;
}

foundation::Size CVNZiraAssetReader::displaySize() const { return {kWidth, kHeight}; }

double CVNZiraAssetReader::framerate() const {
  // Avoids dividing by zero; the initial duration of 1/25 gives 25.
  if (frameDuration_.value == 0) return 0;
  return static_cast<double>(frameDuration_.timeScale) / static_cast<double>(frameDuration_.value);
}

MediaTime CVNZiraAssetReader::frameRateAsCMTime() const {
  // Value and time scale change places, turning a duration of 1/25 into a rate of 25/1.
  return MediaTime::make(frameDuration_.timeScale, static_cast<std::int32_t>(frameDuration_.value));
}

platform::media::SampleBufferRef CVNZiraAssetReader::nextSampleBufferForTrackIndex(std::int32_t*) {
  using namespace platform::media;
  if (finishedReading_) return nullptr;
  PixelBufferAttributes attributes;
  attributes.shareable = true;
  std::shared_ptr<PixelBuffer> buffer;
  SampleBufferRef sample;
  OSStatus status = PixelBuffer::create(kWidth, kHeight, kPixelFormat32ARGB, attributes, &buffer);
  if (status == 0) {
    // The start position serves as both presentation and decode time.
    const MediaTime start = startPosition();
    status = SampleBuffer::createForImageBuffer(buffer, FormatDescription::createForPixelBuffer(*buffer),
                                                {frameDuration_, start, start}, &sample);
  }
  if (status != 0 || !sample) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, true, "Error: Unable to create sample buffer for live event (%i)", static_cast<int>(status));
    return nullptr;
  }
  // Set only after success, so a read that failed can be tried again.
  finishedReading_ = true;
  return sample;
}

void CVNZiraAssetReader::updatePlaybackDuration(double seconds) {
  // Without a positive time scale 600 is used. At 25, ten seconds become 250/25, and duration and
  // out point get the same value so that they agree.
  const MediaTime updated =
      MediaTime::makeWithSeconds(seconds, frameDuration_.timeScale > 0 ? frameDuration_.timeScale : 600);
  setDuration(updated);
  setOutPoint(updated);
}

}  // namespace media
