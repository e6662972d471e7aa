/*
 * Plays a fixed list of graphics projects. open() reads them, showOn() hands them a renderer, and
 * going on air takes two steps: engineStatusChanged() sets playRequested_ at the first playing
 * status, and the next field reported as rendered sets onAir_ and starts the projects. Until then
 * the lists for the renderer stay empty. Neither flag is ever reset, so a later status does not
 * take the projects off air.
 */
#include "node-standin/graphics/GraphicsOnAir.h"

#include "engine/mixer/CVNVideoMixerDelegate.h"

namespace standin {

platform::Result<std::unique_ptr<GraphicsOnAir>> GraphicsOnAir::open(
    const std::vector<std::filesystem::path>& packages) {
  std::vector<ProjectRef> projects;
  for (const auto& package : packages) {
    auto project = graphics::projects::CVNCGProjectDocument::create();
    if (platform::Status read = project->readFromURL(package, graphics::projects::kXMLCGProjectType); !read) {
      // A copy of the error with the package's path in front, to tell which of several packages
      // failed. Projects read before it are dropped.
      platform::Error error = read.error();
      error.localizedDescription = "graphics project " + package.string() + ": " + error.localizedDescription;
      return error;
    }
    projects.push_back(std::move(project));
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<GraphicsOnAir>(new GraphicsOnAir(std::move(projects)));
}

void GraphicsOnAir::showOn(const std::shared_ptr<graphics::projects::render::CVNCGCompositionRenderer>& renderer) {
  for (const auto& project : projects_) project->setCGCompositionRenderer(renderer);
}

void GraphicsOnAir::engineStatusChanged(std::int32_t status) {
  // The status is tested first, so another status cannot use up the one-time flag.
  if (status != engine::mixer::kEnginePlaying || playRequested_.exchange(true)) return;
  // What the projects' items could not load (their files were read when the engine gave them its device) is
  // logged as they go on air, as the projects controller logs its projects at their start.
  for (const auto& project : projects_) {
    project->updateErrorsAndWarnings();
    project->logErrorsAndWarnings();
  }
}

std::vector<GraphicsOnAir::ProjectRef> GraphicsOnAir::projectsToRender() const {
  return onAir_ ? projects_ : std::vector<ProjectRef>{};
}

std::vector<graphics::projects::ItemRef> GraphicsOnAir::itemsToDraw() const {
  std::vector<graphics::projects::ItemRef> items;
  appendItemsToDraw(items);
  return items;
}

void GraphicsOnAir::appendItemsToDraw(std::vector<graphics::projects::ItemRef>& list) const {
  if (!onAir_) return;
  // The first project on top: drawn last.
  for (auto project = projects_.rbegin(); project != projects_.rend(); ++project) (*project)->appendItems(list);
}

void GraphicsOnAir::compositionRendererDidRenderField(graphics::projects::render::CVNCGCompositionRenderer& renderer,
                                                      std::int32_t) {
  if (onAir_ || !playRequested_) return;
  // The field has been rendered already, so the projects join the lists from the next one on, with
  // their start time set before they play.
  onAir_ = true;
  for (const auto& project : projects_) {
    project->setStartTime(renderer.currentTime());
    project->setPlaybackStatus(graphics::projects::ProjectPlaybackStatus::Playing);
  }
}

}  // namespace standin
