/*
 * Exercises the reuse of freed surface memory, first on the recycler directly and then through
 * SharedSurface::create. The recycler tests give mappings up with keep, ask for them again with
 * the take calls, and judge the outcome by address, contents and keptBytes. Where age matters, a
 * ManualClock is installed before the recycler is built and moved by hand. Recycler sizes derive
 * from the system's page size, so budgets can be counted in whole pages.
 */
#include "platform/media/SharedSurface.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/media/SurfaceRecycler.h"

namespace platform::media {
namespace {

bool allZero(const std::uint8_t* data, std::size_t size) {
  return std::all_of(data, data + size, [](std::uint8_t byte) { return byte == 0; });
}

// Builds a shared mapping with its own descriptor and fills it with a non-zero byte, so that
// contents left over from an earlier use show up in a later zero check.
SurfaceMapping filledMapping(std::size_t size) {
  const int fd = ::memfd_create("test", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  // A new memfd has length zero, and touching mapped pages past the end of the file raises SIGBUS,
  // so the length is set before the fill.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  auto* data = static_cast<std::uint8_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  EXPECT_NE(data, MAP_FAILED);
  std::fill(data, data + size, std::uint8_t{0xAB});
  return {fd, data, size};
}

TEST(SurfaceRecyclerTest, HandsBackKeptMappingsZeroedWithinItsBudgetAndAge) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Declared after the clock and its override, so it is destroyed while both are still in place.
  SurfaceRecycler recycler(3 * page, std::chrono::seconds(10));

  const SurfaceMapping first = filledMapping(page);
  recycler.keep(first);
  // This miss must also leave the kept page where it is, since the next take expects to get it.
  EXPECT_FALSE(recycler.take(2 * page)) << "only a mapping of the very size is handed back";
  const auto taken = recycler.take(page);
  ASSERT_TRUE(taken);
  // The address proves the reuse; zeroed contents alone would also fit a brand new mapping.
  EXPECT_EQ(taken->data, first.data);
  EXPECT_TRUE(allZero(taken->data, page)) << "a reused mapping reads as a new one";
  EXPECT_EQ(recycler.keptBytes(), 0u);

  recycler.keep(*taken);
  // With the page kept just above this makes four pages against a budget of three, so one has to
  // go.
  for (int i = 0; i < 3; ++i) recycler.keep(filledMapping(page));
  EXPECT_EQ(recycler.keptBytes(), 3 * page) << "the oldest goes once the budget is passed";
  // Four pages can never fit in three, and the refusal must not push out the three already kept.
  recycler.keep(filledMapping(4 * page));
  EXPECT_EQ(recycler.keptBytes(), 3 * page) << "a mapping over the whole budget is not kept";

  clock.advance(std::chrono::seconds(10));
  // No seven-page mapping was ever kept, so this take is here for its side effect of dropping what
  // is too old. The clock stands at exactly ten seconds, which already counts as aged out.
  EXPECT_FALSE(recycler.take(page * 7));
  EXPECT_EQ(recycler.keptBytes(), 0u) << "what waited its age out is given back";
}

// A drawing's private pixels and shared surfaces share one budget, but a
// kind is only ever handed back as itself: private pixels have no descriptor.
TEST(SurfaceRecyclerTest, KeepsPrivatePagesWithinTheSameBudgetAsSharedOnes) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  SurfaceRecycler recycler(3 * page, std::chrono::seconds(10));

  // One byte past a page has to round up: with 4096-byte pages, 4097 becomes 8192. Nothing is kept
  // yet, so takePrivate makes new memory here, where take would come back empty.
  const auto drawing = recycler.takePrivate(page + 1);
  ASSERT_TRUE(drawing);
  EXPECT_EQ(drawing->fd, -1);
  EXPECT_EQ(drawing->size, 2 * page) << "whole pages";
  std::fill(drawing->data, drawing->data + drawing->size, std::uint8_t{0x7E});
  recycler.keep(*drawing);
  EXPECT_FALSE(recycler.take(2 * page)) << "private pixels never become a shared surface";

