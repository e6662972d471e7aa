#pragma once
// SurfacePixelPool: memory for cairo surfaces' pixels, kept when a surface
// goes and handed to the next surface needing as many pages. A text layout
// makes hundreds of small surfaces and drops as many; memory fresh from the
// system costs a page fault per 4 KiB on first touch, which cost more than
// drawing the words. At most `capacityBytes` wait; surfaces over 1 MiB are
// never kept. What a handed-out block holds is undefined.
//
// Threads: any (one mutex).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace graphics::items {

class SurfacePixelPool {
 public:
  using Pixels = std::unique_ptr<std::uint8_t[]>;

  // The process's pool, 32 MiB.
  static SurfacePixelPool& shared();

  explicit SurfacePixelPool(std::size_t capacityBytes);
  SurfacePixelPool(const SurfacePixelPool&) = delete;
  SurfacePixelPool& operator=(const SurfacePixelPool&) = delete;

  // At least `bytes` (whole pages); what it holds is undefined.
  Pixels take(std::size_t bytes);
  // A block `take(bytes)` gave, handed back.
  void give(Pixels pixels, std::size_t bytes);
  std::size_t bytesWaiting() const;

 private:
  const std::size_t capacityBytes_;
  mutable std::mutex mutex_;
  std::map<std::size_t, std::vector<Pixels>> waiting_;  // guarded by mutex_; by size in bytes
  std::size_t bytes_ = 0;                               // guarded by mutex_
};

}  // namespace graphics::items
