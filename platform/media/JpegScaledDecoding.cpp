#include "platform/media/JpegScaledDecoding.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"

namespace platform::media {
namespace {

constexpr std::size_t kJpegRowsPerBatch = 16;

// Why the progress monitor ended a decode.
enum class JpegStop { None, Deadline, TooManyScans };

// What the reading functions share with libjpeg's error handler and progress
// monitor. Each function that calls into libjpeg sets the jump point itself
// and keeps no object with a destructor of its own, as the jump skips them.
struct JpegReading {
  jpeg_error_mgr errors{};  // first: the handlers find the reading through it
  jpeg_decompress_struct info{};
  jpeg_progress_mgr progress{};
  const DecodeDeadline* deadline = nullptr;  // none until the decode's memory is had
  JpegStop stop = JpegStop::None;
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

void onJpegMessage(j_common_ptr, int) {}

// Called between the iMCU rows of every scan, also while
// jpeg_start_decompress reads a multi-scan picture's scans, before any row.
void onJpegProgress(j_common_ptr common) {
  auto* reading = reinterpret_cast<JpegReading*>(common->err);
  if (static_cast<std::size_t>(reading->info.input_scan_number) > kMostJpegScans) {
    reading->stop = JpegStop::TooManyScans;
  } else if (reading->deadline && reading->deadline->passed()) {
    reading->stop = JpegStop::Deadline;
  } else {
    return;
  }
  std::longjmp(reading->jump, 1);
}

bool readJpegHeader(JpegReading& reading, std::FILE* file) {
  reading.info.err = jpeg_std_error(&reading.errors);
  reading.errors.error_exit = onJpegError;
  reading.errors.emit_message = onJpegMessage;
  reading.progress.progress_monitor = onJpegProgress;
  if (setjmp(reading.jump)) return false;
  jpeg_create_decompress(&reading.info);
  reading.created = true;
  reading.info.progress = &reading.progress;
  jpeg_stdio_src(&reading.info, file);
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

}  // namespace

Error tooManyJpegScansError() {
  return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
               "public.jpeg image refused: more than " + std::to_string(kMostJpegScans) +
                   " scans, past what encoders write");
}

std::size_t jpegScanCount(std::span<const std::uint8_t> data, std::size_t most) {
  std::size_t scans = 0;
  for (std::size_t at = 2; at + 1 < data.size();) {
    const std::uint8_t marker = data[at + 1];
    // Entropy-coded bytes, fill bytes, a stuffed zero, restart markers.
    if (data[at] != 0xFF || marker == 0xFF) {
      ++at;
    } else if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
    } else if (marker == 0xD9 || at + 3 >= data.size()) {
      break;
    } else {
      if (marker == 0xDA && ++scans > most) break;
      at += 2 + ((std::size_t{data[at + 2]} << 8) | data[at + 3]);
    }
  }
  return scans;
}

Result<ScaledImage> decodeJpegScaled(std::FILE* file, const ScaledImageLimits& limits) {
  JpegReading reading;
  std::optional<DecodeDeadline> deadline;
  auto damaged = [&] {
    if (reading.stop == JpegStop::Deadline) return deadline->error("public.jpeg");
    if (reading.stop == JpegStop::TooManyScans) return tooManyJpegScansError();
    return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
                 std::string("damaged public.jpeg image (") + reading.failure + ")");
  };
  if (!readJpegHeader(reading, file)) return damaged();
  const ImageSize picture{reading.info.image_width, reading.info.image_height};
  if (!isAcceptablePixelBufferSize(picture.width, picture.height)) return tooLargeError("public.jpeg", picture);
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
  return (*scaler)->finish(picture);
}

}  // namespace platform::media
