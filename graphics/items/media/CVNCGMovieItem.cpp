/*
 * Turns the engine's description of a movie file into frame rate, field order and drop-frame
 * state, then requests a still picture of the movie. The answer arrives in a callback, is checked,
 * and waits as bytes under previewMutex_ until a thumbnail context is drawn; only then does
 * uploadPreview() make the texture that replaces the base's picture. The premultiply and invert
 * settings are held in the item and passed on to a player that already exists, while
 * nextItemDictionary() hands them to players still to come. The same settings travel through XML
 * and the undo key table. Frame rate also decides validity against the project, and field order
 * decides which lines the frame may start on.
 */
#include "graphics/items/media/CVNCGMovieItem.h"

#include <pugixml.hpp>

#include <cmath>

#include "engine/CVNEngineBase.h"
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "foundation/geometry/GeometryUtil.h"
#include "foundation/log/CVNLogController.h"
#include "foundation/timecode/CVNTimeCodeUtility.h"
#include "graphics/items/base/ItemProject.h"
#include "engine/graphicsservices/CVNMetalShaderManager.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"

namespace graphics::items {

namespace {

// Both switches are shared by every movie item. This one is read when file info arrives, so
// turning it off leaves previews already kept or requested as they are.
std::atomic<bool> gShouldLoadThumbnail{true};
std::atomic<bool> gShouldDequeueFirstFrame{false};

// Sides a preview may have without a device to ask.
constexpr std::size_t kDefaultPreviewSideLimit = 16384;

// Moves an odd coordinate by one pixel, towards where the item is moving.
double evenAligned(double requested, double current, bool wantOdd) {
  const auto whole = static_cast<std::int64_t>(requested);
  // Compared with 0, not 1, because the remainder of a negative odd number is -1 in C++.
  const bool odd = whole % 2 != 0;
  if (odd == wantOdd) return requested;
  // From 120 to a requested 101, with even wanted, the result is 100; from 90 it is 102. An item
  // whose current coordinate equals the odd request moves up by one.
  return requested + (current > requested ? -1 : 1);
}

}  // namespace

void CVNCGMovieItem::setShouldLoadThumbnail(bool load) { gShouldLoadThumbnail = load; }
void CVNCGMovieItem::setShouldDequeueFirstFrame(bool dequeue) { gShouldDequeueFirstFrame = dequeue; }
bool CVNCGMovieItem::shouldDequeueFirstFrame() const { return gShouldDequeueFirstFrame; }

void CVNCGMovieItem::setExplicitInvertFieldOrder(bool invert) {
  explicitInvertFieldOrder_ = invert;
  // The value is stored first, so it is kept even with no player and reaches the next one through
  // nextItemDictionary().
  if (const auto player = queuePlayer()) player->setExplicitInvertFieldOrder(invert);
}

void CVNCGMovieItem::setShouldPremultiplyByAlpha(bool premultiply) {
  shouldPremultiplyByAlpha_ = premultiply;
  if (const auto player = queuePlayer()) player->setShouldPremultiplyByAlpha(premultiply);
}

// The order matters: isInterlaced() reads the field order stored here, so rate and field order
// must be set before the drop-frame fallback is worked out. An empty dictionary resets the rate to
// 0 and requests no thumbnail.
void CVNCGMovieItem::updatePropertiesWithEngineMediaFileInfo(const platform::Dictionary& info) {
  const auto value = [&](const char* key) -> const platform::Value* {
    const auto found = info.find(key);
    return found == info.end() ? nullptr : &found->second;
  };
  const platform::Value* rate = value("itemFrameRate");
  framesPerSeconds_ = rate ? rate->realOr(0) : 0.0;
  const platform::Value* fieldOrder = value("itemFieldOrder");
  fieldDominance_ = engine::items::CVNMediaQueuePlayerItem::fieldDominanceFromAVFieldOrder(
      fieldOrder ? static_cast<std::int32_t>(fieldOrder->integerOr(0)) : 0, nullptr);
  if (const platform::Value* dropFrame = value("itemTimeCodeIsDropFrame")) {
    dropFrames_ = dropFrame->booleanOr(false);
  } else {
    using foundation::CVNTimeCodeUtility;
    dropFrames_ = CVNTimeCodeUtility::dropFrameAvailableForRate(
        CVNTimeCodeUtility::videoRateTypeWithDouble(framesPerSeconds_, isInterlaced()));
  }
  CVNCGAVAssetItem::updatePropertiesWithEngineMediaFileInfo(info);
  // Comes after the base has taken the info, since loadThumbnail() reads the file URL, natural
  // size and duration.
  if (gShouldLoadThumbnail && !info.empty()) loadThumbnail();
}

void CVNCGMovieItem::loadThumbnail() {
  const auto url = fileURL();
  if (!url) return;
  const foundation::Size natural = naturalSize();
  const engine::ThumbnailDimensions dimensions{static_cast<std::int32_t>(natural.width),
                                               static_cast<std::int32_t>(natural.height)};
  // The request must not keep the item alive: if the item is gone when the answer comes, lock()
  // gives null and the picture is dropped.
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  engine::CVNEngineBase::thumbnailForURL(
      media::MediaURL::fileURLWithPath(*url), dimensions, assetDuration() / 2, false, 2,
      [weak, natural](media::ThumbnailDataRef data, std::int64_t bytesPerRow) {
        const auto strong = std::static_pointer_cast<CVNCGMovieItem>(weak.lock());
        // A negative row length has to be refused before the cast to size_t, which would turn it
        // into a huge positive one.
        if (!strong || !data || bytesPerRow < 0) return;
        strong->setPreviewTextureData(std::vector<std::uint8_t>(data->bytes(), data->bytes() + data->length()),
                                      natural, static_cast<std::size_t>(bytesPerRow));
      });
}

bool CVNCGMovieItem::setPreviewTextureData(std::vector<std::uint8_t> data, foundation::Size size,
                                           std::size_t bytesPerRow) {
  if (data.empty()) {
    std::lock_guard guard(previewMutex_);
    previewTextureData_.clear();
    return true;
  }
  const auto device = renderer().device();
  const std::size_t limit = device ? device->maxTextureSize() : kDefaultPreviewSideLimit;
  // Negative and NaN sides both become 0 here, because std::max returns its first argument when
  // the comparison is false; the range check then refuses them.
  const auto width = static_cast<std::size_t>(std::max(0.0, size.width));
  const auto height = static_cast<std::size_t>(std::max(0.0, size.height));
  std::string reason;
  // The order of these checks protects the arithmetic: with width at least 1, an accepted row has
  // at least 4 bytes, so the division further down never divides by zero. Dividing also avoids the
  // overflow that row length times height could cause. For 1920 x 1080 with rows of 7680 bytes,
  // 8294400 bytes give exactly 1080 rows and pass; one byte fewer gives 1079 and is refused.
  if (width < 1 || height < 1 || width > limit || height > limit) {
    reason = "its size " + std::to_string(width) + " x " + std::to_string(height) + " is outside 1 … " +
             std::to_string(limit);
  } else if (bytesPerRow < 4 * width) {
    reason = "its rows of " + std::to_string(bytesPerRow) + " bytes are shorter than " + std::to_string(width) +
             " pixels";
  } else if (data.size() / bytesPerRow < height) {
    reason = "its " + std::to_string(data.size()) + " bytes do not cover " + std::to_string(height) + " rows";
  }
  if (!reason.empty()) {
    // An engine answer that does not fit is never copied into a texture.
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, true, "MovieItem '" + displayName() + "': preview ignored, " + reason);
    // A refusal leaves the preview kept earlier untouched.
    return false;
  }
  std::lock_guard guard(previewMutex_);
  if (data == previewTextureData_) return true;
  // Bytes, size, row length and upload flag change under one lock, so the rendering thread cannot
  // pair new pixels with an old size.
  previewTextureData_ = std::move(data);
  previewSize_ = {static_cast<double>(width), static_cast<double>(height)};
  previewBytesPerRow_ = bytesPerRow;
  previewNeedsUpload_ = true;
  return true;
}

