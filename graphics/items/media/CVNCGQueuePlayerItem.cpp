#include "graphics/items/media/CVNCGQueuePlayerItem.h"

#include <algorithm>
#include <optional>

#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/render/ItemGpuNumbers.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/Device.h"
#include "platform/media/PixelFormat.h"
#include "platform/gpu/Texture.h"

namespace graphics::items {

namespace {

constexpr std::uint32_t kNoPixelFormat = 0x3F3F3F3F;  // '????'

// The functions unpacking 4:2:2 Y'CbCr pictures give a layer's opacity as
// alpha and leave the colour whole; the others scale the colour by it.
bool givesOpacityAsAlphaOnly(std::uint32_t pixelFormat) {
  return pixelFormat == platform::media::kPixelFormat422YpCbCr8 ||
         pixelFormat == platform::media::kPixelFormat422YpCbCr10;
}

}  // namespace

void CVNCGQueuePlayerItem::init() {
  CVNCGItem::init();
  for (auto& layer : layers_) {
    layer = CVNCGItem::create();
    layer->setSuperItem(this);
    layer->setIsUserItem(false);
    // A layer shows its clip as the player hands it over: no presets of its own.
    layer->setAnimations({});
    layer->setShouldRender(false);
  }
  // Corners in the order of the item's quad: bottom-left, top-left, bottom-right, top-right.
  constexpr std::array<std::array<float, 2>, 4> kTransitionCoordinates{{{0, 1}, {0, 0}, {1, 1}, {1, 0}}};
  for (std::size_t i = 0; i < animationVertices_.size(); ++i)
    animationVertices_[i].color = {kTransitionCoordinates[i][0], kTransitionCoordinates[i][1], 0, 0};
}

CVNCGQueuePlayerItem::~CVNCGQueuePlayerItem() {
  if (const auto player = queuePlayer()) player->stopPlayback();
}

std::shared_ptr<ItemQueuePlayer> CVNCGQueuePlayerItem::queuePlayer() const {
  std::lock_guard guard(playerMutex_);
  return queuePlayer_;
}

void CVNCGQueuePlayerItem::setQueuePlayer(std::shared_ptr<ItemQueuePlayer> player) {
  {
    std::lock_guard guard(playerMutex_);
    queuePlayer_ = std::move(player);
  }
  setDisplayName(displayName());
}

void CVNCGQueuePlayerItem::setAllowSmartResize(bool allow) {
  allowSmartResize_ = allow;
  if (const auto player = queuePlayer()) player->setAllowSmartResize(allow);
}

void CVNCGQueuePlayerItem::stepForward() {
  if (const auto player = queuePlayer()) player->stepForward();
}

void CVNCGQueuePlayerItem::setDisplayName(std::string displayName) {
  CVNCGItem::setDisplayName(displayName);
  if (const auto player = queuePlayer()) {
    const std::string projectName = project() ? project()->projectDisplayName() : std::string();
    player->setName(projectName + "/" + displayName);
  }
  if (!layers_[kFadeOut]) return;  // during the base's init
  layers_[kFadeOut]->setDisplayName(displayName + " - FadeOut Layer");
  layers_[kCurrent]->setDisplayName(displayName + " - Current Layer");
  layers_[kFadeIn]->setDisplayName(displayName + " -  FadeIn Layer");
}

void CVNCGQueuePlayerItem::setFrame(foundation::Rect frame) {
  if (!foundation::isFinite(frame)) return;
  if (!layers_[kCurrent]) {  // during the base's init
    CVNCGItem::setFrame(frame);
    return;
  }
  const foundation::Rect valid = validRectWithRect(frame);
  const foundation::Rect currentLayerFrame = layers_[kCurrent]->frame();
  if (valid == this->frame() && currentLayerFrame.size.width != 0 && currentLayerFrame.size.height != 0) return;
  setFrameAnchorPoint(frame, {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
  const foundation::Size size = this->frame().size;
  // Each layer covers the item, centred on the item's anchor.
  for (const auto& layer : layers_)
    layer->setFrameAnchorPoint({{-size.width / 2, -size.height / 2}, size}, {0, 0});
  if (const auto player = queuePlayer()) player->setRenderingSize(size);
}

void CVNCGQueuePlayerItem::setSelectionRect(foundation::Rect rect) {
  CVNCGItem::setSelectionRect(rect);
  if (!layers_[kFadeOut]) return;
  const foundation::Point anchor = anchorPoint();
  for (const auto& layer : layers_)
    layer->setSelectionRect({{rect.origin.x - anchor.x, rect.origin.y - anchor.y}, rect.size});
}

void CVNCGQueuePlayerItem::fillPositionsIntoVertices(ItemQuad& vertices, foundation::Rect rect,
                                                     foundation::Point anchorPoint) {
  CVNCGItem::fillPositionsIntoVertices(vertices, rect, anchorPoint);
  for (std::size_t i = 0; i < animationVertices_.size(); ++i) animationVertices_[i].position = vertices[i].position;
}

void CVNCGQueuePlayerItem::setupForMetalDevice() {
  CVNCGItem::setupForMetalDevice();
  for (const auto& layer : layers_) {
    if (layer) layer->renderer().setDevice(renderer().device());
  }
}

void CVNCGQueuePlayerItem::prepareForTime(double time) {
  CVNCGItem::prepareForTime(time);
  for (const auto& layer : layers_) layer->prepareForTime(time);
}

bool CVNCGQueuePlayerItem::applyLayer(CVNCGItem& layer, const engine::ClipLayers::Layer& info) {
  if (!info.texture) {
    layer.renderer().setTexture(nullptr, kNoPixelFormat);
    layer.setShouldRender(false);
    return false;
  }
  layer.renderer().setTexture(info.texture, info.texturePixelFormat);
  // The player places the clip in the raster, which is this item's frame (y
  // up): the layer covers the clip's rectangle only, the whole picture on it,
  // so what the clip leaves uncovered shows what lies beneath, as on the
  // compositor's path, not the picture's edges drawn out.
  const foundation::Size size = frame().size;
  const bool placed = info.itemRect.size.width > 0 && info.itemRect.size.height > 0;
  const foundation::Rect rect = placed ? info.itemRect : foundation::Rect{{0, 0}, size};
  layer.setFrameAnchorPoint({{rect.origin.x - size.width / 2, rect.origin.y - size.height / 2}, rect.size}, {0, 0});
  layer.setTextureRect({{0, 0}, {1, 1}});
  layer.renderer().setPrimitiveType(kTriangleStrip);
  layer.renderer().setTriangleFillMode(0);
  layer.renderer().setFragmentShaderOperation(1, false);
  auto blend = layer.renderer().blendFactors();
  // Added whole, a clip fading in would show at full strength from its first frame.
  const bool straight = info.shouldPremultiplyByAlpha || givesOpacityAsAlphaOnly(info.texturePixelFormat);
  blend.sourceRGB = straight ? kBlendSourceAlpha : kBlendOne;
  layer.renderer().setBlendFactors(blend);
  layer.renderer().setOutputPixelFormat(renderer().outputPixelFormat());
  layer.setShouldRender(true);
  return true;
}

void CVNCGQueuePlayerItem::animateLayerTransition(const engine::ClipLayers& clip) {
  CVNCGItem& itemA = *layers_[kFadeOut];
  CVNCGItem& itemB = *layers_[kFadeIn];
  // The output in the layers' own space: they lie about this item's anchor,
  // so a push must leave the item's area, not go half way.
  const foundation::Point origin = itemA.originInProject();
  const foundation::Rect project{{-origin.x, -origin.y}, clip.outputSize};
  const engine::AnimationPreset* presetA = clip.presetA ? &*clip.presetA : nullptr;
  const engine::AnimationPreset* presetB = clip.presetB ? &*clip.presetB : nullptr;
  // A runs out from the start; B runs in so that it ends with the transition.
  const double offsetB = clip.duration - (presetB ? presetB->duration() : 0.0);
  const auto animationsA = CVNBasicAnimation::keyFrameAnimationsFromBasicAnimation(
      presetA, itemA.frame(), itemA.anchorPoint(), project, 0, true);
  const auto animationsB = CVNBasicAnimation::keyFrameAnimationsFromBasicAnimation(
      presetB, itemB.frame(), itemB.anchorPoint(), project, offsetB, false);
  if (!animationsA.empty()) itemA.updateAnimatedPropertiesWithDictionary(animationsA, clip.elapsed);
  if (!animationsB.empty()) itemB.updateAnimatedPropertiesWithDictionary(animationsB, clip.elapsed);
}

void CVNCGQueuePlayerItem::buildLayers(const engine::ClipLayers& clip) {
  using Kind = engine::ClipLayers::Kind;
  const auto& info = clip.layers;
  subItemsToRender_.clear();
  currentPicture_.reset();
  shouldRenderTransitionUsingMetalShader_ = clip.kind == Kind::ShaderTransition;
  renderer().setCutOff(1.0);

  if (applyLayer(*layers_[kFadeOut], info[engine::ClipLayers::kFadeOut])) subItemsToRender_.push_back(layers_[kFadeOut]);
  // Both clips are placed before a layer transition animates them: placing sets a layer's frame, and the
  // transition's position must have the last word.
  const bool hasFadeIn = applyLayer(*layers_[kFadeIn], info[engine::ClipLayers::kFadeIn]);

  bool isMaskTransition = false;
  if (clip.kind == Kind::LayerTransition) {
    animateLayerTransition(clip);
    layers_[kCurrent]->renderer().setTexture(nullptr, kNoPixelFormat);
    layers_[kCurrent]->setShouldRender(false);
  } else {
    if (shouldRenderTransitionUsingMetalShader_) {
      // A transition of no length is complete at once.
      const double cutOff = clip.duration > 0 ? clip.elapsed / clip.duration : 1.0;
      renderer().setCutOff(cutOff);
      animationFragmentUniforms_.cutOff = static_cast<float>(cutOff);
      animationFragmentUniforms_.type = clip.shaderAnimationType;
      animationFragmentUniforms_.option = clip.shaderAnimationOption;
    }
    if (applyLayer(*layers_[kCurrent], info[engine::ClipLayers::kCurrent])) {
      subItemsToRender_.push_back(layers_[kCurrent]);
      currentPicture_ = info[engine::ClipLayers::kCurrent].picture;
      isMaskTransition = clip.kind == Kind::MovieTransition && clip.isMask;
    }
  }

  if (hasFadeIn) subItemsToRender_.push_back(layers_[kFadeIn]);
  // A mask lasts only for its own transition: clips after it are unmasked.
  layers_[kCurrent]->setMaskOfItem(hasFadeIn && isMaskTransition ? layers_[kFadeIn] : nullptr);

  const auto zOrder = [&](const std::shared_ptr<CVNCGItem>& layer) {
    const auto index = static_cast<std::size_t>(std::find(layers_.begin(), layers_.end(), layer) - layers_.begin());
    return info[index].zOrder;
  };
  std::stable_sort(subItemsToRender_.begin(), subItemsToRender_.end(),
                   [&](const auto& a, const auto& b) { return zOrder(a) < zOrder(b); });

  if (shouldRenderTransitionUsingMetalShader_) {
    for (std::size_t i = 0; i < animationVertices_.size(); ++i) {
      const auto fadeOut = layers_[kFadeOut]->vertices()[i].textureCoordinate;
      animationVertices_[i].color[2] = fadeOut[0];
      animationVertices_[i].color[3] = fadeOut[1];
      animationVertices_[i].textureCoordinate = layers_[kFadeIn]->vertices()[i].textureCoordinate;
    }
  }
}

void CVNCGQueuePlayerItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                  platform::gpu::RenderPassDescriptor& pass) {
  renderer().clearDidPerformLastDrawRequest();
  for (const auto& layer : layers_) layer->renderer().clearDidPerformLastDrawRequest();
  if (isHidden() || !shouldRenderAtTime(readyForTime())) return;
  if (requestNextFrame_) {
    if (const auto player = queuePlayer()) handedLayers_ = player->nextClipLayers(fieldToRender_, buffer.gpuCommandBuffer());
    if (handedLayers_ && !showsOwnPlayersLayers(*handedLayers_)) handedLayers_ = engine::ClipLayers{};
    buildHandedLayers();
  }
  if (shouldRenderTransitionUsingMetalShader_) {
    renderTransition(context, buffer, pass);
    return;
  }
  for (const auto& layer : subItemsToRender_) layer->render(context, buffer, pass);
}

void CVNCGQueuePlayerItem::buildHandedLayers() {
  if (handedLayers_) buildLayers(*handedLayers_);
  handedLayers_.reset();
}

void CVNCGQueuePlayerItem::describe(ItemDrawingDescription& description) {
  if (isHidden() || !shouldRenderAtTime(readyForTime())) return;
  // A player of its own is stepped as the item draws, into the frame's command buffer: what comes is not known.
  if (queuePlayer()) {
    description.notKnown();
    description.changesEveryField();
    return;
  }
  if (requestNextFrame_) buildHandedLayers();
  // Both pictures go through the transition's own vertex function.
  if (shouldRenderTransitionUsingMetalShader_) {
    if (!layers_[kFadeOut]->renderer().texture() || !layers_[kFadeIn]->renderer().texture()) return;
    description.notKnown();
    description.changesEveryField();
    return;
  }
  for (const auto& layer : subItemsToRender_) layer->describe(description);
}

void CVNCGQueuePlayerItem::renderTransition(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                            platform::gpu::RenderPassDescriptor& pass) {
  if (!layers_[kFadeOut]->renderer().texture() || !layers_[kFadeIn]->renderer().texture()) return;
  drawingTransition_ = true;
  renderer().renderUsingVertices(context, buffer, pass, animationVertices_, {},
                                 platform::gpu::TriangleFillMode::Fill, platform::gpu::PrimitiveType::TriangleStrip,
                                 opacity(), nullptr, modelViewMatrix(), scissorBox());
  drawingTransition_ = false;
}

std::shared_ptr<platform::gpu::RenderPipelineState> CVNCGQueuePlayerItem::transitionPipeline() {
  const auto device = renderer().device();
  if (!device) return nullptr;
  const auto& manager = *engine::CVNMetalShaderManager::sharedShaderManager();
  platform::gpu::RenderPipelineDescriptor descriptor = renderer().renderPipelineDescriptor();
  descriptor.vertexFunction = manager.functionWithName("passThroughTextureAnimationVertexShader");
  descriptor.fragmentFunction = manager.functionWithName("alphaTransition2DTextureFragmentShader");
  auto made = device->newRenderPipelineState(descriptor);
  return made ? *made : nullptr;
}

void CVNCGQueuePlayerItem::getTextureSamplerStateRenderPipelineState(
    std::shared_ptr<platform::gpu::Texture>* texture, std::shared_ptr<platform::gpu::SamplerState>* sampler,
    std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline, const engine::CVNGraphicContext* context) {
  if (!drawingTransition_) {
    CVNCGItem::getTextureSamplerStateRenderPipelineState(texture, sampler, pipeline, context);
    return;
  }
  if (texture != nullptr) *texture = layers_[kFadeOut]->renderer().texture();
  if (sampler != nullptr) *sampler = layers_[kFadeOut]->renderer().samplerState();
  if (pipeline != nullptr) *pipeline = transitionPipeline();
}

void CVNCGQueuePlayerItem::setFragmentTextureInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder) {
  if (!drawingTransition_) return;
  encoder.setFragmentSamplerState(layers_[kFadeIn]->renderer().samplerState(), 1);
  encoder.setFragmentTexture(layers_[kFadeIn]->renderer().texture(), 1);
}

void CVNCGQueuePlayerItem::setFragmentUniformsInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder,
                                                                     float opacity) {
  if (!drawingTransition_) {
    CVNCGItem::setFragmentUniformsInRenderCommandEncoder(encoder, opacity);
    return;
  }
  for (std::size_t index : {std::size_t{0}, std::size_t{1}}) {
    const auto uniforms = baseFragmentUniforms(*layers_[index == 0 ? kFadeOut : kFadeIn], opacity);
    encoder.setFragmentBytes(&uniforms, sizeof uniforms, index);
  }
  encoder.setFragmentBytes(&animationFragmentUniforms_, sizeof animationFragmentUniforms_, 2);
}

void CVNCGQueuePlayerItem::renderSelection(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                           platform::gpu::RenderPassDescriptor& pass) {
  CVNCGItem::renderSelection(context, buffer, pass);
  if (frame().origin == selectionRect().origin) return;
  for (const auto& layer : layers_) {
    if (layer->shouldRender()) layer->renderSelection(context, buffer, pass);
  }
}

bool CVNCGQueuePlayerItem::didPerformLastDrawRequest() const {
  return CVNCGItem::didPerformLastDrawRequest() || std::any_of(layers_.begin(), layers_.end(),
                     [](const auto& layer) { return layer->didPerformLastDrawRequest(); });
}

}  // namespace graphics::items
