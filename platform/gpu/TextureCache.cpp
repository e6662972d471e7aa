/*
 * Lends out textures that fill from a caller's memory and takes them back for a later picture of
 * the same kind. textureFromMemory picks a waiting texture or makes one, gives it the memory and
 * wraps it in a pointer whose deleter returns it to reusable_; keepReady stocks that list ahead of
 * time. The list's mutex is held for list work, not during calls to the device or the command
 * buffer.
 */
#include "platform/gpu/TextureCache.h"

#include <algorithm>

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"

namespace platform::gpu {
namespace {

// Enough for the pictures of the frames in flight and a transition's two clips.
constexpr std::size_t kMaxReusableTextures = 8;

}  // namespace

TextureCache::TextureCache(std::shared_ptr<Device> device)
    : device_(std::move(device)), reusable_(std::make_shared<Reusable>()) {}

std::size_t TextureCache::reusableTextureCount() const {
  std::lock_guard lock(reusable_->mutex);
  return reusable_->textures.size();
}

void TextureCache::keepReady(PixelFormat format, std::size_t width, std::size_t height, std::size_t count,
                             CommandBuffer& buffer) {
  const auto sameKind = [&](const auto& texture) {
    return texture->pixelFormat() == format && texture->width() == width && texture->height() == height;
  };
  std::size_t waiting = 0;
  {
    std::lock_guard lock(reusable_->mutex);
    waiting = std::size_t(std::count_if(reusable_->textures.begin(), reusable_->textures.end(), sameKind));
  }
  // With one waiting, a count of 3 makes two more, and a count of 12 stops at 8.
  for (; waiting < std::min(count, kMaxReusableTextures); ++waiting) {
    auto made = device_->newTexture(TextureDescriptor{format, width, height, kTextureUsageShaderRead});
    if (!made) return;
    buffer.prepareTexture(made.value());
    std::lock_guard lock(reusable_->mutex);
    reusable_->textures.push_back(std::move(made.value()));
  }
}

Result<std::shared_ptr<Texture>> TextureCache::textureFromMemory(std::shared_ptr<TextureMemory> memory,
                                                                 PixelFormat format, std::size_t width,
                                                                 std::size_t height) {
  if (!memory) return Error(kGpuErrorDomain, 2, "No memory to make a texture from");
  if (memory->bytesPerRow() < storedWidth(format, width) * bytesPerTexel(format) || memory->rowCount() < height) {
    return Error(kGpuErrorDomain, 2, "The memory is smaller than the texture asked for");
  }
  std::shared_ptr<Texture> texture;
  {
    std::lock_guard lock(reusable_->mutex);
    auto& textures = reusable_->textures;
    const auto found = std::find_if(textures.begin(), textures.end(), [&](const auto& candidate) {
      return candidate->pixelFormat() == format && candidate->width() == width && candidate->height() == height;
    });
    if (found != textures.end()) {
      texture = std::move(*found);
      // Removes the slot emptied by the move; a null left there would be dereferenced by the next
      // search.
      textures.erase(found);
    }
  }
  if (!texture) {
    auto made = device_->newTexture(TextureDescriptor{format, width, height, kTextureUsageShaderRead});
    if (!made) return made.error();
    texture = made.value();
  }
  texture->setSourceMemory(std::move(memory));
  // The texture handed out comes back here once its last user lets go.
  std::weak_ptr<Reusable> home = reusable_;
  // Read before the capture below moves the texture away, since arguments are evaluated in no
  // fixed order.
  Texture* const handedOut = texture.get();
  // This pointer has a use count of its own and its deleter owns the real one, so the last user's
  // release runs this code, on that user's thread, instead of deleting the texture.
  return std::shared_ptr<Texture>(handedOut, [texture = std::move(texture), home](Texture*) mutable {
    texture->setSourceMemory(nullptr);
    // If the cache is gone or the list is full, the texture goes with the deleter.
    const auto reusable = home.lock();
    if (!reusable) return;
    std::lock_guard lock(reusable->mutex);
    if (reusable->textures.size() < kMaxReusableTextures) reusable->textures.push_back(std::move(texture));
  });
}

}  // namespace platform::gpu
