#pragma once
// What a queue-player item and the composition renderer ask of the queue
// player whose pictures they show: the rendering information of a pass, what
// the current clip is, its audio and its side streams. The engine's player is
// adapted to it; tests script one. Called on the rendering thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/queueplayer/CVNQueuePlayerRenderingInfo.h"
#include "engine/render/RenderHandles.h"
#include "foundation/geometry/Geometry.h"
#include "platform/media/SampleBuffer.h"

namespace graphics::items {

class CVNCGItem;

// The current clip, as far as drawing it differs from a plain clip.
struct QueuePlayerClip {
  enum class Kind { Plain, LayerTransition, ShaderTransition, MovieTransition };
  Kind kind = Kind::Plain;
  // Shader transitions: seconds played and the transition's length.
  double elapsed = 0;
  double playbackDuration = 0;
  std::int32_t shaderAnimationType = 0;
  std::int32_t shaderAnimationOption = 0;
  // Movie transitions: the clip masks the one fading in.
  bool isMask = false;
  // Layer transitions: moves and fades layer A (fading out) and B (fading in).
  std::function<void(CVNCGItem& itemA, CVNCGItem& itemB)> updateLayersForNextFrame;
};

class ItemQueuePlayer {
 public:
  virtual ~ItemQueuePlayer() = default;

  virtual void setName(const std::string&) {}
  virtual void setRenderingSize(foundation::Size) {}
  virtual void setFieldToRender(std::int32_t) {}
  virtual void setAllowSmartResize(bool) {}
  virtual void stepForward() {}
  virtual void stopPlayback() {}
  // Pulls the pictures of this pass; `buffer` is none off the GPU.
  virtual engine::queueplayer::CVNQueuePlayerRenderingInfo nextQueuePlayerRenderingInfo(
      engine::render::CommandBuffer* buffer) = 0;
  virtual QueuePlayerClip currentClip() const = 0;
  // The audio of the fade-out (-1), current (0) or fade-in (1) clip; none
  // with a zero size when that clip has none.
  virtual const std::uint8_t* nextAudioSamples(std::uint32_t, std::uint32_t* outSizeInBytes, int) {
    *outSizeInBytes = 0;
    return nullptr;
  }
  virtual platform::media::SampleBufferRef nextClosedCaptionSampleBuffer() { return nullptr; }
  virtual platform::media::SampleBufferRef nextTimecodeSampleBuffer() { return nullptr; }
  // The logo the playing clip asks for; none without one.
  virtual std::optional<std::string> staticOverlayLogoPath() const { return std::nullopt; }
};

}  // namespace graphics::items
