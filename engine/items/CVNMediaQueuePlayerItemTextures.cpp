// Frame delivery on the GPU path: the picture's plane texture, queued for the
// coming output frames. The compositor converts it to RGB where it draws it.
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/render/GpuHandles.h"
#include "foundation/log/CVNLogController.h"
#include "platform/media/PixelFormat.h"

namespace engine::items {

namespace pm = platform::media;
using platform::gpu::PixelFormat;

namespace {

// The texture format of plane 0 of a picture; Invalid for formats the shaders do not read.
PixelFormat planeTextureFormat(pm::FourCharCode format) {
  switch (format) {
    case pm::kPixelFormat32ARGB:
    case pm::kPixelFormat32BGRA: return PixelFormat::BGRA8Unorm;
    // Bytes in memory order, so the channels keep their names.
    case pm::kPixelFormat32RGBA: return PixelFormat::RGBA8Unorm;
    case pm::kPixelFormat422YpCbCr8: return PixelFormat::BGRG422;
    case pm::kPixelFormat422YpCbCr10: return PixelFormat::RGB10A2Unorm;
    case pm::kPixelFormat422YpCbCr16: return PixelFormat::RG16Unorm;
    case pm::kPixelFormat4444AYpCbCr16: return PixelFormat::RGBA16Unorm;
    default: return PixelFormat::Invalid;
  }
}

}  // namespace

bool CVNMediaQueuePlayerItem::setCurrentPictureTexture(const std::shared_ptr<pm::PixelBuffer>& picture) {
  auto& log = foundation::CVNLogController::sharedLogController();
  const PixelFormat format = planeTextureFormat(picture->pixelFormatType());
  if (format == PixelFormat::Invalid) {
    log.logMessageWithLevel(1, false, "Error: Buffer format not handled (It is not 8bit, 10bit, nor ARGB) (%s)",
                            descriptionForLogs().c_str());
    return false;
  }
  auto* device = render::gpuDeviceOf(metalDevice());
  if (device == nullptr) return false;
  const std::size_t width = format == PixelFormat::RGB10A2Unorm ? (picture->width() * 2 + 2) / 3 : picture->width();
  auto texture = device->textureCache().textureFromPicture(picture, format, width, picture->height(), 0);
  if (!texture) {
    log.logMessageWithLevel(0, true, "Error: Failed to create texture from pixel buffer %i (%s)", 0,
                            texture.error().localizedDescription.c_str());
    return false;
  }
  texture.value()->setLabel(displayName().value_or("Clip") + " PixelBuffer Texture");
  std::lock_guard guard(textureLock_);
  pixelBufferTexture_ = std::make_shared<render::GpuTexture>(texture.value());
  currentPixelBuffer_ = picture;
  return true;
}

void CVNMediaQueuePlayerItem::prepareNextTextureUsingCommandBuffer(render::CommandBuffer* commandBuffer, bool shouldDequeue,
                                                                   std::int32_t playbackStatus) {
  if (!textures_.empty()) return;
  if (!isReadyForPlayback()) {
    foundation::CVNLogController::sharedLogController().logMessageWithLevel(
        1, false, "Error: Asking to prepare while not ready for item '%s'", logDescription().c_str());
    copyTimesFromSession();
    return;
  }
  bool mayTake = shouldDequeue;
  const bool tookPicture = getNextSampleBufferAndUpdateTexture(&mayTake, playbackStatus);
  render::TextureRef texture;
  {
    std::lock_guard guard(textureLock_);
    texture = pixelBufferTexture_;
  }
  // No new picture: the texture handed out last stays in use.
  if (tookPicture && texture) {
    const auto picture = render::gpuTextureOf(texture);
    const auto buffer = render::gpuCommandBufferOf(commandBuffer);
    const auto operation = picture ? requireFirstPass(double(picture->height())) : std::nullopt;
    if (operation && picture && buffer && setupFirstPass(*operation, *picture) &&
        performFirstRenderingPassUsingCommandBuffer(*buffer, picture)) {
      queueFirstPassTextures(mayTake);
    } else {
      textures_.push_back(texture);
      setTexturePixelFormat(decodedPixelFormat_);
      if (shouldUseTextureTwice_ && mayTake && delegate() && delegate()->fieldToRender() != 2) textures_.push_back(texture);
    }
  }
  copyTimesFromSession(mayTake && tookPicture && !isZiraInput());
}

render::TextureRef CVNMediaQueuePlayerItem::nextTexture() {
  if (textures_.empty()) return nullptr;
  render::TextureRef texture = textures_.front();
  textures_.pop_front();
  setLastReturnedTexture(texture);
  if (textures_.empty() && session_) setIsFinished(session_->isFinishedPlaying());
  return texture;
}

}  // namespace engine::items
