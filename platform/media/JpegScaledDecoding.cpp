#include "platform/media/JpegScaledDecoding.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"
#include "platform/media/JpegScanCount.h"

namespace platform::media {
namespace {

constexpr std::size_t kJpegRowsPerBatch = 16;
constexpr const char* kJpegCutShort = "public.jpeg image cut short: its data ends early, shown as far as it goes";

// Where libjpeg reads from: a file or bytes in memory.
struct JpegInput {
  std::FILE* file = nullptr;
  std::span<const std::uint8_t> data;
};

// What the reading functions share with libjpeg's error handler and progress
// monitor. Each function that calls into libjpeg sets the jump point itself
// and keeps no object with a destructor of its own, as the jump skips them.
struct JpegReading {
  jpeg_error_mgr errors{};  // first: the handlers find the reading through it
  jpeg_decompress_struct info{};
  jpeg_progress_mgr progress{};
  const DecodeDeadline* deadline = nullptr;  // none until the decode's memory is had
  bool pastDeadline = false;
  bool cutShort = false;  // its data ended before the picture did
  std::jmp_buf jump{};
  bool created = false;
  char failure[JMSG_LENGTH_MAX] = {};
  int failureCode = 0;

  ~JpegReading() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

void onJpegError(j_common_ptr common) {
  auto* reading = reinterpret_cast<JpegReading*>(common->err);
  (*common->err->format_message)(common, reading->failure);
  reading->failureCode = common->err->msg_code;
  std::longjmp(reading->jump, 1);
}

// Of the warnings (level -1) one is said: the data ending early, after which
// libjpeg decodes the rest as grey. Traces (levels above 0) are not.
void onJpegMessage(j_common_ptr common, int level) {
  if (level < 0 && common->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegReading*>(common->err)->cutShort = true;
}

// Called between the iMCU rows of every scan, also while
// jpeg_start_decompress reads a multi-scan picture's scans, before any row.
void onJpegProgress(j_common_ptr common) {
  auto* reading = reinterpret_cast<JpegReading*>(common->err);
  if (!reading->deadline || !reading->deadline->passed()) return;
  reading->pastDeadline = true;
  std::longjmp(reading->jump, 1);
}

bool readJpegHeader(JpegReading& reading, const JpegInput& input) {
  reading.info.err = jpeg_std_error(&reading.errors);
  reading.errors.error_exit = onJpegError;
  reading.errors.emit_message = onJpegMessage;
  reading.progress.progress_monitor = onJpegProgress;
  if (setjmp(reading.jump)) return false;
  jpeg_create_decompress(&reading.info);
  reading.created = true;
  reading.info.progress = &reading.progress;
  if (input.file) {
    jpeg_stdio_src(&reading.info, input.file);
  } else {
    jpeg_mem_src(&reading.info, input.data.data(), static_cast<unsigned long>(input.data.size()));
  }
  jpeg_read_header(&reading.info, TRUE);
  return true;
}

bool calculateJpegOutput(JpegReading& reading) {
  if (setjmp(reading.jump)) return false;
  jpeg_calc_output_dimensions(&reading.info);
  return true;
}

bool startJpeg(JpegReading& reading) {
  if (setjmp(reading.jump)) return false;
  jpeg_start_decompress(&reading.info);
  return true;
}

bool readJpegRows(JpegReading& reading, std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) {
  if (setjmp(reading.jump)) return false;
  for (std::size_t done = 0; done < count;) {
    JSAMPROW row = rows + done * bytesPerRow;
    const JDIMENSION read = jpeg_read_scanlines(&reading.info, &row, 1);
    if (read == 0) {
      std::snprintf(reading.failure, sizeof reading.failure, "its rows end early");
      return false;
    }
    done += read;
  }
  return true;
}

// What a multi-scan picture's coefficients take: a block of 64 two-byte
// samples for every 8 × 8 of each component, in whole sampling units.
std::size_t coefficientBytes(const jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info))) return 0;
  std::size_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const auto roundUp = [](std::size_t blocks, int unit) { return (blocks + unit - 1) / unit * unit; };
    bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
             roundUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
  }
  return bytes;
}

// The decoder's own tables and row buffers, beside the coefficients.
constexpr std::size_t kJpegDecoderBytes = std::size_t{16} << 20;

// CMYK rows made RGBA in place. Adobe's writers store the inks inverted
// (255 is none), and say so with their marker.
void cmykToRgba(std::uint8_t* rows, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i, rows += 4) {
    unsigned ink[4];
    for (int c = 0; c < 4; ++c) ink[c] = inverted ? rows[c] : 255u - rows[c];
    for (int c = 0; c < 3; ++c) rows[c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
    rows[3] = 255;
  }
}

// Eighths of the size to decode at: the fewest that still cover `result`
// (the decoder scales its transform to any of them).
unsigned jpegScaleInEighths(ImageSize picture, ImageSize result) {
  for (unsigned eighths = 1; eighths < 8; ++eighths) {
    const std::size_t width = (picture.width * eighths + 7) / 8;
    const std::size_t height = (picture.height * eighths + 7) / 8;
    if (width >= result.width && height >= result.height) return eighths;
  }
  return 8;
}

Error damagedJpeg(const JpegReading& reading) {
  return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
               std::string("damaged public.jpeg image (") + reading.failure + ")");
}

