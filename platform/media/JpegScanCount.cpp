#include "platform/media/JpegScanCount.h"

#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"

namespace platform::media {
namespace {

constexpr int kStartOfScan = 0xDA;
constexpr int kEndOfImage = 0xD9;
constexpr std::size_t kFileChunkBytes = 64 * 1024;

// Bytes from memory, or from a file a chunk at a time, long skips by seeking.
class ByteSource {
 public:
  explicit ByteSource(std::span<const std::uint8_t> data) : rest_(data) {}
  explicit ByteSource(std::FILE* file) : file_(file), chunk_(kFileChunkBytes) {}

  // The next byte; -1 at the end.
  int next() {
    if (rest_.empty() && !refill()) return -1;
    const int byte = rest_.front();
    rest_ = rest_.subspan(1);
    return byte;
  }

  void skip(std::uint64_t bytes) {
    if (bytes <= rest_.size()) {
      rest_ = rest_.subspan(static_cast<std::size_t>(bytes));
      return;
    }
    bytes -= rest_.size();
    rest_ = {};
    // Past the end the next read finds nothing.
    if (file_ && ::fseeko(file_, static_cast<off_t>(bytes), SEEK_CUR) != 0) file_ = nullptr;
  }

  // Takes the bytes up to and including the next 0xFF; false at the end.
  bool takeThroughNextFF() {
    for (;;) {
      const void* found = rest_.empty() ? nullptr : std::memchr(rest_.data(), 0xFF, rest_.size());
      if (found) {
        rest_ = rest_.subspan(static_cast<const std::uint8_t*>(found) - rest_.data() + 1);
        return true;
      }
      rest_ = {};
      if (!refill()) return false;
    }
  }

 private:
  bool refill() {
    if (!file_) return false;
    const std::size_t read = std::fread(chunk_.data(), 1, chunk_.size(), file_);
    rest_ = std::span<const std::uint8_t>(chunk_.data(), read);
    return read > 0;
  }

  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> chunk_;
  std::span<const std::uint8_t> rest_;  // not yet taken
};

std::size_t countScans(ByteSource& bytes, std::size_t most) {
  bytes.skip(2);  // start of image
  std::size_t scans = 0;
  // Whatever lies between markers (entropy-coded data, bytes no segment
  // claims) is passed over to the next 0xFF, as libjpeg does.
  while (bytes.takeThroughNextFF()) {
    int marker = bytes.next();
    while (marker == 0xFF) marker = bytes.next();  // fill bytes
    if (marker < 0 || marker == kEndOfImage) break;
    // A stuffed zero, and the markers without a segment: TEM, restarts, start of image.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    const int high = bytes.next();
    const int low = bytes.next();
    if (low < 0) break;
    if (marker == kStartOfScan && ++scans > most) break;
    // The length counts its own two bytes; libjpeg skips nothing for a shorter one.
    const auto length = static_cast<std::uint64_t>((high << 8) | low);
    bytes.skip(length > 2 ? length - 2 : 0);
  }
  return scans;
}

}  // namespace

Error tooManyJpegScansError() {
  return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
               "public.jpeg image refused: more than " + std::to_string(kMostJpegScans) +
                   " scans, past what encoders write");
}

std::size_t jpegScanCount(std::span<const std::uint8_t> data, std::size_t most) {
  ByteSource bytes(data);
  return countScans(bytes, most);
}

std::size_t jpegScanCount(std::FILE* file, std::size_t most) {
  std::rewind(file);
  ByteSource bytes(file);
  return countScans(bytes, most);
}

}  // namespace platform::media
