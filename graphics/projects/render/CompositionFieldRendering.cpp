// The renderer as the video mixer's GPU path drives it: made by the host,
// given the main queue player and the output at each start, then asked for
// each field with the clip layers the mixer stepped the player for.
#include "graphics/items/media/EngineQueuePlayer.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/gpu/CommandBuffer.h"

#include <algorithm>

namespace graphics::projects::render {

std::shared_ptr<CVNCGCompositionRenderer> CVNCGCompositionRenderer::makeOutputRenderer(
    std::shared_ptr<platform::gpu::Device> device, CVNCGRendererDataSource* dataSource) {
  auto renderer = std::make_shared<CVNCGCompositionRenderer>(std::move(device));
  renderer->setEditionMode(false);
  renderer->setDataSource(dataSource);
  renderer->createDefaultItems();
  return renderer;
}

void CVNCGCompositionRenderer::setMainSource(std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player) {
  setMainSource(player ? std::make_shared<items::EngineQueuePlayer>(std::move(player)) : nullptr);
}

void CVNCGCompositionRenderer::setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode,
                                                    platform::media::FourCharCode pixelFormat) {
  setOutputDisplayMode(std::move(mode), pixelFormat, audioFormat_);
}

bool CVNCGCompositionRenderer::renderAtTime(double seconds, std::int32_t field, const engine::ClipLayers& clip,
                                            const engine::CVNGraphicContext& context,
                                            platform::gpu::CommandBuffer& buffer,
                                            platform::gpu::RenderPassDescriptor& pass, std::string* error) {
  if (!pass.colorAttachments[0].texture) {
    if (error) *error = "GRV: Error: no target to render the composition into";
    return false;
  }
  if (queuePlayerItem_) queuePlayerItem_->setClipLayers(clip);
  items::GpuItemCommandBuffer items(buffer.shared_from_this());
  renderAtTime(seconds, field, context, items, pass);
  return true;
}

bool CVNCGCompositionRenderer::drawingMayReadItsTarget() {
  // The frame's list keeps its memory; it is empty between frames.
  std::lock_guard guard(renderingLock_);
  if (dataSource_) dataSource_->appendItemsToDraw(drawList_);
  const bool reads = std::any_of(drawList_.begin(), drawList_.end(),
                                 [](const ItemRef& item) { return !item->isHidden() && item->readsItsTarget(); });
  drawList_.clear();
  return reads;
}

}  // namespace graphics::projects::render
