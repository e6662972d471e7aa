// The project's playback state and clock: status, loading, the project time
// the renderer advances each frame, pause-frame stops, the end of the
// project, fade-out, and the error and warning texts of its items.
#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/log/CVNLogController.h"
#include "foundation/media/CVNIOLibUtilities.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/dispatch/Clock.h"

namespace graphics::projects {

namespace {

// Overridden durations closer than this to the stored one are the same
// length seen through a frame-rate rounding.
inline constexpr double kOverridenDurationTolerance = 0.015;
// Seconds the project runs on past its last pause frame. The end check in
// setCurrentTimeScrubInMovies fires once the time exceeds the duration, so the tail keeps a final
// pause frame clear of the project end.
inline constexpr double kPauseFrameTail = 0.5;

// Puts the separator only between parts: none gives an empty string, and a single part comes back
// unchanged.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : std::string()) + parts[i];
  return text;
}

}  // namespace

// Seconds since the epoch of the platform clock, so a reading only means something against another
// reading of that clock, as with the loading deadline.
double CVNCGProjectDocument::absoluteClockSeconds() {
  return std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
}

// Switches the live status under playbackMutex_, then tells the delegate and the items on the
// calling thread with the mutex still held. This method and setCurrentTimeScrubInMovies call each
// other, so the mutex has to stay recursive. Setting the current status again does nothing at all,
// not even to the requested status.
void CVNCGProjectDocument::setPlaybackStatus(ProjectPlaybackStatus status) {
  std::lock_guard guard(playbackMutex_);
  const ProjectPlaybackStatus old = playbackStatus_.load();
  if (old == status) return;
  playbackStatus_ = status;
  // Every real change overwrites the request, which is why fadeOut stores its own request only
  // after calling this method.
  requestedPlaybackStatus_ = status;
  if (delegate_) delegate_->CGProjectDocumentPlaybackStatusChangedTo(*this, static_cast<std::uint64_t>(status));
  for (const ItemRef& item : items())
    item->projectChangedFromStatus(static_cast<std::int32_t>(old), static_cast<std::int32_t>(status));
  // Entering or leaving Stopping changes the duration: fadeOut shortens it to its own end time,
  // and leaving Stopping works it out afresh from items and pause frames.
  if (old == ProjectPlaybackStatus::Stopping || status == ProjectPlaybackStatus::Stopping) updateProjectDuration();
  if (status == ProjectPlaybackStatus::Stopped || status == ProjectPlaybackStatus::Waiting) {
    timeStamp_ = 0;
    setCurrentTimeScrubInMovies(0, false);
  }
  // projectPlaybackStatus_ is the published copy, changed only on the main queue along with its
  // notification; playbackStatus_ is already new by then.
  onMainQueue([status](CVNCGProjectDocument& self) {
    const auto old = static_cast<std::int64_t>(std::exchange(self.projectPlaybackStatus_, status));
    self.didChangeValueForKey("projectPlaybackStatus", platform::Value(old),
                              platform::Value(static_cast<std::int64_t>(status)));
    self.updateStatusString();
  });
}

void CVNCGProjectDocument::stopItems() {
  for (const ItemRef& item : items()) item->stop();
}

void CVNCGProjectDocument::setLoadingStatus(ProjectLoadingStatus status) {
  // The exchange compares and stores in one step, so when two threads set the same status only one
  // of them carries on.
  if (loadingStatus_.exchange(status) == status) return;
  // An absolute clock time while loading; -1 means that no deadline is running.
  loadingTimeout_ = status == ProjectLoadingStatus::Loading ? absoluteClockSeconds() + kLoadingTimeoutSeconds : -1.0;
  onMainQueue([status](CVNCGProjectDocument& self) {
    const auto old = static_cast<std::int64_t>(std::exchange(self.projectLoadingStatus_, status));
    self.didChangeValueForKey("projectLoadingStatus", platform::Value(old),
                              platform::Value(static_cast<std::int64_t>(status)));
    if (self.delegate_)
      self.delegate_->CGProjectDocumentLoadingStatusChangedTo(self, static_cast<std::uint64_t>(status));
  });
  updateStatusString();
}

std::string CVNCGProjectDocument::stringFromCurrentStatus() const {
  return foundation::CVNIOLibUtilities::stringFromPlaybackStatus(static_cast<std::size_t>(playbackStatus_.load()),
                                                                  static_cast<std::size_t>(loadingStatus_.load()));
}

