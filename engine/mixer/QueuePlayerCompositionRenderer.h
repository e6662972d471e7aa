#pragma once
// The seam compositor of the GPU path for a host that installs no graphics
// layer's (the node installs one): it
// draws its main source, the main queue player, through the GPU pull (one
// pull per field, per frame when progressive) and QueuePlayerCompositor, and
// keeps the lock, pause, stop and logo state the engine sets. Rendering on
// the mixer's rendering queue; the state from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/graphicsservices/CVNCGCompositionRenderer.h"
#include "engine/mixer/QueuePlayerCompositor.h"
#include "engine/queueplayer/CVNQueuePlayer.h"

namespace engine::mixer {

class QueuePlayerCompositionRenderer final : public CVNCGCompositionRenderer {
 public:
  // One pull of the layers to draw for field 1 or 2 (1 on a progressive output).
  using LayerPull = std::function<queueplayer::CVNQueuePlayerRenderingInfo(render::CommandBuffer*, int field)>;

  explicit QueuePlayerCompositionRenderer(std::shared_ptr<platform::gpu::Device> device);

  // Draws the player's GPU pull.
  void setMainSource(std::shared_ptr<queueplayer::CVNQueuePlayer> player);
  // Draws what `pull` gives instead of a player's layers.
  void setLayerPullForTesting(LayerPull pull);

  void lockRendering() override { renderingLock_.lock(); }
  void unlockRendering() override { renderingLock_.unlock(); }
  void updateOverlayLogo() override { ++overlayLogoUpdates_; }
  int overlayLogoUpdates() const { return overlayLogoUpdates_.load(); }
  void setIsPaused(bool paused) override { isPaused_ = paused; }
  bool isPaused() const override { return isPaused_.load(); }
  void stop() override { stopped_ = true; }
  bool isStopped() const override { return stopped_.load(); }

  bool renderAtTime(double seconds, std::int32_t field, const CVNGraphicContext& context,
                    platform::gpu::CommandBuffer& buffer, platform::gpu::RenderPassDescriptor& pass,
                    std::string* error) override;
  // The main source's.
  platform::media::SampleBufferRef nextClosedCaptionSampleBuffer() override;

 private:
  // Held across the encoding of a frame by the mixer, and by the graphics layer's calls.
  std::recursive_mutex renderingLock_;
  std::atomic<int> overlayLogoUpdates_{0};
  std::atomic<bool> isPaused_{false};
  std::atomic<bool> stopped_{false};
  QueuePlayerCompositor compositor_;
  std::mutex sourceMutex_;
  LayerPull pull_;  // guarded by sourceMutex_
  std::shared_ptr<queueplayer::CVNQueuePlayer> mainSource_;  // guarded by sourceMutex_
};

}  // namespace engine::mixer
