/*
 * Makes the output renderer, ties it to the projects controller, and from then on hands the
 * engine's clip and playback calls to that controller. Without a controller those calls do
 * nothing, and clips count as ready.
 */
#include "graphics/projects/render/OutputGraphicsSeam.h"

namespace graphics::projects::render {

// The renderer is declared before the controller and so is initialised first; the null test on the
// argument therefore runs before the argument is moved from. With a controller the renderer starts
// without a data source and is given one in the body.
OutputGraphicsSeam::OutputGraphicsSeam(std::shared_ptr<platform::gpu::Device> device,
                                       std::shared_ptr<CVNCGProjectsPlaybackController> controller,
                                       CVNCGRendererDataSource* dataSource)
    : renderer_(CVNCGCompositionRenderer::makeOutputRenderer(std::move(device), controller ? nullptr : dataSource)),
      controller_(std::move(controller)) {
  // The projects draw with this renderer; whoever answers for them becomes its data source.
  if (controller_) controller_->setCompositionRenderer(renderer_, dataSource ? *dataSource : *controller_);
  // Weak: the mixer may hold the renderer past the seam's controller.
  if (controller_)
    renderer_->setClipShownHandler([controller = std::weak_ptr(controller_)](const std::string& clipID) {
      // Locking keeps the controller alive for the length of the call; once it is gone, a shown
      // clip is ignored.
      if (const auto strong = controller.lock()) strong->showSettingsForClip(clipID);
    });
}

void OutputGraphicsSeam::prepareSettingsForClip(const std::string& clipID,
                                                const engine::items::ItemDictionary& itemDictionary) {
  if (controller_) controller_->prepareSettingsForClip(clipID, itemDictionary);
}

bool OutputGraphicsSeam::areSettingsReadyForClip(const std::string& clipID) {
  // With no controller there are no settings to wait for, so the answer is yes.
  return !controller_ || controller_->areSettingsReadyForClip(clipID);
}

void OutputGraphicsSeam::clipLeft(const std::string& clipID) {
  if (controller_) controller_->clipLeft(clipID);
}

void OutputGraphicsSeam::applySettingsForPlayerItem(const std::string& clipID,
                                                    const engine::items::ItemDictionary& itemDictionary,
                                                    double playbackDuration) {
  if (controller_) controller_->startSettingsForPlayerItem(clipID, itemDictionary, playbackDuration);
}

void OutputGraphicsSeam::mainPlayerStopped() {
  if (controller_) controller_->mainPlayerStopped();
}

void OutputGraphicsSeam::stopAllProjects() {
  if (controller_) controller_->stopAllProjects();
}

}  // namespace graphics::projects::render
