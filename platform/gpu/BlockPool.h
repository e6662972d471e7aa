#pragma once
// Memory blocks of one size handed out again once given back: a command
// queue makes each frame's buffer (with its shared pointer's counts) in them,
// so a steady stream of frames does not allocate. Any thread.
//
// Internal to platform/gpu.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace platform::gpu::detail {

class BlockPool {
 public:
  BlockPool() = default;
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  void* allocate(std::size_t size);
  void deallocate(void* block, std::size_t size);

 private:
  // Buffers alive at once beyond this are unusual; their blocks are freed.
  static constexpr std::size_t kMaxSpare = 4;

  std::mutex mutex_;
  std::size_t blockSize_ = 0;  // guarded by mutex_; the size of every spare block
  std::vector<void*> spare_;   // guarded by mutex_
};

// An allocator over a shared BlockPool, for std::allocate_shared; the objects
// it makes keep the pool alive.
template <typename T>
struct PooledAllocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  explicit PooledAllocator(std::shared_ptr<BlockPool> blocks) : pool(std::move(blocks)) {}
  template <typename U>
  PooledAllocator(const PooledAllocator<U>& other) : pool(other.pool) {}

  T* allocate(std::size_t count) { return static_cast<T*>(pool->allocate(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) { pool->deallocate(block, count * sizeof(T)); }
  template <typename U>
  bool operator==(const PooledAllocator<U>& other) const { return pool == other.pool; }

  std::shared_ptr<BlockPool> pool;
};

}  // namespace platform::gpu::detail
