#pragma once
// The process heap's thresholds, fixed once at start-up.
//
// Left to itself the C library raises the size from which a block gets a
// mapping of its own to the largest such block freed (up to 32 MB), and then
// gives a thread heap's free top back only beyond twice that. After one
// clip's audio ring or picture pool has come and gone, every later block
// below that size (packets, codec pictures, rings) lives in the thread
// heaps, and what they free stays resident: a session read ahead and
// waiting cost up to a quarter more, by chance. Fixed thresholds keep blocks
// of two megabytes and more (pictures, rings) in mappings of their own,
// returned when freed, and give free heap tops back once they pass four
// megabytes.

namespace platform {

void useFixedHeapThresholds();

}  // namespace platform
