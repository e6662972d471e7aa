/*
 * Replaces the picture under the item with a blurred or plain copy of itself. The filter's name
 * and inputs arrive through the setters or a project file. Each render turns them into a sigma,
 * has the blur passes write the covered region into the item's working texture, and then draws
 * that texture. Nothing is drawn until updateTextureSize has run with both a device and a frame of
 * some size. The item lock must be recursive, because render holds it while it calls blurRadius,
 * which takes it again.
 */
#include "graphics/items/media/CVNBackgroundEffectItem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <pugixml.hpp>

#include "graphics/items/ItemLog.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/LenientText.h"
#include "graphics/items/media/GaussianBlurPasses.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/Diagnostics.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

namespace {

// Text passes through unchanged and a number is written in its shortest form, so the default
// radius of 10.0 reads as "10" in the log.
std::string asText(const platform::Value& value) {
  if (const std::string* text = value.string()) return *text;
  char number[64];
  std::snprintf(number, sizeof number, "%g", value.realOr(0));
  return number;
}

}  // namespace

CVNBackgroundEffectItem::CVNBackgroundEffectItem(ConstructionKey key) : CVNCGItem(key) {}
CVNBackgroundEffectItem::~CVNBackgroundEffectItem() = default;

void CVNBackgroundEffectItem::registerItemClass() {
  CVNCGItemFactory::registerItemClass<CVNBackgroundEffectItem>("backgroundEffect");
}

void CVNBackgroundEffectItem::init() {
  CVNCGItem::init();
  // Going through the setter also enters the default radius: the name is still empty here, so the
  // call counts as a change.
  setFilterName(kGaussianBlurFilterName);
}

std::string CVNBackgroundEffectItem::filterName() const {
  std::lock_guard guard(itemPropertyLock());
  return filterName_;
}

void CVNBackgroundEffectItem::setFilterName(const std::string& name) {
  std::lock_guard guard(itemPropertyLock());
  // Returning early keeps a radius that was already chosen: without it, naming the Gaussian blur
  // again would put "inputRadius" back to 10.
  if (name == filterName_) return;
  filterName_ = name;
  // A new name earns its own log line if it turns out to be unknown as well.
  unknownFilterLogged_ = false;
  if (name != kGaussianBlurFilterName) return;
  const platform::Value radius(kBlurDefaultRadius);
  filterInputs_[kBlurRadiusInputKey] = radius;
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, asText(radius) + " " + kBlurRadiusInputKey);
}

platform::Dictionary CVNBackgroundEffectItem::filterInputs() const {
  std::lock_guard guard(itemPropertyLock());
  return filterInputs_;
}

void CVNBackgroundEffectItem::setFilterInput(const std::string& key, const platform::Value& value) {
  std::lock_guard guard(itemPropertyLock());
  filterInputs_[key] = value;
}

double CVNBackgroundEffectItem::blurRadius() const {
  std::lock_guard guard(itemPropertyLock());
  const auto found = filterInputs_.find(kBlurRadiusInputKey);
  double radius = kBlurDefaultRadius;
  if (found != filterInputs_.end()) {
    // Inputs may be held as text, for example from a project file entry of type "string"; the
    // number at its start is then the radius.
    if (const std::string* text = found->second.string()) {
      radius = leadingDouble(*text);
    } else {
      radius = found->second.realOr(kBlurDefaultRadius);
    }
  }
  // Tested before the clamp, since every comparison with NaN is false and std::clamp would hand it
  // through. Otherwise 250 becomes 100 and -3 becomes 0.
  if (std::isnan(radius)) return kBlurDefaultRadius;
  return std::clamp(radius, 0.0, kBlurMaxRadius);
}

void CVNBackgroundEffectItem::setupForMetalDevice() {
  CVNCGItem::setupForMetalDevice();
  // A frame set before the device existed made no texture, so the size is looked at again now.
  updateTextureSize();
}

void CVNBackgroundEffectItem::setFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) {
  CVNCGItem::setFrameAnchorPoint(frame, anchorPoint);
  updateTextureSize();
  // The frame is read back from the base class, not taken from the parameter, so the natural size
  // follows what was really stored.
  setNaturalSize(this->frame().size);
}

