// The renderer as the video mixer's GPU path drives it: made by the host,
// given the main queue player and the output at each start, then asked for
// each field, with the clip layers the mixer stepped the player for, to
// describe it and then draw it as the mixer decided.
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

CVNCGCompositionRenderer::FieldOverlay CVNCGCompositionRenderer::describeField(
    double seconds, std::int32_t field, const engine::ClipLayers& clip, const engine::CVNGraphicContext& context) {
  std::lock_guard guard(renderingLock_);
  // A new clip's values take the place of the last one's before its first field is made ready.
  if (!clip.graphicsClipID.empty() && clip.graphicsClipID != shownClipID_) {
    shownClipID_ = clip.graphicsClipID;
    if (clipShownHandler_) clipShownHandler_(shownClipID_);
  }
  if (queuePlayerItem_) queuePlayerItem_->setClipLayers(clip);
  return describeAt(seconds, field, context);
}

bool CVNCGCompositionRenderer::drawField(const engine::CVNGraphicContext& context, platform::gpu::CommandBuffer& buffer,
                                         platform::gpu::RenderPassDescriptor& pass, bool clipLeftOut,
                                         std::string* error) {
  if (!pass.colorAttachments[0].texture) {
    if (error) *error = "GRV: Error: no target to render the composition into";
    return false;
  }
  items::GpuItemCommandBuffer items(buffer.shared_from_this());
  std::lock_guard guard(renderingLock_);
  drawItems(context, items, pass, clipLeftOut);
  return true;
}

bool CVNCGCompositionRenderer::drawingMayReadItsTarget() {
  std::lock_guard guard(renderingLock_);
  std::vector<ItemRef> shown;
  if (dataSource_) dataSource_->appendItemsToDraw(shown);
  return std::any_of(shown.begin(), shown.end(),
                     [](const ItemRef& item) { return !item->isHidden() && item->readsItsTarget(); });
}

}  // namespace graphics::projects::render
