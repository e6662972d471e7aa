#include "graphics/projects/render/OutputGraphicsSeam.h"

namespace graphics::projects::render {

OutputGraphicsSeam::OutputGraphicsSeam(std::shared_ptr<platform::gpu::Device> device,
                                       std::shared_ptr<CVNCGProjectsPlaybackController> controller,
                                       CVNCGRendererDataSource* dataSource)
    : renderer_(CVNCGCompositionRenderer::makeOutputRenderer(std::move(device), controller ? nullptr : dataSource)),
      controller_(std::move(controller)) {
  // The projects draw with this renderer; whoever answers for them becomes its data source.
  if (controller_) controller_->setCompositionRenderer(renderer_, dataSource ? *dataSource : *controller_);
}

void OutputGraphicsSeam::applySettingsForPlayerItem(const engine::items::ItemDictionary& itemDictionary,
                                                    double playbackDuration) {
  if (controller_) controller_->applySettingsForPlayerItem(itemDictionary, playbackDuration);
}

void OutputGraphicsSeam::stopAllProjects() {
  if (controller_) controller_->stopAllProjects();
}

}  // namespace graphics::projects::render