  const SurfaceMapping shared = filledMapping(2 * page);
  // Two private pages and two shared ones make four against a budget of three, so the older pair
  // is dropped.
  recycler.keep(shared);
  EXPECT_EQ(recycler.keptBytes(), 2 * page) << "the older private pixels went to keep the budget";
  const auto again = recycler.takePrivate(2 * page);
  ASSERT_TRUE(again);
  EXPECT_NE(again->fd, shared.fd) << "a shared surface never becomes private pixels";
  // Again four pages against three: this time the shared mapping is the older one and makes way.
  recycler.keep(*again);

  const auto reused = recycler.takePrivate(2 * page);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->data, again->data) << "kept private pixels are handed back";
  // A mapping that was taken belongs to the taker, so the test releases it itself.
  releaseMapping(*reused);
}

// A channel playing clip after clip has a clip's pool in use all along, and
// makes the next clip's pool a clip's length after the clip before last gave
// its pictures back: those must still be kept then, of each kind, however
// long the clip. Once none of their size and kind is in use, they go.
TEST(SurfaceRecyclerTest, SparesFromItsAgeAsManyOfASizeAsAreInUse) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  struct Kind {
    const char* name;
    // Makes a mapping the recycler counts as in use. Memory mapped by the test has to be announced
    // with handOut, while takePrivate needs no such call.
    std::function<SurfaceMapping(SurfaceRecycler&)> fresh;
    std::function<std::optional<SurfaceMapping>(SurfaceRecycler&)> take;
  };
  const Kind kinds[] = {
      {"shared",
       [&](SurfaceRecycler& r) {
         const SurfaceMapping made = filledMapping(page);
         r.handOut(made);
         return made;
       },
       [&](SurfaceRecycler& r) { return r.take(page, SurfaceContents::Undefined); }},
      {"private", [&](SurfaceRecycler& r) { return *r.takePrivate(page); },
       [&](SurfaceRecycler& r) { return r.takePrivate(page); }},
      {"mapped on its own",
       [&](SurfaceRecycler& r) {
         void* data = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         EXPECT_NE(data, MAP_FAILED);
         const SurfaceMapping made{-1, static_cast<std::uint8_t*>(data), page, true};
         r.handOut(made);
         return made;
       },
       [&](SurfaceRecycler& r) { return r.takeMappedOnItsOwn(page); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    // Five pages at most are kept against a budget of sixteen, so only age can remove anything in
    // this test.
    SurfaceRecycler recycler(16 * page, std::chrono::seconds(10));
    const SurfaceMapping first[] = {kind.fresh(recycler), kind.fresh(recycler)};
    const SurfaceMapping second[] = {kind.fresh(recycler), kind.fresh(recycler)};
    const SurfaceMapping spare = kind.fresh(recycler);
    // The order of keeping sets the ages: the spare is oldest, then first[0], then first[1]. The
    // two mappings in second stay out and are what count as in use.
    recycler.keep(spare);
    for (const SurfaceMapping& m : first) recycler.keep(m);

    clock.advance(std::chrono::seconds(40));  // the second clip plays on
    EXPECT_FALSE(recycler.take(7 * page)) << "a take gives back what waited its age out";
    EXPECT_EQ(recycler.keptBytes(), 2 * page) << "two in use spare the newest two kept, not a third";
    // The newest kept mapping is handed back first, so third gets first[1] and fourth gets
    // first[0]. The two initialisers run in the order written.
    const auto third = kind.take(recycler), fourth = kind.take(recycler);
    ASSERT_TRUE(third && fourth);
    EXPECT_EQ(third->data, first[1].data) << "the third clip's pool has the first's memory";
    EXPECT_EQ(fourth->data, first[0].data);

    // Now all four are back and none is in use, so the ordinary ten-second limit applies to each
    // of them.
    for (const SurfaceMapping& m : second) recycler.keep(m);
    recycler.keep(*third);
    recycler.keep(*fourth);
    clock.advance(std::chrono::seconds(10));
    EXPECT_FALSE(recycler.take(7 * page));
    EXPECT_EQ(recycler.keptBytes(), 0u) << "nothing in use: all goes after its age";
  }
}

// Zeroing a kept mapping writes only the pages that were written: pages never
// written stay holes, so a pool's unused buffers cost nothing to reuse.
TEST(SurfaceRecyclerTest, ZeroesOnlyThePagesThatWereWritten) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  SurfaceRecycler recycler(8 * page, std::chrono::seconds(10));
  const int fd = ::memfd_create("test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(3 * page)), 0);
  auto* data = static_cast<std::uint8_t*>(::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(data, MAP_FAILED);
  // Touches 100 bytes of the second page only. The file tracks data by page, so with 4096-byte
  // pages its data runs from 4096 to 8192, with a hole on either side.
  std::fill(data + page, data + page + 100, std::uint8_t{0xCD});
  recycler.keep({fd, data, 3 * page});

  const auto taken = recycler.take(3 * page);
  ASSERT_TRUE(taken);
  // Clearing the whole range by writing would turn the first page into data and give offset 0
  // here. Both hole checks come before the contents are read, because reading through the mapping
  // can itself fill holes.
  EXPECT_EQ(::lseek(fd, 0, SEEK_DATA), static_cast<off_t>(page)) << "the first page was never written";
  EXPECT_EQ(::lseek(fd, static_cast<off_t>(page), SEEK_HOLE), static_cast<off_t>(2 * page)) << "nor the last";
  EXPECT_TRUE(allZero(taken->data, 3 * page));
  releaseMapping(*taken);
}

// A peer that was given a surface's descriptor may still map it: that memory
// must never become another surface of ours.
TEST(SharedSurfaceTest, AFreedSurfaceIsReusedOnlyWhenItsDescriptorStayedHere) {
  constexpr std::size_t kSize = 3 * 4096 + 17;  // a size no other test's surfaces have
  std::uint8_t* firstData = nullptr;
  {
    auto first = SharedSurface::create(kSize);
    ASSERT_TRUE(first.ok());
    // Kept only to compare addresses; it is not read through once the surface is gone.
    firstData = (*first)->data();
    std::fill(firstData, firstData + kSize, std::uint8_t{0x5A});
  }
  auto second = SharedSurface::create(kSize);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)->data(), firstData);
  EXPECT_TRUE(allZero((*second)->data(), kSize));

  // Asking for the descriptor is what sets this surface apart from the first. The duplicate keeps
  // the memory alive after the surface goes, as a peer's copy would.
  const int peerView = ::dup((*second)->descriptor());
  ASSERT_GE(peerView, 0);
  std::fill((*second)->data(), (*second)->data() + kSize, std::uint8_t{0x33});
  second->reset();
  auto third = SharedSurface::create(kSize);
  ASSERT_TRUE(third.ok());
  // If the third surface shared the second's memory, these bytes would replace 0x33 in the peer's
  // view. Comparing addresses would prove nothing, since new memory may be mapped at an old
  // address.
  std::fill((*third)->data(), (*third)->data() + kSize, std::uint8_t{0x77});
  auto* peer = static_cast<std::uint8_t*>(::mmap(nullptr, kSize, PROT_READ, MAP_SHARED, peerView, 0));
  ASSERT_NE(peer, MAP_FAILED);
  EXPECT_TRUE(std::all_of(peer, peer + kSize, [](std::uint8_t byte) { return byte == 0x33; }))
      << "the peer's surface was written by a later one";
  ::munmap(peer, kSize);
  ::close(peerView);
}

}  // namespace
}  // namespace platform::media