// The text is built from the live statuses when the update runs, not when it is queued. Several
// queued updates therefore settle on the latest text, and the later ones find it unchanged and
// notify nobody.
void CVNCGProjectDocument::updateStatusString() {
  auto update = [](CVNCGProjectDocument& self) {
    std::string status = self.stringFromCurrentStatus();
    if (status == self.statusString_) return;
    const platform::Value old(self.statusString_);
    self.statusString_ = std::move(status);
    self.didChangeValueForKey("statusString", old, platform::Value(self.statusString_));
  };
  // On the main queue already (a published status): in the same turn.
  if (platform::DispatchQueue::main().isCurrent()) {
    update(*this);
  } else {
    onMainQueue(update);
  }
}

// Start and time stamp get the same value, so the first tick adds only the time since the start:
// started at 100, a tick at 100.04 gives a project time of 0.04.
void CVNCGProjectDocument::setStartTime(double clockSeconds) {
  startTime_ = clockSeconds;
  timeStamp_ = clockSeconds;
  currentTime_ = 0;
}

void CVNCGProjectDocument::updateCurrentTimeForTime(double clockSeconds, bool scrubInMovies) {
  std::lock_guard guard(playbackMutex_);
  const ProjectPlaybackStatus status = playbackStatus_.load();
  if (status != ProjectPlaybackStatus::Waiting && status != ProjectPlaybackStatus::Paused)
    setCurrentTimeScrubInMovies(currentTime() + (clockSeconds - timeStamp_.load()), scrubInMovies);
  // The stamp moves on even while waiting or paused; otherwise the whole pause would be added on
  // resuming. Paused at project time 3 with the last stamp at 20, a playing tick at 20.04 gives
  // 3.04.
  timeStamp_ = clockSeconds;
}

void CVNCGProjectDocument::setCurrentTimeScrubInMovies(double time, bool scrubInMovies) {
  std::lock_guard guard(playbackMutex_);
  const double previous = currentTime_.exchange(time);
  const std::shared_ptr<ProjectRenderer> renderer = CGRenderer();
  const bool inEditor = renderer && renderer->dataSourceIsEditorPreview();
  const ProjectPlaybackStatus status = playbackStatus_.load();

  if (status == ProjectPlaybackStatus::Playing || inEditor) {
    // The search starts from the previous time, so a pause frame is caught even when a step jumps
    // over it: from 4.98 to 5.02 passes one at 5.0. In the editor preview only the renderer pauses
    // and the project status stays as it is.
    const auto pauseFrame = pauseFrameGreaterThanTime(previous);
    if (pauseFrame && time >= pauseFrame->timeInSeconds()) {
      if (inEditor) {
        renderer->setIsPaused(true);
      } else {
        setPlaybackStatus(ProjectPlaybackStatus::Paused);
      }
    }
  }
  if (scrubInMovies) {
    std::lock_guard guard(itemsLock_);
    for (const ItemRef& item : items_) {
      if (auto* movie = dynamic_cast<items::ProjectMovieItem*>(item.get())) movie->scrubToProjectTime(time);
    }
  }

  // Read again because the pause frame above may just have paused the project, and then the end
  // must not be handled in this step.
  const ProjectPlaybackStatus now = playbackStatus_.load();
  if ((now == ProjectPlaybackStatus::Playing || now == ProjectPlaybackStatus::Stopping) && time > duration()) {
    // A fade-out that was asked to stop ends here, before looping or a restart condition gets a
    // say.
    if (requestedPlaybackStatus_.load() == ProjectPlaybackStatus::Stopped) {
      setPlaybackStatus(ProjectPlaybackStatus::Stopped);
      currentTime_ = 0;
    } else if (!loop() && !startConditionIsMetForRestart()) {
      setPlaybackStatus(selectedStartConditionIsNone() ? ProjectPlaybackStatus::Stopped
                                                       : ProjectPlaybackStatus::Waiting);
      setCurrentTimeScrubInMovies(0, false);
    } else {
      // The status stays as it was, so this nested call runs the same checks with time 0. Movies
      // are then stopped and started, and tickers reset, for the next pass.
      setCurrentTimeScrubInMovies(0, false);
      for (const ItemRef& item : items()) {
        if (auto* movie = dynamic_cast<items::ProjectMovieItem*>(item.get())) {
          movie->stopPlayback();
          movie->startPlayback();
        }
        if (auto* ticker = dynamic_cast<items::ProjectDynamicTickerItem*>(item.get())) ticker->resetDynamicTicker();
      }
    }
    if (delegate_) delegate_->CGProjectDocumentReachedProjectEnd(*this);
  }

  onMainQueue([](CVNCGProjectDocument& self) {
    const platform::Value old(self.elapsed_);
    // Takes the time at the moment the block runs, so a late block publishes the newest value.
    self.elapsed_ = self.currentTime();
    self.didChangeValueForKey("elapsed", old, platform::Value(self.elapsed_));
  });
}

