/*
 * Gathers small writes in the record's buffer and passes them to write(2) when the next one would
 * not fit. Copying writes and reserve/commit pairs share that buffer and one running total, which
 * is checked against the limit before bytes are accepted. Bytes still buffered reach the
 * descriptor only through a flush or the close.
 */
#include "crashreporter/Source/async/AsyncFileOutput.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace crashreporter {

void drcrash_async_file_init(drcrash_async_file* file, int fd, std::uint64_t limit_bytes) {
  file->fd = fd;
  file->limit_bytes = limit_bytes;
  file->total_bytes = 0;
  file->buffered_bytes = 0;
}

long drcrash_async_writen(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t written = 0;
  // write(2) may take fewer bytes than asked: if 60 of 100 are taken, the next call starts at byte
  // 60 and asks for 40.
  while (written < length) {
    const ssize_t result = ::write(fd, bytes + written, length - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    written += static_cast<std::size_t>(result);
  }
  return static_cast<long>(written);
}

bool drcrash_async_file_write(drcrash_async_file* file, const void* data, std::size_t length) {
  if (file->limit_bytes != 0 && file->total_bytes + length > file->limit_bytes) return false;
  file->total_bytes += length;
  // Buffered bytes go out first, so the file keeps the order of the calls even when data larger
  // than the buffer bypasses it below.
  if (file->buffered_bytes + length > sizeof(file->buffer)) {
    if (!drcrash_async_file_flush(file)) return false;
  }
  if (length > sizeof(file->buffer)) return drcrash_async_writen(file->fd, data, length) >= 0;
  std::memcpy(file->buffer + file->buffered_bytes, data, length);
  file->buffered_bytes += length;
  return true;
}

std::uint8_t* drcrash_async_file_reserve(drcrash_async_file* file, std::size_t length) {
  // A failed flush empties the buffer all the same; the loss shows at close like a refused write's.
  if (file->buffered_bytes + length > sizeof(file->buffer)) drcrash_async_file_flush(file);
  return file->buffer + file->buffered_bytes;
}

bool drcrash_async_file_commit(drcrash_async_file* file, std::size_t length) {
  // A refusal leaves buffered_bytes alone, so the next write or reservation simply overwrites the
  // refused bytes.
  if (file->limit_bytes != 0 && file->total_bytes + length > file->limit_bytes) return false;
  file->total_bytes += length;
  file->buffered_bytes += length;
  return true;
}

bool drcrash_async_file_flush(drcrash_async_file* file) {
  if (file->buffered_bytes == 0) return true;
  const long written = drcrash_async_writen(file->fd, file->buffer, file->buffered_bytes);
  file->buffered_bytes = 0;
  return written >= 0;
}

bool drcrash_async_file_close(drcrash_async_file* file) {
  const bool flushed = drcrash_async_file_flush(file);
  const bool closed = ::close(file->fd) == 0;
  file->fd = -1;
  return flushed && closed;
}

}  // namespace crashreporter