// libjpeg refuses a frame past its own bound (65500 a side) once it has read the frame's size: that picture
// is too large, as one of any other type past ours is, not damaged.
bool isPastLibjpegsBound(const JpegReading& reading) { return reading.failureCode == JERR_IMAGE_TOO_BIG; }

ImageSize frameSize(const JpegReading& reading) { return {reading.info.image_width, reading.info.image_height}; }

Result<ImageSize> declaredSize(const JpegInput& input) {
  JpegReading reading;
  if (!readJpegHeader(reading, input) && !isPastLibjpegsBound(reading)) return damagedJpeg(reading);
  return frameSize(reading);
}

}  // namespace

Result<ImageSize> jpegDeclaredSize(std::FILE* file) {
  std::rewind(file);
  return declaredSize({file, {}});
}

Result<ImageSize> jpegDeclaredSize(std::span<const std::uint8_t> data) { return declaredSize({nullptr, data}); }

Result<ScaledImage> decodeJpegScaled(std::FILE* file, const ScaledImageLimits& limits) {
  // Counted from the markers before anything is decoded or any memory taken.
  if (jpegScanCount(file, kMostJpegScans) > kMostJpegScans) return tooManyJpegScansError();
  std::rewind(file);
  JpegReading reading;
  std::optional<DecodeDeadline> deadline;
  auto damaged = [&] { return reading.pastDeadline ? deadline->error("public.jpeg") : damagedJpeg(reading); };
  if (!readJpegHeader(reading, {file, {}})) {
    return isPastLibjpegsBound(reading) ? unacceptableSizeError("public.jpeg", frameSize(reading)) : damaged();
  }
  const ImageSize picture = frameSize(reading);
  if (!isAcceptablePixelBufferSize(picture.width, picture.height)) return unacceptableSizeError("public.jpeg", picture);
  const bool cmyk = reading.info.jpeg_color_space == JCS_CMYK || reading.info.jpeg_color_space == JCS_YCCK;

  const ImageSize result = limits.fit(picture);
  reading.info.scale_num = jpegScaleInEighths(picture, result);
  reading.info.scale_denom = 8;
  reading.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!calculateJpegOutput(reading)) return damaged();
  const ImageSize decoded{reading.info.output_width, reading.info.output_height};
  const std::size_t coefficients = coefficientBytes(reading.info);
  auto memory = limits.takeMemory(
      coefficients + kJpegDecoderBytes + ImageRowScaler::memoryBytes(decoded, result, kJpegRowsPerBatch),
      "public.jpeg", picture, coefficients ? "its coefficients (progressive)" : "");
  if (!memory) return memory.error();
  reading.info.mem->max_memory_to_use = static_cast<long>(coefficients + kJpegDecoderBytes);
  reading.deadline = &deadline.emplace(limits.timeLimit, limits.stop);
  if (!startJpeg(reading)) return damaged();

  // Opaque either way: its rows are premultiplied as they come.
  auto scaler = ImageRowScaler::create(decoded, result, RowAlpha::Premultiplied);
  if (!scaler) return scaler.error();
  const std::size_t bytesPerRow = decoded.width * 4;
  std::vector<std::uint8_t> batch(bytesPerRow * kJpegRowsPerBatch);
  // The progress monitor looks at the deadline as the rows are read.
  while (reading.info.output_scanline < reading.info.output_height) {
    const std::size_t step =
        std::min<std::size_t>(kJpegRowsPerBatch, reading.info.output_height - reading.info.output_scanline);
    if (!readJpegRows(reading, batch.data(), bytesPerRow, step)) return damaged();
    if (cmyk) cmykToRgba(batch.data(), decoded.width * step, reading.info.saw_Adobe_marker);
    (*scaler)->addRows(batch.data(), bytesPerRow, step);
  }
  auto scaled = (*scaler)->finish(picture);
  if (scaled && reading.cutShort) scaled->cutShort = kJpegCutShort;
  return scaled;
}

}  // namespace platform::media

// libjpeg's own hooks for its large blocks (a progressive picture's
// coefficients, 72 MB for a 24-megapixel photo), which it takes through these
// and zeroes before its first scan. Each fresh page faults in: for such a
// photo that took most of its decode on a virtual machine, and far longer on
// a loaded one, so a block of many pages is mapped on its own and asked for in
// huge pages. How a block was had is kept before it, as libjpeg frees with a
// size of its own count.
namespace {

constexpr std::size_t kJpegMappedFrom = std::size_t{4} << 20;
constexpr std::size_t kJpegBlockHeader = 64;  // keeps the block as aligned as malloc's

}  // namespace

extern "C" void* jpeg_get_large(j_common_ptr, std::size_t bytes) {
  const std::size_t whole = bytes + kJpegBlockHeader;
  void* block = nullptr;
  std::size_t mapped = 0;  // none: malloc's
  if (whole >= kJpegMappedFrom) {
    block = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    ::madvise(block, whole, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
    mapped = whole;
  } else {
    block = std::malloc(whole);
    if (!block) return nullptr;
  }
  *static_cast<std::size_t*>(block) = mapped;
  return static_cast<std::uint8_t*>(block) + kJpegBlockHeader;
}

extern "C" void jpeg_free_large(j_common_ptr, void* object, std::size_t) {
  void* block = static_cast<std::uint8_t*>(object) - kJpegBlockHeader;
  if (const std::size_t mapped = *static_cast<std::size_t*>(block)) {
    ::munmap(block, mapped);
  } else {
    std::free(block);
  }
}