std::shared_ptr<platform::gpu::Texture> CVNCGMovieItem::previewTexture() const {
  std::lock_guard guard(previewMutex_);
  return previewTexture_;
}

void CVNCGMovieItem::uploadPreview() {
  const auto device = renderer().device();
  // Held through the upload, because replaceRegion() reads straight from the kept bytes. The mutex
  // is not recursive, so nothing called from here may take it again, previewTexture() included.
  std::lock_guard guard(previewMutex_);
  // Without a device the flag stays set, and the next thumbnail drawing tries again.
  if (!previewNeedsUpload_ || !device) return;
  // Cleared before the texture is made, so a failed upload is not repeated on each drawing; it
  // waits for new preview data.
  previewNeedsUpload_ = false;
  previewTexture_.reset();
  if (previewTextureData_.empty()) return;
  auto texture = device->newRenderTarget(platform::gpu::PixelFormat::BGRA8Unorm,
                                         static_cast<std::size_t>(previewSize_.width),
                                         static_cast<std::size_t>(previewSize_.height),
                                         "MovieItem Preview Texture '" + displayName() + "'");
  if (!texture) return;
  // The length was checked when the data was taken: it covers every row.
  if ((*texture)->replaceRegion(previewTextureData_.data(), previewBytesPerRow_)) previewTexture_ = std::move(*texture);
}

