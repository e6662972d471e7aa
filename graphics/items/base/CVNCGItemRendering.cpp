// CVNCGItem: the GPU set-up, the sampler and pipeline descriptors and the
// states built from them when marked dirty, and the shaders' choice.
#include "graphics/items/base/CVNCGItem.h"

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "foundation/log/CVNLogController.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemGpuState.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

namespace {

using platform::gpu::BlendFactor;
using platform::gpu::PixelFormat;

constexpr std::uint32_t kAnyPixelFormat = 0x3F3F3F3F;  // '????'

bool isV210(std::uint32_t format) { return format == platform::media::kPixelFormat422YpCbCr10; }

void logError(const std::string& message) {
  foundation::CVNLogController::sharedLogController().logMessageWithLevel(0, true, message);
}

}  // namespace

ItemGpuState& CVNCGItem::gpuState() const {
  std::lock_guard guard(itemPropertyLock_);
  if (!gpu_) gpu_ = std::make_shared<ItemGpuState>();
  return *gpu_;
}

std::shared_ptr<platform::gpu::Device> CVNCGItem::gpuDevice() const {
  std::lock_guard guard(itemPropertyLock_);
  // Asking makes no GPU state: an item laid out without a device never needs one.
  return gpu_ ? gpu_->device : nullptr;
}

void CVNCGItem::setGpuDevice(std::shared_ptr<platform::gpu::Device> device) {
  {
    std::lock_guard guard(itemPropertyLock_);
    if (gpuDevice() == device) return;
    gpuState().device = std::move(device);
    if (!gpuState().device) return;
  }
  // Not under this item's lock: a queue-player item hands the device to its
  // layers, whose drawing takes their lock and then their parent's.
  setupForMetalDevice();
}

void CVNCGItem::setupForMetalDevice() {
  std::lock_guard guard(itemPropertyLock_);
  if (requiresCoreGraphicContext_) {
    gpuState().coreGraphicContext = std::make_shared<CVNCoreGraphicContext>(gpuState().device);
    updateTexture();
  }
  setFragmentShaderOperation(fragmentShaderOperation_, true);
  setupIndexBuffers();
}

void CVNCGItem::setupIndexBuffers() {
  std::lock_guard guard(itemPropertyLock_);
  gpuState().hasIndexBuffers = true;
}

void CVNCGItem::setOutputPixelFormat(std::uint32_t format) {
  std::lock_guard guard(itemPropertyLock_);
  if (format == outputPixelFormat_) return;
  const bool crossesV210 = isV210(format) != isV210(outputPixelFormat_);
  outputPixelFormat_ = format;
  if (!crossesV210) return;
  gpuState().pipeline.colorAttachments[0].pixelFormat = isV210(format) ? PixelFormat::RGB10A2Unorm
                                                                        : PixelFormat::BGRA8Unorm;
  renderPipelineStateIsDirty_ = true;
}

void CVNCGItem::setFragmentShaderOperation(std::int32_t operation, bool forceUpdate) {
  std::lock_guard guard(itemPropertyLock_);
  ItemGpuState& gpu = gpuState();
  if (!forceUpdate && (operation == fragmentShaderOperation_ || !gpu.device)) {
    fragmentShaderOperation_ = operation;
    return;
  }
  const PixelFormat metalFormat = gpu.texture ? gpu.texture->pixelFormat() : PixelFormat::BGRA8Unorm;
  std::shared_ptr<const platform::gpu::Function> vertex, fragment;
  const auto manager = engine::CVNMetalShaderManager::sharedShaderManager();
  // Without an answer the item keeps the functions it has.
  if (manager && manager->vertexShader(&vertex, &fragment, static_cast<std::uint32_t>(operation), metalFormat,
                                     texturePixelFormat_, kAnyPixelFormat)) {
    setFragmentFunction(std::move(fragment));
    setVertexFunction(std::move(vertex));
  }
  fragmentShaderOperation_ = operation;
}

std::shared_ptr<platform::gpu::Texture> CVNCGItem::gpuTexture() const {
  std::lock_guard guard(itemPropertyLock_);
  return gpuState().texture;
}

void CVNCGItem::setTextureTexturePixelFormat(std::shared_ptr<platform::gpu::Texture> texture,
                                             std::uint32_t pixelFormat) {
  std::lock_guard guard(itemPropertyLock_);
  ItemGpuState& gpu = gpuState();
  const auto formatOf = [](const std::shared_ptr<platform::gpu::Texture>& t) {
    return t ? t->pixelFormat() : PixelFormat::Invalid;
  };
  const bool changed = formatOf(gpu.texture) != formatOf(texture) || texturePixelFormat_ != pixelFormat;
  gpu.texture = std::move(texture);
  texturePixelFormat_ = pixelFormat;
  if (changed) setFragmentShaderOperation(fragmentShaderOperation_, true);
}

void CVNCGItem::setTileSize(foundation::Size size) {
  std::lock_guard guard(itemPropertyLock_);
  if (size == tileSize_) return;
  tileSize_ = size;
  const bool tiled = size.width != 0 || size.height != 0;
  auto& sampler = gpuState().sampler;
  sampler.sAddressMode = sampler.tAddressMode =
      tiled ? platform::gpu::SamplerAddressMode::Repeat : platform::gpu::SamplerAddressMode::ClampToEdge;
  samplerStateIsDirty_ = true;
}

void CVNCGItem::setBlendingEnabled(bool enabled) {
  std::lock_guard guard(itemPropertyLock_);
  auto& colour = gpuState().pipeline.colorAttachments[0];
  if (colour.blendingEnabled == enabled) return;
  colour.blendingEnabled = enabled;
  renderPipelineStateIsDirty_ = true;
}

