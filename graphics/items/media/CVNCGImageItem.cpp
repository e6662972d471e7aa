#include "graphics/items/media/CVNCGImageItem.h"

#include <chrono>
#include <system_error>

#include "engine/render/PictureMemory.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "graphics/items/render/ItemGpuNumbers.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

namespace {

// A budget's picture takes a fraction of a second on a software rasteriser.
constexpr auto kUploadTimeLimit = std::chrono::seconds(30);
// Seconds for the largest pictures: the load keeps no frame waiting, only the
// item and the loads queued after it.
constexpr auto kDecodeTimeLimit = std::chrono::seconds(60);

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

platform::DispatchQueue& CVNCGImageItem::imageLoadingQueue() {
  static platform::SerialQueue queue("ImageItemLoading");
  return queue;
}

void CVNCGImageItem::init() {
  CVNCGItem::init();
  setShouldRender(false);
  setKeepAspectRatio(true);
  setShouldPremultiplyRGBValuesByAlpha(true);
}

void CVNCGImageItem::setURL(const std::optional<std::filesystem::path>& url) {
  setOriginalFileURL(url);
  setFileURL(url);
}

std::string CVNCGImageItem::imagePath() const {
  const auto url = fileURL();
  return url ? url->string() : std::string();
}

std::optional<std::filesystem::path> CVNCGImageItem::fileURL() const {
  std::lock_guard guard(loadMutex_);
  return fileURL_;
}

std::optional<std::filesystem::path> CVNCGImageItem::defaultFileURL() const {
  std::lock_guard guard(loadMutex_);
  return defaultFileURL_;
}

std::optional<std::string> CVNCGImageItem::filePath() const {
  const auto url = fileURL();
  if (!url || url->empty()) return std::nullopt;
  return url->string();
}

std::optional<std::filesystem::path> CVNCGImageItem::originalFileURL() const {
  std::lock_guard guard(loadMutex_);
  return originalFileURL_;
}

void CVNCGImageItem::setOriginalFileURL(std::optional<std::filesystem::path> url) {
  const auto old = originalFileURL();
  {
    std::lock_guard guard(loadMutex_);
    originalFileURL_ = url;
  }
  didChangeValueForKey("originalFileURL", platform::Value(old ? old->string() : std::string()),
                       platform::Value(url ? url->string() : std::string()));
}

std::string CVNCGImageItem::assetWrapperID() const {
  std::lock_guard guard(loadMutex_);
  return assetWrapperID_;
}

void CVNCGImageItem::setAssetWrapperID(const std::optional<std::string>& assetWrapperID) {
  if (!assetWrapperID) return;
  std::lock_guard guard(loadMutex_);
  assetWrapperID_ = *assetWrapperID;
}

std::string CVNCGImageItem::assetUniqueID() const {
  std::lock_guard guard(loadMutex_);
  return assetUniqueID_;
}

void CVNCGImageItem::setAssetUniqueID(std::string assetUniqueID) {
  std::lock_guard guard(loadMutex_);
  if (assetUniqueID == assetUniqueID_) return;
  assetUniqueID_ = std::move(assetUniqueID);
  assetWrapperID_.clear();
}

void CVNCGImageItem::setFileURL(std::optional<std::filesystem::path> url) {
  if (!url) url = std::filesystem::path();
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(*url, error);
  const auto date = error ? std::filesystem::file_time_type{} : modified;
  bool urlChanged = false;
  std::optional<std::filesystem::path> old;
  {
    std::lock_guard guard(loadMutex_);
    old = fileURL_;
    urlChanged = fileURL_ != url;
    if (urlChanged) fileURL_ = url;
    const bool dateChanged = date != imageLastModificationDate_;
    if (dateChanged) imageLastModificationDate_ = date;
    if (!dateChanged && !urlChanged) return;  // nothing to load again
  }
  if (urlChanged)
    didChangeValueForKey("fileURL", platform::Value(old ? old->string() : std::string()),
                         platform::Value(url->string()));
  clearMessages();
  setAssetUniqueID(foundation::GenerateUniqueID::hashStringForFileAtURL(*url).value_or(""));
  const auto size = std::filesystem::file_size(*url, error);
  if (!error) setAssetsBytesCount(size);
  loadTexture();
}

void CVNCGImageItem::setShouldPremultiplyRGBValuesByAlpha(bool premultiply) {
  shouldPremultiply_ = premultiply;
  auto blend = renderer().blendFactors();
  blend.sourceRGB = premultiply ? kBlendSourceAlpha : kBlendOne;
  renderer().setBlendFactors(blend);
}

std::vector<std::string> CVNCGImageItem::warnings() const {
  std::lock_guard guard(messagesMutex_);
  return warnings_;
}

std::vector<std::string> CVNCGImageItem::errors() const {
  std::lock_guard guard(messagesMutex_);
  return errors_;
}

std::optional<std::string> CVNCGImageItem::warningDescription() const {
  const auto lines = warnings();
  if (lines.empty()) return std::nullopt;
  return joinedLines(lines);
}

std::optional<std::string> CVNCGImageItem::errorDescription() const {
  const auto lines = errors();
  if (lines.empty()) return std::nullopt;
  return joinedLines(lines);
}

void CVNCGImageItem::clearMessages() {
  {
    std::lock_guard guard(messagesMutex_);
    warnings_.clear();
    errors_.clear();
  }
  didChangeValueForKey("warnings", platform::Value(1), platform::Value(0));
  didChangeValueForKey("errors", platform::Value(1), platform::Value(0));
}

void CVNCGImageItem::setupForMetalDevice() {
  CVNCGItem::setupForMetalDevice();
  loadTexture();
}

void CVNCGImageItem::loadTexture() {
  const auto url = fileURL();
  if (!renderer().device() || !url || url->empty()) {
    setShouldRender(false);
    return;
  }
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  const std::filesystem::path path = *url;
  platform::media::ScaledImageLimits limits;
  const std::size_t side = renderer().device()->maxTextureSize();
  limits.box = {side, side};
  limits.maxPixels = kImageItemPixelBudget;
  limits.timeLimit = kDecodeTimeLimit;
  imageLoadingQueue().async([weak, path, limits] {
    auto result = platform::media::decodeScaledImage(path, limits);
    if (const auto item = std::static_pointer_cast<CVNCGImageItem>(weak.lock())) item->completeLoad(path, std::move(result));
  });
}

void CVNCGImageItem::completeLoad(const std::filesystem::path& url,
                                  platform::Result<platform::media::ScaledImage> result) {
  {
    std::lock_guard guard(loadMutex_);
    if (fileURL_ != url) return;  // a newer file is loading
  }
  if (!result) {
    failLoad(result.error().localizedDescription);
    return;
  }
  const std::shared_ptr<platform::media::PixelBuffer>& picture = result->picture;
  const platform::media::ImageSize fileSize = result->fileSize;
  if (picture->width() != fileSize.width || picture->height() != fileSize.height) {
    appendWarning("The picture (" + std::to_string(fileSize.width) + " x " + std::to_string(fileSize.height) +
                  ") is shown from a copy of " + std::to_string(picture->width()) + " x " +
                  std::to_string(picture->height()) + ", the most an item holds");
  }
  // Laid out at the file's size, whatever size the texture was made at.
  const foundation::Size natural{static_cast<double>(fileSize.width), static_cast<double>(fileSize.height)};
  setNaturalSize(natural);
  const foundation::Size size = frame().size;
  if (size.width == 0 || size.height == 0) revertToNaturalSize();
  // Uploaded here, not when first drawn: a project waits for its items to be
  // ready before it starts, and nothing is drawn while it waits.
  uploadPicture(picture);
}

void CVNCGImageItem::failLoad(const std::string& reason) {
  if (showOfflineFiles()) {
    // Offline files show as a red outline at the item's frame.
    setColor(foundation::Color::calibratedRGB(1, 0, 0, 0.9));
    renderer().setFragmentShaderOperation(0, false);
    renderer().setTriangleFillMode(1);
    renderer().setPrimitiveType(kLineStrip);
    setShouldRender(true);
  } else {
    setShouldRender(false);
  }
  appendError(reason);
}

void CVNCGImageItem::appendWarning(const std::string& reason) {
  {
    std::lock_guard guard(messagesMutex_);
    warnings_.push_back(reason);
  }
  didChangeValueForKey("warnings", platform::Value(0), platform::Value(1));
}

void CVNCGImageItem::appendError(const std::string& reason) {
  {
    std::lock_guard guard(messagesMutex_);
    errors_.push_back(reason);
  }
  didChangeValueForKey("errors", platform::Value(0), platform::Value(1));
}

platform::Result<std::shared_ptr<platform::gpu::Texture>> CVNCGImageItem::textureWithPicture(
    platform::gpu::Device& device, std::shared_ptr<platform::media::PixelBuffer> picture) {
  platform::gpu::TextureDescriptor descriptor;
  descriptor.pixelFormat = platform::gpu::PixelFormat::RGBA8Unorm;
  descriptor.width = picture->width();
  descriptor.height = picture->height();
  descriptor.mipmapLevelCount = platform::gpu::mipmapLevelCountFor(descriptor.width, descriptor.height);
  auto texture = device.newTexture(descriptor);
  if (!texture) return texture;
  // Not copied: a fresh copy of a large picture costs more in page faults than its decoding.
  (*texture)->replaceWithMemory(engine::render::pictureMemory(std::move(picture)));
  return texture;
}

void CVNCGImageItem::uploadPicture(std::shared_ptr<platform::media::PixelBuffer> picture) {
  const auto device = renderer().device();
  if (!device) return;
  auto texture = textureWithPicture(*device, std::move(picture));
  if (!texture) {
    failLoad(texture.error().localizedDescription);
    return;
  }
  // Filled, with its mipmaps, on a GL thread of its own rather than in the
  // first frame that draws it.
  const auto uploads = device->newCommandQueue("ImageItemUpload");
  const auto buffer = uploads->commandBuffer();
  buffer->prepareTexture(*texture);
  buffer->commit();
  if (!buffer->waitUntilCompleted(kUploadTimeLimit) ||
      buffer->status() != platform::gpu::CommandBuffer::Status::Completed) {
    failLoad("The picture could not be uploaded: " + buffer->error());
    return;
  }
  renderer().setTexture(*texture, platform::media::kPixelFormat32RGBA);
  setFlipTextureVertically(flipTextureVertically());
  renderer().setFragmentShaderOperation(1, false);
  renderer().setTriangleFillMode(0);
  renderer().setPrimitiveType(kTriangleStrip);
  setShouldRender(true);
  setIsReadyForPlayback(true);
}

}  // namespace graphics::items
