#pragma once
// One memory budget for the scaled decodes of stills (ScaledImageDecoding),
// shared by all of them in the process (the node's thumbnail workers and the
// image items' loading queue); other decodes do not take from it. A decode
// takes what it will hold (rows, a progressive JPEG's coefficients, a picture
// decoded whole, the result) before it starts and gives it back when done. A
// decode that does not fit waits for room, in turn, up to a time limit on
// platform::Clock; one that needs more than the whole budget is refused with
// its size and the budget named.
//
// Thread-safe.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/Error.h"
#include "platform/dispatch/Clock.h"

namespace platform::media {

// Takes a 64-megapixel (9248 × 6936) progressive JPEG of any sampling, CMYK
// too (489 MiB of coefficients), or such a GIF decoded whole, with room for
// the result an item holds.
inline constexpr std::size_t kStillDecodeMemoryBudget = std::size_t{768} << 20;

class StillDecodeMemory {
 public:
  explicit StillDecodeMemory(std::size_t budget) : budget_(budget) {}
  StillDecodeMemory(const StillDecodeMemory&) = delete;
  StillDecodeMemory& operator=(const StillDecodeMemory&) = delete;

  // The process's budget, kStillDecodeMemoryBudget.
  static StillDecodeMemory& shared();

  // Bytes taken until it is destroyed.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share();
    std::size_t bytes() const { return bytes_; }

   private:
    friend class StillDecodeMemory;
    Share(StillDecodeMemory* memory, std::size_t bytes) : memory_(memory), bytes_(bytes) {}
    StillDecodeMemory* memory_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // `bytes` for decoding `what` (a type and a size, for the messages), taken
  // once the decodes that asked first are served and there is room; a
  // TooLarge error past the budget, a TooSlow one when `waitLimit` passes, an
  // Abandoned one as soon as `stop` is requested.
  Result<Share> take(std::size_t bytes, const std::string& what, Clock::Duration waitLimit,
                     std::stop_token stop = {});

  std::size_t budget() const { return budget_; }
  std::size_t inUse() const;
  // The most held at once since made.
  std::size_t peak() const;

 private:
  void giveBack(std::size_t bytes);

  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t inUse_ = 0;              // guarded by mutex_
  std::size_t peak_ = 0;               // guarded by mutex_
  std::uint64_t nextTicket_ = 0;       // guarded by mutex_
  std::deque<std::uint64_t> waiting_;  // guarded by mutex_; in the order they asked
};

// "N KiB" or "N MiB", rounded up, for the messages.
std::string memorySize(std::size_t bytes);

}  // namespace platform::media
