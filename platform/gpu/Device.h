#pragma once
// The GPU: an EGL display with desktop OpenGL 3.3 core (surfaceless where the
// driver offers it, else a pbuffer), and the factory of queues, textures,
// samplers and pipelines. Pipelines are compiled and linked on the device's
// own GL thread, so making one waits (bounded) for the answer. Any thread.

#include <cstddef>
#include <memory>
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

  std::shared_ptr<CommandQueue> newCommandQueue(std::string label);
  // Zero-sized or wider/taller than maxTextureSize() textures, or an unknown format, are refused.
  Result<std::shared_ptr<Texture>> newTexture(const TextureDescriptor& descriptor);
  std::shared_ptr<SamplerState> newSamplerState(const SamplerDescriptor& descriptor);
  Result<std::shared_ptr<RenderPipelineState>> newRenderPipelineState(const RenderPipelineDescriptor& descriptor);
  std::shared_ptr<const Library> newDefaultLibrary() const { return Library::builtIn(); }
  // Compiles every function of the default library; the first failure's log.
  Status checkDefaultLibrary();

 private:
  Device() = default;
  Result<std::uint32_t> compile(const Function& function);

  std::shared_ptr<detail::DisplayConnection> display_;
  std::unique_ptr<detail::GlWorker> worker_;
  std::string name_;
  std::size_t maxTextureSize_ = 0;
};

}  // namespace platform::gpu
