#pragma once
// A table of weakly held channel delegates under its own lock; callbacks go
// to a snapshot, outside the lock, so delegates may change the table.

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "telemetry/core/Channel/DRTLChannelDelegate.h"

namespace telemetry::core {

class DRTLDelegateTable {
 public:
  void add(const std::shared_ptr<DRTLChannelDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    prune();
    if (std::none_of(delegates_.begin(), delegates_.end(), [&](const auto& d) { return d.lock() == delegate; })) {
      delegates_.push_back(delegate);
    }
  }
  void remove(const std::shared_ptr<DRTLChannelDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    std::erase_if(delegates_, [&](const auto& d) { return d.expired() || d.lock() == delegate; });
  }
  // Calls `block` on each live delegate. Channels call their delegates
  // several times for every log, so neither the call nor the snapshot
  // allocates for the usual few.
  template <typename Block>
  void forEach(const Block& block) const {
    const Snapshot live = snapshot();
    for (std::size_t i = 0; i < live.size(); ++i) block(live[i]);
  }
  // True as soon as one delegate answers true; the later ones are not asked.
  template <typename Block>
  bool any(const Block& block) const {
    const Snapshot live = snapshot();
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (block(live[i])) return true;
    }
    return false;
  }

 private:
  // The delegates alive when a call began, kept alive until it ends.
  class Snapshot {
   public:
    void add(std::shared_ptr<DRTLChannelDelegate> delegate) {
      if (count_ < held_.size()) {
        held_[count_] = std::move(delegate);
      } else {
        more_.push_back(std::move(delegate));
      }
      ++count_;
    }
    std::size_t size() const { return count_; }
    DRTLChannelDelegate& operator[](std::size_t i) const {
      return i < held_.size() ? *held_[i] : *more_[i - held_.size()];
    }

   private:
    std::array<std::shared_ptr<DRTLChannelDelegate>, 4> held_;
    std::vector<std::shared_ptr<DRTLChannelDelegate>> more_;
    std::size_t count_ = 0;
  };

  Snapshot snapshot() const {
    Snapshot live;
    std::lock_guard lock(mutex_);
    for (const auto& delegate : delegates_) {
      if (auto strong = delegate.lock()) live.add(std::move(strong));
    }
    return live;
  }
  void prune() { std::erase_if(delegates_, [](const auto& d) { return d.expired(); }); }

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<DRTLChannelDelegate>> delegates_;  // guarded by mutex_
};

}  // namespace telemetry::core
