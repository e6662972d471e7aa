#pragma once
// A linked vertex and fragment function with the formats and blending of its
// colour attachments, and a sampler. Made by Device; immutable; any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Library.h"

namespace platform::gpu {

namespace detail {
class DisplayConnection;
}

struct RenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<const Function> vertexFunction;
  std::shared_ptr<const Function> fragmentFunction;
  std::array<ColorAttachmentDescriptor, kMaxColorAttachments> colorAttachments;
  std::size_t sampleCount = 1;
};

// What makes two pipelines the same: their functions' sources and their
// attachments' formats and blending (labels aside). It holds the functions
// and orders by their sources' hashes before the sources themselves, so
// finding a pipeline made before copies no source and reads one only to
// confirm a match: asking the device each frame costs no more than a
// pipeline kept beside it.
struct PipelineKey {
  std::shared_ptr<const Function> vertexFunction;
  std::shared_ptr<const Function> fragmentFunction;
  std::array<ColorAttachmentDescriptor, kMaxColorAttachments> colorAttachments;
  std::size_t sampleCount = 1;

  explicit PipelineKey(const RenderPipelineDescriptor& descriptor);
  friend bool operator<(const PipelineKey& a, const PipelineKey& b);
};

class RenderPipelineState {
 public:
  RenderPipelineState(std::shared_ptr<detail::DisplayConnection> display, RenderPipelineDescriptor descriptor,
                      std::uint32_t program);
  ~RenderPipelineState();
  RenderPipelineState(const RenderPipelineState&) = delete;
  RenderPipelineState& operator=(const RenderPipelineState&) = delete;

  const std::string& label() const { return descriptor_.label; }
  const RenderPipelineDescriptor& descriptor() const { return descriptor_; }
  std::uint32_t glProgram() const { return program_; }

 private:
  std::shared_ptr<detail::DisplayConnection> display_;
  RenderPipelineDescriptor descriptor_;
  std::uint32_t program_;
};

class SamplerState {
 public:
  SamplerState(std::shared_ptr<detail::DisplayConnection> display, const SamplerDescriptor& descriptor)
      : display_(std::move(display)), descriptor_(descriptor) {}
  ~SamplerState();
  SamplerState(const SamplerState&) = delete;
  SamplerState& operator=(const SamplerState&) = delete;

  const SamplerDescriptor& descriptor() const { return descriptor_; }
  // GL thread: the sampler object, made on first use.
  std::uint32_t glNameForUse();

 private:
  std::shared_ptr<detail::DisplayConnection> display_;
  SamplerDescriptor descriptor_;
  std::uint32_t name_ = 0;  // GL threads; made once under the first user
  std::once_flag made_;
};

}  // namespace platform::gpu
