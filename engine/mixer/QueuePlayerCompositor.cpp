#include "engine/mixer/QueuePlayerCompositor.h"

#include <algorithm>
#include <array>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "engine/render/GpuQuad.h"
#include "engine/render/GpuHandles.h"
#include "platform/gpu/RenderCommandEncoder.h"

namespace engine::mixer {

using namespace platform::gpu;
using render::FragmentParameters;
using render::kVertexBlockSize;
namespace pm = platform::media;

namespace {

// Pictures of 'v210' words hold six pixels in four texels.
constexpr float kV210WidthRatio = 1.5f;

}  // namespace

QueuePlayerCompositor::QueuePlayerCompositor(std::shared_ptr<Device> device)
    : device_(std::move(device)),
      sampler_(device_->newSamplerState({SamplerFilter::Linear, SamplerFilter::Linear})) {}

std::shared_ptr<RenderPipelineState> QueuePlayerCompositor::pipelineFor(const std::string& fragment,
                                                                        PixelFormat targetFormat, std::string* error) {
  const auto key = std::make_pair(fragment, targetFormat);
  if (const auto found = pipelines_.find(key); found != pipelines_.end()) return found->second;
  const auto& manager = *CVNMetalShaderManager::sharedShaderManager();
  RenderPipelineDescriptor descriptor;
  descriptor.label = "Compositor " + fragment;
  descriptor.vertexFunction = manager.functionWithName("passThroughVertexShader");
  descriptor.fragmentFunction = manager.functionWithName(fragment);
  auto& attachment = descriptor.colorAttachments[0];
  attachment.pixelFormat = targetFormat;
  attachment.blendingEnabled = true;
  attachment.sourceRGBBlendFactor = BlendFactor::SourceAlpha;
  attachment.destinationRGBBlendFactor = BlendFactor::OneMinusSourceAlpha;
  attachment.sourceAlphaBlendFactor = BlendFactor::One;
  attachment.destinationAlphaBlendFactor = BlendFactor::OneMinusSourceAlpha;
  auto made = device_->newRenderPipelineState(descriptor);
  if (!made) {
    *error = made.error().localizedDescription;
    return nullptr;
  }
  pipelines_[key] = made.value();
  return made.value();
}

bool QueuePlayerCompositor::encode(CommandBuffer& buffer, const queueplayer::CVNQueuePlayerRenderingInfo& info,
                                   const std::shared_ptr<Texture>& target, double clearAlpha, std::string* error) {
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {0, 0, 0, clearAlpha}};
  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel("Queue player layers");
  const double rasterWidth = double(target->width()), rasterHeight = double(target->height());
  std::array<const queueplayer::CVNQueuePlayerRenderingInfo::Layer*, 3> layers{};
  for (std::size_t index = 0; index < layers.size(); ++index) layers[index] = &info.layers[index];
  std::stable_sort(layers.begin(), layers.end(), [](const auto* a, const auto* b) { return a->zOrder < b->zOrder; });
  const auto& manager = *CVNMetalShaderManager::sharedShaderManager();
  bool drawn = true;
  for (const auto* layer : layers) {
    const auto texture = render::gpuTextureOf(layer->texture);
    if (!texture) continue;
    std::string fragment;
    if (!manager.getVertexFunctionName(nullptr, &fragment, nullptr, kShaderOperationDraw, texture->pixelFormat(),
                                       layer->texturePixelFormat, 0x3F3F3F3F /* '????' */)) {
      *error = "No function draws a texture of format " + std::to_string(std::uint32_t(texture->pixelFormat()));
      drawn = false;
      break;
    }
    const auto pipeline = pipelineFor(fragment, target->pixelFormat(), error);
    if (!pipeline) {
      drawn = false;
      break;
    }
    // The item rectangle, or the whole raster when the item has none.
    foundation::Rect rect = layer->itemRect;
    if (rect.size.width <= 0 || rect.size.height <= 0) rect = {{0, 0}, {rasterWidth, rasterHeight}};
    const auto vertices = render::quadInClipSpace(rect, rasterWidth, rasterHeight);
    FragmentParameters parameters;
    parameters.horizontalRatio = layer->texturePixelFormat == pm::kPixelFormat422YpCbCr10 ? kV210WidthRatio : 1.0f;
    parameters.sourceFormat = layer->texturePixelFormat;
    encoder->setRenderPipelineState(pipeline);
    encoder->setVertexBytes(vertices.data(), sizeof vertices, 0);
    const std::uint8_t vertexBlock[kVertexBlockSize] = {};
    encoder->setVertexBytes(vertexBlock, sizeof vertexBlock, 1);
    encoder->setFragmentBytes(&parameters, sizeof parameters, 0);
    encoder->setFragmentTexture(texture, 0);
    encoder->setFragmentSamplerState(sampler_, 0);
    encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  }
  encoder->endEncoding();
  return drawn;
}

}  // namespace engine::mixer
