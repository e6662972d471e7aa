#include "platform/media/PixelMemory.h"

#include "platform/media/SurfaceRecycler.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform::media {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void PixelMemoryRelease::operator()(std::uint8_t* memory) const {
  if (mappedBytes > 0) {
    SurfaceRecycler::shared().keep({-1, memory, mappedBytes, true});
  } else {
    std::free(memory);
  }
}

PixelMemory allocatePixelMemory(std::size_t bytes, std::size_t alignment) {
  if (bytes < kHugePage) return PixelMemory(static_cast<std::uint8_t*>(std::aligned_alloc(alignment, bytes)), {});
  // Whole huge pages, so no other block shares the last one.
  const std::size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (const auto kept = SurfaceRecycler::shared().takeMappedOnItsOwn(mapped)) return PixelMemory(kept->data, {mapped});
  // Mapped a huge page over and trimmed, so the block starts on one.
  void* reserved = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return PixelMemory(nullptr, {});
  auto* start = static_cast<std::uint8_t*>(reserved);
  const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (head > 0) ::munmap(start, head);
  ::munmap(start + head + mapped, kHugePage - head);
  // Advice only: without huge pages the block still works, page by page.
  (void)::madvise(start + head, mapped, MADV_HUGEPAGE);
  SurfaceRecycler::shared().handOut({-1, start + head, mapped, true});
  return PixelMemory(start + head, {mapped});
}

}  // namespace platform::media
