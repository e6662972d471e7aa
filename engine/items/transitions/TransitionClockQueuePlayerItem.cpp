/*
 * Runs a transition's clock from the output's pulls. Reading sets the elapsed time to zero and the
 * remaining time to the playback duration; each pull that may dequeue then moves one step from the
 * second to the first, until nothing remains and the item finishes. Both kinds of pull meet in
 * stepClock, which takes its step from durationOfOnePull. The display mode must be set before
 * reading starts, since without a usable one the item ends at once.
 */
#include "engine/items/transitions/TransitionClockQueuePlayerItem.h"

#include "foundation/log/CVNLogController.h"

namespace engine::items {

namespace pm = platform::media;

std::optional<pm::MediaTime> TransitionClockQueuePlayerItem::durationOfOnePull(const pluginframework::CVNDisplayMode& mode,
                                                                              Pull pull) {
  if (mode.frameDuration() <= 0 || mode.timeScale() <= 0) return std::nullopt;
  if (pull == Pull::PerFrame || !mode.interlaced()) return pm::MediaTime::make(mode.frameDuration(), mode.timeScale());
  // Half a frame exactly: halving the value instead would drop odd
  // remainders, and a value of 1 would give 0 and never end.
  if (mode.timeScale() > pm::kMediaTimeMaxTimeScale / 2) return std::nullopt;
  // An interlaced frame of 1001/30000 s gives a field of 1001/60000 s.
  return pm::MediaTime::make(mode.frameDuration(), mode.timeScale() * 2);
}

void TransitionClockQueuePlayerItem::startReading() {
  // Once reading has begun, another call leaves the running clock alone instead of rewinding it.
  if (itemState() >= kItemStateReading) return;
  const auto& mode = outputDisplayMode();
  if (!mode || !durationOfOnePull(*mode, Pull::PerFieldOrFrame)) {
    finishWithoutClock();
    return;
  }
  setTimes(pm::MediaTime::make(0, mode->timeScale()), pm::MediaTime::makeWithSeconds(playbackDuration(), mode->timeScale()));
  setItemState(kItemStateFinishedDecoding);
}

void TransitionClockQueuePlayerItem::prepareNextTextureUsingCommandBuffer(render::CommandBuffer*, bool shouldDequeue,
                                                                         std::int32_t) {
  if (shouldDequeue) stepClock(Pull::PerFieldOrFrame);
}

std::shared_ptr<pm::PixelBuffer> TransitionClockQueuePlayerItem::nextPixelBufferByAllowingItemToDequeue(bool allowDequeue,
                                                                                                       std::int32_t) {
  if (allowDequeue) stepClock(Pull::PerFrame);
  return nullptr;
}

void TransitionClockQueuePlayerItem::stepClock(Pull pull) {
  const auto& mode = outputDisplayMode();
  const auto step = mode ? durationOfOnePull(*mode, pull) : std::nullopt;
  if (!step) {
    finishWithoutClock();
    return;
  }
  setTimes(elapsedTime() + *step, remainingTime() - *step);
  // The last step may overshoot: at 1001/30000 s a frame, 1.0 s takes 30 steps and ends 30 ticks
  // below zero, so a test for exactly zero would miss the end.
  if (remainingTime().value <= 0) setIsFinished(true);
}

void TransitionClockQueuePlayerItem::finishWithoutClock() {
  // Later pulls find the item finished, so the message is logged once per item.
  if (isFinished()) return;
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      1, false, "Error: No output frame duration to time the transition %s", descriptionForLogs().c_str());
  setIsFinished(true);
}

}  // namespace engine::items
