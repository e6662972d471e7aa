#pragma once
// The buffers of the page ring and its read-ahead, carved from one mapping
// backed by huge pages where the kernel gives them. A direct read into
// physically contiguous memory reaches the disk as a few segments instead of
// one per 4 KiB page; on a virtual disk each segment costs the host a copy of
// its own, and with 1 MiB pages that was most of a page read's time.
//
// Lives on: the thread driving the demuxer, like the page ring.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

class PageMemory {
 public:
  PageMemory() = default;
  ~PageMemory();
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

  // Frees the buffers held and makes up to `count` of `size` bytes each
  // (size a multiple of the block size), block aligned and kept apart. When
  // one mapping cannot be had they are made one by one, and those made
  // before memory ran short are kept; how many there are.
  std::size_t allocate(std::size_t count, std::size_t size);
  void release();

  const std::vector<std::uint8_t*>& buffers() const { return buffers_; }

 private:
  struct Mapping {
    void* address;
    std::size_t length;
  };
  bool map(std::size_t length, std::size_t alignment);

  std::vector<Mapping> mappings_;
  std::vector<std::uint8_t*> buffers_;
};

}  // namespace media
