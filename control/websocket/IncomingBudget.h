#pragma once
// IncomingBudget: one bound on the incoming WebSocket bytes that all the
// process's WebSockets hold at once (frames read but not yet complete). The
// per-message limit alone let sixteen peers, each midway through one large
// frame, hold sixteen such messages. Past the total, the WebSocket holding
// the most is told to close (code 1009); it is picked once, and its bytes are
// not counted against the others while it closes.
//
// The process-wide budget is shared(); every member is safe from any thread.

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace control {

class IncomingBudget {
 public:
  static constexpr std::size_t kDefaultTotal = 64 * 1024 * 1024;
  using Eviction = std::function<void()>;

  static IncomingBudget& shared();

  std::size_t total() const;
  void setTotal(std::size_t bytes);
  // Bytes held by every holder together.
  std::size_t held() const;

  // A holder's present count; `evict` is called (outside the budget's lock,
  // at most once per holder) when it is the one to close.
  void update(const void* holder, std::size_t bytes, const Eviction& evict);
  void remove(const void* holder);

 private:
  struct Entry {
    std::size_t bytes = 0;
    bool evicting = false;
    Eviction evict;
  };
  mutable std::mutex mutex_;
  std::size_t total_ = kDefaultTotal;                  // guarded by mutex_
  std::size_t held_ = 0;                               // guarded by mutex_
  std::size_t evicting_ = 0;                           // guarded by mutex_: held by holders told to close
  std::unordered_map<const void*, Entry> entries_;     // guarded by mutex_
};

}  // namespace control
