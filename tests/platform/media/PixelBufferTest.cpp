/*
 * Tests pixel buffers from their layout in memory to their journey into another process. Buffers
 * are made directly, around borrowed memory, or by a pool that takes them back when the last
 * reference goes. The pool tests follow memory addresses to see which picture is handed out again,
 * and in what state. Shareable buffers are backed by a surface, which the last tests send over a
 * socket pair to a forked child or back to the same process.
 */
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/media/PixelBufferPool.h"

namespace platform::media {
namespace {

// Sets only format and size; buffer counts and sharing keep their defaults until a test changes
// them.
PixelBufferPoolAttributes poolOf(FourCharCode format, std::size_t width, std::size_t height) {
  PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = format;
  attributes.width = width;
  attributes.height = height;
  return attributes;
}

TEST(PixelBufferTest, LaysOutEveryFormat) {
  struct Case {
    FourCharCode format;
    std::size_t width, height;
    std::size_t planes;
    // Row sizes are the bytes the pixels need before alignment. The 10-bit 4:2:2 format packs in
    // blocks of 48 pixels, so 1280 pixels take 27 blocks × 128 = 3456 bytes.
    std::size_t minimumRow0, minimumRow1, height1;
  } cases[] = {
      {kPixelFormat32ARGB, 1920, 1080, 0, 7680, 0, 0},
      {kPixelFormat24RGB, 101, 3, 0, 303, 0, 0},
      {kPixelFormat24BGR, 101, 3, 0, 303, 0, 0},
      {kPixelFormat32BGRA, 3, 3, 0, 12, 0, 0},
      {kPixelFormat422YpCbCr8, 1920, 1080, 0, 3840, 0, 0},
      {kPixelFormat422YpCbCr8, 7, 1, 0, 16, 0, 0},  // odd widths round up to a pair
      {kPixelFormat422YpCbCr10, 1920, 1080, 0, 5120, 0, 0},  // 128 bytes per 48 pixels
      {kPixelFormat422YpCbCr10, 1280, 720, 0, 3456, 0, 0},
      {kPixelFormat30RGB, 10, 1, 0, 40, 0, 0},
      {kPixelFormat422YpCbCr16, 1920, 2, 0, 7680, 0, 0},
      {kPixelFormat4444AYpCbCr16, 1920, 2, 0, 15360, 0, 0},
      {kPixelFormat422YpCbCr10BiPlanarVideoRange, 1920, 1080, 2, 3840, 3840, 1080},
      {kPixelFormat444YpCbCr10BiPlanarFullRange, 1920, 1080, 2, 3840, 7680, 1080},
      {kPixelFormat420YpCbCr8BiPlanarVideoRange, 1920, 1081, 2, 1920, 1920, 541},
      {kPixelFormat420YpCbCr8Planar, 1920, 1080, 3, 1920, 960, 540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fourCCString(c.format));
    std::shared_ptr<PixelBuffer> buffer;
    ASSERT_EQ(PixelBuffer::create(c.width, c.height, c.format, {}, &buffer), kCVReturnSuccess);
    EXPECT_EQ(buffer->planeCount(), c.planes);
    // These three checks together allow one value only, the smallest multiple of 64 that holds the
    // pixels: 303 gives 320, and 7680 stays 7680. Packed formats report no planes but still answer
    // for plane 0.
    EXPECT_GE(buffer->bytesPerRowOfPlane(0), c.minimumRow0);
    EXPECT_LT(buffer->bytesPerRowOfPlane(0), c.minimumRow0 + 64);
    EXPECT_EQ(buffer->bytesPerRowOfPlane(0) % 64, 0u);
    if (c.planes > 1) {
      EXPECT_GE(buffer->bytesPerRowOfPlane(1), c.minimumRow1);
      // Chroma of an odd height rounds up, so 1081 lines of luma have 541 of chroma and the last
      // line keeps its colour.
      EXPECT_EQ(buffer->heightOfPlane(1), c.height1);
      // Planes do not overlap.
      EXPECT_GE(buffer->baseAddressOfPlane(1),
                buffer->baseAddressOfPlane(0) + buffer->bytesPerRowOfPlane(0) * buffer->heightOfPlane(0));
    }
    // Writes the whole plane, padding included, so that memory smaller than the layout claims has
    // a chance to show as a crash.
    std::memset(buffer->baseAddressOfPlane(0), 0xab, buffer->bytesPerRowOfPlane(0) * buffer->heightOfPlane(0));
  }
}

// Both a side and the area are limited. 16000 × 16800 has legal sides but 268,800,000 pixels, over
// the 268,435,456 allowed. SIZE_MAX × SIZE_MAX wraps round to 1, so a check of the product alone
// would let it through.
TEST(PixelBufferTest, RefusesBadSizesAndFormatsWithoutAllocating) {
  struct Case {
    std::size_t width, height;
    FourCharCode format;
    CVReturn expected;
  } cases[] = {
      {0, 1080, kPixelFormat32BGRA, kCVReturnInvalidSize},
      {1920, 0, kPixelFormat32BGRA, kCVReturnInvalidSize},
      {16385, 1, kPixelFormat32BGRA, kCVReturnInvalidSize},
      {16000, 16800, kPixelFormat32BGRA, kCVReturnInvalidSize},  // above 2^28 pixels
      {SIZE_MAX, SIZE_MAX, kPixelFormat32BGRA, kCVReturnInvalidSize},
      {16, 16, fourCC("nope"), kCVReturnInvalidPixelFormat},
      {16384, 16384 / 2, kPixelFormat422YpCbCr8, kCVReturnSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << fourCCString(c.format));
    std::shared_ptr<PixelBuffer> buffer;
    EXPECT_EQ(PixelBuffer::create(c.width, c.height, c.format, {}, &buffer), c.expected);
    // A buffer comes out only on success; after a refusal the caller's pointer is still null.
    EXPECT_EQ(buffer != nullptr, c.expected == kCVReturnSuccess);
  }
  std::shared_ptr<PixelBufferPool> pool;
  // A pool refuses a bad size or format when it is created, not at the first request for a buffer.
  EXPECT_EQ(PixelBufferPool::create(poolOf(kPixelFormat32BGRA, 0, 10), &pool), kCVReturnInvalidSize);
  EXPECT_EQ(PixelBufferPool::create(poolOf(fourCC("nope"), 10, 10), &pool), kCVReturnInvalidPixelFormat);
}

TEST(PixelBufferTest, BorrowedMemoryIsReleasedWithTheLastReference) {
  // 16 pixels × 4 bytes is a 64-byte row, times 4 rows. The memory and the counter are declared
  // before the buffers, so they outlive them and the release callback can still reach the counter.
  std::vector<std::uint8_t> memory(64 * 4);
  int releases = 0;
  std::shared_ptr<PixelBuffer> buffer;
  ASSERT_EQ(PixelBuffer::createWithBytes(16, 4, kPixelFormat32BGRA, memory.data(), 64, [&] { ++releases; }, &buffer),
            kCVReturnSuccess);
  // The buffer uses the caller's memory in place, without a copy, which is why the owner must be
  // told when it is no longer needed.
  EXPECT_EQ(buffer->baseAddress(), memory.data());
  std::shared_ptr<PixelBuffer> second = buffer;
  buffer.reset();
  // The second reference still holds the buffer. The callback must run once, when that one goes
  // too.
  EXPECT_EQ(releases, 0);
  second.reset();
  EXPECT_EQ(releases, 1);
  // Rows shorter than the pixels are refused.
  EXPECT_EQ(PixelBuffer::createWithBytes(16, 4, kPixelFormat32BGRA, memory.data(), 60, nullptr, &buffer),
            kCVReturnInvalidArgument);
}

TEST(PixelBufferTest, LocksNestAndAttachmentsAreValues) {
  std::shared_ptr<PixelBuffer> buffer;
  ASSERT_EQ(PixelBuffer::create(8, 8, kPixelFormat32BGRA, {}, &buffer), kCVReturnSuccess);
  // Unlocking a buffer that was never locked is an error.
  EXPECT_EQ(buffer->unlockBaseAddress(PixelBufferLockFlags::None), kCVReturnInvalidArgument);
  EXPECT_EQ(buffer->lockBaseAddress(PixelBufferLockFlags::ReadOnly), kCVReturnSuccess);
  EXPECT_EQ(buffer->lockBaseAddress(PixelBufferLockFlags::ReadOnly), kCVReturnSuccess);
  // An unlock must carry the same flags as its lock. The refused one does not use up a lock, so
  // two matching unlocks are still needed before isLocked turns false.
  EXPECT_EQ(buffer->unlockBaseAddress(PixelBufferLockFlags::None), kCVReturnInvalidArgument);
  EXPECT_EQ(buffer->unlockBaseAddress(PixelBufferLockFlags::ReadOnly), kCVReturnSuccess);
  EXPECT_TRUE(buffer->isLocked());
  EXPECT_EQ(buffer->unlockBaseAddress(PixelBufferLockFlags::ReadOnly), kCVReturnSuccess);
  EXPECT_FALSE(buffer->isLocked());
  buffer->setAttachment("ColorMultiplier", 64);
  EXPECT_EQ(buffer->attachment("ColorMultiplier").integerOr(0), 64);
  buffer->removeAttachment("ColorMultiplier");
  // Reading an attachment that is not there gives an empty value rather than an error.
  EXPECT_TRUE(buffer->attachment("ColorMultiplier").isNone());
}

// Pages of `buffer`'s memory present in this process.
std::size_t presentPages(const PixelBuffer& buffer) {
  // The buffer must have a surface, since surface() is dereferenced without a check.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto& surface = *buffer.surface();
  // mincore fills one byte per page, and a partly used last page counts as a page: with 4096-byte
  // pages, 10000 bytes need 3.
  std::vector<unsigned char> present((surface.size() + page - 1) / page);
  // A failed call reports 0 pages, which cannot equal the caller's page count, so the test fails
  // instead of passing unnoticed.
  if (::mincore(surface.data(), surface.size(), present.data()) != 0) return 0;
  std::size_t count = 0;
  // Only the lowest bit says whether the page is present; the others are left out of the count.
  for (unsigned char flags : present) count += flags & 1u;
  return count;
}

TEST(PixelBufferPoolTest, ReusesBuffersAndKeepsCount) {
  std::shared_ptr<PixelBufferPool> pool;
  PixelBufferPoolAttributes attributes = poolOf(kPixelFormat422YpCbCr8, 1920, 1080);
  attributes.minimumBufferCount = 2;
  attributes.maximumBufferCount = 3;
  ASSERT_EQ(PixelBufferPool::create(attributes, &pool), kCVReturnSuccess);
  // The minimum count is created together with the pool, before anything is asked for. The third
  // buffer below is made on demand.
  EXPECT_EQ(pool->buffersCreated(), 2u);
  std::shared_ptr<PixelBuffer> a, b, c, d;
  ASSERT_EQ(pool->createPixelBuffer(&a), kCVReturnSuccess);
  ASSERT_EQ(pool->createPixelBuffer(&b), kCVReturnSuccess);
  ASSERT_EQ(pool->createPixelBuffer(&c), kCVReturnSuccess);
  // At the maximum of 3 a request fails at once rather than waiting for a buffer to come back, and
  // d stays null.
  EXPECT_EQ(pool->createPixelBuffer(&d), kCVReturnWouldExceedAllocationThreshold);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(pool->buffersInUse(), 3u);
  a->setAttachment("k", 1);
  std::uint8_t* memory = a->baseAddress();
  // Dropping the last reference is what gives a buffer back; there is no explicit return call. The
  // raw address was saved first, to recognise the memory when it is handed out again.
  a.reset();
  EXPECT_EQ(pool->buffersInUse(), 2u);
  ASSERT_EQ(pool->createPixelBuffer(&d), kCVReturnSuccess);
  EXPECT_EQ(d->baseAddress(), memory);
  // Attachments belong to one use of a buffer: the "k" set on a must not show up on d, although
  // the memory is the same.
  EXPECT_TRUE(d->attachments().empty());
  EXPECT_EQ(pool->buffersCreated(), 3u);
  // A buffer outliving its pool is simply freed.
  pool.reset();
  d.reset();
  std::shared_ptr<PixelBufferPool> bad;
  // A maximum of 1 below the minimum of 2 contradicts itself and is refused.
  attributes.maximumBufferCount = 1;
  EXPECT_EQ(PixelBufferPool::create(attributes, &bad), kCVReturnInvalidPoolAttributes);
}

// Shared pictures are written whole once handed out: their pages are made
// present then, in one go, whether the pool made them up front or on demand.
TEST(PixelBufferPoolTest, ASharedBufferIsPresentWhenFirstHandedOut) {
  std::shared_ptr<PixelBufferPool> pool;
  PixelBufferPoolAttributes attributes = poolOf(kPixelFormat422YpCbCr8, 1920, 1080);
  attributes.shareable = true;
  // With a minimum of one, the first request gets a buffer made along with the pool and the second
  // forces a new one, so both origins are covered.
  attributes.minimumBufferCount = 1;
  ASSERT_EQ(PixelBufferPool::create(attributes, &pool), kCVReturnSuccess);
  std::shared_ptr<PixelBuffer> madeFirst, madeOnDemand;
  ASSERT_EQ(pool->createPixelBuffer(&madeFirst), kCVReturnSuccess);
  ASSERT_EQ(pool->createPixelBuffer(&madeOnDemand), kCVReturnSuccess);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (madeFirst->surface()->size() + page - 1) / page;
  // The test has written nothing to either buffer, so pages found present were not brought in by
  // its own writes.
  EXPECT_EQ(presentPages(*madeFirst), pages);
  EXPECT_EQ(presentPages(*madeOnDemand), pages);
}

// Pictures written in one clip's pool are the next pool's first, as they
// were left, whether shared or private (a picture's own huge pages): memory
// never written costs several times its write when first touched, and a
// pool's producer writes each picture whole anyway.
TEST(PixelBufferPoolTest, ANewPoolHandsOutThePicturesWrittenLastFirstAsTheyWereLeft) {
  struct Case {
    bool shareable;
    // At 2 bytes a pixel, 1000 × 1100 needs at least 2,200,000 bytes, more than a 2 MiB huge page
    // of 2,097,152. The shared case with 13 rows stays small.
    std::size_t height;  // sizes no other test's pictures have; a private one of a huge page or more
  };
  for (const Case& c : {Case{true, 13}, Case{false, 1100}}) {
    SCOPED_TRACE(c.shareable ? "shared" : "private");
    PixelBufferPoolAttributes attributes = poolOf(kPixelFormat422YpCbCr8, 1000, c.height);
    attributes.shareable = c.shareable;
    // With three buffers up front, the next pool could hand out any of them, so getting the
    // written one first shows that the order is deliberate.
    attributes.minimumBufferCount = 3;
    std::uint8_t* written = nullptr;
    std::size_t bytes = 0;
    {
      std::shared_ptr<PixelBufferPool> firstClip;
      ASSERT_EQ(PixelBufferPool::create(attributes, &firstClip), kCVReturnSuccess);
      std::shared_ptr<PixelBuffer> picture;
      ASSERT_EQ(firstClip->createPixelBuffer(&picture), kCVReturnSuccess);
      // Only the address and the size leave the block. The picture and then its pool are destroyed
      // at the closing brace, before the next pool is created.
      written = picture->baseAddress();
      bytes = picture->bytesPerRow() * picture->height();
      // The fill is not zero, so memory that was cleared before reuse can be told from memory left
      // as it was.
      std::fill(written, written + bytes, std::uint8_t{0x80});
    }
    std::shared_ptr<PixelBufferPool> nextClip;
    ASSERT_EQ(PixelBufferPool::create(attributes, &nextClip), kCVReturnSuccess);
    std::shared_ptr<PixelBuffer> first;
    ASSERT_EQ(nextClip->createPixelBuffer(&first), kCVReturnSuccess);
    // ASSERT, because the byte read next says something about reuse only if this is the same
    // memory.
    ASSERT_EQ(first->baseAddress(), written);
    EXPECT_EQ(first->baseAddress()[bytes - 1], 0x80) << "the reused picture was zeroed";
  }
}

TEST(PixelBufferTest, ShareableBufferTravelsToAnotherProcess) {
  PixelBufferAttributes attributes;
  attributes.shareable = true;
  std::shared_ptr<PixelBuffer> buffer;
  ASSERT_EQ(PixelBuffer::create(64, 16, kPixelFormat422YpCbCr8, attributes, &buffer), kCVReturnSuccess);
  ASSERT_TRUE(buffer->surfaceID());
  // Within one process, looking up the ID must give the very same surface object, not a second
  // mapping of it.
  EXPECT_EQ(SharedSurface::lookup(*buffer->surfaceID()), buffer->surface());

  // SOCK_SEQPACKET keeps message boundaries, and a Unix socket can carry file descriptors beside
  // the bytes.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child helper: maps what it receives, writes a pattern, answers one byte.
    ::close(sockets[0]);
    // The child works on what arrives through the socket, not on the buffer object it inherited
    // from the fork. It leaves with _exit, so the parent's test teardown and exit handlers do not
    // run twice; codes 2 and 3 tell a bad picture from a failed answer.
    auto received = receivePixelBuffer(sockets[1]);
    if (!received || (*received)->width() != 64 || (*received)->height() != 16) ::_exit(2);
    // Row y is filled with y + 1, from 1 to 16, so a missing row and a misplaced one both show.
    // 128 bytes are 64 pixels × 2.
    for (std::size_t y = 0; y < 16; ++y) {
      std::memset((*received)->baseAddress() + y * (*received)->bytesPerRow(), static_cast<int>(y + 1), 128);
    }
    const char done = 'k';
    ::_exit(::write(sockets[1], &done, 1) == 1 ? 0 : 3);
  }
  ::close(sockets[1]);
  ASSERT_TRUE(sendPixelBuffer(sockets[0], *buffer).ok());
  char answer = 0;
  // Waits for the child's byte, which is sent only after the pattern is written. The parent has
  // closed its copy of the child's end, so a child that dies early gives end of file, a result of
  // 0, rather than a hang.
  EXPECT_EQ(::read(sockets[0], &answer, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(sockets[0]);
  for (std::size_t y = 0; y < 16; ++y) {
    // Byte 127 is the last one the child wrote in each row. The child stepped by the stride it
    // received and the parent uses its own, so the two must agree.
    EXPECT_EQ(buffer->baseAddress()[y * buffer->bytesPerRow() + 127], y + 1) << "row " << y;
  }
}

TEST(PixelBufferTest, ReceivingRefusesMessagesThatAreNotSurfaces) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  // No descriptor.
  ASSERT_EQ(::write(sockets[0], "hello", 5), 5);
  EXPECT_FALSE(receivePixelBuffer(sockets[1]).ok());
  // A surface with a layout larger than the surface.
  auto surface = SharedSurface::create(4096);
  ASSERT_TRUE(surface.ok());
  // Nine fields of 8 bytes, 72 bytes in all; put writes one field by its index.
  std::vector<std::uint8_t> header(5 * 8 + 4 * 8, 0);
  auto put = [&](std::size_t index, std::uint64_t v) { std::memcpy(header.data() + index * 8, &v, 8); };
  put(0, 0x5346425850ull);
  put(1, 64);
  put(2, 64);
  put(3, kPixelFormat32BGRA);
  put(4, 1);
  put(5, 0);
  // 256 bytes a row for 64 rows needs 16384 bytes, four times the 4096 of the surface actually
  // sent.
  put(6, 256);
  put(7, 64);
  put(8, 64);
  // Sending does not judge the header, so the message goes out and the refusal has to come from
  // the receiving side.
  ASSERT_TRUE(sendSurface(sockets[0], **surface, header).ok());
  auto refused = receivePixelBuffer(sockets[1]);
  EXPECT_FALSE(refused.ok());
  ::close(sockets[0]);
  ::close(sockets[1]);
}

}  // namespace
}  // namespace platform::media
