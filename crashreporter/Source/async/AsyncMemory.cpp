/*
 * Reads memory that may be unmapped without faulting, by letting the kernel do the copy and report
 * an error. Reads of an address plus offset are checked for wrap-around and then go through
 * safeRead, which uses the page cache when the calling thread holds it, and otherwise
 * process_vm_readv or, once that proves unavailable, a pipe. Memory objects sit on top: they
 * confine reads to a window and keep a small block of recent bytes. drcrash_async_memory_init has
 * to run first for the pipe to exist.
 */
#include "crashreporter/Source/async/AsyncMemory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace crashreporter {
namespace {

constexpr std::uint64_t kPageSize = 4096;
// Each chunk is drained before the next is written, so one read has at most this much in the pipe
// at a time.
constexpr std::size_t kPipeChunk = 4096;

std::atomic<int> gPipeRead{-1};
std::atomic<int> gPipeWrite{-1};
// Set once process_vm_readv turns out to be unavailable, so that later reads skip the failing
// call.
std::atomic<bool> gUsePipe{false};
// The own pid, kept so each read costs one system call; a forked child takes its own.
std::atomic<pid_t> gPid{0};

void rememberPid() { gPid.store(::getpid()); }

// write(2) from an unreadable address fails with EFAULT instead of raising a signal, so sending
// the bytes into the pipe and reading them back copies memory that may not be mapped.
drcrash_error_t readThroughPipe(std::uint64_t address, void* dest, std::size_t length) {
  const int in = gPipeRead.load(), out = gPipeWrite.load();
  if (in < 0 || out < 0) return DRCRASH_EINTERNAL;
  auto* d = static_cast<std::uint8_t*>(dest);
  std::size_t done = 0;
  while (done < length) {
    const std::size_t chunk = length - done < kPipeChunk ? length - done : kPipeChunk;
    ssize_t written;
    do {
      written = ::write(out, reinterpret_cast<const void*>(address + done), chunk);
    } while (written < 0 && errno == EINTR);
    if (written < 0) return errno == EFAULT ? DRCRASH_ENOTFOUND : DRCRASH_EUNKNOWN;
    std::size_t got = 0;
    // Takes back exactly what was written, even after a short write; leftovers would come out as
    // the first bytes of the next read.
    while (got < static_cast<std::size_t>(written)) {
      const ssize_t r = ::read(in, d + done + got, static_cast<std::size_t>(written) - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return DRCRASH_EUNKNOWN;
      got += static_cast<std::size_t>(r);
    }
    if (static_cast<std::size_t>(written) < chunk) return DRCRASH_ENOTFOUND;  // ran into an unreadable page
    done += chunk;
  }
  return DRCRASH_ESUCCESS;
}

drcrash_error_t directRead(std::uint64_t address, void* dest, std::size_t length) {
  if (length == 0) return DRCRASH_ESUCCESS;
  if (!gUsePipe.load(std::memory_order_relaxed)) {
    iovec local{dest, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    pid_t pid = gPid.load(std::memory_order_relaxed);
    // Zero means no pid has been recorded yet; asking the kernel costs one more system call.
    if (pid == 0) pid = ::getpid();
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(length)) return DRCRASH_ESUCCESS;
    // A short count means the range runs into unreadable memory, so it is reported like EFAULT;
    // dest may be partly filled by then.
    if (n >= 0 || errno == EFAULT) return DRCRASH_ENOTFOUND;
    // Only a missing or forbidden system call switches to the pipe. This same read then goes
    // through it, so the caller does not notice the change.
    if (errno != ENOSYS && errno != EPERM) return DRCRASH_EUNKNOWN;
    gUsePipe.store(true);
  }
  return readThroughPipe(address, dest, length);
}

// The read cache: whole pages for the one thread holding a scope, in
// process-wide memory so a signal handler needs no stack for it. Any page can
// take any slot (stack pages and unwind tables would keep evicting each other
// in a direct-mapped cache); the last hit is tried first, and slots are
// refilled in turn.
constexpr std::size_t kCachePages = 64;
// page is the start address of the cached page and has meaning only while valid is true.
struct CachedPage {
  std::uint64_t page;
  bool valid;
  std::uint8_t bytes[kPageSize];
};
CachedPage gCache[kCachePages];
std::size_t gLastHit = 0, gNextFill = 0;
// Taken with acquire and given up with release, which hands the plain cache variables above safely
// ordered from one holder to the next.
std::atomic<bool> gCacheTaken{false};
std::uint64_t gCacheGeneration = 0;
// The initial-exec model reaches the variable at a fixed offset from the thread pointer, without a
// runtime call that could allocate inside a signal handler.
__attribute__((tls_model("initial-exec"))) thread_local bool tCacheHeld = false;

CachedPage* cachedPage(std::uint64_t page) {
  if (gCache[gLastHit].valid && gCache[gLastHit].page == page) return &gCache[gLastHit];
  for (std::size_t i = 0; i < kCachePages; ++i) {
    if (gCache[i].valid && gCache[i].page == page) {
      gLastHit = i;
      return &gCache[i];
    }
  }
  CachedPage& slot = gCache[gNextFill];
  // Invalidated before its bytes are overwritten: a failed read then leaves an empty slot, not an
  // old address over mixed data. gNextFill stays put, so the same slot is tried next.
  slot.valid = false;
  if (directRead(page, slot.bytes, kPageSize) != DRCRASH_ESUCCESS) return nullptr;
  slot.page = page;
  slot.valid = true;
  gLastHit = gNextFill;
  gNextFill = (gNextFill + 1) % kCachePages;
  return &slot;
}

drcrash_error_t cachedRead(std::uint64_t address, void* dest, std::size_t length) {
  auto* d = static_cast<std::uint8_t*>(dest);
  while (length > 0) {
    const std::uint64_t page = address & ~(kPageSize - 1);
    const CachedPage* cached = cachedPage(page);
    if (cached == nullptr) return DRCRASH_ENOTFOUND;
    const std::size_t offset = static_cast<std::size_t>(address - page);
    // Splits the read at page borders: 16 bytes at 0x1ff8 take 8 from offset 0xff8 of page 0x1000,
    // then 8 from the start of page 0x2000.
    const std::size_t chunk = kPageSize - offset < length ? kPageSize - offset : length;
    std::memcpy(d, cached->bytes + offset, chunk);  // async-signal-safe since POSIX.1-2016
    d += chunk;
    address += chunk;
    length -= chunk;
  }
  return DRCRASH_ESUCCESS;
}

drcrash_error_t safeRead(std::uint64_t address, void* dest, std::size_t length) {
  // The cache loop needs a range that does not wrap, so empty ranges and those reaching the top of
  // the address space go to the direct read.
  if (tCacheHeld && length > 0 && address + length > address) return cachedRead(address, dest, length);
  return directRead(address, dest, length);
}

template <typename T>
drcrash_error_t readValue(std::uint64_t address, std::int64_t offset, T* out) {
  std::uint64_t at;
  if (!drcrash_async_address_apply_offset(address, offset, &at) || at + sizeof(T) < at) return DRCRASH_ENOMEM;
  return safeRead(at, out, sizeof(T));
}

}  // namespace

void drcrash_async_memory_init() {
  // Runs once per process. The fork handler refreshes the pid in the child, which would otherwise
  // go on asking for its parent's memory.
  static const bool forkHandled = [] {
    rememberPid();
    pthread_atfork(nullptr, nullptr, rememberPid);
    return true;
  }();
  (void)forkHandled;
  if (gPipeRead.load() >= 0) return;
  int fds[2];
  // O_NONBLOCK makes a full or empty pipe return an error instead of hanging the reading thread.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  int expected = -1;
  // When two threads get here together, the loser closes its own pair. The write end is published
  // last, and readThroughPipe refuses to run until both ends are set.
  if (!gPipeRead.compare_exchange_strong(expected, fds[0])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  gPipeWrite.store(fds[1]);
}

// Returns false when this thread or another already holds the cache; reads work either way. Only a
// caller that got true may call the end function, since after a nested false it would close the
// outer scope.
bool drcrash_async_read_cache_begin() {
  if (tCacheHeld || gCacheTaken.exchange(true, std::memory_order_acquire)) return false;
  // Memory may have changed since the last scope, so no page is carried over.
  for (CachedPage& page : gCache) page.valid = false;
  ++gCacheGeneration;
  tCacheHeld = true;
  return true;
}

// Differs from one scope to the next, so data derived from cached reads can be tied to its scope;
// 0 means the calling thread holds none.
std::uint64_t drcrash_async_read_cache_generation() { return tCacheHeld ? gCacheGeneration : 0; }

void drcrash_async_read_cache_end() {
  if (!tCacheHeld) return;
  // The thread's flag goes first: once the cache is released, another thread may refill it.
  tCacheHeld = false;
  gCacheTaken.store(false, std::memory_order_release);
}

void drcrash_async_memory_use_pipe_for_testing(bool usePipe) {
  drcrash_async_memory_init();
  gUsePipe.store(usePipe);
}

drcrash_error_t drcrash_async_task_memcpy(std::uint64_t address, std::int64_t offset, void* dest, std::size_t length) {
  std::uint64_t at;
  // Overflow is refused before the kernel is asked anything.
  if (!drcrash_async_address_apply_offset(address, offset, &at) || at + length < at) return DRCRASH_ENOMEM;
  return safeRead(at, dest, length);
}

drcrash_error_t drcrash_async_task_read_uint8(std::uint64_t address, std::int64_t offset, std::uint8_t* out) {
  return readValue(address, offset, out);
}

drcrash_error_t drcrash_async_task_read_uint16(const drcrash_async_byteorder* order, std::uint64_t address,
                                               std::int64_t offset, std::uint16_t* out) {
  const drcrash_error_t error = readValue(address, offset, out);
  // Swapped only after a successful read; on failure *out holds nothing usable. The wider reads
  // below work the same way.
  if (error == DRCRASH_ESUCCESS) *out = order->swap16(*out);
  return error;
}

drcrash_error_t drcrash_async_task_read_uint32(const drcrash_async_byteorder* order, std::uint64_t address,
                                               std::int64_t offset, std::uint32_t* out) {
  const drcrash_error_t error = readValue(address, offset, out);
  if (error == DRCRASH_ESUCCESS) *out = order->swap32(*out);
  return error;
}

drcrash_error_t drcrash_async_task_read_uint64(const drcrash_async_byteorder* order, std::uint64_t address,
                                               std::int64_t offset, std::uint64_t* out) {
  const drcrash_error_t error = readValue(address, offset, out);
  if (error == DRCRASH_ESUCCESS) *out = order->swap64(*out);
  return error;
}

// With require_full the window is accepted as given and unreadable pages show up only when read.
// Otherwise one byte per page is probed and the window ends before the first unreadable page, so
// mobj->length can be smaller than asked.
drcrash_error_t drcrash_async_mobject_init(drcrash_async_mobject* mobj, std::uint64_t address, std::uint64_t length,
                                           bool require_full) {
  mobj->target_address = address;
  mobj->length = 0;
  mobj->cache_address = 0;
  mobj->cache_length = 0;
  if (address + length < address) return DRCRASH_ENOMEM;
  if (require_full) {
    mobj->length = length;
    return DRCRASH_ESUCCESS;
  }
  if (length == 0) return DRCRASH_ENOMEM;
  // Example: address 0x1f00 and length 0x300 probe pages 0x1000 and 0x2000. If the second is
  // unreadable, covered stops at 0x2000 and the length becomes 0x100.
  const std::uint64_t start = address & ~(kPageSize - 1);
  const std::uint64_t end = address + length;
  std::uint64_t covered = start;
  while (covered < end) {
    std::uint8_t probe;
    if (safeRead(covered, &probe, 1) != DRCRASH_ESUCCESS) break;
    // On the last page of the address space the next step would wrap to 0 and the loop would not
    // end, so the range is declared covered.
    if (covered + kPageSize < covered) {
      covered = end;
      break;
    }
    covered += kPageSize;
  }
  // Not even the page holding address could be read.
  if (covered <= address) return DRCRASH_ENOMEM;
  mobj->length = (covered < end ? covered : end) - address;
  return DRCRASH_ESUCCESS;
}

bool drcrash_async_mobject_verify(const drcrash_async_mobject* mobj, std::uint64_t address, std::int64_t offset,
                                  std::uint64_t length) {
  std::uint64_t at;
  if (!drcrash_async_address_apply_offset(address, offset, &at)) return false;
  // Both ends are tested, and a range that wraps is refused before its end is compared with the
  // window's.
  if (at < mobj->target_address || at + length < at) return false;
  return at + length <= mobj->target_address + mobj->length;
}

drcrash_error_t drcrash_async_mobject_read(drcrash_async_mobject* mobj, std::uint64_t address, std::int64_t offset,
                                           void* dest, std::size_t length) {
  if (!drcrash_async_mobject_verify(mobj, address, offset, length)) return DRCRASH_EINVAL;
  const std::uint64_t at = address + static_cast<std::uint64_t>(offset);
  // Reads larger than the block go straight to memory and leave the block as it is.
  if (length > sizeof(mobj->cache)) return safeRead(at, dest, length) == DRCRASH_ESUCCESS ? DRCRASH_ESUCCESS : DRCRASH_EINVAL;
  // A refilled block starts at the requested address, so small reads moving forward are served
  // from it, while a step back before its start refills it.
  if (at < mobj->cache_address || at + length > mobj->cache_address + mobj->cache_length) {
    const std::uint64_t windowEnd = mobj->target_address + mobj->length;
    std::size_t fill = sizeof(mobj->cache);
    if (windowEnd - at < fill) fill = static_cast<std::size_t>(windowEnd - at);
    // A block that crosses into an unreadable page is shortened to the page.
    if (safeRead(at, mobj->cache, fill) != DRCRASH_ESUCCESS) {
      // At 0x1ff0 this leaves 0x10 bytes up to 0x2000: a 4-byte read still succeeds, one longer
      // than 16 bytes fails.
      fill = static_cast<std::size_t>(((at | (kPageSize - 1)) + 1) - at);
      if (fill < length || safeRead(at, mobj->cache, fill) != DRCRASH_ESUCCESS) {
        // The failed reads may have overwritten part of the block, so it is emptied to keep later
        // reads from using it.
        mobj->cache_length = 0;
        return DRCRASH_EINVAL;
      }
    }
    mobj->cache_address = at;
    mobj->cache_length = fill;
  }
  drcrash_async_memcpy(dest, mobj->cache + (at - mobj->cache_address), length);
  return DRCRASH_ESUCCESS;
}

drcrash_error_t drcrash_async_mobject_read_uint8(drcrash_async_mobject* mobj, std::uint64_t address,
                                                 std::int64_t offset, std::uint8_t* out) {
  return drcrash_async_mobject_read(mobj, address, offset, out, 1);
}

drcrash_error_t drcrash_async_mobject_read_uint16(drcrash_async_mobject* mobj, const drcrash_async_byteorder* order,
                                                  std::uint64_t address, std::int64_t offset, std::uint16_t* out) {
  // A range outside the window and unreadable memory both come back as DRCRASH_EINVAL, and the
  // swap is then skipped.
  const drcrash_error_t error = drcrash_async_mobject_read(mobj, address, offset, out, sizeof *out);
  if (error == DRCRASH_ESUCCESS) *out = order->swap16(*out);
  return error;
}

drcrash_error_t drcrash_async_mobject_read_uint32(drcrash_async_mobject* mobj, const drcrash_async_byteorder* order,
                                                  std::uint64_t address, std::int64_t offset, std::uint32_t* out) {
  const drcrash_error_t error = drcrash_async_mobject_read(mobj, address, offset, out, sizeof *out);
  if (error == DRCRASH_ESUCCESS) *out = order->swap32(*out);
  return error;
}

drcrash_error_t drcrash_async_mobject_read_uint64(drcrash_async_mobject* mobj, const drcrash_async_byteorder* order,
                                                  std::uint64_t address, std::int64_t offset, std::uint64_t* out) {
  const drcrash_error_t error = drcrash_async_mobject_read(mobj, address, offset, out, sizeof *out);
  if (error == DRCRASH_ESUCCESS) *out = order->swap64(*out);
  return error;
}

}  // namespace crashreporter
