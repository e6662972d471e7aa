#pragma once
// The GPU: an EGL display with desktop OpenGL 3.3 core (surfaceless where the
// driver offers it, else a pbuffer), and the factory of queues, textures,
// samplers and pipelines. Pipelines are compiled and linked on the device's
// own GL thread, so making one waits (bounded) for the answer; the device keeps
// each pipeline it made and hands it out again for the same shaders and
// attachment state, so only the first asks link. Any thread.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Error.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu {

namespace detail {
class DisplayConnection;
class GlWorker;
}  // namespace detail

inline constexpr const char* kGpuErrorDomain = "GpuDevice";

class Device {
 public:
  // The error says why there is no usable device (no display, no OpenGL 3.3).
  static Result<std::shared_ptr<Device>> create();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  std::size_t maxTextureSize() const { return maxTextureSize_; }

  std::shared_ptr<CommandQueue> newCommandQueue(std::string label, QueuePriority priority = QueuePriority::Normal);
  // Zero-sized or wider/taller than maxTextureSize() textures, or an unknown format, are refused.
  Result<std::shared_ptr<Texture>> newTexture(const TextureDescriptor& descriptor);
  // A texture passes draw into and then sample, `height` rows of its own
  // (`rows` of its drawing), labelled; a refusal says which target it was.
  Result<std::shared_ptr<Texture>> newRenderTarget(PixelFormat format, std::size_t width, std::size_t height,
                                                   const std::string& label, DrawingRows rows = DrawingRows::All);
  std::shared_ptr<SamplerState> newSamplerState(const SamplerDescriptor& descriptor);
  // The pipeline made before for the same functions, attachments and sample count (keeping the label it was first
  // made with), else a new one.
  Result<std::shared_ptr<RenderPipelineState>> newRenderPipelineState(const RenderPipelineDescriptor& descriptor);
  // Compiles every function of `library`; the first failure's log.
  Status checkLibrary(std::shared_ptr<const Library> library);

 private:
  Device() = default;
  Result<std::uint32_t> compile(const Function& function);
  Result<std::shared_ptr<RenderPipelineState>> linkPipelineState(const RenderPipelineDescriptor& descriptor);

  std::shared_ptr<detail::DisplayConnection> display_;
  std::unique_ptr<detail::GlWorker> worker_;
  std::string name_;
  std::size_t maxTextureSize_ = 0;
  mutable std::mutex pipelinesMutex_;
  // Keyed by the functions' sources and the attachment state: a handful of pairs exist, so all are kept.
  std::map<PipelineKey, std::shared_ptr<RenderPipelineState>> pipelines_;  // guarded by pipelinesMutex_
};

}  // namespace platform::gpu
