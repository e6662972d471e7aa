#pragma once
// CPU memory a texture is filled from, or read back into, with no copy in
// between: rows of bytes its owner lends to the GL thread while a command uses
// them. What the memory is (a decoded picture's plane, a mapping) stays its
// owner's business. The geometry never changes; any thread.

#include <cstddef>
#include <cstdint>

namespace platform::gpu {

enum class MemoryAccess { Read = 1, Write = 2 };

class TextureMemory {
 public:
  virtual ~TextureMemory() = default;

  virtual std::size_t bytesPerRow() const = 0;
  virtual std::size_t rowCount() const = 0;
  // The first row, lent for `access` until endAccess; nullptr when it cannot be (endAccess is then not called).
  virtual std::uint8_t* beginAccess(MemoryAccess access) = 0;
  virtual void endAccess(MemoryAccess access) = 0;
};

}  // namespace platform::gpu
