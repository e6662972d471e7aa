#pragma once
// What a queue-player item and the composition renderer ask of the queue
// player whose pictures they show: a field's clip layers (one step of the
// player), its transport, its audio and its side streams. The engine's player
// is adapted to it; tests script one. Called on the rendering thread.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/graphicsservices/ClipLayers.h"
#include "foundation/geometry/Geometry.h"
#include "platform/media/SampleBuffer.h"

namespace graphics::items {

class ItemQueuePlayer : public engine::ClipLayerSource {
 public:
  ~ItemQueuePlayer() override = default;

  virtual void setName(const std::string&) {}
  virtual void setRenderingSize(foundation::Size) {}
  virtual void setAllowSmartResize(bool) {}
  virtual void stepForward() {}
  virtual void stopPlayback() {}
  // Transport of a player an item owns (the movie family).
  virtual void prepare() {}
  virtual void startPlayback() {}
  virtual void play() {}
  virtual void pause() {}
  // False when the seek failed.
  virtual bool setCurrentItemTime(double, bool) { return true; }
  // 0 while stopped.
  virtual std::uint64_t requestedPlaybackStatus() { return 0; }
  // Seconds played and left of the current clip; 0 without one.
  virtual double currentItemElapsed() const { return 0; }
  virtual double currentItemRemaining() const { return 0; }
  virtual void setShouldPremultiplyByAlpha(bool) {}
  virtual void setExplicitInvertFieldOrder(bool) {}
  // The audio of the fade-out (-1), current (0) or fade-in (1) clip; none
  // with a zero size when that clip has none.
  virtual const std::uint8_t* nextAudioSamples(std::uint32_t, std::uint32_t* outSizeInBytes, int) {
    *outSizeInBytes = 0;
    return nullptr;
  }
  virtual platform::media::SampleBufferRef nextClosedCaptionSampleBuffer() { return nullptr; }
  // The logo the playing clip asks for; none without one.
  virtual std::optional<std::string> staticOverlayLogoPath() const { return std::nullopt; }
};

}  // namespace graphics::items
