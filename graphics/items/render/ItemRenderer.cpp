// ItemRenderer: the GPU set-up, the sampler and pipeline descriptors and the
// states built from them when marked dirty, and the shaders' choice.
#include "graphics/items/render/ItemRenderer.h"

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "foundation/log/CVNLogController.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemDrawingQueue.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

namespace {

using platform::gpu::BlendFactor;
using platform::gpu::PixelFormat;

constexpr std::uint32_t kAnyPixelFormat = 0x3F3F3F3F;  // '????'

bool isV210(std::uint32_t format) { return format == platform::media::kPixelFormat422YpCbCr10; }

void logError(const std::string& message) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(0, true, message);
}

}  // namespace

ItemRenderer::ItemRenderer(CVNCGItem& item) : item_(item) {
  // Clamped to a transparent border, linear, no mip levels.
  sampler_.minFilter = sampler_.magFilter = platform::gpu::SamplerFilter::Linear;
  sampler_.sAddressMode = sampler_.tAddressMode = platform::gpu::SamplerAddressMode::ClampToBorderColor;
  auto& colour = pipeline_.colorAttachments[0];
  colour.pixelFormat = PixelFormat::BGRA8Unorm;
  colour.blendingEnabled = true;
}

ItemRenderer::~ItemRenderer() = default;

std::shared_ptr<platform::gpu::Device> ItemRenderer::device() const {
  std::lock_guard guard(lock());
  return device_;
}

void ItemRenderer::setDevice(std::shared_ptr<platform::gpu::Device> device) {
  {
    std::lock_guard guard(lock());
    if (device_ == device) return;
    device_ = std::move(device);
    if (!device_) return;
  }
  // Not under the item's lock: a queue-player item hands the device to its
  // layers, whose drawing takes their lock and then their parent's.
  item_.setupForMetalDevice();
  // Made now, where the item is given its device (a project opened or applied),
  // so that the field it first shows in does not wait for their compiling.
  (void)renderPipelineState();
  (void)samplerState();
}

void ItemRenderer::setupForMetalDevice() {
  std::lock_guard guard(lock());
  if (requiresCoreGraphicContext_) {
    coreGraphicContext_ = std::make_shared<CVNCoreGraphicContext>(device_);
    item_.updateTexture();
  }
  setFragmentShaderOperation(fragmentShaderOperation_, true);
  item_.setupIndexBuffers();
}

void ItemRenderer::setOutputPixelFormat(std::uint32_t format) {
  std::lock_guard guard(lock());
  if (format == outputPixelFormat_) return;
  const bool crossesV210 = isV210(format) != isV210(outputPixelFormat_);
  outputPixelFormat_ = format;
  if (!crossesV210) return;
  pipeline_.colorAttachments[0].pixelFormat = isV210(format) ? PixelFormat::RGB10A2Unorm : PixelFormat::BGRA8Unorm;
  renderPipelineStateIsDirty_ = true;
}

