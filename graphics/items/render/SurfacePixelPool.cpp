/*
 * Recycles pixel blocks by size: take and give round the byte count alike, so a block waits in the
 * list its size is looked up in. A caller must give back the count it asked for. The lists and the
 * byte total change together under the mutex.
 */
#include "graphics/items/render/SurfacePixelPool.h"

namespace graphics::items {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kLargestKept = 1u << 20;
constexpr std::size_t kSharedCapacityBytes = 32u << 20;

// 1 and 4096 give 4096, 5000 gives 8192, 0 stays 0.
std::size_t wholePages(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

SurfacePixelPool& SurfacePixelPool::shared() {
  static SurfacePixelPool* pool = new SurfacePixelPool(kSharedCapacityBytes);  // used until exit
  return *pool;
}

SurfacePixelPool::SurfacePixelPool(std::size_t capacityBytes) : capacityBytes_(capacityBytes) {}

SurfacePixelPool::Pixels SurfacePixelPool::take(std::size_t bytes) {
  const std::size_t size = wholePages(bytes);
  {
    std::lock_guard guard(mutex_);
    if (auto found = waiting_.find(size); found != waiting_.end()) {
      Pixels pixels = std::move(found->second.back());
      found->second.pop_back();
      // A list left empty must go, because take calls back() on whichever list it finds.
      if (found->second.empty()) waiting_.erase(found);
      bytes_ -= size;
      return pixels;
    }
  }
  return std::make_unique_for_overwrite<std::uint8_t[]>(size);
}

void SurfacePixelPool::give(Pixels pixels, std::size_t bytes) {
  const std::size_t size = wholePages(bytes);
  if (!pixels || size > kLargestKept) return;
  std::lock_guard guard(mutex_);
  if (bytes_ + size > capacityBytes_) return;
  waiting_[size].push_back(std::move(pixels));
  bytes_ += size;
}

std::size_t SurfacePixelPool::bytesWaiting() const {
  std::lock_guard guard(mutex_);
  return bytes_;
}

}  // namespace graphics::items
