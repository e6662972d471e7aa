/*
 * Admits decodes to a fixed byte budget in the order they asked. take() queues a ticket and sleeps
 * on changed_ until that ticket is at the front and its bytes fit, then counts them and returns a
 * Share. Destroying or overwriting the Share calls giveBack(), which wakes the sleepers to check
 * again.
 */
#include "platform/media/StillDecodeMemory.h"

#include <algorithm>
#include <utility>

#include "platform/media/ImageSource.h"

namespace platform::media {

StillDecodeMemory& StillDecodeMemory::shared() {
  static StillDecodeMemory memory(kStillDecodeMemoryBudget);
  return memory;
}

StillDecodeMemory::Share::Share(Share&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

StillDecodeMemory::Share& StillDecodeMemory::Share::operator=(Share&& other) noexcept {
  // Without this test, self-assignment would give the bytes back while the share still held them,
  // and they would be given back twice.
  if (this != &other) {
    if (memory_) memory_->giveBack(bytes_);
    memory_ = std::exchange(other.memory_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

StillDecodeMemory::Share::~Share() {
  if (memory_) memory_->giveBack(bytes_);
}

Result<StillDecodeMemory::Share> StillDecodeMemory::take(std::size_t bytes, const std::string& what,
                                                         Clock::Duration waitLimit, std::stop_token stop) {
  if (bytes > budget_) {
    return Error(
        kImageSourceErrorDomain, ImageSourceError::TooLarge,
        what + " needs " + memorySize(bytes) + " to decode, past the still decoding budget of " + memorySize(budget_));
  }
  // Made before the lock, because a stop already requested runs the callback right here, and it
  // locks mutex_ itself. It is also destroyed after the unlock, since its destructor waits for a
  // callback still running.
  const std::stop_callback wake(stop, [this] {
    std::lock_guard guard(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  waiting_.push_back(ticket);
  // First come, first served: a large decode is not passed over for ever by small ones.
  const bool served = waitOnCurrentClock(lock, changed_, waitLimit, [&] {
    // With 500 of 768 MiB in use, a front ticket for 300 waits, and so does a later one for 100
    // that would fit.
    return stop.stop_requested() || (waiting_.front() == ticket && inUse_ + bytes <= budget_);
  });
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
  // Another ticket may now be at the front with room already there; without this wake it could
  // sleep until the next giveBack().
  changed_.notify_all();
  if (stop.stop_requested()) {
    return Error(kImageSourceErrorDomain, ImageSourceError::Abandoned, what + " abandoned: no longer wanted");
  }
  if (!served) {
    return Error(kImageSourceErrorDomain, ImageSourceError::TooSlow,
                 what + " waited longer than " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waitLimit).count()) + " s for " +
                     memorySize(bytes) + " of the still decoding budget of " + memorySize(budget_));
  }
  inUse_ += bytes;
  peak_ = std::max(peak_, inUse_);
  return Share(this, bytes);
}

void StillDecodeMemory::giveBack(std::size_t bytes) {
  {
    std::lock_guard guard(mutex_);
    inUse_ -= bytes;
  }
  changed_.notify_all();
}

std::size_t StillDecodeMemory::inUse() const {
  std::lock_guard guard(mutex_);
  return inUse_;
}

std::size_t StillDecodeMemory::peak() const {
  std::lock_guard guard(mutex_);
  return peak_;
}

std::string memorySize(std::size_t bytes) {
  // 1,048,575 bytes give "1024 KiB", one byte over 1 MiB gives "2 MiB".
  if (bytes < (std::size_t{1} << 20)) return std::to_string((bytes + 1023) >> 10) + " KiB";
  return std::to_string((bytes + (std::size_t{1} << 20) - 1) >> 20) + " MiB";
}

}  // namespace platform::media
