/*
 * Builds the compositing renderer for one output: the device and source go in at creation, then
 * the player is set as main source, then mode and pixel format. The source is a plain pointer, so
 * no ownership passes here.
 */
#include "node-standin/graphics/OutputRenderer.h"

namespace standin {

std::shared_ptr<graphics::projects::render::CVNCGCompositionRenderer> makeOutputRenderer(
    graphics::projects::CVNCGRendererDataSource* source, std::shared_ptr<platform::gpu::Device> device,
    std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player,
    std::shared_ptr<const pluginframework::CVNDisplayMode> mode, platform::media::FourCharCode pixelFormat) {
  auto renderer = graphics::projects::render::CVNCGCompositionRenderer::makeOutputRenderer(std::move(device), source);
  renderer->setMainSource(std::move(player));
  renderer->setOutputDisplayMode(std::move(mode), pixelFormat);
  return renderer;
}

}  // namespace standin
