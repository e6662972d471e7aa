// The memory of the packets a channel reads: with the heap settings the node
// and the application fix at start, a packet read after one was let go takes
// that one's memory again instead of a fresh mapping faulted in page by page.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "platform/application/ProcessHeap.h"
#include "tests/common/ResidentMemory.h"
#include "tests/media/movie/MovieFixtures.h"

namespace {

// First writes to fresh memory by this thread so far.
long threadPageFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

TEST(PacketMemory, APacketReadAfterOneWasLetGoFaultsNoFreshPagesIn) {
  if (!testing_support::kResidentMemoryIsTheCodes) GTEST_SKIP() << "a sanitizer's allocator ignores the heap settings";
  platform::useFixedHeapThresholds();
  const auto path = movie_fixtures::fixture("uyvy.mov");
  media::CVNFFmpegMovieAssetReader reader(media::MediaURL::fileURLWithPath(path), "test");
  reader.loadInfo(false, false);
  ASSERT_TRUE(reader.isValid());
  reader.initReading();
  // The first seconds fill the page ring and the heap once.
  for (int warming = 0; warming < 75; ++warming) ASSERT_TRUE(reader.nextSampleBufferForTrackIndex(nullptr));

  const long before = threadPageFaults();
  int packets = 0;
  // Each packet is let go before the next is read, as the decoder lets go of what it decoded.
  while (reader.nextSampleBufferForTrackIndex(nullptr)) ++packets;
  ASSERT_GE(packets, 50);
  // A fresh mapping of each 256 KiB packet cost 64 faults.
  EXPECT_LT((threadPageFaults() - before) / packets, 4) << packets << " packets";
}

}  // namespace
