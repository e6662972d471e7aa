/*
 * Turns a shader operation, a texture format and the source and destination picture formats into
 * shader functions and pipelines. The choice is made on names alone in getVertexFunctionName,
 * which hands operations 1 and 7 to drawingFunction; vertexShader then looks the chosen names up
 * in the library. firstPassPipelineStateWithLabel skips that choice and takes its names from the
 * caller. One shared manager is made on first request and kept until it is reset; its device and
 * library are set at construction and not replaced by the methods here.
 */
#include "engine/graphicsservices/CVNMetalShaderManager.h"

#include <cstdio>

#include "engine/render/SystemGpuDevice.h"
#include "engine/render/shaders/ShaderLibrary.h"

namespace engine {
namespace {

using platform::gpu::PixelFormat;
namespace pm = platform::media;

// Guards the shared pointer, not the manager behind it: lookups on a manager already obtained take
// no lock.
std::mutex sharedLock;
std::shared_ptr<CVNMetalShaderManager> shared;  // guarded by sharedLock

// The drawing function of an RGB texture or, for a picture of 16-bit Y'CbCr
// samples, the one converting it.
const char* passThroughFunction(pm::FourCharCode source) {
  const bool yCbCr16 = pm::isYCbCr10Planar(source) || source == pm::kPixelFormat422YpCbCr16 ||
                       source == pm::kPixelFormat4444AYpCbCr16;
  return yCbCr16 ? "yCbCr16Bits2rgba2DTextureFragmentShader" : "passThrough2DTextureFragmentShader";
}

// The fragment function of operations 1 and 7 by texture format; empty when
// the format has none.
std::string drawingFunction(std::uint32_t operation, PixelFormat format, pm::FourCharCode source,
                            pm::FourCharCode destination) {
  // Only operations 1 and 7 reach this function, so false means a plain draw.
  const bool field = operation == kShaderOperationInterlace;
  switch (format) {
    case PixelFormat::R16Unorm:
    case PixelFormat::RGBA8Unorm:
    case PixelFormat::BGRA8Unorm:
    case PixelFormat::RGBA16Unorm:
    case PixelFormat::RGBA16Float:
    case PixelFormat::RGBA32Float:
      // The destination is tested before the source, so drawing a BGRA8Unorm texture to 8-bit
      // 4:2:2 picks the encoding function even when the source is 16-bit Y'CbCr.
      if (destination == pm::kPixelFormat422YpCbCr8)
        return field ? "rgba2yuv8bitsInterlace2DTextureFragmentShader" : "rgba2yuv8bits2DTextureFragmentShader";
      return field ? "interlace2DTextureFragmentShader" : passThroughFunction(source);
    case PixelFormat::RG16Unorm:
    case PixelFormat::RGB10A2Unorm:
      // Here the source is tested first. With 10-bit 4:2:2 as both source and destination, a draw
      // gets yuv10bits2rgba and not the V210 encoder, so swapping the two tests would change that
      // result.
      if (source == pm::kPixelFormat422YpCbCr10)
        return field ? "interlace2DTextureFragmentShader" : "yuv10bits2rgba2DTextureFragmentShader";
      if (destination == pm::kPixelFormat422YpCbCr10)
        return field ? "rgbaToV210Interlace2DTextureFragmentShader" : "rgbaToV2102DTextureFragmentShader";
      return field ? "interlace2DTextureFragmentShader" : passThroughFunction(source);
    // Source and destination play no part for this format; the texture format alone decides.
    case PixelFormat::BGRG422:
      return field ? "interlace2DTextureFragmentShader" : "yuv8bits2rgba2DTextureFragmentShader";
    default:
      // The empty name becomes a false result in getVertexFunctionName.
      return "";
  }
}

}  // namespace

// The lock is held while the manager is built, so two threads asking first at the same time get
// the same one.
std::shared_ptr<CVNMetalShaderManager> CVNMetalShaderManager::sharedShaderManager() {
  std::lock_guard lock(sharedLock);
  if (!shared) {
    const auto system = render::systemGpuDevice();
    // With no system GPU the manager is still made, with a null device. Choosing and looking up
    // functions does not consult the device; only building a pipeline does, and that returns an
    // error.
    shared = std::make_shared<CVNMetalShaderManager>(system ? system->device() : nullptr);
  }
  return shared;
}

// Drops only this reference. Whoever still holds the old manager keeps it alive and keeps using
// it, so old and new can exist side by side for a time.
void CVNMetalShaderManager::resetShaderManager() {
  std::lock_guard lock(sharedLock);
  shared.reset();
}

CVNMetalShaderManager::CVNMetalShaderManager(std::shared_ptr<platform::gpu::Device> device)
    : metalDevice_(std::move(device)), metalLib_(render::shaderLibrary()) {}

// A null out pointer is skipped. The vertex name and renderable format do not depend on the
// operation, so they are filled in even when the result is false.
bool CVNMetalShaderManager::getVertexFunctionName(std::string* vertexName, std::string* fragmentName,
                                                  PixelFormat* renderablePixelFormat, std::uint32_t operation,
                                                  PixelFormat metalPixelFormat, pm::FourCharCode source,
                                                  pm::FourCharCode destination) const {
  if (vertexName != nullptr) *vertexName = "passThroughVertexShader";
  // The format to draw into differs from the texture's in two cases. Two-channel RG16Unorm becomes
  // RGBA16Unorm, so that blue and alpha have a place, and BGRG422, a subsampled format Metal
  // cannot render to, becomes BGRA8Unorm.
  if (renderablePixelFormat != nullptr) {
    *renderablePixelFormat = metalPixelFormat == PixelFormat::RG16Unorm ? PixelFormat::RGBA16Unorm
                             : metalPixelFormat == PixelFormat::BGRG422 ? PixelFormat::BGRA8Unorm
                                                                        : metalPixelFormat;
  }
  std::string fragment;
  switch (operation) {
    case kShaderOperationFill: fragment = "passThroughColorFragmentShader"; break;
    case kShaderOperationDeinterlaceTop: fragment = "deinterlaceTop2DTextureFragmentShader"; break;
    case kShaderOperationDeinterlaceBottom: fragment = "deinterlaceBottom2DTextureFragmentShader"; break;
    case kShaderOperationDeinterlaceBlend: fragment = "deinterlaceBlend2DTextureFragmentShader"; break;
    case kShaderOperationDeinterlace: fragment = "deinterlace2DTextureFragmentShader"; break;
    case kShaderOperationDeinterlaceFullSize: fragment = "deinterlaceFullSize2DTextureFragmentShader"; break;
    case kShaderOperationDraw:
    case kShaderOperationInterlace: fragment = drawingFunction(operation, metalPixelFormat, source, destination); break;
    // An unknown operation, such as 8, leaves the name empty and so reports failure.
    default: break;
  }
  if (fragmentName != nullptr) *fragmentName = fragment;
  return !fragment.empty();
}

bool CVNMetalShaderManager::vertexShader(std::shared_ptr<const platform::gpu::Function>* vertex,
                                         std::shared_ptr<const platform::gpu::Function>* fragment,
                                         std::uint32_t operation, PixelFormat metalPixelFormat,
                                         pm::FourCharCode source, pm::FourCharCode destination) const {
  std::string vertexName, fragmentName;
  bool found = getVertexFunctionName(&vertexName, &fragmentName, nullptr, operation, metalPixelFormat, source, destination);
  // Results are collected in locals and handed over only once both lookups have succeeded, so on
  // failure the caller's pointers keep their old values.
  std::shared_ptr<const platform::gpu::Function> vertexFunction, fragmentFunction;
  // A null out pointer means that function is not wanted: it is not looked up, and its absence
  // from the library is no failure. Once one step fails, the later lookups are skipped.
  if (found && vertex != nullptr) found = (vertexFunction = functionWithName(vertexName)) != nullptr;
  if (found && fragment != nullptr) found = (fragmentFunction = functionWithName(fragmentName)) != nullptr;
  if (!found) {
    std::fprintf(stderr, "Failed to get Fragment/Vertex Function\n");
    return false;
  }
  if (vertex != nullptr) *vertex = vertexFunction;
  if (fragment != nullptr) *fragment = fragmentFunction;
  return true;
}

std::shared_ptr<const platform::gpu::Function> CVNMetalShaderManager::functionWithName(const std::string& name) const {
  return metalLib_->functionWithName(name);
}

platform::Result<std::shared_ptr<platform::gpu::RenderPipelineState>>
CVNMetalShaderManager::firstPassPipelineStateWithLabel(const std::string& label, const std::string& vertexName,
                                                       const std::string& fragmentName, PixelFormat pixelFormat,
                                                       std::size_t colorAttachmentCount) const {
  if (!metalDevice_) return platform::Error(platform::gpu::kGpuErrorDomain, 1, "There is no GPU");
  platform::gpu::RenderPipelineDescriptor descriptor;
  descriptor.label = label;
  descriptor.vertexFunction = functionWithName(vertexName);
  descriptor.fragmentFunction = functionWithName(fragmentName);
  // Every attachment used gets the same format. A count above kMaxColorAttachments is cut to that
  // limit, which keeps the index within the descriptor's array; 0 leaves the attachments at their
  // defaults.
  for (std::size_t index = 0; index < colorAttachmentCount && index < platform::gpu::kMaxColorAttachments; ++index)
    descriptor.colorAttachments[index].pixelFormat = pixelFormat;
  // An error from the device goes back to the caller unchanged.
  return metalDevice_->newRenderPipelineState(descriptor);
}

}  // namespace engine
