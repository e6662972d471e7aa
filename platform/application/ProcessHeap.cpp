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
// A heap gives its free top back beyond this. The channel does not feel it
// (an XDCAM-like 1080i50 clip in benchmarks/standin_playout: 6.5-6.6 K node
// faults/s at 128 KiB, 6.4-6.6 K/s at 4 MiB, load 30-43 on six cores);
// reading and writing a project does: a 500-item document freed at once is
// faulted in again at the next one (benchmarks/graphics_item_xml: pugixml
// parsing and printing it alone 33 ms at 128 KiB, 0.8 ms at 4 MiB). Both
// measured with blocks mapped of their own from 128 KiB.
constexpr int kHeapTopTrimThreshold = 4 * 1024 * 1024;

}  // namespace

void useFixedHeapThresholds() {
  ::mallopt(M_MMAP_THRESHOLD, kMappedBlockThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kHeapTopTrimThreshold);
}

}  // namespace platform
