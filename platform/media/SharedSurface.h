#pragma once
// Memory that another process can map: a memfd sealed against resizing,
// mapped here, registered under a process-wide ID while it lives (the
// "global surface" of pixel buffers). Inside this process a surface is found
// by its ID; another process gets the descriptor over a Unix socket
// (SCM_RIGHTS) with a small header, see sendSurface / receiveSurface.
// A surface made here whose descriptor nobody took is kept for the next
// surface of its size when freed (SurfaceRecycler); any other is unmapped and
// closed, as a peer may still map it.
//
// Thread-safe: the ID table is guarded; the memory itself is the users'.

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Error.h"
#include "platform/media/SurfaceRecycler.h"

namespace platform::media {

inline constexpr const char* kSharedSurfaceErrorDomain = "platform.media.SharedSurface";
// Largest header sendSurface carries beside the descriptor.
inline constexpr std::size_t kSharedSurfaceMaxHeaderSize = 4096;

class SharedSurface {
 public:
  ~SharedSurface();
  SharedSurface(const SharedSurface&) = delete;
  SharedSurface& operator=(const SharedSurface&) = delete;

  // A new surface of `size` bytes (not 0) holding `contents`, registered
  // under a new ID. A new memory file is zeros either way.
  static Result<std::shared_ptr<SharedSurface>> create(std::size_t size,
                                                       SurfaceContents contents = SurfaceContents::Zeroed);
  // Maps a descriptor received from another process (takes ownership of fd);
  // registered here under a new ID of this process.
  static Result<std::shared_ptr<SharedSurface>> adopt(int fd);
  // The live surface with this ID, or nullptr.
  static std::shared_ptr<SharedSurface> lookup(std::uint32_t id);

  std::uint32_t id() const { return id_; }
  // Owned by the surface. Taking it marks the surface as seen outside, never to be reused.
  int descriptor() const;
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Makes every page present in one call, for memory about to be written
  // whole: a fault a page costs far more, most of all in a virtual machine.
  void makePresent();

 private:
  SharedSurface(int fd, std::uint8_t* data, std::size_t size, bool reusable);

  int fd_;
  std::uint8_t* data_;
  std::size_t size_;
  std::uint32_t id_ = 0;
  const bool reusable_;
  mutable std::atomic<bool> descriptorTaken_{false};
};

// Sends the surface's descriptor and `header` (at most
// kSharedSurfaceMaxHeaderSize bytes) as one message on a Unix socket.
Status sendSurface(int socket, const SharedSurface& surface, std::span<const std::uint8_t> header);

struct ReceivedSurface {
  std::shared_ptr<SharedSurface> surface;
  std::vector<std::uint8_t> header;
};
// Receives one message of sendSurface; a message without a descriptor, with
// more than one, or a truncated one is refused (stray descriptors closed).
Result<ReceivedSurface> receiveSurface(int socket);

}  // namespace platform::media
