// The controller's project list: insertion, removal, moves, lookups, and the
// messages each change sends.

#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"

#include <algorithm>

#include "graphics/projects/render/CVNCGCompositionRenderer.h"

namespace graphics::projects::render {

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Puts ", " before a text when the result so far is non-empty, so "a" and "b" give "a, b" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& texts) {
  std::string result;
  for (const auto& text : texts) result += (result.empty() ? "" : ", ") + text;
  return result;
}

}  // namespace

CVNCGProjectsPlaybackController::CVNCGProjectsPlaybackController(std::shared_ptr<CVNCGCompositionRenderer> renderer) {
  setCompositionRenderer(std::move(renderer));
}

CVNCGProjectsPlaybackController::~CVNCGProjectsPlaybackController() {
  // listLock_ is recursive, so removeCGProjectsAtIndexes can take it again under this guard.
  std::lock_guard guard(listLock_);
  Indexes all(projects_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // Goes through the normal removal, not a plain clear, so that projects still held elsewhere drop
  // their delegate pointers to this controller before it is gone.
  removeCGProjectsAtIndexes(all, false);
  // The renderer is shared and may outlive the controller. Its data source is cleared only while
  // it is still this controller, so a source set by someone else stays in place.
  if (renderer_ && renderer_->dataSource() == this) renderer_->setDataSource(nullptr);
}

void CVNCGProjectsPlaybackController::setCompositionRenderer(std::shared_ptr<CVNCGCompositionRenderer> renderer) {
  setCompositionRenderer(std::move(renderer), *this);
}

// Switches renderers under one lock: the old one lets go of this controller as its source, the
// listed projects get the new one, and the new one gets its source last, when the projects already
// point at it. A null renderer is accepted: projects are then left without one and no source is
// set.
void CVNCGProjectsPlaybackController::setCompositionRenderer(std::shared_ptr<CVNCGCompositionRenderer> renderer,
                                                             CVNCGRendererDataSource& dataSource) {
  std::lock_guard guard(listLock_);
  if (renderer == renderer_) return;
  if (renderer_ && renderer_->dataSource() == this) renderer_->setDataSource(nullptr);
  renderer_ = std::move(renderer);
  for (const auto& project : projects_) project->setCGCompositionRenderer(renderer_);
  if (renderer_) renderer_->setDataSource(&dataSource);
}

std::shared_ptr<CVNCGCompositionRenderer> CVNCGProjectsPlaybackController::compositionRenderer() const {
  std::lock_guard guard(listLock_);
  return renderer_;
}

void CVNCGProjectsPlaybackController::setWebSocketDelegate(CVNCGProjectWebSocketDelegate* delegate) {
  std::lock_guard guard(listLock_);
  webSocketDelegate_ = delegate;
  // Reaches the projects already in the list; later ones get the delegate from insertCGProjects.
  for (const auto& project : projects_) project->setWebSocketDelegate(delegate);
}

// --- Reading the list ---

CVNCGProjectsPlaybackController::ProjectList CVNCGProjectsPlaybackController::projects() const {
  std::lock_guard guard(listLock_);
  return projects_;
}

// Walks projects_ rather than selection_, so the result comes in list order; the set is ordered by
// pointer value.
CVNCGProjectsPlaybackController::ProjectList CVNCGProjectsPlaybackController::selectedProjects() const {
  std::lock_guard guard(listLock_);
  ProjectList selected;
  for (const auto& project : projects_) {
    if (selection_.contains(project.get())) selected.push_back(project);
  }
  return selected;
}

// Replaces the whole selection. Projects not in the list are dropped, because selection_ holds
// plain pointers and removal from the list is what erases them; a pointer to an unlisted project
// could outlive its project.
void CVNCGProjectsPlaybackController::setSelectedProjects(const ProjectList& projects) {
  std::lock_guard guard(listLock_);
  selection_.clear();
  for (const auto& project : projects) {
    if (std::find(projects_.begin(), projects_.end(), project) != projects_.end()) selection_.insert(project.get());
  }
}

// The result follows the order of the given indexes, and an index given twice yields its project
// twice. Indexes past the end are skipped, so the result can be shorter than the input.
CVNCGProjectsPlaybackController::ProjectList CVNCGProjectsPlaybackController::projectsAtIndexes(
    const Indexes& indexes) const {
  std::lock_guard guard(listLock_);
  ProjectList found;
  for (std::size_t index : indexes) {
    if (index < projects_.size()) found.push_back(projects_[index]);
  }
  return found;
}

// Walks the list rather than the argument, so the indexes come out ascending and without repeats,
// whatever order the projects were given in. Projects not in the list are left out.
CVNCGProjectsPlaybackController::Indexes CVNCGProjectsPlaybackController::indexesOfProjects(
    const ProjectList& projects) const {
  std::lock_guard guard(listLock_);
  Indexes indexes;
  for (std::size_t i = 0; i < projects_.size(); ++i) {
    if (std::find(projects.begin(), projects.end(), projects_[i]) != projects.end()) indexes.push_back(i);
  }
  return indexes;
}

ProjectRef CVNCGProjectsPlaybackController::projectAtIndex(std::size_t index) const {
  std::lock_guard guard(listLock_);
  return index < projects_.size() ? projects_[index] : nullptr;
}

// Returns the first match in list order, or null when there is none.
ProjectRef CVNCGProjectsPlaybackController::projectWithUniqueID(std::string_view uniqueID) const {
  std::lock_guard guard(listLock_);
  for (const auto& project : projects_) {
    if (project->uniqueID() == uniqueID) return project;
  }
  return nullptr;
}

ProjectRef CVNCGProjectsPlaybackController::projectWithName(std::string_view name) const {
  std::lock_guard guard(listLock_);
  for (const auto& project : projects_) {
    if (project->displayName() == name) return project;
  }
  return nullptr;
}

ProjectRef CVNCGProjectsPlaybackController::projectWithFilePath(std::string_view path) const {
  const std::size_t index = indexOfProjectWithPath(path);
  // projectAtIndex takes listLock_ itself and checks the bound again.
  return index == kNoProjectIndex ? nullptr : projectAtIndex(index);
}

std::size_t CVNCGProjectsPlaybackController::indexOfProjectWithPath(std::string_view path) const {
  std::lock_guard guard(listLock_);
  for (std::size_t i = 0; i < projects_.size(); ++i) {
    if (projects_[i]->filePath() == path) return i;
  }
  return kNoProjectIndex;
}

// Reads a project without adding it to a list. On a failed read the new document is dropped and
// the read's error is returned.
platform::Result<ProjectRef> CVNCGProjectsPlaybackController::projectDocumentWithURL(const std::filesystem::path& url) {
  auto project = CVNCGProjectDocument::create();
  // "cg3" packages hold the XML project.
  if (platform::Status status = project->readFromURL(url, kXMLCGProjectType); !status) return status.error();
  return project;
}

// --- Changing the list ---

void CVNCGProjectsPlaybackController::addCGProjectDocument(const ProjectRef& project) {
  if (!project) return;
  prepareProject(*project);
  // Index 0 puts the project at the front and moves the others back by one.
  insertCGProjects({project}, {0}, false);
}

// Sets the projects up first, then changes the list and reports it under listLock_. A reordering
// insert skips the set-up and the observing, since the matching removal left the projects
// attached. Nothing happens when there are no indexes or their number differs from that of the
// projects.
void CVNCGProjectsPlaybackController::insertCGProjects(const ProjectList& projects, const Indexes& indexes,
                                                       bool forReorderingAction) {
  if (indexes.empty() || projects.size() != indexes.size()) return;
  std::shared_ptr<CVNCGCompositionRenderer> renderer = compositionRenderer();
  const std::string captionsID = delegate_ ? delegate_->closedCaptionProjectUniqueID() : std::string();
  for (const auto& project : projects) {
    if (!forReorderingAction) {
      project->setDelegate(this);
      project->setRemoteControlDelegate(this);
      project->setCGCompositionRenderer(renderer);
      project->setWebSocketDelegate(webSocketDelegate_);
    }
    if (!captionsID.empty() && project->uniqueID() == captionsID) {
      {
        // The lock covers just the pointer change; the call into the project below runs after it
        // is released.
        std::lock_guard captions(captionsMutex_);
        closedCaptionProject_ = project;
      }
      project->setIsClosedCaptionEnabled(true);
    }
    if (!forReorderingAction && watchPackages_) project->startWatchingPackage();
  }

  std::lock_guard guard(listLock_);
  Indexes sorted = indexes;
  std::sort(sorted.begin(), sorted.end());
  Indexes finalIndexes;
  std::size_t count = projects_.size();
  // Clamps each index to the length the list will have by then. With three projects, indexes 1, 9,
  // 9 become 1, 4, 5: the first makes the list four long, the second five. These final positions
  // are what the delegate and the message get.
  for (std::size_t index : sorted) finalIndexes.push_back(std::min(index, count++));
  for (std::size_t i = 0; i < projects.size(); ++i) {
    // Positions are ascending, so a later insert never shifts a project placed earlier, and each
    // ends up at its reported index.
    projects_.insert(projects_.begin() + static_cast<std::ptrdiff_t>(finalIndexes[i]), projects[i]);
  }
  if (delegate_) delegate_->projectsPlaybackControllerDidInsertProjects(*this, projects, finalIndexes);
  sendWebSocketMessageForProjectInsertion(projects, finalIndexes);
  if (!forReorderingAction) {
    // Observing starts after the insertion message has gone out, and is stopped again in detach.
    for (const auto& project : projects) project->startObservingProjectForWSUpdates();
  }
}

// Undoes the set-up made by insertCGProjects. The project may live on through other references, so
// it must keep no pointer to this controller or to the WebSocket delegate.
void CVNCGProjectsPlaybackController::detach(CVNCGProjectDocument& project) {
  if (watchPackages_) project.stopWatchingPackage();
  project.stopObservingProjectForWSUpdates();
  project.setDelegate(nullptr);
  project.setRemoteControlDelegate(nullptr);
  project.setCGCompositionRenderer(nullptr);
  project.setWebSocketDelegate(nullptr);
}

// Accepts indexes in any order, repeated or past the end, and cleans them up first. A reordering
// removal leaves the projects attached and the closed-caption project in place, because they come
// straight back; the removal message is sent in both cases.
void CVNCGProjectsPlaybackController::removeCGProjectsAtIndexes(const Indexes& unsorted, bool forReorderingAction) {
  std::lock_guard guard(listLock_);
  Indexes indexes;
  for (std::size_t index : unsorted) {
    if (index < projects_.size()) indexes.push_back(index);
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  if (indexes.empty()) return;
  // These references keep the projects alive past the erase below, as the removal message still
  // reads their IDs afterwards.
  const ProjectList removed = projectsAtIndexes(indexes);
  if (!forReorderingAction) {
    std::lock_guard captions(captionsMutex_);
    if (std::find(removed.begin(), removed.end(), closedCaptionProject_) != removed.end()) {
      closedCaptionProject_.reset();
    }
  }
  // Called before anything is detached or erased, so the delegate still finds the projects in the
  // list at their old indexes.
  if (delegate_) delegate_->projectsPlaybackControllerWillRemoveProjects(*this, removed);
  if (!forReorderingAction) {
    for (const auto& project : removed) detach(*project);
  }
  // Goes from the highest index down, so that an erase does not shift the indexes still to come.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    // Must come before the erase, which takes away the list entry the pointer is read from.
    selection_.erase(projects_[*it].get());
    projects_.erase(projects_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  sendWebSocketMessageForProjectRemoval(removed);
}

// Removes what it finds even when some IDs are missing. It collects every project with a given ID,
// not just the first, and an ID given twice does no harm because the removal drops repeated
// indexes.
bool CVNCGProjectsPlaybackController::removeProjectsWithUniqueIDs(const std::vector<std::string>& uniqueIDs,
                                                                  std::string* error) {
  std::lock_guard guard(listLock_);
  Indexes found;
  std::vector<std::string> missing;
  for (const auto& id : uniqueIDs) {
    std::size_t before = found.size();
    for (std::size_t i = 0; i < projects_.size(); ++i) {
      if (projects_[i]->uniqueID() == id) found.push_back(i);
    }
    // An ID that added no index has no project.
    if (found.size() == before) missing.push_back(id);
  }
  removeCGProjectsAtIndexes(found, false);
  if (missing.empty()) return true;
  // Missing IDs fail the call whether or not the caller asked for the reason.
  if (error) {
    const char* plural = missing.size() >= 2 ? "s" : "";
    *error = std::string("Missing project") + plural + " with uniqueID" + plural + ": " + joined(missing);
  }
  return false;
}

void CVNCGProjectsPlaybackController::removeCGProjectDocument(const ProjectRef& project) {
  removeCGProjectsAtIndexes(indexesOfProjects({project}), false);
}

void CVNCGProjectsPlaybackController::removeProjects(const ProjectList& projects) {
  removeCGProjectsAtIndexes(indexesOfProjects(projects), false);
}

void CVNCGProjectsPlaybackController::removeSelectedProjects() { removeProjects(selectedProjects()); }

// Finds the project by address; one that is not in the list is ignored. The loop must end at the
// removal, which changes the list it walks.
void CVNCGProjectsPlaybackController::closeProject(CVNCGProjectDocument& project) {
  std::lock_guard guard(listLock_);
  for (std::size_t i = 0; i < projects_.size(); ++i) {
    if (projects_[i].get() == &project) return removeCGProjectsAtIndexes({i}, false);
  }
}

// Moves by a reordering removal and insertion under one lock, so other threads taking listLock_
// never see the list without the moved projects. The target counts positions in the list before
// the move; the moved projects end up side by side in their list order. WebSocket clients get a
// "removal" message, then an "insertion".
void CVNCGProjectsPlaybackController::moveProjectsAtIndexes(const Indexes& unsorted, std::size_t target) {
  std::lock_guard guard(listLock_);
  // Saved here because the removal below also erases the moved projects from the selection; it is
  // set again after the insertion.
  const ProjectList selected = selectedProjects();
  Indexes indexes;
  for (std::size_t index : unsorted) {
    if (index < projects_.size()) indexes.push_back(index);
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  if (indexes.empty() || projects_.empty()) return;
  std::size_t destination = std::min(projects_.size(), target);
  const ProjectList moving = projectsAtIndexes(indexes);
  // Each moved project in front of the target shifts it down by one once removed. In A B C D E,
  // moving indexes 1 and 3 to target 4 gives destination 2: A C E remains, and B and D go in at 2
  // and 3, giving A C B D E.
  for (std::size_t index : indexes) {
    if (index < target && destination > 0) --destination;
  }
  removeCGProjectsAtIndexes(indexes, true);
  Indexes placed;
  for (std::size_t i = 0; i < moving.size(); ++i) placed.push_back(destination + i);
  insertCGProjects(moving, placed, true);
  setSelectedProjects(selected);
  if (delegate_) delegate_->projectsOrderDidChangeForProjectsPlaybackController(*this);
}

void CVNCGProjectsPlaybackController::moveProjects(const ProjectList& projects, std::size_t index) {
  moveProjectsAtIndexes(indexesOfProjects(projects), index);
}

// All or nothing: a bad index or one unknown ID leaves the list unchanged, unlike
// removeProjectsWithUniqueIDs. On success `error` is set to an empty string.
bool CVNCGProjectsPlaybackController::moveProjectsWithUniqueIDs(const std::vector<std::string>& uniqueIDs,
                                                                std::size_t index, std::string* error) {
  std::lock_guard guard(listLock_);
  std::optional<std::string> failure;
  // An index equal to the list's size is valid and moves the projects to the end.
  if (index > projects_.size()) {
    failure = "invalid destination index (must be between 0 and " + std::to_string(projects_.size()) + ")";
  } else {
    ProjectList moving;
    std::vector<std::string> unknown;
    for (const auto& id : uniqueIDs) {
      if (ProjectRef project = projectWithUniqueID(id)) {
        moving.push_back(project);
      } else {
        unknown.push_back(id);
      }
    }
    if (!unknown.empty()) {
      failure = std::string("invalid uniqueID") + (unknown.size() >= 2 ? "s" : "") + ": " + joined(unknown);
    } else {
      // The projects keep their order in the list, not the order of the IDs, since moveProjects
      // turns them into ascending indexes.
      moveProjects(moving, index);
    }
  }
  if (error) *error = failure.value_or("");
  return !failure;
}

// Goes through the paths backwards and moves each project to the front, so the first path ends up
// first. For the list A B C and the paths C, B, the steps are B A C and then C B A. Unlisted
// projects follow in their old order, and unknown paths are skipped.
void CVNCGProjectsPlaybackController::setProjectOrdersWithPaths(const std::vector<std::string>& paths) {
  std::lock_guard guard(listLock_);
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    const std::size_t index = indexOfProjectWithPath(*it);
    // A project already at the front is left alone, which spares the messages a move would send.
    if (index != kNoProjectIndex && index != 0) moveProjectsAtIndexes({index}, 0);
  }
}

// --- Messages ---

void CVNCGProjectsPlaybackController::sendProjectsMessage(const char* kind, const ProjectList& projects,
                                                          const Indexes* indexes) const {
  if (!webSocketDelegate_) return;
  Array ids;
  for (const auto& project : projects) ids.emplace_back(project->uniqueID());
  Dictionary message{{"kind", Value(kind)}, {"type", Value("project")}, {"uniqueIDs", Value(std::move(ids))}};
  if (indexes) {
    Array numbers;
    for (std::size_t index : *indexes) numbers.emplace_back(static_cast<std::int64_t>(index));
    Array bodies;
    for (const auto& project : projects) bodies.emplace_back(project->JSONDictionary());
    message["indexes"] = Value(std::move(numbers));
    message["projects"] = Value(std::move(bodies));
  }
  webSocketDelegate_->sendWebSocketMessageWithJSONDictionary(message, "projects", {kCGUpdatesProtocol});
}

void CVNCGProjectsPlaybackController::sendWebSocketMessageForProjectInsertion(const ProjectList& projects,
                                                                              const Indexes& indexes) const {
  sendProjectsMessage("insertion", projects, &indexes);
}

void CVNCGProjectsPlaybackController::sendWebSocketMessageForProjectRemoval(const ProjectList& projects) const {
  sendProjectsMessage("removal", projects, nullptr);
}

void CVNCGProjectsPlaybackController::sendWebSocketMessageForProjectReplacement(const ProjectList& projects,
                                                                                const Indexes& indexes) const {
  sendProjectsMessage("replacement", projects, &indexes);
}

}  // namespace graphics::projects::render
