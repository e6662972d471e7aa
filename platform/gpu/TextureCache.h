#pragma once
// Textures over memory: the texture keeps its memory and fills itself from it
// the first time a command samples it (one upload a picture, on the GL thread
// that draws with it). A texture let go of is kept (a few of them) and filled
// again by later memory of the same format and size, so playing a clip
// allocates no texture a frame. Any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Error.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/TextureMemory.h"

namespace platform::gpu {

class CommandBuffer;
class Device;
class Texture;

class TextureCache {
 public:
  explicit TextureCache(std::shared_ptr<Device> device);

  // A `width` x `height` texture of `format` over `memory`. Refused when there
  // is no memory or its rows are fewer or shorter than the texture's.
  Result<std::shared_ptr<Texture>> textureFromMemory(std::shared_ptr<TextureMemory> memory, PixelFormat format,
                                                     std::size_t width, std::size_t height);
  // Textures let go of and waiting to be filled again.
  std::size_t reusableTextureCount() const;
  // Keeps `count` textures of `format` and size waiting (no more than are kept
  // of textures let go of), those it makes given their storage in `buffer`:
  // the first pictures of that kind then allocate nothing where they are drawn.
  void keepReady(PixelFormat format, std::size_t width, std::size_t height, std::size_t count, CommandBuffer& buffer);

 private:
  // Shared with the textures handed out, which come back here when let go of.
  struct Reusable {
    std::mutex mutex;
    std::vector<std::shared_ptr<Texture>> textures;  // guarded by mutex
  };

  std::shared_ptr<Device> device_;
  std::shared_ptr<Reusable> reusable_;
};

}  // namespace platform::gpu
