#pragma once
// OutputGraphicsSeam: the graphics layer as a host hands it to the engine:
// one output renderer, made here with its built-ins, which the video mixer
// draws the GPU path through, and the projects controller (when the host has
// one), which plays the projects each clip asks for.
//
// The renderer asks `dataSource` what to draw when one is given (a host's
// source that joins the controller's answers with others'), else the
// controller, else nothing but its built-ins. The data source and the
// controller are set once, here. A clip's values go on air from the first
// field the renderer is handed with that clip: the renderer tells the
// controller each new clip it draws.
//
// Made by the host before it makes the engine; the engine calls it from its
// control thread and the mixer's queues. The data source is not owned and
// outlives the seam, or clears itself from the renderer first.

#include <memory>

#include "engine/graphicsservices/GraphicsSeam.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"

namespace graphics::projects::render {

class OutputGraphicsSeam final : public engine::GraphicsSeam {
 public:
  // `device` none: the renderer's items keep their model and draw nothing
  // (the engine then runs the CPU path). `controller` and `dataSource` may be none.
  OutputGraphicsSeam(std::shared_ptr<platform::gpu::Device> device,
                     std::shared_ptr<CVNCGProjectsPlaybackController> controller,
                     CVNCGRendererDataSource* dataSource = nullptr);

  const std::shared_ptr<CVNCGCompositionRenderer>& renderer() const { return renderer_; }
  const std::shared_ptr<CVNCGProjectsPlaybackController>& controller() const { return controller_; }

  std::shared_ptr<engine::OutputCompositor> outputCompositor() const override { return renderer_; }
  void prepareSettingsForClip(const std::string& clipID, const engine::items::ItemDictionary& itemDictionary) override;
  bool areSettingsReadyForClip(const std::string& clipID) override;
  void clipLeft(const std::string& clipID) override;
  void applySettingsForPlayerItem(const std::string& clipID, const engine::items::ItemDictionary& itemDictionary,
                                  double playbackDuration) override;
  void mainPlayerStopped() override;
  void stopAllProjects() override;

 private:
  const std::shared_ptr<CVNCGCompositionRenderer> renderer_;
  const std::shared_ptr<CVNCGProjectsPlaybackController> controller_;
};

}  // namespace graphics::projects::render
