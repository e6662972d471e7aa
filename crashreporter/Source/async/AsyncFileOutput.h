#pragma once
// drcrash_async_file: the buffered output the crash-time writer writes through.
// Async-signal-safe: a fixed 4 KiB buffer inside the record (a report is
// hundreds of kilobytes, and at 256 bytes a write(2) for each cost the
// encoding more than the encoding itself), write(2) only,
// no allocation. With a limit, a write that would take the total past it is
// refused whole (nothing of it is written), so the caller can budget a report.

#include <cstddef>
#include <cstdint>

namespace crashreporter {

inline constexpr std::size_t kDrcrashAsyncFileBufferSize = 4096;

struct drcrash_async_file {
  int fd = -1;
  std::uint64_t limit_bytes = 0;     // 0 = no limit
  std::uint64_t total_bytes = 0;     // accepted so far
  std::uint64_t buffered_bytes = 0;  // waiting in buffer
  std::uint8_t buffer[kDrcrashAsyncFileBufferSize];
};

void drcrash_async_file_init(drcrash_async_file* file, int fd, std::uint64_t limit_bytes);
// False when the write is refused by the limit or the descriptor fails.
bool drcrash_async_file_write(drcrash_async_file* file, const void* data, std::size_t length);
bool drcrash_async_file_flush(drcrash_async_file* file);
// Room for `length` bytes (at most the buffer's size) at the buffer's end,
// flushing first when there is not enough; the caller writes its bytes there
// and hands them over with drcrash_async_file_commit, which applies the limit
// as drcrash_async_file_write does. Spares small writes a copy.
std::uint8_t* drcrash_async_file_reserve(drcrash_async_file* file, std::size_t length);
bool drcrash_async_file_commit(drcrash_async_file* file, std::size_t length);
// Flushes, then closes the descriptor; true when both succeed.
bool drcrash_async_file_close(drcrash_async_file* file);

// Writes all of `length` bytes, retrying after EINTR; the count, or -1.
long drcrash_async_writen(int fd, const void* data, std::size_t length);

}  // namespace crashreporter
