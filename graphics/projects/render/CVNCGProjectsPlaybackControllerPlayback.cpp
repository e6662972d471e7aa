// The controller's playback: preparing, starting, pausing and stopping
// projects, their callbacks, what is on air, loading time-outs and closed
// captions.

#include <string>

#include "foundation/media/CVNIOLibUtilities.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"
#include "graphics/projects/render/RenderLog.h"
#include "platform/notifications/NotificationCenter.h"

namespace graphics::projects::render {

namespace {

using Status = ProjectPlaybackStatus;
using Loading = ProjectLoadingStatus;

// Moves projects between stopped, waiting, playing and paused, and derives from that state what is
// drawn. A start asked of a project that is not loaded is stored as its requested status and
// loading begins; the loading callback repeats the request once Loaded is reported. A start whose
// condition is unmet parks the project as Waiting until the condition callback tries again. The
// project list is walked under listLock_, while the caption choice and the clip holdings have
// locks of their own.
bool isLoaded(const CVNCGProjectDocument& project) { return project.loadingStatus() == Loading::Loaded; }

Status statusOf(const CVNCGProjectDocument& project) { return static_cast<Status>(project.playbackStatus()); }

}  // namespace

// Acts from None alone, so repeated starts during or after loading change nothing. Callers store
// the requested status first, because a project with nothing to wait for passes through Loading to
// Loaded within this one call.
void CVNCGProjectsPlaybackController::prepareProject(CVNCGProjectDocument& project) {
  if (project.loadingStatus() != Loading::None) return;
  project.setLoadingStatus(Loading::Loading);
  // Nothing left to load: the project is ready at once.
  if (project.notReadyForPlaybackItems().empty()) project.setLoadingStatus(Loading::Loaded);
}

void CVNCGProjectsPlaybackController::startProject(CVNCGProjectDocument& project) {
  // With no output set, or one already running, the start goes on; startOutput is asked only of an
  // idle output.
  if (output_ && !output_->isOutputting() && !output_->startOutput()) {
    logLine(1, "GRV: Project '" + project.displayName() + "' not started: the output could not start");
    return;
  }
  // Written as a negation so that a NaN duration is refused along with zero and negative ones,
  // since NaN > 0 is false.
  if (!(project.duration() > 0)) {
    logLine(2, "Project Duration = 0.0");
    return;
  }
  // Without this return a second start would give a running project a new start time.
  if (statusOf(project) == Status::Playing) return;
  if (!isLoaded(project)) {
    project.setRequestedPlaybackStatus(Status::Playing);
    prepareProject(project);
    return;
  }
  const auto condition = project.selectedStartCondition();
  // A project without a start condition counts as met and plays at once.
  const bool met = !condition || condition->isMet();
  if (met) {
    // A paused project keeps the start time it had. Others begin now, by the renderer's clock if
    // there is a renderer, otherwise by the absolute clock.
    if (statusOf(project) != Status::Paused) {
      auto renderer = compositionRenderer();
      project.setStartTime(renderer ? renderer->currentTime() : CVNCGProjectDocument::absoluteClockSeconds());
    }
    project.logErrorsAndWarnings();
  }
  // A Waiting project has no new start time yet; it gets one when
  // CGProjectDocumentStartConditionValueChangedTo calls back in here with the condition met.
  project.setPlaybackStatus(met ? Status::Playing : Status::Waiting);
}

// A loaded project pauses at once. Otherwise the pause is only requested, and the loading callback
// calls this method again on Loaded, which then takes the first branch.
void CVNCGProjectsPlaybackController::pauseProject(CVNCGProjectDocument& project) {
  if (isLoaded(project)) {
    project.setPlaybackStatus(Status::Paused);
    return;
  }
  const bool stopped = statusOf(project) == Status::Stopped;
  project.setRequestedPlaybackStatus(Status::Paused);
  if (stopped) {
    // Pausing a stopped project cues it at its beginning, and since nothing else may have begun
    // its loading, that is begun here.
    project.setCurrentTime(0);
    prepareProject(project);
  }
}

void CVNCGProjectsPlaybackController::manualStopProject(CVNCGProjectDocument& project) {
  const Status status = statusOf(project);
  // Relies on the numeric order of ProjectPlaybackStatus: a status numbered above Stopping is
  // ignored, so reordering the enum changes which projects a manual stop reaches.
  if (static_cast<int>(status) > static_cast<int>(Status::Stopping)) return;
  // Only a playing project fades out; one that is waiting, for example, is cut to Stopped
  // directly.
  if (status == Status::Playing) {
    fadeOutProject(project, true);
  } else {
    stopProject(project);
  }
}

void CVNCGProjectsPlaybackController::stopProject(CVNCGProjectDocument& project) {
  project.setPlaybackStatus(Status::Stopped);
  project.setCurrentTime(0);
}

void CVNCGProjectsPlaybackController::fadeOutProject(CVNCGProjectDocument& project, bool manually) {
  project.fadeOut(manually);
}

void CVNCGProjectsPlaybackController::stopAllProjects() {
  {
    // This inner scope ends before mainPlayerStopped, so the list lock is not held while clip
    // holdings are released into the items.
    std::lock_guard guard(listLock_);
    for (const auto& project : projects_) project->setPlaybackStatus(Status::Stopped);
  }
  mainPlayerStopped();
}

void CVNCGProjectsPlaybackController::mainPlayerStopped() {
  // No clip is left in the player: whatever was made ready for one is let go, a left one's too.
  ClipHoldings clips;
  {
    std::lock_guard guard(attributesMutex_);
    // The holdings are moved out under the lock and released after it, so the items' release code
    // runs without attributesMutex_ held.
    for (auto& [clip, prepared] : clipItems_) clips.emplace_back(clip, std::move(prepared.items));
    clipItems_.clear();
  }
  letGo(clips);
}

bool CVNCGProjectsPlaybackController::isPlayingSomething() const {
  std::lock_guard guard(listLock_);
  // Waiting and paused projects count as well, since the test is for anything other than Stopped.
  return std::any_of(projects_.begin(), projects_.end(),
                     [](const ProjectRef& project) { return statusOf(*project) != Status::Stopped; });
}

// --- Callbacks ---

void CVNCGProjectsPlaybackController::CGProjectDocumentLoadingStatusChangedTo(CVNCGProjectDocument& project,
                                                                              std::uint64_t status) {
  logLine(3, "GRV: Project '" + project.displayName() + "' loading status changed to '" +
                 foundation::CVNIOLibUtilities::stringFromLoadingStatus(status) + "'");
  if (static_cast<Loading>(status) != Loading::Loaded) return;
  const Status requested = project.requestedPlaybackStatus();
  if (requested == Status::Paused) {
    pauseProject(project);
  } else if (requested == Status::Playing && statusOf(project) != Status::Playing) {
    startProject(project);
  }
}

void CVNCGProjectsPlaybackController::CGProjectDocumentPlaybackStatusChangedTo(CVNCGProjectDocument& project,
                                                                               std::uint64_t status) {
  logLine(2, "GRV: Project '" + project.displayName() + "' playback status changed to '" +
                 foundation::CVNIOLibUtilities::stringFromPlaybackStatus(status) + "'");
  if (delegate_) delegate_->projectsPlaybackControllerPlaybackStatusChangedTo(*this, status, project);
}

void CVNCGProjectsPlaybackController::CGProjectDocumentContentDidChanged(CVNCGProjectDocument& project) {
  // Taken before the revert, so that observers are notified only if the reload really changed the
  // published settings.
  const platform::Dictionary before = project.projectGRVSettingsDictionary();
  (void)project.revertDocumentToSaved();
  if (project.projectGRVSettingsDictionary() != before) {
    platform::NotificationCenter::defaultCenter().post(kGraphicsAttributesDidChangeNotification, this);
  }
  const Status requested = project.requestedPlaybackStatus();
  // A requested Playing is restarted here only when loaded; otherwise the loading callback starts
  // it on Loaded.
  if (requested == Status::Waiting || (isLoaded(project) && requested == Status::Playing)) startProject(project);
  ProjectRef shared;
  Indexes index;
  {
    // Positions are collected under the lock, and the delegate and the web socket message are
    // served after it is released. A project listed at 0 and 2 yields both indexes; one not listed
    // is not announced.
    std::lock_guard guard(listLock_);
    for (std::size_t i = 0; i < projects_.size(); ++i) {
      if (projects_[i].get() == &project) {
        shared = projects_[i];
        index.push_back(i);
      }
    }
  }
  if (!shared) return;
  if (delegate_) delegate_->projectsPlaybackControllerReplacedProjects(*this, {shared});
  sendWebSocketMessageForProjectReplacement({shared}, index);
}

void CVNCGProjectsPlaybackController::CGProjectDocumentStartConditionValueChangedTo(CVNCGProjectDocument& project,
                                                                                   bool met) {
  if (met && statusOf(project) == Status::Waiting) startProject(project);
}

void CVNCGProjectsPlaybackController::CGProjectDocumentStopConditionValueChangedTo(CVNCGProjectDocument& project,
                                                                                  bool met) {
  if (met) fadeOutProject(project, false);
}

// --- On air ---

bool CVNCGProjectsPlaybackController::isOnAir(const CVNCGProjectDocument& project) const {
  const Status status = statusOf(project);
  // Paused stands in for loaded here. A project that is Playing but still Loading is not on air, a
  // Paused one still Loading is, and a loaded one that is Stopping stays drawn.
  const bool ready = isLoaded(project) || status == Status::Paused;
  return ready && status != Status::Stopped && status != Status::Waiting;
}

std::vector<ProjectRef> CVNCGProjectsPlaybackController::projectsToRender() const {
  std::lock_guard guard(listLock_);
  std::vector<ProjectRef> onAir;
  for (const auto& project : projects_) {
    if (isOnAir(*project)) onAir.push_back(project);
  }
  return onAir;
}

std::vector<ItemRef> CVNCGProjectsPlaybackController::itemsToDraw() const {
  std::vector<ItemRef> items;
  appendItemsToDraw(items);
  return items;
}

void CVNCGProjectsPlaybackController::appendItemsToDraw(std::vector<ItemRef>& list) const {
  std::lock_guard guard(listLock_);
  // The first project of the list is drawn last, on top.
  for (auto it = projects_.rbegin(); it != projects_.rend(); ++it) {
    // With projects A, B, C the items of C are appended first and those of A last; whatever the
    // list already held stays in front.
    if (isOnAir(**it)) (*it)->appendItems(list);
  }
}

std::vector<ItemRef> CVNCGProjectsPlaybackController::itemsToPrepare() const {
  std::lock_guard guard(listLock_);
  std::vector<ItemRef> items;
  for (const auto& project : projects_) {
    const ItemList waiting = project->notReadyForPlaybackItems();
    items.insert(items.end(), waiting.begin(), waiting.end());
  }
  return items;
}

void CVNCGProjectsPlaybackController::compositionRendererDidRenderField(CVNCGCompositionRenderer&,
                                                                        std::int32_t field) {
  // Skipping field 1 means a frame of fields 0 and 1 checks the time-outs once.
  if (field == 1) return;
  std::lock_guard guard(listLock_);
  const double now = CVNCGProjectDocument::absoluteClockSeconds();
  for (const auto& project : projects_) {
    const double timeout = project->loadingTimeout();
    // The time-out is a moment on the absolute clock, not a length, and -1 means none is set. A
    // time-out of 120.0 is passed over at 119.5 and handled at 120.0.
    if (timeout == -1 || timeout > now) continue;
    const ItemList waiting = project->notReadyForPlaybackItems();
    std::string names;
    for (const auto& item : waiting) names += (names.empty() ? "" : ", ") + item->displayName();
    // Marking the items ready ends the wait without them. The loop runs over its own copy of the
    // list, so the marking cannot disturb it.
    for (const auto& item : waiting) item->setIsReadyForPlayback(true);
    logLine(0, "GRV: Project '" + project->displayName() + "' loading timeout. Waiting for items (" + names + ")");
  }
}

void CVNCGProjectsPlaybackController::resetProjectsForNewOutputSettings() {
  std::lock_guard guard(listLock_);
  for (const auto& project : projects_) project->resetProjectsForNewOutputSettings();
}

// --- Closed captions ---

ProjectRef CVNCGProjectsPlaybackController::closedCaptionProject() const {
  std::lock_guard guard(captionsMutex_);
  return closedCaptionProject_;
}

void CVNCGProjectsPlaybackController::setClosedCaptionProject(CVNCGProjectDocument* project) {
  // The list lock is never taken inside the captions lock.
  const ProjectList all = projects();
  ProjectRef chosen;
  for (const auto& candidate : all) {
    // A null pointer, or a project not in the list, leaves chosen empty, which switches captions
    // off for every listed project.
    if (candidate.get() == project) chosen = candidate;
  }
  std::lock_guard guard(captionsMutex_);
  if (chosen == closedCaptionProject_) return;
  for (const auto& candidate : all) {
    const bool enable = candidate == chosen;
    // The setter is called only where the flag differs, and at most the chosen project ends up
    // enabled.
    if (candidate->isClosedCaptionEnabled() != enable) candidate->setIsClosedCaptionEnabled(enable);
  }
  closedCaptionProject_ = std::move(chosen);
}

}  // namespace graphics::projects::render
