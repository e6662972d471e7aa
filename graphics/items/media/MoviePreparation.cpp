#include "graphics/items/media/MoviePreparation.h"

#include <utility>

namespace graphics::items {

namespace {

// How far a prepared clip reads. Its session decodes a fifth of it, at least the
// pictures it needs before it may play (five at 25 fps), so few large pictures
// are held. The rest is compressed, and needed: a decoder with frame threads
// holds about a picture a thread (up to 16) before it gives one back, and those
// count as read ahead; read ahead no further, it would never give them back.
constexpr double kFirstPicturesSeconds = 1.0;

}  // namespace

MoviePreparation::MoviePreparation(std::filesystem::path url, Date date,
                                   std::shared_ptr<platform::DispatchQueue> playerQueue)
    : url_(std::move(url)), date_(date), playerQueue_(std::move(playerQueue)) {}

platform::Dictionary MoviePreparation::mediaFileInfo() const {
  std::lock_guard guard(mutex_);
  return mediaFileInfo_;
}

void MoviePreparation::setMediaFileInfo(platform::Dictionary info) {
  std::lock_guard guard(mutex_);
  mediaFileInfo_ = std::move(info);
}

void MoviePreparation::holdClip(Clip clip) {
  bool released = false;
  {
    std::lock_guard guard(mutex_);
    released = released_;
    if (!released) clip_ = clip;
  }
  if (released) {
    clip->stopReadingAndDecodingFrames();
    return;
  }
  // Settings it refused (it then has no session): it never calls back.
  if (clip->invalidReason()) {
    settleWithNothing();
    return;
  }
  clip->setAllowedReadAheadDurationInSeconds(kFirstPicturesSeconds);
}

MoviePreparation::Clip MoviePreparation::takeClip() {
  Clip clip;
  {
    std::lock_guard guard(mutex_);
    clip = std::move(clip_);
    released_ = true;
  }
  return clip;
}

void MoviePreparation::release() {
  const Clip clip = takeClip();
  if (!clip) return;
  // Refused by a full queue, the clip is let go here: its session is discarded as it goes.
  playerQueue_->async([clip] { clip->stopReadingAndDecodingFrames(); });
}

void MoviePreparation::queuePlayerItemDidInitialize(engine::items::CVNQueuePlayerItem& item) {
  if (!item.isValid()) settleWithNothing();
}

void MoviePreparation::queuePlayerItemDidBecomeReadyForPlayback(engine::items::CVNQueuePlayerItem& item) {
  // A clip that failed is finished at once, and so announced ready: nothing of it goes on air.
  if (item.isValid()) ready_ = true;
  settled_ = true;
}

}  // namespace graphics::items