void CVNBackgroundEffectItem::updateTextureSize() {
  const foundation::Size size = frame().size;
  const auto device = renderer().device();
  // Written as negated comparisons so that a NaN width or height is turned away too, not just zero
  // and negative ones.
  if (!device || !(size.width > 0) || !(size.height > 0)) return;
  // Rounded up so that part of a pixel at the edge still has room: a frame of 640.2 by 360 gets a
  // texture of 641 by 360.
  const std::size_t width = std::size_t(std::ceil(size.width)), height = std::size_t(std::ceil(size.height));
  std::lock_guard guard(itemPropertyLock());
  const auto current = renderer().texture();
  // Moving the item, or resizing it within the same whole pixels, keeps the texture it has.
  if (current && current->width() == width && current->height() == height) return;
  if (width > device->maxTextureSize() || height > device->maxTextureSize()) {
    logProblem("GRV: BackgroundEffect: Error: a " + std::to_string(width) + "x" + std::to_string(height) +
               " texture is larger than the GPU allows");
    // With no texture set, render returns early, so a frame that is too large shows nothing
    // instead of a picture of the wrong size.
    renderer().setTexture(nullptr, platform::media::kPixelFormat32RGBA);
    return;
  }
  auto texture = device->newRenderTarget(platform::gpu::PixelFormat::BGRA8Unorm, width, height, "Background effect");
  if (!texture) {
    logProblem("GRV: BackgroundEffect: Error: " + texture.error().localizedDescription);
    return;
  }
  renderer().setTexture(*texture, platform::media::kPixelFormat32RGBA);
  char line[96];
  std::snprintf(line, sizeof line, "creating texture with size %zux%zu", width, height);
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, line);
}

void CVNBackgroundEffectItem::describe(ItemDrawingDescription& description) {
  // The same hidden and time tests as in render, so an item that would draw nothing adds nothing
  // to the description.
  if (isHidden() || !shouldRenderAtTime(readyForTime())) return;
  description.notKnown();
  description.changesEveryField();
}

void CVNBackgroundEffectItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                     platform::gpu::RenderPassDescriptor& pass) {
  if (isHidden() || !context || !shouldRenderAtTime(readyForTime())) return;
  auto& target = pass.colorAttachments[0];
  const auto device = renderer().device();
  if (!target.texture || !device) return;
  // Held to the end of the draw, so that the main thread can't exchange the texture or the filter
  // between the blur and the quad that shows it.
  std::lock_guard guard(itemPropertyLock());
  const auto working = renderer().texture();
  if (!working) return;
  // The pass ends here so its picture can be read; it goes on loading what it holds.
  if (target.loadAction != platform::gpu::LoadAction::Load) {
    // An encoder opened and ended without draws still carries out the load action, such as a
    // clear. Later passes must then load, or they would wipe the picture just read.
    buffer.renderCommandEncoder(pass)->endEncoding();
    target.loadAction = platform::gpu::LoadAction::Load;
  }
  const foundation::Rect output = currentInterpolatedRect();
  const foundation::Rect region = context->viewRectFromOutputRect(output);
  const bool blurs = filterName_ == kGaussianBlurFilterName;
  if (!blurs && !unknownFilterLogged_) {
    logProblem("GRV: BackgroundEffect: unknown filter '" + filterName_ + "', drawn unfiltered");
    unknownFilterLogged_ = true;
  }
  // The radius is in output pixels; the region may be zoomed.
  const double zoom = output.size.width > 0 ? region.size.width / output.size.width : 1.0;
  // The radius shrinks and grows with the view: radius 10 on an item 400 wide, shown 200 wide, has
  // zoom 0.5 and sigma 5. An unknown filter gets sigma 0 and so no blur.
  const double sigma = blurs ? blurRadius() * zoom : 0.0;
  if (!passes_) passes_ = std::make_unique<GaussianBlurPasses>(device);
  // A masked item, a mask and a thumbnail keep their own ways of drawing.
  const bool mayLeaveSecondDirection = !context->isThumbnailContext() && !renderer().shouldRenderInMaskingTexture() &&
                                       !maskingItem() && !maskOfItem() && drawsTextureAsIs(context);
  std::string error;
  if (!passes_->encode(buffer, target.texture, region, sigma, working, &error,
                       mayLeaveSecondDirection ? &secondDirection_ : nullptr)) {
    logProblem("GRV: BackgroundEffect: Error: " + error);
    return;
  }
  // Without a fragment function the working texture already holds the finished picture, and the
  // ordinary draw shows it.
  if (!mayLeaveSecondDirection || !secondDirection_.fragment) {
    CVNCGItem::render(context, buffer, pass);
    return;
  }
  const auto pipeline = blurringPipeline(secondDirection_.fragment);
  if (!pipeline) return;
  // Set just around this one draw, because setFragmentTextureInRenderCommandEncoder looks at it to
  // decide whether to bind the blur's sampler and uniforms.
  drawingSecondDirection_ = true;
  renderer().renderQuad(context, buffer, pass, pipeline);
  drawingSecondDirection_ = false;
}

