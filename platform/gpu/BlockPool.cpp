/*
 * Keeps returned blocks in a mutex-guarded stack and hands back the newest when the size matches;
 * otherwise it falls through to the global heap.
 */
#include "platform/gpu/BlockPool.h"

namespace platform::gpu::detail {

BlockPool::~BlockPool() {
  for (void* block : spare_) ::operator delete(block);
}

void* BlockPool::allocate(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (size == blockSize_ && !spare_.empty()) {
      void* block = spare_.back();
      spare_.pop_back();
      return block;
    }
  }
  return ::operator new(size);
}

void BlockPool::deallocate(void* block, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    // One size is kept: the pool serves a single kind of object.
    if (spare_.empty()) blockSize_ = size;
    // With four spares held, a fifth returned block is freed below.
    if (size == blockSize_ && spare_.size() < kMaxSpare) {
      spare_.push_back(block);
      return;
    }
  }
  ::operator delete(block);
}

}  // namespace platform::gpu::detail
