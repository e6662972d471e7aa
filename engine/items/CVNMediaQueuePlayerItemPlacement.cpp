// Where the picture goes in the raster, and scrubbing.
#include <cmath>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "foundation/log/CVNLogController.h"
#include "foundation/geometry/GeometryUtil.h"

namespace engine::items {

void CVNMediaQueuePlayerItem::setRasterSize(foundation::Size size) {
  // A repeated size changes nothing, so the content rect is not worked out again.
  if (size == rasterSize()) return;
  // The base class goes first: the frame and the texture rect that follow are computed from
  // rasterSize().
  CVNQueuePlayerItem::setRasterSize(size);
  setContentRect(getFrameUsingResizeMode(resizeMode_));
}

foundation::Rect CVNMediaQueuePlayerItem::contentRect() const { return storedContentRect(); }

bool CVNMediaQueuePlayerItem::movesPictureOneLineDown(double contentHeight) const {
  // With allowDeinterlace_ on, an interlaced picture drawn at another height than its frame is not
  // shifted: for a 1080-line frame, a 1080-line rect can move and a 720-line one does not.
  const bool deinterlacedResize = isInterlaced() && contentHeight != videoFrameSize_.height && allowDeinterlace_;
  return shouldInvertFieldsOrderWithExplicitInvertion() && !deinterlacedResize;
}

void CVNMediaQueuePlayerItem::setContentRect(foundation::Rect rect) {
  auto even = foundation::GeometryUtil::x2Rect(rect);
  // Moving the picture one line down swaps which field its lines fall in.
  if (movesPictureOneLineDown(even.size.height)) even.origin.y += 1.0;
  // The stored rect includes the shift, so displayRectangle() has to take it off again and
  // finalShouldInvertFieldsOrder() finds it in the parity of the origin.
  storeContentRect(even);
  setTextureRect(textureRectForContentRect(even, rasterSize()));
}

foundation::Rect CVNMediaQueuePlayerItem::getFrameUsingResizeMode(std::int32_t mode) const {
  const auto& output = outputDisplayMode();
  const PlacementInput input{rasterSize(), videoDisplaySize(), output ? output->displayWidth() : 0, resizeModeOption_};
  return frameUsingResizeMode(mode, input, contentRect());
}

std::optional<foundation::Rect> CVNMediaQueuePlayerItem::displayRectangle() const {
  foundation::Rect rect = contentRect();
  // Gives a value only in custom mode with a non-empty rect; otherwise
  // overridenDecompressionSize() goes on to a size worked out from the resize mode.
  if (resizeMode_ != kResizeModeCustomRect || rect.size.width <= 0 || rect.size.height <= 0) return std::nullopt;
  // The line the GPU path moves the picture by to swap its fields, the CPU path moves the pixels by.
  if (movesPictureOneLineDown(rect.size.height)) rect.origin.y -= 1.0;
  return rect;
}

foundation::Size CVNMediaQueuePlayerItem::overridenDecompressionSize() const {
  const auto& mode = outputDisplayMode();
  if (!mode) return {};
  // The operator's display rectangle holds on this path as on the GPU's: the picture is decoded at its size and
  // placed there.
  if (const auto rect = displayRectangle()) return rect->size;
  return engine::items::overridenDecompressionSize({double(mode->width()), double(mode->height())}, videoDisplaySize(),
                                                   resizeMode_, integerForKey(itemDictionary(), "itemSDAspectRatio") == 1);
}

bool CVNMediaQueuePlayerItem::finalShouldInvertFieldsOrder() const {
  const bool invert = shouldInvertFieldsOrderWithExplicitInvertion();
  // Rounding down keeps negative origins right: -0.5 becomes -1, whose remainder is -1, so the
  // test is for non-zero and not for 1. An odd origin swaps the fields by itself, so at y = 1 a
  // wanted inversion comes back as false.
  const auto wholeY = static_cast<std::int64_t>(std::floor(contentRect().origin.y));
  return wholeY % 2 != 0 ? !invert : invert;
}

void CVNMediaQueuePlayerItem::scrubToTime(double seconds, bool precisely) {
  if (!session_) return;
  if (isZiraInput()) {
    session_->scrubToTime(seconds, false, precisely);
    return;
  }
  const auto log = foundation::CVNLogController::sharedLogController();
  const std::string description = descriptionForLogs();
  const std::string url = url_ ? url_->absoluteString() : "(null)";
  // A second scrub is dropped, not queued, while the first is pending or a texture update is still
  // being forced.
  if (scrubRequested_ || shouldForceTextureUpdate()) {
    log->logMessageWithLevel(3, false, "Scrub requested while already scrubbing '%s' - URL: '%s'", description.c_str(),
                             url.c_str());
    return;
  }
  const double difference = seconds - session_->elapsedTime().seconds();
  const double frameSeconds = session_->naturalFrameDuration().seconds();
  // The jump must exceed one frame less 10 ms: at 25 frames a second that is 0.03 s, so 0.04 s
  // scrubs and 0.02 s is only logged, as is a target past the playback duration.
  if (seconds <= playbackDuration() && std::fabs(difference) > frameSeconds - 0.01) {
    setIsFinished(false);
    scrubRequested_ = true;
    setShouldForceTextureUpdate(false);
    setReadyForPlayback(false);
    returnToReadingState();
    session_->scrubToTime(seconds, false, precisely);
    log->logMessageWithLevel(3, false, "Scrub to time: %f '%s' - URL: '%s'", seconds, description.c_str(), url.c_str());
    return;
  }
  log->logMessageWithLevel(3, false, "Scrub at %f diff %f '%s' - URL: '%s'", seconds, difference, description.c_str(),
                           url.c_str());
}

}  // namespace engine::items
