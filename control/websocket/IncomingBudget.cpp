/*
 * Keeps a byte count per holder with the running sums held_ and evicting_, so the test against the
 * total needs no walk over the holders. A holder reports through update and leaves through remove;
 * the counts change under one mutex, and the eviction callbacks run outside it.
 */
#include "control/websocket/IncomingBudget.h"

#include <vector>

namespace control {

IncomingBudget& IncomingBudget::shared() {
  static IncomingBudget& budget = *new IncomingBudget();  // WebSockets may close while the process exits
  return budget;
}

std::size_t IncomingBudget::total() const {
  std::lock_guard guard(mutex_);
  return total_;
}

void IncomingBudget::setTotal(std::size_t bytes) {
  std::lock_guard guard(mutex_);
  // A lower total evicts nobody by itself; the next update applies it.
  total_ = bytes;
}

std::size_t IncomingBudget::held() const {
  std::lock_guard guard(mutex_);
  return held_;
}

void IncomingBudget::update(const void* holder, std::size_t bytes, const Eviction& evict) {
  std::vector<Eviction> evictions;
  {
    std::lock_guard guard(mutex_);
    Entry& entry = entries_[holder];
    held_ = held_ - entry.bytes + bytes;
    if (entry.evicting) evicting_ = evicting_ - entry.bytes + bytes;
    entry.bytes = bytes;
    if (!entry.evicting) entry.evict = evict;
    // The biggest holders go first until what stays fits.
    while (held_ - evicting_ > total_) {
      // With a total of 64 and holders of 30, 20 and 20, the 30 is marked and 40 stay, which ends
      // the loop.
      Entry* biggest = nullptr;
      for (auto& [key, candidate] : entries_) {
        if (!candidate.evicting && (!biggest || candidate.bytes > biggest->bytes)) biggest = &candidate;
      }
      if (!biggest || biggest->bytes == 0) break;
      biggest->evicting = true;
      evicting_ += biggest->bytes;
      if (biggest->evict) evictions.push_back(std::move(biggest->evict));
    }
  }
  // The lock is released by now: a callback that reaches update or remove would otherwise wait on
  // mutex_ for ever.
  for (const Eviction& call : evictions) call();
}

void IncomingBudget::remove(const void* holder) {
  std::lock_guard guard(mutex_);
  const auto found = entries_.find(holder);
  if (found == entries_.end()) return;
  held_ -= found->second.bytes;
  if (found->second.evicting) evicting_ -= found->second.bytes;
  entries_.erase(found);
}

}  // namespace control