void CVNCGMovieItem::getTextureSamplerStateRenderPipelineState(
    std::shared_ptr<platform::gpu::Texture>* texture, std::shared_ptr<platform::gpu::SamplerState>* sampler,
    std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline, const engine::CVNGraphicContext* context) {
  // The base fills in all the answers first. Its sampler is kept, and its texture and pipeline
  // stand whenever one of the returns below is taken.
  CVNCGAVAssetItem::getTextureSamplerStateRenderPipelineState(texture, sampler, pipeline, context);
  if (!context || !context->isThumbnailContext()) return;
  uploadPreview();
  const auto device = renderer().device();
  const auto manager = engine::CVNMetalShaderManager::sharedShaderManager();
  const auto shown = previewTexture();
  if (!device || !manager || !shown) return;
  platform::gpu::RenderPipelineDescriptor descriptor = renderer().renderPipelineDescriptor();
  descriptor.colorAttachments[0].pixelFormat = platform::gpu::PixelFormat::BGRA8Unorm;
  descriptor.vertexFunction = manager->functionWithName("passThroughVertexShader");
  descriptor.fragmentFunction = manager->functionWithName("passThrough2DTextureFragmentShader");
  auto preview = device->newRenderPipelineState(descriptor);
  if (!preview) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(1, true,
                                                                             "Failed to create preview pipeline state");
    return;
  }
  // Texture and pipeline are replaced only once both exist, so the preview is never paired with
  // the base's pipeline. Either pointer may be null when the caller does not want that answer.
  if (texture) *texture = shown;
  if (pipeline) *pipeline = preview.value();
}

std::vector<std::uint8_t> CVNCGMovieItem::previewTextureData() const {
  std::lock_guard guard(previewMutex_);
  return previewTextureData_;
}

// With a begin time of 2 and an in-transition ending at 3, a 10 second movie gives 3, while one of
// half a second gives 2.5.
double CVNCGMovieItem::previewTime() const { return std::min(beginTime() + assetDuration(), endOfInTransition()); }

void CVNCGMovieItem::updateValidityStatus() {
  CVNCGAVAssetItem::updateValidityStatus();
  // Only a status of 1 is examined further; any other result of the base stands.
  if (validityStatus() != 1) return;
  const auto mode = project() ? project()->displayMode() : nullptr;
  // The tolerance absorbs rounding of the same rate, such as 29.97 against 30000/1001, yet 29.97
  // against 30 differs by 0.03 and gives status 2. Without a project or display mode the rate is
  // not compared.
  if (mode && std::fabs(framesPerSeconds() - mode->frameRate()) >= 0.01) setValidityStatus(2);
}

