#pragma once
// Memory of a pixel buffer. Blocks of a huge page or more are mapped on their
// own and ask for huge pages: a 1080p picture then faults in a few times
// instead of two thousand, and the kernel charges the memory once a fault.
// Freed, such a block waits in `SurfaceRecycler` for the next of its size:
// each fault of a fresh one has the kernel zero a huge page, so at each
// clip's start the GPU path's decoder had its whole pool of pictures zeroed.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::media {

struct PixelMemoryRelease {
  std::size_t mappedBytes = 0;  // 0: from the heap
  void operator()(std::uint8_t* memory) const;
};
using PixelMemory = std::unique_ptr<std::uint8_t, PixelMemoryRelease>;

// `bytes` aligned to `alignment` (a power of two up to a page), holding
// whatever it holds; null when none is left.
PixelMemory allocatePixelMemory(std::size_t bytes, std::size_t alignment);

}  // namespace platform::media