void CVNCGProjectDocument::setElapsedInPercent(double fraction) {
  setCurrentTimeScrubInMovies(std::clamp(fraction, 0.0, 1.0) * duration(), true);
}

// duration_ changes at once for the clock, while observers see projectDuration_ follow on the main
// queue, announced under both keys.
void CVNCGProjectDocument::setDuration(double duration) {
  duration_ = duration;
  onMainQueue([duration](CVNCGProjectDocument& self) {
    const platform::Value old(self.projectDuration_);
    self.projectDuration_ = duration;
    self.didChangeValueForKey("projectDuration", old, platform::Value(duration));
    self.didChangeValueForKey("duration", old, platform::Value(duration));
  });
}

// The later of the last out transition and the last pause frame plus its tail: items ending at 4
// and a pause at 6 give 6.5. With neither items nor pause frames the result is 0.5.
void CVNCGProjectDocument::updateProjectDuration() {
  double end = 0;
  for (const ItemRef& item : items()) end = std::max(end, item->endOfOutTransition());
  const auto last = lastPauseFrame();
  setDuration(std::max(end, (last ? last->timeInSeconds() : 0.0) + kPauseFrameTail));
}

void CVNCGProjectDocument::setOverridenDuration(double duration) {
  if (std::fabs(duration - overridenDuration_.load()) <= kOverridenDurationTolerance) return;
  overridenDuration_ = duration;
  const ItemList snapshot = items();
  double longestStop = 0;
  for (const ItemRef& item : snapshot) {
    if (item->stayForever())
      longestStop = std::max(longestStop, item->stayForeverDelay() + item->outAnimation()->duration());
  }
  // Stored before any item rebuilds its key frames, so no rebuild can run against a half-finished
  // maximum. Stops of 1 + 0.5 and 0 + 2 seconds give 2. The project duration comes last because it
  // depends on the rebuilt out transitions.
  maxItemStopDuration_ = longestStop;
  for (const ItemRef& item : snapshot) {
    if (item->stayForever()) item->updateKeyFrameAnimations();
  }
  updateProjectDuration();
}

// Ends the items that stay forever and lets the clock run until they are gone. Without such an
// item, or with no items, there is nothing to wait for and the project stops at once.
void CVNCGProjectDocument::fadeOut(bool stopAfterwards) {
  const ProjectPlaybackStatus remembered = playbackStatus_.load();
  const ItemList snapshot = items();
  if (std::none_of(snapshot.begin(), snapshot.end(), [](const ItemRef& item) { return item->stayForever(); })) {
    setPlaybackStatus(ProjectPlaybackStatus::Stopped);
    return;
  }
  setPlaybackStatus(ProjectPlaybackStatus::Stopping);
  requestedPlaybackStatus_ = stopAfterwards ? ProjectPlaybackStatus::Stopped : remembered;
  double end = 0;
  for (const ItemRef& item : snapshot) {
    if (!item->stayForever()) continue;
    // The hold lasts from the end of the in transition until now, plus the item's delay: at time
    // 12, with the transition over at 2 and a delay of 1, it is 11. An item still far from the end
    // of its in transition gets 0 instead of a negative hold.
    item->setProjectStoppingHoldDuration(
        std::max(0.0, currentTime() - item->endOfInTransition() + item->stayForeverDelay()));
    item->updateKeyFrameAnimations();
    end = std::max(end, item->endOfOutTransition());
  }
  // Replaces the duration that the change to Stopping has just computed, so pause frames and other
  // items no longer delay the end.
  setDuration(end);
}