void ItemRenderer::setFragmentShaderOperation(std::int32_t operation, bool forceUpdate) {
  std::lock_guard guard(lock());
  if (!forceUpdate && (operation == fragmentShaderOperation_ || !device_)) {
    fragmentShaderOperation_ = operation;
    return;
  }
  const PixelFormat metalFormat = texture_ ? texture_->pixelFormat() : PixelFormat::BGRA8Unorm;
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

std::shared_ptr<platform::gpu::Texture> ItemRenderer::texture() const {
  std::lock_guard guard(lock());
  return texture_;
}

void ItemRenderer::setTexture(std::shared_ptr<platform::gpu::Texture> texture, std::uint32_t pixelFormat) {
  std::lock_guard guard(lock());
  const auto formatOf = [](const std::shared_ptr<platform::gpu::Texture>& t) {
    return t ? t->pixelFormat() : PixelFormat::Invalid;
  };
  const bool changed = formatOf(texture_) != formatOf(texture) || texturePixelFormat_ != pixelFormat;
  texture_ = std::move(texture);
  texturePixelFormat_ = pixelFormat;
  if (changed) setFragmentShaderOperation(fragmentShaderOperation_, true);
}

foundation::Size ItemRenderer::tileSize() const {
  std::lock_guard guard(lock());
  return tileSize_;
}

void ItemRenderer::setTileSize(foundation::Size size) {
  std::lock_guard guard(lock());
  if (size == tileSize_) return;
  tileSize_ = size;
  const bool tiled = size.width != 0 || size.height != 0;
  sampler_.sAddressMode = sampler_.tAddressMode =
      tiled ? platform::gpu::SamplerAddressMode::Repeat : platform::gpu::SamplerAddressMode::ClampToEdge;
  samplerStateIsDirty_ = true;
}

void ItemRenderer::setBlendingEnabled(bool enabled) {
  std::lock_guard guard(lock());
  auto& colour = pipeline_.colorAttachments[0];
  if (colour.blendingEnabled == enabled) return;
  colour.blendingEnabled = enabled;
  renderPipelineStateIsDirty_ = true;
}

ItemRenderer::BlendFactors ItemRenderer::blendFactors() const {
  std::lock_guard guard(lock());
  return blendFactors_;
}

void ItemRenderer::setBlendFactors(BlendFactors factors) {
  std::lock_guard guard(lock());
  if (blendFactors_ == factors) return;
  blendFactors_ = factors;
  renderPipelineStateIsDirty_ = true;
}

void ItemRenderer::setVertexFunction(std::shared_ptr<const platform::gpu::Function> function) {
  std::lock_guard guard(lock());
  if (pipeline_.vertexFunction == function) return;
  pipeline_.vertexFunction = std::move(function);
  renderPipelineStateIsDirty_ = true;
}

void ItemRenderer::setFragmentFunction(std::shared_ptr<const platform::gpu::Function> function) {
  std::lock_guard guard(lock());
  if (pipeline_.fragmentFunction == function) return;
  pipeline_.fragmentFunction = std::move(function);
  renderPipelineStateIsDirty_ = true;
}

void ItemRenderer::setMinFilter(platform::gpu::SamplerFilter filter) {
  std::lock_guard guard(lock());
  if (sampler_.minFilter == filter) return;
  sampler_.minFilter = filter;
  samplerStateIsDirty_ = true;
}

void ItemRenderer::setMagFilter(platform::gpu::SamplerFilter filter) {
  std::lock_guard guard(lock());
  if (sampler_.magFilter == filter) return;
  sampler_.magFilter = filter;
  samplerStateIsDirty_ = true;
}

platform::gpu::SamplerDescriptor ItemRenderer::samplerDescriptor() const {
  std::lock_guard guard(lock());
  return sampler_;
}

platform::gpu::RenderPipelineDescriptor ItemRenderer::renderPipelineDescriptor() const {
  std::lock_guard guard(lock());
  platform::gpu::RenderPipelineDescriptor descriptor = pipeline_;
  auto& colour = descriptor.colorAttachments[0];
  colour.sourceRGBBlendFactor = static_cast<BlendFactor>(blendFactors_.sourceRGB);
  colour.sourceAlphaBlendFactor = static_cast<BlendFactor>(blendFactors_.sourceAlpha);
  colour.destinationRGBBlendFactor = static_cast<BlendFactor>(blendFactors_.destinationRGB);
  colour.destinationAlphaBlendFactor = static_cast<BlendFactor>(blendFactors_.destinationAlpha);
  return descriptor;
}

std::shared_ptr<platform::gpu::SamplerState> ItemRenderer::samplerState() {
  std::lock_guard guard(lock());
  if (samplerStateIsDirty_ && device_) {
    samplerState_ = device_->newSamplerState(sampler_);
    samplerStateIsDirty_ = false;
  }
  return samplerState_;
}

std::shared_ptr<platform::gpu::RenderPipelineState> ItemRenderer::renderPipelineState() {
  std::lock_guard guard(lock());
  if (!renderPipelineStateIsDirty_ || !device_) return pipelineState_;
  const platform::gpu::RenderPipelineDescriptor descriptor = renderPipelineDescriptor();
  auto made = device_->newRenderPipelineState(descriptor);
  if (!made) {
    logError("GRV: CGItem: Error: Failed to create pipelineState (" + made.error().localizedDescription + ")");
    return pipelineState_;
  }
  pipelineState_ = std::move(made.value());

  // What is drawn is multiplied by the alpha already in the target and replaces it.
  platform::gpu::RenderPipelineDescriptor transitions = descriptor;
  auto& mask = transitions.colorAttachments[0];
  mask.blendingEnabled = true;
  mask.sourceRGBBlendFactor = mask.sourceAlphaBlendFactor = BlendFactor::DestinationAlpha;
  mask.destinationRGBBlendFactor = mask.destinationAlphaBlendFactor = BlendFactor::Zero;
  auto transitionsState = device_->newRenderPipelineState(transitions);
  transitionsState_ = transitionsState ? transitionsState.value() : nullptr;

  platform::gpu::RenderPipelineDescriptor selection;
  selection.colorAttachments[0].pixelFormat = isV210(outputPixelFormat_) ? PixelFormat::RGB10A2Unorm
                                                                         : PixelFormat::BGRA8Unorm;
  if (const auto manager = engine::CVNMetalShaderManager::sharedShaderManager()) {
    selection.vertexFunction = manager->functionWithName("passThroughVertexShader");
    selection.fragmentFunction = manager->functionWithName("passThroughColorFragmentShader");
  }
  auto selectionState = device_->newRenderPipelineState(selection);
  if (!selectionState) {
    logError("GRV: CGItem: Error: Failed to update pipelineState (" + selectionState.error().localizedDescription +
             ")");
  }
  selectionState_ = selectionState ? selectionState.value() : nullptr;

  platform::gpu::RenderPipelineDescriptor thumbnail = descriptor;
  thumbnail.colorAttachments[0].pixelFormat = PixelFormat::BGRA8Unorm;
  auto thumbnailState = device_->newRenderPipelineState(thumbnail);
  thumbnailState_ = thumbnailState ? thumbnailState.value() : nullptr;

  renderPipelineStateIsDirty_ = false;
  return pipelineState_;
}

std::shared_ptr<platform::gpu::RenderPipelineState> ItemRenderer::renderPipelineStateForTransitions() {
  std::lock_guard guard(lock());
  renderPipelineState();
  return transitionsState_;
}

std::shared_ptr<platform::gpu::RenderPipelineState> ItemRenderer::selectionRenderPipelineState() {
  std::lock_guard guard(lock());
  renderPipelineState();
  return selectionState_;
}

std::shared_ptr<platform::gpu::RenderPipelineState> ItemRenderer::thumbnailRenderPipelineState() {
  std::lock_guard guard(lock());
  renderPipelineState();
  return thumbnailState_;
}

std::uint64_t ItemRenderer::primitiveType() const {
  std::lock_guard guard(lock());
  return primitiveType_;
}

void ItemRenderer::setPrimitiveType(std::uint64_t type) {
  std::lock_guard guard(lock());
  primitiveType_ = type;
}

std::uint64_t ItemRenderer::triangleFillMode() const {
  std::lock_guard guard(lock());
  return triangleFillMode_;
}

void ItemRenderer::setTriangleFillMode(std::uint64_t mode) {
  std::lock_guard guard(lock());
  triangleFillMode_ = mode;
}

}  // namespace graphics::items
