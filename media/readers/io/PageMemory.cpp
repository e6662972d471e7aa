#include "media/readers/io/PageMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace media {

namespace {

constexpr std::size_t kHugePage = 2097152;
constexpr std::size_t kSmallPage = 4096;

std::size_t roundUp(std::size_t value, std::size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

PageMemory::~PageMemory() { release(); }

void PageMemory::release() {
  for (const auto& mapping : mappings_) ::munmap(mapping.address, mapping.length);
  mappings_.clear();
  buffers_.clear();
}

bool PageMemory::map(std::size_t length, std::size_t alignment) {
  if (alignment <= kSmallPage) {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) return false;
    mappings_.push_back(Mapping{address, length});
    return true;
  }
  // Over-map, then cut the head and tail so the mapping starts aligned.
  const std::size_t padded = length + alignment;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = roundUp(start, alignment);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::size_t tail = padded - (aligned - start) - length;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* address = reinterpret_cast<void*>(aligned);
  // Only a hint: without huge pages the buffers work as ordinary memory.
  ::madvise(address, length, MADV_HUGEPAGE);
  mappings_.push_back(Mapping{address, length});
  return true;
}

std::size_t PageMemory::allocate(std::size_t count, std::size_t size) {
  release();
  // Far past any address space; keeps the sums below from wrapping.
  if (count == 0 || size == 0 || size > SIZE_MAX / 4 / count) return 0;
  // Every buffer starts on a block even when the size is a multiple of a smaller one.
  const std::size_t stride = roundUp(size, kSmallPage);
  const std::size_t total = count * stride;
  // Small rings stay in small pages: rounding them up would waste most of a huge page.
  const bool huge = total >= kHugePage;
  if (map(huge ? roundUp(total, kHugePage) : total, huge ? kHugePage : kSmallPage)) {
    auto* base = static_cast<std::uint8_t*>(mappings_.front().address);
    for (std::size_t i = 0; i < count; ++i) buffers_.push_back(base + i * stride);
    return count;
  }
  while (buffers_.size() < count && map(size, kSmallPage)) {
    buffers_.push_back(static_cast<std::uint8_t*>(mappings_.back().address));
  }
  return buffers_.size();
}

}  // namespace media