void CVNBackgroundEffectItem::setFragmentTextureInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder) {
  if (!drawingSecondDirection_) return;
  // Sampler slot 0 and buffer slot 1 must agree with what the blur's fragment function declares.
  encoder.setFragmentSamplerState(secondDirection_.sampler, 0);
  encoder.setFragmentBytes(&secondDirection_.uniforms, sizeof secondDirection_.uniforms, 1);
}

bool CVNBackgroundEffectItem::drawsTextureAsIs(const engine::CVNGraphicContext* context) {
  std::shared_ptr<platform::gpu::RenderPipelineState> own;
  // The pipeline is asked for first, and the renderer's descriptor is then judged by the name of
  // its fragment function. With any other function the blur is completed beforehand, as swapping
  // the stage would lose that function's effect.
  getTextureSamplerStateRenderPipelineState(nullptr, nullptr, &own, context);
  if (!own) return false;
  const auto fragment = renderer().renderPipelineDescriptor().fragmentFunction;
  return fragment && fragment->name() == "passThrough2DTextureFragmentShader";
}

std::shared_ptr<platform::gpu::RenderPipelineState> CVNBackgroundEffectItem::blurringPipeline(
    const std::shared_ptr<const platform::gpu::Function>& fragment) {
  // Works on a copy, so the renderer's own descriptor keeps its fragment function; everything else
  // in the pipeline stays as the item has it.
  platform::gpu::RenderPipelineDescriptor descriptor = renderer().renderPipelineDescriptor();
  descriptor.fragmentFunction = fragment;
  descriptor.label = "Background effect blur drawn as the item";
  auto made = renderer().device()->newRenderPipelineState(descriptor);
  if (!made) {
    logProblem("GRV: BackgroundEffect: Error: " + made.error().localizedDescription);
    return nullptr;
  }
  return *made;
}

void CVNBackgroundEffectItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGItem::writeXMLChildren(element);
  std::lock_guard guard(itemPropertyLock());
  element.append_child("filterName").text().set(filterName_.c_str());
  if (filterInputs_.empty()) return;
  pugi::xml_node inputs = element.append_child("filterInputs");
  for (const auto& [key, value] : filterInputs_) {
    std::string text, type;
    if (const std::string* string = value.string()) {
      text = *string;
      type = "string";
    } else if (value.isNumber()) {
      char number[64];
      // Numbers are saved with three decimals, so 12.34567 comes back as 12.346. The type
      // attribute tells initWithXMLElement how to read the text.
      std::snprintf(number, sizeof number, "%0.3f", value.realOr(0));
      text = number;
      type = "number";
    } else {
      // A value that is neither text nor a number has no form in the file and is left out.
      continue;
    }
    pugi::xml_node item = inputs.append_child("item");
    item.append_attribute("key").set_value(key.c_str());
    item.append_attribute("value").set_value(text.c_str());
    item.append_attribute("type").set_value(type.c_str());
  }
}

std::optional<platform::Error> CVNBackgroundEffectItem::initWithXMLElement(const pugi::xml_node& element,
                                                                           ItemProject* project) {
  if (auto error = CVNCGItem::initWithXMLElement(element, project)) return error;
  // The saved filter is chosen first, so the saved inputs override its defaults.
  if (const pugi::xml_node name = element.child("filterName")) setFilterName(name.text().get());
  const pugi::xml_node inputs = element.child("filterInputs");
  std::size_t taken = 0;
  for (const pugi::xml_node item : inputs.children()) {
    // Counts accepted entries alone: skipped ones don't use up the limit, and the message appears
    // when a further child follows the 64th accepted one.
    if (taken == kFilterInputsMaxEntries) {
      logProblem("GRV: BackgroundEffect: filter inputs past the first " + std::to_string(kFilterInputsMaxEntries) +
                 " are ignored");
      break;
    }
    const std::string_view type = item.attribute("type").value();
    const std::string key = item.attribute("key").value();
    const pugi::xml_attribute value = item.attribute("value");
    // An entry needs a key and a value attribute, though the value may be empty text. Lengths are
    // checked before anything is stored.
    if (key.empty() || !value || key.size() > kFilterInputMaxLength ||
        std::string_view(value.value()).size() > kFilterInputMaxLength)
      continue;
    if (type == "string") {
      setFilterInput(key, platform::Value(std::string(value.value())));
    } else if (type == "number") {
      setFilterInput(key, platform::Value(leadingDouble(value.value())));
    } else {
      continue;
    }
    ++taken;
  }
  return std::nullopt;
}

}  // namespace graphics::items
