#include "graphics/items/media/GaussianBlurPasses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "engine/render/shaders/ShaderBlocks.h"
#include "engine/render/shaders/ShaderLibrary.h"
#include "graphics/items/base/ItemVertex.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

namespace graphics::items {

namespace {

using platform::gpu::PixelFormat;
using platform::gpu::SamplerAddressMode;
using platform::gpu::SamplerFilter;

// One direction of the separable Gaussian; the step is one texel along it.
// Neighbouring taps are read in pairs, each pair as one linear sample between
// the two texels weighted by their sum: half the reads for the same weights.
// The weights and offsets are worked out once a pass, not for every pixel;
// each count of pairs has a program of its own, so the loop unrolls and the
// taps read fixed uniforms.
constexpr const char* kBlurBody = R"(
layout(std140) uniform FragmentBuffer1 {
  vec2 texelStep; float centreWeight; int pairs; vec4 bounds; vec4 taps[6];
} blur;
// Taps past the region's edge read its edge: a region within a larger
// texture is clamped here, a whole texture by its sampler.
#if WITHIN_REGION
vec4 tap(vec2 at) { return texture(texture0, clamp(at, blur.bounds.xy, blur.bounds.zw)); }
#else
vec4 tap(vec2 at) { return texture(texture0, at); }
#endif
void main() {
  vec4 sum = tap(vTexCoord) * blur.centreWeight;
  for (int i = 0; i < PAIRS; ++i) {
    vec2 offset = blur.texelStep * blur.taps[i].x;
    sum += (tap(vTexCoord + offset) + tap(vTexCoord - offset)) * blur.taps[i].y;
  }
  // Drawn as the item, into the output: faded as the item's own picture is.
#if AS_ITEM
  sum *= params.opacity;
#endif
  fragColor = sum;
}
)";
using BlurUniforms = GaussianBlurUniforms;
static_assert(sizeof(BlurUniforms) == 32 + 16 * kBlurMaxPairs);

// The program of one direction: reading a region within a larger texture (or
// a whole one), with `pairs` pairs of taps, drawn as an item or as a pass.
std::shared_ptr<const platform::gpu::Function> blurFunction(bool withinRegion, int pairs, bool asItem) {
  const std::string variant = std::to_string(withinRegion) + "_" + std::to_string(pairs) + "_" + std::to_string(asItem);
  return std::make_shared<platform::gpu::Function>(
      "backgroundEffectBlur" + variant, platform::gpu::Function::Stage::Fragment,
      std::string(engine::render::fragmentPrelude()) + "#define WITHIN_REGION " +
          std::to_string(int(withinRegion)) + "\n#define PAIRS " + std::to_string(pairs) + "\n#define AS_ITEM " +
          std::to_string(int(asItem)) + "\n" + kBlurBody);
}

// A blur along one direction of `uv` (left, top, right, bottom) read at
// `width` × `height` texels, `radius` taps each side, normalised weights.
BlurUniforms blurAlong(bool horizontal, std::array<float, 4> uv, std::size_t width, std::size_t height, double sigma,
                       int radius) {
  const float stepU = (uv[2] - uv[0]) / float(width), stepV = (uv[3] - uv[1]) / float(height);
  BlurUniforms uniforms{{horizontal ? stepU : 0, horizontal ? 0 : stepV}, 1, 0,
                        {uv[0] + stepU / 2, uv[1] + stepV / 2, uv[2] - stepU / 2, uv[3] - stepV / 2}, {}};
  const double k = -0.5 / (sigma * sigma);
  double total = 1;
  for (int i = 1; i <= radius; i += 2) {
    const double near = std::exp(k * i * i);
    const double far = i + 1 <= radius ? std::exp(k * (i + 1) * (i + 1)) : 0.0;
    const double weight = near + far;
    float* tap = uniforms.taps[uniforms.pairs++];
    tap[0] = float(i + far / weight);
    tap[1] = float(weight);
    total += 2 * weight;
  }
  uniforms.centreWeight = float(1 / total);
  for (int pair = 0; pair < uniforms.pairs; ++pair) uniforms.taps[pair][1] = float(uniforms.taps[pair][1] / total);
  return uniforms;
}

// A quad over the whole target sampling `source` from (u0, v0) at the top
// left to (u1, v1) at the bottom right (v = 0 is a texture's top row).
ItemQuad fullTargetQuad(float u0, float v0, float u1, float v1) {
  ItemQuad quad{};
  const std::array<std::array<float, 4>, 4> corners{{{-1, -1, u0, v1}, {-1, 1, u0, v0}, {1, -1, u1, v1}, {1, 1, u1, v0}}};
  for (std::size_t i = 0; i < quad.size(); ++i) {
    quad[i].position = {corners[i][0], corners[i][1], 0, 1};
    quad[i].color = {1, 1, 1, 1};
    quad[i].textureCoordinate = {corners[i][2], corners[i][3]};
  }
  return quad;
}

// A pass drawing `fragment` over a whole BGRA target, replacing what it held.
std::shared_ptr<platform::gpu::RenderPipelineState> passPipeline(platform::gpu::Device& device,
                                                                 std::shared_ptr<const platform::gpu::Function> fragment,
                                                                 const char* label, std::string* error) {
  platform::gpu::RenderPipelineDescriptor descriptor;
  descriptor.vertexFunction = engine::render::shaderLibrary()->functionWithName("passThroughVertexShader");
  descriptor.fragmentFunction = std::move(fragment);
  descriptor.colorAttachments[0].pixelFormat = PixelFormat::BGRA8Unorm;
  descriptor.colorAttachments[0].blendingEnabled = false;
  descriptor.label = label;
  auto made = device.newRenderPipelineState(descriptor);
  if (!made) {
    *error = made.error().localizedDescription;
    return nullptr;
  }
  return *made;
}

}  // namespace

