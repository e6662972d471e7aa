#include "telemetry/core/Utility/DRTLCompression.h"

#include <zlib.h>

#include "telemetry/core/DRTLLogger.h"

namespace telemetry::core {
namespace {

const char* zlibReason(int result) {
  switch (result) {
    case Z_VERSION_ERROR: return "Version of zlib.h & libz library do not match!";
    case Z_MEM_ERROR: return "Not enough memory.";
    case Z_STREAM_ERROR: return "Invalid parameter passed in to function.";
    default: return "Unknown error!";
  }
}

const char* deflateReason(int result) {
  switch (result) {
    case Z_STREAM_ERROR: return "Inconsistent stream state.";
    case Z_BUF_ERROR: return "No progress is possible.";
    default: return "Unknown error!";
  }
}

constexpr int kGzipWindowBits = 31;
constexpr int kMemoryLevel = 8;

// One deflate state per thread, reset between bodies. Its window and hash
// tables are some 256 KiB in five blocks; made and freed for every body, they
// made the heap grow and give pages back to the kernel at each batch.
class ThreadDeflater {
 public:
  ThreadDeflater() = default;
  ThreadDeflater(const ThreadDeflater&) = delete;
  ThreadDeflater& operator=(const ThreadDeflater&) = delete;
  ~ThreadDeflater() {
    if (ready_) deflateEnd(&stream_);
  }

  // The stream ready for a new body, or the zlib code that prevented it.
  z_stream* stream(int* result) {
    *result = Z_OK;
    if (ready_ && deflateReset(&stream_) == Z_OK) return &stream_;
    if (ready_) deflateEnd(&stream_);
    stream_ = z_stream{};
    *result = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                           Z_DEFAULT_STRATEGY);
    ready_ = *result == Z_OK;
    return ready_ ? &stream_ : nullptr;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::optional<std::string> DRTLCompression::compressData(const std::optional<std::string>& data) {
  if (!data || data->empty()) return std::nullopt;
  thread_local ThreadDeflater deflater;
  int result = Z_OK;
  z_stream* stream = deflater.stream(&result);
  if (!stream) {
    DRTLLogError(std::string("Compression failed with error: ") + zlibReason(result));
    return std::nullopt;
  }
  // deflateBound rather than a fixed 1.01 x length + 12: that one has no room
  // for the gzip header and trailer of small bodies.
  std::string output(deflateBound(stream, static_cast<uLong>(data->size())), '\0');
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data->data()));
  stream->avail_in = static_cast<uInt>(data->size());
  stream->next_out = reinterpret_cast<Bytef*>(output.data());
  stream->avail_out = static_cast<uInt>(output.size());
  do {
    result = deflate(stream, Z_FINISH);
  } while (result == Z_OK);
  const std::size_t produced = stream->total_out;
  if (result != Z_STREAM_END) {
    DRTLLogError(std::string("Deflate failed with error: ") + deflateReason(result));
    return std::nullopt;
  }
  output.resize(produced);
  return output;
}

}  // namespace telemetry::core
