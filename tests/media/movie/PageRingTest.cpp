// The page ring under the demuxer: bytes equal the file under random reads
// and seeks, on direct reads and on the buffered fallback; a page read that
// blocks is reported by the watchdog on the main queue.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "media/readers/io/CVNFileContext.h"
#include "platform/dispatch/Clock.h"
#include "tests/media/movie/MovieFixtures.h"
#include "tests/common/RunLoopWait.h"

namespace {

using media::CVNFileContext;

// Fills a file with pseudo-random bytes and returns them for comparison. The fixed seed gives the
// same bytes on each run, so a failure can be repeated. The temporary stream closes at the end of
// its statement, so everything is written before a test opens the path.
std::vector<std::uint8_t> writeRandomFile(const std::filesystem::path& path, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(7);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(size));
  return bytes;
}

// Reads at random places through the callbacks and compares with the file.
void expectRandomReadsMatch(CVNFileContext& context, const std::vector<std::uint8_t>& file) {
  std::mt19937 random(11);
  const auto size = static_cast<std::int64_t>(file.size());
  // AVSEEK_SIZE asks for the file size and is no position to move to.
  EXPECT_EQ(CVNFileContext::seekCallback(&context, 0, AVSEEK_SIZE), size);
  std::vector<std::uint8_t> buffer(300000);
  for (int i = 0; i < 400; ++i) {
    // Every tenth round starts 100 bytes before the end, so most of those requests run into the
    // end of the file. The other rounds start anywhere, mostly off any block or page boundary.
    const std::int64_t offset = i % 10 == 0 ? size - 100 : static_cast<std::int64_t>(random() % file.size());
    ASSERT_EQ(CVNFileContext::seekCallback(&context, offset, SEEK_SET), offset);
    std::int64_t at = offset;
    const int want = 1 + static_cast<int>(random() % buffer.size());
    // A short read is allowed: keep reading until the request or the end.
    for (int got = 0; got < want;) {
      // Each read goes to the start of the buffer and asks for what is left, so it cannot overrun;
      // `at` follows the place in the file. A count of 0 must not occur, since the end is told by
      // AVERROR_EOF and this loop would make no progress on 0.
      const int count = CVNFileContext::readCallback(&context, buffer.data(), want - got);
      if (count == AVERROR_EOF) {
        ASSERT_EQ(at, size) << "end of file only at the end";
        break;
      }
      ASSERT_GT(count, 0);
      ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, file.begin() + at)) << "at " << at;
      at += count;
      got += count;
    }
  }
}

TEST(PageRing, RandomReadsAndSeeksMatchTheFile) {
  const auto path = movie_fixtures::fixtureFolder() / "random.bin";
  // The odd 12345 bytes leave a tail that is no multiple of 512, so the last page is a partial one
  // on each ring.
  const auto file = writeRandomFile(path, 3 * 1048576 + 12345);
  // Small pages, a ring on huge pages, and pages a multiple of 512 only.
  const std::pair<int, std::uint64_t> rings[] = {{1, 65536}, {3, 65536}, {3, 1048576}, {2, 66048}};
  for (const auto& [pages, size] : rings) {
    SCOPED_TRACE(std::to_string(pages) + " x " + std::to_string(size));
    CVNFileContext context;
    ASSERT_EQ(context.openFile(path), 0);
    ASSERT_TRUE(context.allocateMemoryPages(pages, size));
    expectRandomReadsMatch(context, file);
  }
}

// Tries to set up a ring with one entry and closes it again. Some kernels and containers refuse
// io_uring, and the read-ahead test cannot show anything there.
bool kernelAllowsAsynchronousReads() {
  io_uring_params params{};
  const int ring = static_cast<int>(::syscall(__NR_io_uring_setup, 1, &params));
  if (ring >= 0) ::close(ring);
  return ring >= 0;
}

