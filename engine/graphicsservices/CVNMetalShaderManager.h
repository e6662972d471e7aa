#pragma once
// The process's one owner of the shader library: chooses the vertex and
// fragment functions that draw a texture or a colour for a shader operation
// and pixel formats, finds functions by name and builds the items' first-pass
// pipelines. Shared by the mixer, the items and the transition preview.
// Lookups are read-only: any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Error.h"
#include "platform/gpu/Device.h"
#include "platform/media/PixelFormat.h"

namespace engine {

// Shader operations (the items' fragment shader operation).
enum : std::uint32_t {
  kShaderOperationFill = 0,
  kShaderOperationDraw = 1,
  kShaderOperationDeinterlaceTop = 2,
  kShaderOperationDeinterlaceBottom = 3,
  kShaderOperationDeinterlaceBlend = 4,
  kShaderOperationDeinterlace = 5,
  kShaderOperationDeinterlaceFullSize = 6,
  kShaderOperationInterlace = 7,
};

// '????': a source or destination format that asks for no particular conversion.
inline constexpr platform::media::FourCharCode kShaderAnyFormat = 0x3F3F3F3F;

class CVNMetalShaderManager {
 public:
  // Made once; its device is the system's GPU (none when there is no GPU path).
  static std::shared_ptr<CVNMetalShaderManager> sharedShaderManager();
  // The next sharedShaderManager() makes a new one.
  static void resetShaderManager();

  explicit CVNMetalShaderManager(std::shared_ptr<platform::gpu::Device> device);

  // Fills every out value given, the fragment name empty on failure.
  bool getVertexFunctionName(std::string* vertexName, std::string* fragmentName,
                             platform::gpu::PixelFormat* renderablePixelFormat, std::uint32_t operation,
                             platform::gpu::PixelFormat metalPixelFormat, platform::media::FourCharCode source,
                             platform::media::FourCharCode destination) const;
  // The chosen functions; "Failed to get Fragment/Vertex Function" on the
  // console and false when they cannot be chosen or are missing.
  bool vertexShader(std::shared_ptr<const platform::gpu::Function>* vertex,
                    std::shared_ptr<const platform::gpu::Function>* fragment, std::uint32_t operation,
                    platform::gpu::PixelFormat metalPixelFormat, platform::media::FourCharCode source,
                    platform::media::FourCharCode destination) const;
  std::shared_ptr<const platform::gpu::Function> functionWithName(const std::string& name) const;
  platform::Result<std::shared_ptr<platform::gpu::RenderPipelineState>> firstPassPipelineStateWithLabel(
      const std::string& label, const std::string& vertexName, const std::string& fragmentName,
      platform::gpu::PixelFormat pixelFormat, std::size_t colorAttachmentCount) const;

  const std::shared_ptr<platform::gpu::Device>& metalDevice() const { return metalDevice_; }

 private:
  std::shared_ptr<platform::gpu::Device> metalDevice_;
  std::shared_ptr<const platform::gpu::Library> metalLib_;
};

}  // namespace engine
