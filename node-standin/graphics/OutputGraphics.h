#pragma once
// OutputGraphics: the one set of graphics the node's output draws over the
// video. It makes the graphics seam the engine is made with (makeSeam), whose
// renderer the video mixer draws through, and is that renderer's data
// source: it answers from the projects controller (projects opened with
// --graphics-project and played by REST or by each clip's "itemCGProjects")
// and from the packages that play by themselves (--graphics, GraphicsOnAir),
// drawn over the controller's. The controller's projects draw with the
// renderer, which asks this object, set once.
//
// Made on the main thread before the engine; asked by the renderer on the
// mixer's rendering queue with the renderer's lock held. The engine holds it
// until it has stopped; a renderer kept past it stops asking it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "graphics/projects/render/OutputGraphicsSeam.h"
#include "node-standin/graphics/GraphicsOnAir.h"

namespace standin {

class OutputGraphics final : public graphics::projects::CVNCGRendererDataSource {
 public:
  using Controller = graphics::projects::render::CVNCGProjectsPlaybackController;

  // The packages that play by themselves are read now (none: only the
  // controller's projects); the first that cannot be read is the error.
  static platform::Result<std::shared_ptr<OutputGraphics>> open(
      std::shared_ptr<Controller> controller, const std::vector<std::filesystem::path>& packages);
  // `onAir` may be none.
  OutputGraphics(std::shared_ptr<Controller> controller, std::unique_ptr<GraphicsOnAir> onAir);
  // The last renderer made, when something still holds it, stops asking.
  ~OutputGraphics();
  OutputGraphics(const OutputGraphics&) = delete;
  OutputGraphics& operator=(const OutputGraphics&) = delete;

  const std::shared_ptr<Controller>& controller() const { return controller_; }
  // The seam the engine is made with: an output renderer drawing on `device`
  // (none: the engine runs the CPU path) that asks this object.
  std::shared_ptr<graphics::projects::render::OutputGraphicsSeam> makeSeam(
      std::shared_ptr<platform::gpu::Device> device);
  // The engine's status, as the host hears it (main thread).
  void engineStatusChanged(std::int32_t status);

  // The renderer's questions: each source's answers in drawing order.
  ProjectRef activeProject() const override { return nullptr; }
  ProjectRef closedCaptionProject() const override { return controller_->closedCaptionProject(); }
  std::vector<ProjectRef> projectsToRender() const override;
  std::vector<graphics::projects::ItemRef> itemsToDraw() const override;
  void appendItemsToDraw(std::vector<graphics::projects::ItemRef>& list) const override;
  std::vector<graphics::projects::ItemRef> selectedItemsToDraw() const override { return {}; }
  std::vector<graphics::projects::ItemRef> itemsToPrepare() const override;
  void compositionRendererDidRenderField(graphics::projects::render::CVNCGCompositionRenderer& renderer,
                                         std::int32_t field) override;
  void resetProjectsForNewOutputSettings() override;

 private:
  const std::shared_ptr<Controller> controller_;
  const std::unique_ptr<GraphicsOnAir> onAir_;
  // The controller first: what a later source draws goes over it.
  std::vector<graphics::projects::CVNCGRendererDataSource*> sources_;
  std::weak_ptr<graphics::projects::render::CVNCGCompositionRenderer> renderer_;  // main thread (mixer starts)
};

}  // namespace standin