// Like canPause and canStop, this reads the published copy, so the answer changes together with
// the notification and not with the live status.
bool CVNCGProjectDocument::canPlay() const {
  switch (projectPlaybackStatus_) {
    case ProjectPlaybackStatus::Stopped:
    case ProjectPlaybackStatus::Paused:
    case ProjectPlaybackStatus::HoldingLastFrame:
    case ProjectPlaybackStatus::HoldingFirstFrame: return true;
    default: return false;
  }
}

bool CVNCGProjectDocument::canPause() const {
  return projectPlaybackStatus_ == ProjectPlaybackStatus::Waiting ||
         projectPlaybackStatus_ == ProjectPlaybackStatus::Playing ||
         projectPlaybackStatus_ == ProjectPlaybackStatus::Stopping;
}

bool CVNCGProjectDocument::canStop() const { return projectPlaybackStatus_ != ProjectPlaybackStatus::Stopped; }

double CVNCGProjectDocument::remainingTime() const {
  const double length = duration();
  if (length <= 0) return 0;
  // Wraps times beyond the duration: with length 10, time 23 leaves 7, and exactly 10 leaves the
  // full 10. The guard above keeps a zero length out of fmod.
  return length - std::fmod(currentTime(), length);
}

// A fraction, not a percentage: 5 of 20 seconds gives 0.25. An endless or zero-length project
// reports 0.
double CVNCGProjectDocument::elapsedInPercent() const {
  const double length = duration();
  if (length == 0 || length >= kProjectForeverDuration) return 0;
  return currentTime() / length;
}

double CVNCGProjectDocument::durationForDictionaryRep() const {
  return duration() >= kProjectForeverDuration ? -1 : duration();
}

double CVNCGProjectDocument::remainingTimeForDictionaryRep() const {
  return duration() >= kProjectForeverDuration ? -1 : remainingTime();
}

std::vector<std::string> CVNCGProjectDocument::errors() const {
  std::lock_guard guard(errorsMutex_);
  return errors_;
}

std::vector<std::string> CVNCGProjectDocument::warnings() const {
  std::lock_guard guard(errorsMutex_);
  return warnings_;
}

// The prefix appears only from the second text on, so "a" and "b" give "a\nGRV Error: b";
// logErrorsAndWarnings writes the first prefix itself.
std::string CVNCGProjectDocument::errorsString() const { return joined(errors(), "\nGRV Error: "); }

std::string CVNCGProjectDocument::warningsString() const { return joined(warnings(), "\nGRV Warning:"); }

// Collects under itemsLock_, swaps under errorsMutex_, and never holds both. Observers are called
// on the calling thread after both are released, so they can call errors() or warnings() without
// blocking on this method.
void CVNCGProjectDocument::updateErrorsAndWarnings() {
  std::vector<std::string> foundErrors;
  std::vector<std::string> foundWarnings;
  {
    std::lock_guard guard(itemsLock_);
    for (const ItemRef& item : items_) {
      if (auto error = item->errorDescription()) foundErrors.push_back(*error);
      if (auto warning = item->warningDescription()) foundWarnings.push_back(*warning);
    }
  }
  std::vector<std::string> oldErrors;
  std::vector<std::string> oldWarnings;
  {
    std::lock_guard guard(errorsMutex_);
    oldErrors = std::exchange(errors_, foundErrors);
    oldWarnings = std::exchange(warnings_, foundWarnings);
  }
  const auto list = [](const std::vector<std::string>& texts) {
    platform::Array values(texts.begin(), texts.end());
    return platform::Value(std::move(values));
  };
  didChangeValueForKey("errors", list(oldErrors), list(foundErrors));
  didChangeValueForKey("warnings", list(oldWarnings), list(foundWarnings));
}

void CVNCGProjectDocument::logErrorsAndWarnings() const {
  // The line breaks sit where the operators' log readers expect them.
  std::string parts;
  if (hasErrors()) parts += " - GRV: Error: " + errorsString();
  if (!displayModeMatchOutputDisplayMode()) {
    parts += std::string(" - GRV: Warning: The project uses a different format than the selected video output ") +
             (hasErrors() ? "\n" : "");
  }
  // The line break is added only when an error or the format warning comes before.
  if (hasWarnings()) parts += " - GRV: Warning: " + std::string(parts.empty() ? "" : "\n") + warningsString();
  if (parts.empty()) return;
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      1, false, "GRV: Errors or warnings for project '" + displayName() + "':\n" + parts);
}

}  // namespace graphics::projects
