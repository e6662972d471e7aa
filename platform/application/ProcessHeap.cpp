#include "platform/application/ProcessHeap.h"

#include <malloc.h>

namespace platform {

namespace {

// The library's own starting values, which setting them keeps from moving.
constexpr int kMappedBlockThreshold = 128 * 1024;
constexpr int kHeapTopTrimThreshold = 128 * 1024;

}  // namespace

void useFixedHeapThresholds() {
  ::mallopt(M_MMAP_THRESHOLD, kMappedBlockThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kHeapTopTrimThreshold);
}

}  // namespace platform
