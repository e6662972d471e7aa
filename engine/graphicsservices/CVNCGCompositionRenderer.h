#pragma once
// The graphics layer's compositor as the engine drives it. The graphics
// layer implements it; a host that has it installs a factory in the video
// mixer, which makes one at start with the GPU device (the CPU path makes
// none). On the GPU path it draws every field: the main queue player's
// video, the on-air graphics and the logo. Transport, logo and stop calls
// come from any thread; the frame calls from the mixer's rendering queue.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/FourCharCode.h"
#include "pluginframework/CVNDisplayMode.h"

namespace platform::gpu {
class CommandBuffer;
class Device;
class Texture;
}  // namespace platform::gpu

namespace engine {

namespace queueplayer {
class CVNQueuePlayer;
}

class CVNCGCompositionRenderer {
 public:
  virtual ~CVNCGCompositionRenderer() = default;

  // Held by the mixer around each frame; recursive.
  virtual void lockRendering() = 0;
  virtual void unlockRendering() = 0;
  virtual void updateOverlayLogo() = 0;
  virtual void setIsPaused(bool paused) = 0;
  virtual bool isPaused() const = 0;
  virtual void stop() = 0;

  // The mixer's main queue player and output, given at start.
  virtual void setMainSource(std::shared_ptr<queueplayer::CVNQueuePlayer> player) = 0;
  virtual void setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode,
                                    platform::media::FourCharCode pixelFormat) = 0;
  // Draws field `field` (0 progressive, 1 or 2) of output time `time` seconds
  // into `target`, cleared first to (0, 0, 0, clearAlpha). False, with the
  // reason, when nothing could be drawn.
  virtual bool renderField(const std::shared_ptr<platform::gpu::CommandBuffer>& buffer,
                           const std::shared_ptr<platform::gpu::Texture>& target, double time, std::int32_t field,
                           double clearAlpha, std::string* error) = 0;
};

}  // namespace engine
