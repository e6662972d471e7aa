#pragma once
// SurfaceRecycler: the process's one pool of picture memory, freed pages kept
// for the next picture of the same size: shared surfaces (a memory file and
// its mapping; a playout server plays clip after clip, and each clip's
// session fills a pool of about two seconds of pictures) and the pixels of
// drawings (a text's lines and a ticker's words come and go by the hundred).
// and a clip's pictures in private memory (the GPU path's). Without it every
// clip and every text maps its memory afresh, and the first
// write to each new page costs a fault, in a virtual machine tens of times
// the write itself. What is kept goes back to the system once it has waited
// `maxAge` on Clock::current(), and the oldest first whenever more than
// `budgetBytes` would be kept, whichever kind it is. The age, not the
// budget, spares as many of a size and kind as are in use (taken or handed
// out, not yet kept or released): a channel playing clip after clip has a
// clip's pool in use all along, and makes the next clip's pool a clip's
// length after the clip before last gave its pictures back; with a fixed
// age alone, every clip longer than it faulted its pool in afresh. An idle
// process gives all back.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/dispatch/Clock.h"

namespace platform::media {

// What a shared surface holds when it is handed out: zeros, as a new one, or,
// for memory its user writes whole before reading (a pool's pictures), what
// its last user left there, sparing a write of every page.
enum class SurfaceContents { Invalid, Zeroed, Undefined };

struct SurfaceMapping {
  int fd = -1;  // -1: private pixels, from the heap unless `mappedOnItsOwn`
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool mappedOnItsOwn = false;  // private pixels in a mapping of their own (a picture's huge pages)
};

class SurfaceRecycler {
 public:
  SurfaceRecycler(std::size_t budgetBytes, Clock::Duration maxAge);
  ~SurfaceRecycler();
  SurfaceRecycler(const SurfaceRecycler&) = delete;
  SurfaceRecycler& operator=(const SurfaceRecycler&) = delete;

  // The process's recycler; it lives for the process.
  static SurfaceRecycler& shared();

  // A kept shared mapping of exactly `size` bytes, holding `contents`.
  std::optional<SurfaceMapping> take(std::size_t size, SurfaceContents contents = SurfaceContents::Zeroed);
  // Private pixels for at least `bytes` (whole pages), kept ones where there
  // are, else fresh ones; what they hold is undefined. None when the system
  // refuses the memory.
  std::optional<SurfaceMapping> takePrivate(std::size_t bytes);
  // A kept private mapping of its own of exactly `size` bytes, holding what its last user left.
  std::optional<SurfaceMapping> takeMappedOnItsOwn(std::size_t size);
  // Counts a fresh `mapping`, made by its user, as in use, as if taken.
  void handOut(const SurfaceMapping& mapping);
  // Keeps `mapping` of either kind (owned from here on), or releases it when
  // it alone is over budget.
  void keep(SurfaceMapping mapping);
  // Releases `mapping`, in use until now, which must not be reused.
  void release(const SurfaceMapping& mapping);
  std::size_t keptBytes() const;

 private:
  enum class Kind { Invalid, Shared, Private, MappedOnItsOwn };
  static Kind kindOf(const SurfaceMapping& mapping);
  // A kept mapping of exactly `size` bytes and of that kind, counted as in use.
  std::optional<SurfaceMapping> takeKept(std::size_t size, Kind kind);

  struct State;
  // Shared with a pending trim, which finds it gone once the recycler is.
  std::shared_ptr<State> state_;
};

void releaseMapping(const SurfaceMapping& mapping);

}  // namespace platform::media