void CVNCGItem::setVertexFunction(std::shared_ptr<const platform::gpu::Function> function) {
  std::lock_guard guard(itemPropertyLock_);
  if (gpuState().pipeline.vertexFunction == function) return;
  gpuState().pipeline.vertexFunction = std::move(function);
  renderPipelineStateIsDirty_ = true;
}

void CVNCGItem::setFragmentFunction(std::shared_ptr<const platform::gpu::Function> function) {
  std::lock_guard guard(itemPropertyLock_);
  if (gpuState().pipeline.fragmentFunction == function) return;
  gpuState().pipeline.fragmentFunction = std::move(function);
  renderPipelineStateIsDirty_ = true;
}

void CVNCGItem::setMinFilter(platform::gpu::SamplerFilter filter) {
  std::lock_guard guard(itemPropertyLock_);
  if (gpuState().sampler.minFilter == filter) return;
  gpuState().sampler.minFilter = filter;
  samplerStateIsDirty_ = true;
}

void CVNCGItem::setMagFilter(platform::gpu::SamplerFilter filter) {
  std::lock_guard guard(itemPropertyLock_);
  if (gpuState().sampler.magFilter == filter) return;
  gpuState().sampler.magFilter = filter;
  samplerStateIsDirty_ = true;
}

platform::gpu::SamplerDescriptor CVNCGItem::samplerDescriptor() const {
  std::lock_guard guard(itemPropertyLock_);
  return gpuState().sampler;
}

platform::gpu::RenderPipelineDescriptor CVNCGItem::renderPipelineDescriptor() const {
  std::lock_guard guard(itemPropertyLock_);
  platform::gpu::RenderPipelineDescriptor descriptor = gpuState().pipeline;
  auto& colour = descriptor.colorAttachments[0];
  colour.sourceRGBBlendFactor = static_cast<BlendFactor>(blendFactors_.sourceRGB);
  colour.sourceAlphaBlendFactor = static_cast<BlendFactor>(blendFactors_.sourceAlpha);
  colour.destinationRGBBlendFactor = static_cast<BlendFactor>(blendFactors_.destinationRGB);
  colour.destinationAlphaBlendFactor = static_cast<BlendFactor>(blendFactors_.destinationAlpha);
  return descriptor;
}

std::shared_ptr<platform::gpu::SamplerState> CVNCGItem::samplerState() {
  std::lock_guard guard(itemPropertyLock_);
  ItemGpuState& gpu = gpuState();
  if (samplerStateIsDirty_ && gpu.device) {
    gpu.samplerState = gpu.device->newSamplerState(gpu.sampler);
    samplerStateIsDirty_ = false;
  }
  return gpu.samplerState;
}

std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGItem::renderPipelineState() {
  std::lock_guard guard(itemPropertyLock_);
  ItemGpuState& gpu = gpuState();
  if (!renderPipelineStateIsDirty_ || !gpu.device) return gpu.pipelineState;
  const platform::gpu::RenderPipelineDescriptor descriptor = renderPipelineDescriptor();
  auto made = gpu.device->newRenderPipelineState(descriptor);
  if (!made) {
    logError("GRV: CGItem: Error: Failed to create pipelineState (" + made.error().localizedDescription + ")");
    return gpu.pipelineState;
  }
  gpu.pipelineState = std::move(made.value());

  // What is drawn is multiplied by the alpha already in the target and replaces it.
  platform::gpu::RenderPipelineDescriptor transitions = descriptor;
  auto& mask = transitions.colorAttachments[0];
  mask.blendingEnabled = true;
  mask.sourceRGBBlendFactor = mask.sourceAlphaBlendFactor = BlendFactor::DestinationAlpha;
  mask.destinationRGBBlendFactor = mask.destinationAlphaBlendFactor = BlendFactor::Zero;
  auto transitionsState = gpu.device->newRenderPipelineState(transitions);
  gpu.transitionsState = transitionsState ? transitionsState.value() : nullptr;

  platform::gpu::RenderPipelineDescriptor selection;
  selection.colorAttachments[0].pixelFormat = isV210(outputPixelFormat_) ? PixelFormat::RGB10A2Unorm
                                                                         : PixelFormat::BGRA8Unorm;
  if (const auto manager = engine::CVNMetalShaderManager::sharedShaderManager()) {
    selection.vertexFunction = manager->functionWithName("passThroughVertexShader");
    selection.fragmentFunction = manager->functionWithName("passThroughColorFragmentShader");
  }
  auto selectionState = gpu.device->newRenderPipelineState(selection);
  if (!selectionState) {
    logError("GRV: CGItem: Error: Failed to update pipelineState (" + selectionState.error().localizedDescription +
             ")");
  }
  gpu.selectionState = selectionState ? selectionState.value() : nullptr;

  platform::gpu::RenderPipelineDescriptor thumbnail = descriptor;
  thumbnail.colorAttachments[0].pixelFormat = PixelFormat::BGRA8Unorm;
  auto thumbnailState = gpu.device->newRenderPipelineState(thumbnail);
  gpu.thumbnailState = thumbnailState ? thumbnailState.value() : nullptr;

  renderPipelineStateIsDirty_ = false;
  return gpu.pipelineState;
}

std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGItem::renderPipelineStateForTransitions() {
  std::lock_guard guard(itemPropertyLock_);
  renderPipelineState();
  return gpuState().transitionsState;
}

std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGItem::selectionRenderPipelineState() {
  std::lock_guard guard(itemPropertyLock_);
  renderPipelineState();
  return gpuState().selectionState;
}

std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGItem::thumbnailRenderPipelineState() {
  std::lock_guard guard(itemPropertyLock_);
  renderPipelineState();
  return gpuState().thumbnailState;
}

}  // namespace graphics::items
