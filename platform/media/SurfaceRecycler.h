#pragma once
// Mappings of freed surfaces, kept for the next surface of the same size. A
// playout server plays clip after clip, and each clip's session fills a pool
// of about two seconds of pictures: without this every clip maps hundreds of
// megabytes afresh, and the first write to each new page costs a fault, in a
// virtual machine tens of times the write itself. What is kept goes back to
// the system once it has waited `maxAge` on Clock::current(), and the oldest
// first whenever more than `budgetBytes` would be kept.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/dispatch/Clock.h"

namespace platform::media::detail {

struct SurfaceMapping {
  int fd = -1;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

class SurfaceRecycler {
 public:
  SurfaceRecycler(std::size_t budgetBytes, Clock::Duration maxAge);
  ~SurfaceRecycler();
  SurfaceRecycler(const SurfaceRecycler&) = delete;
  SurfaceRecycler& operator=(const SurfaceRecycler&) = delete;

  // The process's recycler; it lives for the process.
  static SurfaceRecycler& shared();

  // A kept mapping of exactly `size` bytes, zero-filled as a new one is.
  std::optional<SurfaceMapping> take(std::size_t size);
  // Keeps `mapping` (owned from here on), or releases it when it alone is over budget.
  void keep(SurfaceMapping mapping);
  std::size_t keptBytes() const;

 private:
  struct State;
  // Shared with a pending trim, which finds it gone once the recycler is.
  std::shared_ptr<State> state_;
};

void releaseMapping(const SurfaceMapping& mapping);

}  // namespace platform::media::detail