TEST(PageRing, ReadInOrderMostPagesComeFromTheReadAhead) {
  if (!kernelAllowsAsynchronousReads()) GTEST_SKIP() << "the kernel refuses asynchronous reads here";
  const auto path = movie_fixtures::fixtureFolder() / "sequential.bin";
  constexpr std::size_t kPage = 65536;
  const auto file = writeRandomFile(path, 10 * kPage + 1234);
  CVNFileContext context;
  ASSERT_EQ(context.openFile(path), 0);
  ASSERT_TRUE(context.allocateMemoryPages(1, kPage));
  int pagesReadHere = 0;
  // The hook counts the pages read through it; pages fetched by the read-ahead do not pass here.
  // The file spans 11 pages, ten full and one of 1234 bytes, so a count of at most 3 means the
  // others came from the read-ahead.
  context.setPageReader([&](int fd, void* buffer, std::size_t size, off_t offset) {
    ++pagesReadHere;
    return ::pread(fd, buffer, size, offset);
  });
  std::vector<std::uint8_t> read;
  std::vector<std::uint8_t> buffer(kPage);
  // Ends on the end of file and on an error alike; the comparison after the loop catches a read
  // that stopped early.
  for (int count; (count = CVNFileContext::readCallback(&context, buffer.data(), static_cast<int>(kPage))) > 0;) {
    read.insert(read.end(), buffer.begin(), buffer.begin() + count);
  }
  EXPECT_TRUE(read == file);
  // The first two pages show the order; the last read finds the end.
  EXPECT_LE(pagesReadHere, 3);
}

TEST(PageRing, ARingGivenBackWhileReadingRestsIsMadeAgainWhereReadingHadGot) {
  const auto path = movie_fixtures::fixtureFolder() / "resting.bin";
  constexpr std::size_t kPage = 65536;
  const auto file = writeRandomFile(path, 10 * kPage + 777);
  CVNFileContext context;
  ASSERT_EQ(context.openFile(path), 0);
  ASSERT_TRUE(context.allocateMemoryPages(3, kPage));
  std::vector<std::uint8_t> read;
  std::vector<std::uint8_t> buffer(10000);  // reads that end inside pages, read-ahead in flight
  for (int round = 0;; ++round) {
    // In rounds 3, 10, 17 and so on the pages are given back before the read. With reads of 10000
    // bytes round 3 starts at offset 30000 at the most, inside the first page, so the context must
    // remember the exact position and not just the page.
    if (round % 7 == 3) {
      context.releaseIdleMemoryPages();
      EXPECT_FALSE(context.usesMemoryPages());
    }
    const int count = CVNFileContext::readCallback(&context, buffer.data(), static_cast<int>(buffer.size()));
    if (count <= 0) break;
    // The read itself made the ring again, with the number of pages first asked for.
    EXPECT_EQ(context.numberOfMemoryPages(), 3);
    read.insert(read.end(), buffer.begin(), buffer.begin() + count);
  }
  EXPECT_TRUE(read == file);
  // A seek while the ring is given back lands where it says.
  context.releaseIdleMemoryPages();
  // Offset 123456 lies 57920 bytes into the second page, so the new ring has to load that page and
  // skip to the place inside it.
  ASSERT_EQ(CVNFileContext::seekCallback(&context, 123456, SEEK_SET), 123456);
  ASSERT_EQ(CVNFileContext::readCallback(&context, buffer.data(), 100), 100);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, file.begin() + 123456));
}

TEST(PageRing, FallsBackToBufferedReadsWhenDirectReadsAreRefused) {
  const auto path = movie_fixtures::fixtureFolder() / "fallback.bin";
  const auto file = writeRandomFile(path, 1048576 + 777);
  CVNFileContext context;
  ASSERT_EQ(context.openFile(path), 0);
  ASSERT_TRUE(context.allocateMemoryPages(2, 49152));
  context.setPageReader([&](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
    // Stands in for a file system without direct reads: it fails with EINVAL as long as the
    // descriptor carries O_DIRECT. Asking on each call lets reads through as soon as the context
    // has switched to buffered ones.
    if (::fcntl(fd, F_GETFL) & O_DIRECT) {
      errno = EINVAL;
      return -1;
    }
    return ::pread(fd, buffer, size, offset);
  });
  expectRandomReadsMatch(context, file);
  EXPECT_FALSE(context.bypassesCache());
}

