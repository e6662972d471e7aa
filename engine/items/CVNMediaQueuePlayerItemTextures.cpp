// Frame delivery on the GPU path: the picture's plane textures, queued for the
// coming output frames. The compositor converts packed ones to RGB where it
// draws them; planar ones go through the first pass.
#include "engine/items/CVNMediaQueuePlayerItem.h"

#include <algorithm>
#include <array>

#include "engine/render/Device.h"
#include "engine/render/PictureMemory.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Texture.h"
#include "foundation/log/CVNLogController.h"
#include "platform/media/PixelFormat.h"

namespace engine::items {

namespace pm = platform::media;
using platform::gpu::PixelFormat;

bool CVNMediaQueuePlayerItem::setCurrentPictureTexture(const std::shared_ptr<pm::PixelBuffer>& picture) {
  const auto log = foundation::CVNLogController::sharedLogController();
  const pm::FourCharCode source = picture->pixelFormatType();
  const std::size_t planeCount = std::max<std::size_t>(picture->planeCount(), 1);
  if (render::planeTextureFormat(source, 0, planeCount) == PixelFormat::Invalid) {
    log->logMessageWithLevel(1, false, "Error: Buffer format not handled (It is not 8bit, 10bit, nor ARGB) (%s)",
                             descriptionForLogs().c_str());
    return false;
  }
  render::Device* device = metalDevice();
  if (device == nullptr) return false;
  std::array<std::shared_ptr<platform::gpu::Texture>, pm::kMaxPlaneCount> planes{};
  for (std::size_t plane = 0; plane < std::min(planeCount, planes.size()); ++plane) {
    const PixelFormat format = render::planeTextureFormat(source, plane, planeCount);
    const std::size_t pixels = picture->isPlanar() ? picture->widthOfPlane(plane) : picture->width();
    const std::size_t rows = picture->isPlanar() ? picture->heightOfPlane(plane) : picture->height();
    const std::size_t width = render::planeTextureWidth(format, pixels);
    auto texture = render::textureFromPicture(device->textureCache(), picture, format, width, rows, plane);
    if (!texture) {
      log->logMessageWithLevel(0, true, "Error: Failed to create texture from pixel buffer %i (%s)", int(plane),
                               texture.error().localizedDescription.c_str());
      return false;
    }
    texture.value()->setLabel(displayName().value_or("Clip") + " PixelBuffer Texture");
    planes[plane] = std::move(texture.value());
  }
  // Scales the samples of a wrapped decoder frame to 16 bits.
  const std::optional<std::int64_t> multiplier = picture->attachment("ColorMultiplier").integer();
  const pm::YCbCrEncoding encoding = pm::yCbCrEncoding(*picture);
  std::lock_guard guard(textureLock_);
  pictureEncoding_ = encoding;
  pixelBufferTexture_ = planes[0];
  chromaPlaneTextures_ = {planes[1], planes[2]};
  firstPassColorMultiplier_ = multiplier && *multiplier > 0 ? static_cast<std::int32_t>(*multiplier) : 1;
  currentPixelBuffer_ = picture;
  return true;
}

void CVNMediaQueuePlayerItem::prepareNextTextureUsingCommandBuffer(render::CommandBuffer* commandBuffer, bool shouldDequeue,
                                                                   std::int32_t playbackStatus) {
  if (!textures_.empty()) return;
  if (!isReadyForPlayback()) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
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
    const auto operation = requireFirstPass(double(texture->height()));
    if (operation && commandBuffer && setupFirstPass(*operation, *texture) &&
        performFirstRenderingPassUsingCommandBuffer(*commandBuffer, texture)) {
      queueFirstPassTextures(mayTake);
    } else {
      textures_.push_back(texture);
      setTexturePixelFormat(decodedPixelFormat_);
      if (shouldUseTextureTwice_ && mayTake && delegate() && delegate()->fieldToRender() != 2) textures_.push_back(texture);
    }
  }
  copyTimesFromSession(mayTake && tookPicture && !isZiraInput());
  // A session behind its player ends in a call that hands out no picture, so
  // nextTexture never sees it end: the clip would hold its last frame for good.
  if (textures_.empty() && session_) setIsFinished(session_->isFinishedPlaying());
}

render::TextureRef CVNMediaQueuePlayerItem::nextTexture() {
  if (textures_.empty()) return nullptr;
  render::TextureRef texture = textures_.front();
  textures_.pop_front();
  std::shared_ptr<pm::PixelBuffer> picture;
  {
    // The current picture's own texture samples it as decoded; an older one's picture has moved on.
    std::lock_guard guard(textureLock_);
    if (texture == pixelBufferTexture_) picture = currentPixelBuffer_;
  }
  setLastReturnedTexture(texture, std::move(picture));
  if (textures_.empty() && session_) setIsFinished(session_->isFinishedPlaying());
  return texture;
}

}  // namespace engine::items