// Only the origin is shifted; the size stays as rounded. An unknown field order (0) is aligned
// vertically like an interlaced one, as only 3 is exempt.
foundation::Rect CVNCGMovieItem::validRectWithRect(foundation::Rect rect) const {
  foundation::Rect valid = foundation::GeometryUtil::roundedRect(rect);
  const foundation::Rect current = frame();
  valid.origin.x = evenAligned(valid.origin.x, current.origin.x, false);
  // Interlaced pictures keep their lines on the field they belong to.
  if (fieldDominance() != 3) valid.origin.y = evenAligned(valid.origin.y, current.origin.y, explicitInvertFieldOrder());
  return valid;
}

engine::items::ItemDictionary CVNCGMovieItem::nextItemDictionary(
    const std::optional<std::filesystem::path>& url) const {
  auto settings = CVNCGAVAssetItem::nextItemDictionary(url);
  settings["itemOutputBufferFormat"] = platform::Value(static_cast<std::int64_t>(renderer().outputPixelFormat()));
  settings["itemReverseFieldOrder"] = platform::Value(explicitInvertFieldOrder());
  settings["itemShouldPremultiplyByAlpha"] = platform::Value(shouldPremultiplyByAlpha());
  return settings;
}

void CVNCGMovieItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGAVAssetItem::writeXMLChildren(element);
  // initWithXMLElement() looks for these element names and compares the text with "true" exactly,
  // so names and spelling must change in both places.
  element.append_child("allowSmartResize").text() = allowSmartResize() ? "true" : "false";
  element.append_child("premultiplyByAlpha").text() = shouldPremultiplyByAlpha() ? "true" : "false";
  element.append_child("invertFieldOrder").text() = explicitInvertFieldOrder() ? "true" : "false";
}

void CVNCGMovieItem::initWithFrame(foundation::Rect frame) {
  CVNCGAVAssetItem::initWithFrame(frame);
  setFrame(frame);
}

std::optional<platform::Error> CVNCGMovieItem::initWithXMLElement(const pugi::xml_node& element,
                                                                  ItemProject* project) {
  auto error = CVNCGAVAssetItem::initWithXMLElement(element, project);
  if (error) return error;
  setFrame(frame());
  const auto flag = [&](const char* name, auto setter) {
    // An absent element leaves the current value, while any text other than "true" sets false.
    // Going through the setters also informs a player that already exists.
    if (const pugi::xml_node child = element.child(name)) (this->*setter)(std::string(child.text().get()) == "true");
  };
  flag("allowSmartResize", &CVNCGMovieItem::setAllowSmartResize);
  flag("premultiplyByAlpha", &CVNCGMovieItem::setShouldPremultiplyByAlpha);
  flag("invertFieldOrder", &CVNCGMovieItem::setExplicitInvertFieldOrder);
  return std::nullopt;
}

// Each key added here needs an entry of the same spelling in keyTable(), through which undo sets
// the value back.
const std::vector<std::string>& CVNCGMovieItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys =
      undoKeysAdding(CVNCGAVAssetItem::keysForValuesToObserveForUndo(),
                     {"explicitInvertFieldOrder", "shouldPremultiplyByAlpha", "allowSmartResize"});
  return keys;
}

const platform::KeyTable& CVNCGMovieItem::keyTable() const {
  // Made once, from the first item asked: the base tables are the same for all.
  static const platform::KeyTable table = [this] {
    using platform::property;
    platform::KeyTable keys(&CVNCGAVAssetItem::keyTable());
    keys.add(property("explicitInvertFieldOrder", &CVNCGMovieItem::explicitInvertFieldOrder,
                      &CVNCGMovieItem::setExplicitInvertFieldOrder));
    keys.add(property("shouldPremultiplyByAlpha", &CVNCGMovieItem::shouldPremultiplyByAlpha,
                      &CVNCGMovieItem::setShouldPremultiplyByAlpha));
    keys.add(property("allowSmartResize", &CVNCGMovieItem::allowSmartResize, &CVNCGMovieItem::setAllowSmartResize));
    return keys;
  }();
  return table;
}

}  // namespace graphics::items