// The blur's programs and samplers; their pipelines are the device's.
struct GaussianBlurPasses::Programs {
  // By reading a region within a larger texture (or a whole one), then by the
  // count of pairs of taps; each made when first needed.
  std::array<std::array<std::shared_ptr<const platform::gpu::Function>, kBlurMaxPairs + 1>, 2> blur;
  // The second direction drawn as the item, by the count of pairs; made when first needed.
  std::array<std::shared_ptr<const platform::gpu::Function>, kBlurMaxPairs + 1> asItem;
  std::shared_ptr<platform::gpu::SamplerState> outsideTransparent;
  std::shared_ptr<platform::gpu::SamplerState> edgesClamped;
};

GaussianBlurPasses::GaussianBlurPasses(std::shared_ptr<platform::gpu::Device> device) : device_(std::move(device)) {}
GaussianBlurPasses::~GaussianBlurPasses() = default;

std::shared_ptr<platform::gpu::Texture> GaussianBlurPasses::scratch(std::size_t index, std::size_t width,
                                                                    std::size_t height, std::string* error) {
  if (scratch_.size() <= index) scratch_.resize(index + 1);
  auto& texture = scratch_[index];
  if (texture && texture->width() == width && texture->height() == height) return texture;
  auto made = device_->newRenderTarget(PixelFormat::BGRA8Unorm, width, height, "Background effect blur");
  if (!made) {
    *error = made.error().localizedDescription;
    texture.reset();
    return nullptr;
  }
  texture = *made;
  return texture;
}

std::shared_ptr<platform::gpu::RenderPipelineState> GaussianBlurPasses::blurPipeline(bool withinRegion, int pairs,
                                                                                    std::string* error) {
  auto& function = programs_->blur[withinRegion ? 1 : 0][std::size_t(pairs)];
  if (!function) function = blurFunction(withinRegion, pairs, false);
  return passPipeline(*device_, function, "Background effect blur", error);
}

