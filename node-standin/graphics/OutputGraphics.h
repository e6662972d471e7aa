#pragma once
// OutputGraphics: the one set of graphics the node's output draws over the
// video. The video mixer makes one composition renderer at each start through
// makeRenderer, and this object is that renderer's data source: it answers
// from the projects controller (projects opened with --graphics-project and
// played by REST or by each clip's "itemCGProjects") and from the packages
// that play by themselves (--graphics, GraphicsOnAir), drawn over the
// controller's.
//
// The controller is told of each renderer, so its projects draw with it, but
// it does not stay the renderer's data source: this object takes that place
// back, and the engine's hand-over of the same renderer after the start
// changes nothing (the controller ignores an unchanged renderer).
//
// Made on the main thread before the engine starts; asked by the renderer on
// the mixer's rendering queue with the renderer's lock held. The engine holds
// it until it has stopped; a renderer kept past it stops asking it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"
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
  // The video mixer's composition renderer factory: the output renderer
  // showing the main queue player in `mode` and `pixelFormat`, its items'
  // sound mixed in the engine's `audioFormat`.
  std::shared_ptr<engine::CVNCGCompositionRenderer> makeRenderer(
      std::shared_ptr<platform::gpu::Device> device, std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player,
      std::shared_ptr<const pluginframework::CVNDisplayMode> mode, platform::media::FourCharCode pixelFormat,
      const platform::media::AudioStreamBasicDescription& audioFormat);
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
