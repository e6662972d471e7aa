#pragma once
// A 2D texture. Row 0 is the picture's top row and texture coordinate (0, 0)
// its top-left corner; uploads and read-backs keep rows in memory order.
//
// Made by Device (or TextureCache); any thread may fill it (replaceRegion) or
// read what the last synchronize command copied back (getBytes). The GL
// object is created, filled and read on a queue's GL thread when a command
// uses it. The layer's own GL-thread functions are at the end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/TextureMemory.h"

namespace platform::gpu {

namespace detail {
class DisplayConnection;
}

class Texture {
 public:
  Texture(std::shared_ptr<detail::DisplayConnection> display, const TextureDescriptor& descriptor);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  PixelFormat pixelFormat() const { return descriptor_.pixelFormat; }
  // In pixels; BGRG422 textures hold half as many texels a row.
  std::size_t width() const { return descriptor_.width; }
  std::size_t height() const { return descriptor_.height; }
  DrawingRows drawingRows() const { return descriptor_.drawingRows; }
  // The rows of the drawing the texture holds rows of: twice its own for a field's.
  std::size_t drawingHeight() const {
    return descriptor_.drawingRows == DrawingRows::All ? descriptor_.height : 2 * descriptor_.height;
  }
  std::uint32_t usage() const { return descriptor_.usage; }
  // Changes, to a number no texture of the process has had, whenever what
  // the texture holds may change: at each fill from the processor and each
  // pass recorded into it. Equal stamps: the same texture holding the same
  // texels.
  std::uint64_t contentStamp() const { return contentStamp_.load(); }
  std::size_t mipmapLevelCount() const { return descriptor_.mipmapLevelCount; }
  std::string label() const;
  void setLabel(std::string label);

  // Replaces the whole texture with `bytes` (rows of `bytesPerRow`, at least
  // the stored row size); it reaches the GPU before the next command using it.
  bool replaceRegion(const std::uint8_t* bytes, std::size_t bytesPerRow);
  // Replaces the whole texture with `memory` without copying it; the texture
  // lets go of the memory once it reached the GPU.
  void replaceWithMemory(std::shared_ptr<TextureMemory> memory);
  // Whether what it was last filled with has yet to reach the GPU, which the
  // next command using it then does first.
  bool awaitsUpload() const;
  // Copies what the last synchronize command read back; false before one ran.
  bool getBytes(std::uint8_t* bytes, std::size_t bytesPerRow) const;
  std::size_t storedBytesPerRow() const;

  // Memory that fills the texture the first time it is sampled (the texture
  // keeps it until then). For TextureCache.
  void setSourceMemory(std::shared_ptr<TextureMemory> memory);

  // GL thread: the GL name, created and brought up to date on first use.
  std::uint32_t glNameForUse();
  // GL thread: reads the texture back for getBytes.
  void synchronizeFromGpu();
  // GL thread: reads the texture straight into `memory`'s rows; false when
  // they cannot hold it.
  bool readIntoMemory(TextureMemory& memory);

 private:
  friend class CommandBuffer;  // stamps the targets of the passes it records

  void uploadFromMemory(const ScissorRect& rect);
  void fillFromMemory();
  void stampContent();

  std::shared_ptr<detail::DisplayConnection> display_;
  TextureDescriptor descriptor_;
  std::atomic<std::uint64_t> contentStamp_;
  mutable std::mutex mutex_;
  std::string label_;                           // guarded by mutex_
  std::uint32_t name_ = 0;                      // GL thread
  std::vector<std::uint8_t> pendingUpload_;     // guarded by mutex_
  bool hasPendingUpload_ = false;               // guarded by mutex_
  std::vector<std::uint8_t> readBack_;          // guarded by mutex_
  bool hasReadBack_ = false;                    // guarded by mutex_
  std::shared_ptr<TextureMemory> memory_;       // guarded by mutex_
  bool memoryUploaded_ = false;                 // guarded by mutex_
  bool releaseMemoryOnUpload_ = false;          // guarded by mutex_
};

}  // namespace platform::gpu