bool GaussianBlurPasses::encode(ItemCommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& source,
                                foundation::Rect region, double sigma,
                                const std::shared_ptr<platform::gpu::Texture>& destination, std::string* error,
                                SecondDirection* leftToCaller) {
  if (leftToCaller) leftToCaller->fragment.reset();
  if (!programs_) {
    auto programs = std::make_unique<Programs>();
    programs->outsideTransparent = device_->newSamplerState(
        {SamplerFilter::Linear, SamplerFilter::Linear, SamplerAddressMode::ClampToBorderColor,
         SamplerAddressMode::ClampToBorderColor});
    programs->edgesClamped = device_->newSamplerState(
        {SamplerFilter::Linear, SamplerFilter::Linear, SamplerAddressMode::ClampToEdge, SamplerAddressMode::ClampToEdge});
    programs_ = std::move(programs);
  }
  const auto copy =
      passPipeline(*device_, engine::render::shaderLibrary()->functionWithName("passThrough2DTextureFragmentShader"),
                   "Background effect copy", error);
  if (!copy) return false;

  // One pass: `from` (its part from (u0, v0) to (u1, v1)) drawn over all of `to`.
  auto pass = [&](const std::shared_ptr<platform::gpu::Texture>& from, const std::shared_ptr<platform::gpu::Texture>& to,
                  const std::shared_ptr<platform::gpu::RenderPipelineState>& pipeline,
                  const std::shared_ptr<platform::gpu::SamplerState>& sampler, std::array<float, 4> uv,
                  const BlurUniforms* blur) {
    platform::gpu::RenderPassDescriptor descriptor;
    descriptor.colorAttachments[0].texture = to;
    descriptor.colorAttachments[0].loadAction = platform::gpu::LoadAction::DontCare;
    auto encoder = buffer.renderCommandEncoder(descriptor);
    encoder->setLabel(pipeline->label());
    encoder->setViewport({0, 0, double(to->width()), double(to->height()), 0, 1});
    encoder->setRenderPipelineState(pipeline);
    encoder->setFragmentSamplerState(sampler, 0);
    encoder->setFragmentTexture(from, 0);
    const ItemQuad quad = fullTargetQuad(uv[0], uv[1], uv[2], uv[3]);
    encoder->setVertexBytes(quad.data(), sizeof quad, 0);
    engine::render::ShaderVertexBlock vertexUniforms;
    vertexUniforms.applyMatrix = 0;
    encoder->setVertexBytes(&vertexUniforms, sizeof vertexUniforms, 1);
    engine::render::ShaderFragmentBlock fragmentUniforms;
    encoder->setFragmentBytes(&fragmentUniforms, sizeof fragmentUniforms, 0);
    if (blur) encoder->setFragmentBytes(blur, sizeof *blur, 1);
    encoder->drawIndexedPrimitives(platform::gpu::PrimitiveType::TriangleStrip, kItemFillIndices);
    encoder->endEncoding();
  };

  // The region in source texels: u from the left, v from the top row.
  const double sourceWidth = double(source->width()), sourceHeight = double(source->height());
  const std::array<float, 4> regionUV{float(region.origin.x / sourceWidth),
                                      float((sourceHeight - region.origin.y - region.size.height) / sourceHeight),
                                      float((region.origin.x + region.size.width) / sourceWidth),
                                      float((sourceHeight - region.origin.y) / sourceHeight)};
  const std::array<float, 4> whole{0, 0, 1, 1};
  const std::size_t limit = device_->maxTextureSize();
  std::size_t width = std::clamp<std::size_t>(std::size_t(std::ceil(region.size.width)), 1, limit);
  std::size_t height = std::clamp<std::size_t>(std::size_t(std::ceil(region.size.height)), 1, limit);
  sigma = std::isfinite(sigma) ? std::max(0.0, sigma) : 0.0;
  if (sigma == 0) {
    pass(source, destination, copy, programs_->outsideTransparent, regionUV, nullptr);
    return true;
  }

  // The region is read straight from the source by the first step: halving
  // when the blur is wide, else the first direction of the blur.
  std::shared_ptr<platform::gpu::Texture> current = source;
  std::array<float, 4> currentUV = regionUV;
  std::shared_ptr<platform::gpu::SamplerState> currentSampler = programs_->outsideTransparent;
  std::size_t index = 0;
  while (sigma > kBlurMaxSigmaTexels && (width > 1 || height > 1)) {
    width = std::max<std::size_t>(1, (width + 1) / 2);
    height = std::max<std::size_t>(1, (height + 1) / 2);
    sigma /= 2;
    // Each step has a texture of its own, so a steady region and sigma make none anew.
    auto half = scratch(index++, width, height, error);
    if (!half) return false;
    pass(current, half, copy, currentSampler, currentUV, nullptr);
    current = half;
    currentUV = whole;
    currentSampler = programs_->edgesClamped;
  }
  // Three sigmas each side, within the pass's taps.
  const int radius = std::min(kBlurMaxRadiusTaps, int(std::ceil(3 * sigma)));
  const bool halved = index > 0;
  const BlurUniforms horizontal = blurAlong(true, currentUV, width, height, sigma, radius);
  const BlurUniforms vertical = blurAlong(false, whole, width, height, sigma, radius);
  const auto firstDirection = blurPipeline(!halved, horizontal.pairs, error);
  if (!firstDirection) return false;
  if (leftToCaller && !halved && destination->width() == width && destination->height() == height) {
    // The caller's draw reads the first direction from the destination and
    // blurs the second as it draws: one pass and one texture fewer.
    pass(current, destination, firstDirection, currentSampler, currentUV, &horizontal);
    auto& function = programs_->asItem[std::size_t(vertical.pairs)];
    if (!function) function = blurFunction(false, vertical.pairs, true);
    *leftToCaller = {function, programs_->edgesClamped, vertical};
    return true;
  }
  const auto secondDirection = blurPipeline(false, horizontal.pairs, error);
  auto across = scratch(index++, width, height, error);
  if (!secondDirection || !across) return false;
  pass(current, across, firstDirection, currentSampler, currentUV, &horizontal);
  if (!halved) {
    pass(across, destination, secondDirection, programs_->edgesClamped, whole, &vertical);
    return true;
  }
  // A halved region is blurred at its own size and only then scaled up: the
  // many taps run over its few texels, one read each over the destination's.
  auto blurred = scratch(index, width, height, error);
  if (!blurred) return false;
  pass(across, blurred, secondDirection, programs_->edgesClamped, whole, &vertical);
  pass(blurred, destination, copy, programs_->edgesClamped, whole, nullptr);
  return true;
}

}  // namespace graphics::items
