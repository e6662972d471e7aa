/*
 * Encodes a frame's layers into a render target by one of two routes, chosen in encode. Normally
 * the layers are sorted and drawn as quads in a single pass by encodeLayers. For a shader
 * transition with both pictures present, encodeLayers first draws each picture into its own
 * scratch texture, and one more pass mixes the two into the target. Pipelines and scratch textures
 * are kept between calls without a lock, so calls must not overlap. A failure returns false and
 * writes the reason through error, which must not be null.
 */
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
namespace pm = platform::media;

namespace {

// Pictures of 'v210' words hold six pixels in four texels.
constexpr float kV210WidthRatio = 1.5f;

// The functions converting a Y'CbCr picture give each pixel the layer's
// opacity as alpha.
bool givesOpaquePixels(const std::string& fragment) {
  return fragment == "yuv8bits2rgba2DTextureFragmentShader" || fragment == "yuv10bits2rgba2DTextureFragmentShader" ||
         fragment == "yCbCr16Bits2rgba2DTextureFragmentShader";
}

// True when the rectangle reaches all four edges of the raster. Overhang counts too: an origin of
// (-10, 0) with a size of 1940 x 1080 covers 1920 x 1080, since -10 + 1940 = 1930.
bool covers(const foundation::Rect& rect, double width, double height) {
  return rect.origin.x <= 0 && rect.origin.y <= 0 && rect.origin.x + rect.size.width >= width &&
         rect.origin.y + rect.size.height >= height;
}

}  // namespace

QueuePlayerCompositor::QueuePlayerCompositor(std::shared_ptr<Device> device)
    : device_(std::move(device)),
      sampler_(device_->newSamplerState({SamplerFilter::Linear, SamplerFilter::Linear})) {}

std::shared_ptr<RenderPipelineState> QueuePlayerCompositor::pipelineFor(const std::string& vertex,
                                                                        const std::string& fragment,
                                                                        PixelFormat targetFormat, Blend blend,
                                                                        std::string* error) {
  // Target format and blending are fixed inside a pipeline, so both belong to the key: one
  // fragment function drawn at full and at half opacity can need two entries.
  const auto key = std::make_tuple(vertex + " " + fragment, targetFormat, blend);
  if (const auto found = pipelines_.find(key); found != pipelines_.end()) return found->second;
  const auto& manager = *CVNMetalShaderManager::sharedShaderManager();
  RenderPipelineDescriptor descriptor;
  descriptor.label = "Compositor " + fragment;
  descriptor.vertexFunction = manager.functionWithName(vertex);
  descriptor.fragmentFunction = manager.functionWithName(fragment);
  auto& attachment = descriptor.colorAttachments[0];
  attachment.pixelFormat = targetFormat;
  attachment.blendingEnabled = blend != Blend::None;
  // A premultiplied colour already carries its alpha and must not be scaled again. White at
  // opacity 0.5 arrives as 0.5 and is taken times One, or arrives as 1 and is taken times 0.5:
  // both add 0.5.
  attachment.sourceRGBBlendFactor = blend == Blend::Premultiplied ? BlendFactor::One : BlendFactor::SourceAlpha;
  attachment.destinationRGBBlendFactor = BlendFactor::OneMinusSourceAlpha;
  // Alpha adds up the same way for both kinds of blend: 0.5 over a target alpha of 0.5 leaves 0.5
  // + 0.5 x 0.5 = 0.75.
  attachment.sourceAlphaBlendFactor = BlendFactor::One;
  attachment.destinationAlphaBlendFactor = BlendFactor::OneMinusSourceAlpha;
  auto made = device_->newRenderPipelineState(descriptor);
  if (!made) {
    *error = made.error().localizedDescription;
    return nullptr;
  }
  // Only a pipeline that was made is kept, so one that failed is tried again at the next request.
  pipelines_[key] = made.value();
  return made.value();
}