TEST(PageRing, ReadErrorsAreMinusTheSystemError) {
  const auto path = movie_fixtures::fixtureFolder() / "error.bin";
  writeRandomFile(path, 100000);
  CVNFileContext context;
  ASSERT_EQ(context.openFile(path), 0);
  ASSERT_TRUE(context.allocateMemoryPages(1, 65536));
  context.setPageReader([](int, void*, std::size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  });
  std::uint8_t buffer[16];
  // The negative errno is what FFmpeg expects from a read callback, and it keeps an error distinct
  // from AVERROR_EOF.
  EXPECT_EQ(CVNFileContext::readCallback(&context, buffer, sizeof buffer), -EIO);
}

// One call of the read report, kept as it came. While a read is blocked, frames is 0 and seconds
// is the time since the last report; the closing report has the page's frames and the whole
// duration.
struct Report {
  std::int32_t frames;
  double seconds;
};

TEST(PageRing, BlockedPageReadIsReportedEveryHalfSecondAfterOne) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  const auto path = movie_fixtures::fixtureFolder() / "blocked.bin";
  writeRandomFile(path, 200000);

  std::mutex mutex;
  std::vector<Report> reports;
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return reports.size();
  };
  CVNFileContext context;
  ASSERT_EQ(context.openFile(path), 0);
  ASSERT_TRUE(context.allocateMemoryPages(1, 65536));
  context.setReadReport(std::make_shared<media::ReadReport>([&](std::int32_t frames, double seconds) {
    std::lock_guard lock(mutex);
    reports.push_back({frames, seconds});
  }));
  // `entered` shows that the page read has begun, so the clock is not moved too early; `release`
  // keeps the read blocked until the test lets it go.
  testing_support::Signal entered, release;
  context.setPageReader([&](int fd, void* buffer, std::size_t size, off_t offset) {
    entered.raise();
    release.waitFor();
    return ::pread(fd, buffer, size, offset);
  });

  std::uint8_t buffer[1000];
  int result = 0;
  // The callback blocks, so it runs on another thread while this one moves the clock and turns the
  // main loop that delivers the reports.
  std::thread reader([&] { result = CVNFileContext::readCallback(&context, buffer, sizeof buffer); });
  ASSERT_TRUE(entered.waitFor());
  for (std::size_t expected = 1; expected <= 3; ++expected) {
    // Reports fall due at 1.0, 1.5 and 2.0 s. Each is awaited before the clock moves on, so that
    // none can be merged with the next.
    clock.advance(expected == 1 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(500));
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return count() == expected; }, "a watchdog report"));
  }
  clock.advance(std::chrono::milliseconds(200));  // 2.2 s: the read returns
  release.raise();
  // `result` is a plain int written by the other thread; joining first makes it readable here.
  reader.join();
  EXPECT_EQ(result, static_cast<int>(sizeof buffer));
  // A watchdog still running would have reported at 2.5 and 3.0 s, so this second would raise the
  // count above four.
  clock.advance(std::chrono::milliseconds(1000));
  testing_support::runMainLoopUntil([] { return true; });

  // Held until the test ends. count() locks the same mutex, which is not recursive, so it must not
  // be called below.
  std::lock_guard lock(mutex);
  ASSERT_EQ(reports.size(), 4u) << "nothing more once the read has returned";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].frames, 0);
    EXPECT_DOUBLE_EQ(reports[i].seconds, 0.5);
  }
  EXPECT_EQ(reports[3].frames, CVNFileContext::kFramesPerPage);
  // The last report covers the whole read, 1.0 + 0.5 + 0.5 + 0.2 = 2.2 s, and does not subtract
  // the time already reported.
  EXPECT_NEAR(reports[3].seconds, 2.2, 1e-9);
}

}  // namespace
