#pragma once
// GraphicsOnAir: the graphics packages the node was started with (--graphics),
// which play by themselves, without the projects controller: every project
// goes on air with the first PLAYING of the engine and stays there; the first
// package given is drawn on top. OutputGraphics asks it what to draw.
//
// Opened on the main thread before the engine starts; asked by the renderer
// on the mixer's rendering queue; told of the engine's status on the main
// thread (an atomic flag crosses over). Outlives the renderer.

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/Error.h"

namespace standin {

class GraphicsOnAir final : public graphics::projects::CVNCGRendererDataSource {
 public:
  // Each package read as a project; the first that cannot be read is the error.
  // The item kinds are registered first (registerProjectItemKinds).
  static platform::Result<std::unique_ptr<GraphicsOnAir>> open(const std::vector<std::filesystem::path>& packages);

  // The renderer the video mixer made at this start: the projects draw with it.
  void showOn(const std::shared_ptr<graphics::projects::render::CVNCGCompositionRenderer>& renderer);
  // The engine's status (2 playing): the first PLAYING puts the projects on air and logs what their items
  // could not load.
  void engineStatusChanged(std::int32_t status);

  ProjectRef activeProject() const override { return nullptr; }
  ProjectRef closedCaptionProject() const override { return nullptr; }
  std::vector<ProjectRef> projectsToRender() const override;
  std::vector<graphics::projects::ItemRef> itemsToDraw() const override;
  void appendItemsToDraw(std::vector<graphics::projects::ItemRef>& list) const override;
  std::vector<graphics::projects::ItemRef> selectedItemsToDraw() const override { return {}; }
  std::vector<graphics::projects::ItemRef> itemsToPrepare() const override { return {}; }
  void compositionRendererDidRenderField(graphics::projects::render::CVNCGCompositionRenderer& renderer,
                                         std::int32_t field) override;
  void resetProjectsForNewOutputSettings() override {}

 private:
  explicit GraphicsOnAir(std::vector<ProjectRef> projects) : projects_(std::move(projects)) {}

  const std::vector<ProjectRef> projects_;
  std::atomic<bool> playRequested_{false};
  bool onAir_ = false;  // rendering queue only
};

}  // namespace standin