bool QueuePlayerCompositor::encode(CommandBuffer& buffer, const queueplayer::CVNQueuePlayerRenderingInfo& info,
                                   const std::shared_ptr<Texture>& target, double clearAlpha, std::string* error) {
  using Info = queueplayer::CVNQueuePlayerRenderingInfo;
  // With either picture missing there is nothing to mix, and the frame is drawn as ordinary
  // layers.
  const bool wipes = info.shaderTransition.active && info.layers[Info::kFadeOut].texture && info.layers[Info::kFadeIn].texture;
  if (wipes) return encodeTransition(buffer, info, target, clearAlpha, error);
  std::vector<const Layer*> layers;
  for (const auto& layer : info.layers) layers.push_back(&layer);
  // The sort is stable, so layers of equal zOrder keep their order in info.layers and do not
  // change places from frame to frame.
  std::stable_sort(layers.begin(), layers.end(), [](const auto* a, const auto* b) { return a->zOrder < b->zOrder; });
  return encodeLayers(buffer, layers, target, clearAlpha, error);
}

std::shared_ptr<Texture> QueuePlayerCompositor::scratch(std::size_t index, const Texture& like, std::string* error) {
  auto& texture = scratch_[index];
  // The format is the same for both slots, so a kept texture is replaced only when the raster
  // changes size.
  if (texture && texture->width() == like.width() && texture->height() == like.height()) return texture;
  // Both usages are needed: encodeLayers renders into the texture, then the transition pass
  // samples it.
  auto made = device_->newTexture({PixelFormat::RGBA16Float, like.width(), like.height(),
                                   kTextureUsageShaderRead | kTextureUsageRenderTarget});
  if (!made) {
    *error = made.error().localizedDescription;
    return nullptr;
  }
  texture = made.value();
  return texture;
}

bool QueuePlayerCompositor::encodeTransition(CommandBuffer& buffer, const queueplayer::CVNQueuePlayerRenderingInfo& info,
                                             const std::shared_ptr<Texture>& target, double clearAlpha,
                                             std::string* error) {
  using Info = queueplayer::CVNQueuePlayerRenderingInfo;
  const auto from = scratch(0, *target, error), to = scratch(1, *target, error);
  // Both pictures are cleared with alpha 1, so what an item rectangle leaves bare enters the mix
  // as opaque black; clearAlpha applies to the final pass alone. These passes must be encoded
  // ahead of the mixing pass, which samples their results.
  if (!from || !to || !encodeLayers(buffer, {&info.layers[Info::kFadeOut]}, from, 1.0, error) ||
      !encodeLayers(buffer, {&info.layers[Info::kFadeIn]}, to, 1.0, error))
    return false;
  const auto pipeline = pipelineFor("passThroughTextureAnimationVertexShader", "alphaTransition2DTextureFragmentShader",
                                    target->pixelFormat(), Blend::Straight, error);
  if (!pipeline) return false;
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {target, LoadAction::Clear, StoreAction::Store, {0, 0, 0, clearAlpha}};
  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel("Shader transition");
  auto vertices = render::fullScreenQuad();
  for (auto& vertex : vertices) {
    // Fragment coordinate and picture A's coordinate, then picture B's.
    const float u = vertex.texCoord[0], v = vertex.texCoord[1];
    vertex.colour[0] = u, vertex.colour[1] = v, vertex.colour[2] = u, vertex.colour[3] = v;
  }
  const render::ShaderTransitionBlock uniforms{float(info.shaderTransition.cutOff), info.shaderTransition.type,
                                       info.shaderTransition.option, 0};
  const FragmentParameters parameters;
  render::setQuadState(*encoder, pipeline, vertices, parameters, sampler_);
  encoder->setFragmentBytes(&parameters, sizeof parameters, 1);
  encoder->setFragmentBytes(&uniforms, sizeof uniforms, 2);
  // The function tells the pictures apart by index alone: the outgoing one is 0, the incoming one
  // 1.
  encoder->setFragmentTexture(from, 0);
  encoder->setFragmentTexture(to, 1);
  encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  return true;
}

