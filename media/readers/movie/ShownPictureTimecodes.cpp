/*
 * Produces timecode samples for the frames a movie shows, in presentation order. Each picture read
 * moves a frame counter up to that picture's index and queues a sample for every index passed;
 * nextSample drains the queue from the front. start must come first, since without a valid frame
 * duration nothing is counted.
 */
#include "media/readers/movie/ShownPictureTimecodes.h"

#include <cmath>

#include "pluginframework/CVNTimeValue.h"

namespace media {

namespace pm = platform::media;

void ShownPictureTimecodes::start(std::int64_t firstFrameNumber, double framesPerSecond, bool isDropFrame,
                                  pm::MediaTime frameDuration) {
  firstFrameNumber_ = firstFrameNumber;
  framesPerSecond_ = framesPerSecond;
  isDropFrame_ = isDropFrame;
  frameDuration_ = frameDuration;
  description_ = pluginframework::CVNTimeValue::initWithFrameNumber(firstFrameNumber, framesPerSecond, isDropFrame)
                     .createTimecodeFormatDescription();
  // Comes last because it needs the frame duration stored above to compute an index.
  restartAt(pm::MediaTime::zero());
}

void ShownPictureTimecodes::restartAt(pm::MediaTime pts) {
  due_.clear();
  nextFrameIndex_.reset();
  if (isCounting() && pts.isValid()) nextFrameIndex_ = std::max<std::int64_t>(frameIndexAt(pts), 0);
}

std::int64_t ShownPictureTimecodes::frameIndexAt(pm::MediaTime pts) const {
  const pm::MediaTime at = pts.convertScale(frameDuration_.timeScale, pm::MediaTimeRoundingMethod::QuickTime);
  // With a frame duration of 1001/30000, a time of 2002/30000 is index 2; rounding absorbs small
  // timestamp errors.
  return static_cast<std::int64_t>(std::llround(static_cast<double>(at.value) / static_cast<double>(frameDuration_.value)));
}

void ShownPictureTimecodes::pictureRead(pm::MediaTime pts) {
  if (!isCounting() || !nextFrameIndex_ || !pts.isValid() || !pts.isNumeric()) return;
  const std::int64_t index = frameIndexAt(pts);
  // A picture that arrives after a later one has its sample already: index 3 queues 0 to 3, so
  // index 1 then adds nothing.
  if (index < *nextFrameIndex_) return;
  // Waiting for frame 10, index 259 still fills 250 samples, while index 260 queues only its own.
  if (index - *nextFrameIndex_ >= kMaximumFramesPerPicture) *nextFrameIndex_ = index;
  for (; *nextFrameIndex_ <= index; ++*nextFrameIndex_) {
    const auto value = pluginframework::CVNTimeValue::initWithFrameNumber(firstFrameNumber_ + *nextFrameIndex_,
                                                                          framesPerSecond_, isDropFrame_);
    // The time comes from the index, not from the picture, so samples stay exactly on the frame
    // grid.
    const pm::MediaTime at = pm::MediaTime::make(*nextFrameIndex_ * frameDuration_.value, frameDuration_.timeScale);
    if (auto sample = value.createTimecodeSampleBufferWithPTS(at, description_)) due_.push_back(std::move(sample));
  }
}

pm::SampleBufferRef ShownPictureTimecodes::nextSample() {
  if (due_.empty()) return nullptr;
  auto sample = std::move(due_.front());
  due_.pop_front();
  return sample;
}

}  // namespace media
