#include "platform/application/ProcessHeap.h"

#include <malloc.h>

namespace platform {

namespace {

// Blocks from here up get a mapping of their own; setting it keeps the
// library from moving it. At the library's 128 KiB every packet of a 1080
// clip (a quarter of a megabyte at 50 Mb/s) was a mapping made, faulted in
// page by page and unmapped again, which cost a channel more than the
// read itself. Below a huge page, packets reuse freed heap memory as ffmpeg's
// do; pictures and rings stay mappings of their own.
constexpr int kMappedBlockThreshold = 2 * 1024 * 1024;
// A heap keeps up to this much free at its top. At the library's 128 KiB,
// a burst of small blocks made and freed again (a project's items, a text's
// words) was given back and faulted in again every time, which took longer
// than making the blocks. Writing and reading 500 items frees more than a
// megabyte at once: at 1 MiB, whether the top went back each time turned on
// where the last large block happened to fall.
constexpr int kHeapTopTrimThreshold = 4 * 1024 * 1024;

}  // namespace

void useFixedHeapThresholds() {
  ::mallopt(M_MMAP_THRESHOLD, kMappedBlockThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kHeapTopTrimThreshold);
}

}  // namespace platform