bool QueuePlayerCompositor::encodeLayers(CommandBuffer& buffer, std::vector<const Layer*> layers,
                                         const std::shared_ptr<Texture>& target, double clearAlpha, std::string* error) {
  const auto& manager = *CVNMetalShaderManager::sharedShaderManager();
  // One layer that will be drawn, with everything worked out before the pass opens, because the
  // pass's load action depends on the first of them. The layer is a borrowed pointer into the
  // caller's rendering information.
  struct Drawing {
    const Layer* layer;
    std::shared_ptr<Texture> texture;
    std::string fragment;
    foundation::Rect rect;
  };
  const double rasterWidth = double(target->width()), rasterHeight = double(target->height());
  std::vector<Drawing> drawings;
  for (const auto* layer : layers) {
    auto texture = render::gpuTextureOf(layer->texture);
    // Skipped layers do not enter the list, so its front is the lowest layer really drawn.
    if (!texture || layer->opacity <= 0) continue;
    std::string fragment;
    // A format without a function ends the call here, before an encoder is opened.
    if (!manager.getVertexFunctionName(nullptr, &fragment, nullptr, kShaderOperationDraw, texture->pixelFormat(),
                                       layer->texturePixelFormat, kShaderAnyFormat)) {
      *error = "No function draws a texture of format " + std::to_string(std::uint32_t(texture->pixelFormat()));
      return false;
    }
    // The item rectangle, or the whole raster when the item has none, where a
    // layer transition moves it.
    foundation::Rect rect = layer->itemRect;
    if (rect.size.width <= 0 || rect.size.height <= 0) rect = {{0, 0}, {rasterWidth, rasterHeight}};
    // The offset is in raster pixels and is added after the fallback above: a whole-raster layer
    // moved by 100 on a 1920 raster spans 100 to 2020 and no longer covers it.
    rect.origin.x += layer->offset.x, rect.origin.y += layer->offset.y;
    drawings.push_back({layer, std::move(texture), std::move(fragment), rect});
  }
  // An opaque layer replaces what lies under it: drawn without blending, and
  // over the whole raster it leaves nothing of the clear to show.
  const auto blendOf = [](const Drawing& drawing) {
    // Full opacity alone is not enough: a texture that is passed through may have transparent
    // pixels of its own.
    if (drawing.layer->opacity == 1 && givesOpaquePixels(drawing.fragment)) return Blend::None;
    // The texture function scales every channel by the opacity; the Y'CbCr
    // ones give it as alpha only. Full opacity keeps a texture's own alpha blend.
    const bool scaled = drawing.fragment == "passThrough2DTextureFragmentShader" ||
                        drawing.fragment == "yCbCr16Bits2rgba2DTextureFragmentShader";
    // At opacity 0.5 the 16 bit Y'CbCr function gives Premultiplied, while the 8 and 10 bit ones
    // give Straight.
    return drawing.layer->opacity < 1 && scaled ? Blend::Premultiplied : Blend::Straight;
  };
  // With nothing to draw the clear has to stay, since DontCare leaves the target's contents
  // undefined. Only the lowest layer is tested, so an opaque one higher up does not save the
  // clear.
  const bool coveredByFirst = !drawings.empty() && blendOf(drawings.front()) == Blend::None &&
                              covers(drawings.front().rect, rasterWidth, rasterHeight);
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {target, coveredByFirst ? LoadAction::DontCare : LoadAction::Clear, StoreAction::Store,
                              {0, 0, 0, clearAlpha}};
  auto encoder = buffer.renderCommandEncoder(pass);
  encoder->setLabel("Queue player layers");
  bool drawn = true;
  for (const Drawing& drawing : drawings) {
    const auto pipeline = pipelineFor("passThroughVertexShader", drawing.fragment, target->pixelFormat(),
                                      blendOf(drawing), error);
    if (!pipeline) {
      // Leaves the loop rather than the method, because an encoder has to be ended before the
      // command buffer can be used further.
      drawn = false;
      break;
    }
    const auto vertices = render::quadInClipSpace(drawing.rect, rasterWidth, rasterHeight);
    FragmentParameters parameters;
    parameters.opacity = float(drawing.layer->opacity);
    // The ratio of picture pixels to texels across: 1920 pixels of 'v210' lie in 1280 texels,
    // which gives 1.5.
    parameters.horizontalRatio =
        drawing.layer->texturePixelFormat == pm::kPixelFormat422YpCbCr10 ? kV210WidthRatio : 1.0f;
    parameters.sourceFormat = drawing.layer->texturePixelFormat;
    render::setQuadState(*encoder, pipeline, vertices, parameters, sampler_);
    encoder->setFragmentTexture(drawing.texture, 0);
    encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  }
  encoder->endEncoding();
  return drawn;
}

}  // namespace engine::mixer
