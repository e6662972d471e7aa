// The renderer as the video mixer's GPU path drives it: made at start, given
// the main queue player and the output, then asked for each field.
#include "graphics/items/media/EngineQueuePlayer.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Texture.h"

namespace graphics::projects::render {

std::shared_ptr<CVNCGCompositionRenderer> CVNCGCompositionRenderer::makeOutputRenderer(
    std::shared_ptr<platform::gpu::Device> device, CVNCGRendererDataSource* dataSource) {
  auto renderer = std::make_shared<CVNCGCompositionRenderer>(std::move(device));
  renderer->setEditionMode(false);
  renderer->setDataSource(dataSource);
  renderer->createDefaultItems();
  return renderer;
}

std::shared_ptr<CVNCGCompositionRenderer> CVNCGCompositionRenderer::makeOutputRenderer(
    std::shared_ptr<platform::gpu::Device> device, CVNCGRendererDataSource* dataSource,
    std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player,
    std::shared_ptr<const pluginframework::CVNDisplayMode> mode, platform::media::FourCharCode pixelFormat,
    const platform::media::AudioStreamBasicDescription& audioFormat) {
  auto renderer = makeOutputRenderer(std::move(device), dataSource);
  renderer->setMainSource(std::move(player));
  renderer->setOutputDisplayMode(std::move(mode), pixelFormat, audioFormat);
  return renderer;
}

void CVNCGCompositionRenderer::setMainSource(std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player) {
  setMainSource(player ? std::make_shared<items::EngineQueuePlayer>(std::move(player)) : nullptr);
}

void CVNCGCompositionRenderer::setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode,
                                                    platform::media::FourCharCode pixelFormat) {
  setOutputDisplayMode(std::move(mode), pixelFormat, audioFormat_);
}

bool CVNCGCompositionRenderer::renderAtTime(double seconds, std::int32_t field, platform::gpu::CommandBuffer& buffer,
                                            const std::shared_ptr<platform::gpu::Texture>& target, double clearAlpha,
                                            std::string* error) {
  if (!target) {
    if (error) *error = "GRV: Error: no target to render the composition into";
    return false;
  }
  // The output as the mixer reads it back: y up, row 0 at the top, the target's own size.
  const foundation::Size size{static_cast<double>(target->width()), static_cast<double>(target->height())};
  if (outputContext_.outputSize() != size) {
    outputContext_.setShouldRenderSelections(false);
    outputContext_.setShouldRenderTitleAndSafeArea(false);
    outputContext_.setShouldRenderTiledBackground(false);
    outputContext_.showWholeOutput(size);
  }
  outputContext_.setIsTransparent(clearAlpha == 0);
  platform::gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].storeAction = platform::gpu::StoreAction::Store;
  items::GpuItemCommandBuffer items(buffer.shared_from_this());
  renderAtTime(seconds, field, outputContext_, items, pass);
  return true;
}

}  // namespace graphics::projects::render
