#pragma once
// The timecode of each picture a movie shows: the clip's first frame number
// counted on at the video's own rate (drop frame where the clip's timecode
// is), one 'tmcd' sample per frame of the video's frame grid, handed out in
// presentation order although pictures arrive in decode order. A picture at
// presentation time p is frame round(p / frame duration) of the clip, so
// gaps or jumps in a timecode track never reach the output.
//
// Lives on the reader's queue (no locking).

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

namespace media {

class ShownPictureTimecodes {
 public:
  // Frames emitted for one picture at most; a larger jump in presentation
  // times (a damaged file) moves the count on without filling the gap.
  static constexpr std::int64_t kMaximumFramesPerPicture = 250;

  // No samples until started.
  ShownPictureTimecodes() = default;
  // The count starts at `firstFrameNumber` for the picture at time 0 of the clip.
  void start(std::int64_t firstFrameNumber, double framesPerSecond, bool isDropFrame,
             platform::media::MediaTime frameDuration);
  bool isCounting() const { return frameDuration_.isValid() && frameDuration_.value > 0; }
  // After a seek: the next sample is the one of the picture shown from `pts` on.
  void restartAt(platform::media::MediaTime pts);
  // A picture read at `pts` (clip time); samples up to its frame become due.
  void pictureRead(platform::media::MediaTime pts);
  // The next due sample, else null.
  platform::media::SampleBufferRef nextSample();

 private:
  std::int64_t frameIndexAt(platform::media::MediaTime pts) const;

  std::int64_t firstFrameNumber_ = 0;
  double framesPerSecond_ = 0;
  bool isDropFrame_ = false;
  platform::media::MediaTime frameDuration_;
  platform::media::FormatDescriptionRef description_;
  std::optional<std::int64_t> nextFrameIndex_;  // the first frame not yet emitted
  std::deque<platform::media::SampleBufferRef> due_;
};

}  // namespace media
