/*
 * Turns each render call into one pull of layers and one encode by the compositor. The pull is a
 * stored function: setMainSource makes one that asks a player, and setLayerPullForTesting puts any
 * other in its place. renderAtTime copies it under sourceMutex_ and runs it with the lock
 * released, so a slow pull does not hold up a change of source. Captions come from the player
 * itself, so replacing the pull leaves them as they are.
 */
#include "engine/mixer/QueuePlayerCompositionRenderer.h"

#include "engine/render/GpuHandles.h"

namespace engine::mixer {

QueuePlayerCompositionRenderer::QueuePlayerCompositionRenderer(std::shared_ptr<platform::gpu::Device> device)
    : compositor_(std::move(device)) {}

void QueuePlayerCompositionRenderer::setMainSource(std::shared_ptr<queueplayer::CVNQueuePlayer> player) {
  {
    const std::lock_guard lock(sourceMutex_);
    mainSource_ = player;
  }
  // Outside the block above, because setLayerPullForTesting locks sourceMutex_ again and a
  // std::mutex cannot be locked twice by one thread.
  setLayerPullForTesting([player = std::move(player)](render::CommandBuffer* buffer, int field) {
    // The queue player steps its items once per field of an interlaced output.
    player->setFieldToRender(field);
    return player->nextQueuePlayerRenderingInfoUsingCommandBuffer(buffer);
  });
}

void QueuePlayerCompositionRenderer::setLayerPullForTesting(LayerPull pull) {
  const std::lock_guard lock(sourceMutex_);
  pull_ = std::move(pull);
}

bool QueuePlayerCompositionRenderer::renderAtTime(double, std::int32_t field, const CVNGraphicContext& context,
                                                  platform::gpu::CommandBuffer& buffer,
                                                  platform::gpu::RenderPassDescriptor& pass, std::string* error) {
  LayerPull pull;
  {
    const std::lock_guard lock(sourceMutex_);
    pull = pull_;
  }
  queueplayer::CVNQueuePlayerRenderingInfo info;
  if (pull) {
    render::GpuCommandBuffer handle(buffer.shared_from_this());
    // Every field but 2 is pulled as 1, so a field of 0 asks for field 1.
    info = pull(&handle, field == 2 ? 2 : 1);
  }
  return compositor_.encode(buffer, info, pass.colorAttachments[0].texture, context.clearColor().alpha, error);
}

platform::media::SampleBufferRef QueuePlayerCompositionRenderer::nextClosedCaptionSampleBuffer() {
  std::shared_ptr<queueplayer::CVNQueuePlayer> player;
  {
    const std::lock_guard lock(sourceMutex_);
    player = mainSource_;
  }
  return player ? player->nextClosedCaptionSampleBuffer() : nullptr;
}

}  // namespace engine::mixer
