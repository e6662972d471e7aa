#include "platform/media/JpegScaledDecoding.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"

namespace platform::media {
namespace {

constexpr std::size_t kJpegRowsPerBatch = 16;

// What the reading functions share with libjpeg's error handler. Each function
// that calls into libjpeg sets the jump point itself and keeps no object with
// a destructor of its own, as the jump skips them.
struct JpegReading {
  jpeg_error_mgr errors{};  // first: the handler finds the reading through it
  jpeg_decompress_struct info{};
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

bool readJpegHeader(JpegReading& reading, std::span<const std::uint8_t> data) {
  reading.info.err = jpeg_std_error(&reading.errors);
  reading.errors.error_exit = onJpegError;
  reading.errors.emit_message = onJpegMessage;
  if (setjmp(reading.jump)) return false;
  jpeg_create_decompress(&reading.info);
  reading.created = true;
  jpeg_mem_src(&reading.info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&reading.info, TRUE);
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

// Eighths of the size to decode at: the fewest that still cover `result`.
unsigned jpegScaleInEighths(ImageSize picture, ImageSize result) {
  for (const unsigned eighths : {1u, 2u, 4u}) {
    const std::size_t width = (picture.width * eighths + 7) / 8;
    const std::size_t height = (picture.height * eighths + 7) / 8;
    if (width >= result.width && height >= result.height) return eighths;
  }
  return 8;
}

}  // namespace

std::optional<Result<ScaledImage>> decodeJpegScaled(std::span<const std::uint8_t> data, const ScaledImageLimits& limits,
                                                    const DecodeDeadline& deadline) {
  JpegReading reading;
  auto damaged = [&] {
    if (reading.failureCode == JERR_NO_BACKING_STORE) {
      return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge,
                   "progressive public.jpeg image too large to decode within " +
                       std::to_string(limits.maxDecoderBytes >> 20) + " MiB");
    }
    return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
                 std::string("damaged public.jpeg image (") + reading.failure + ")");
  };
  if (!readJpegHeader(reading, data)) return damaged();
  const ImageSize picture{reading.info.image_width, reading.info.image_height};
  if (!isAcceptablePixelBufferSize(picture.width, picture.height)) return tooLargeError("public.jpeg", picture);
  if (reading.info.jpeg_color_space == JCS_CMYK || reading.info.jpeg_color_space == JCS_YCCK) return std::nullopt;

  const ImageSize result = limits.fit(picture);
  reading.info.scale_num = jpegScaleInEighths(picture, result);
  reading.info.scale_denom = 8;
  reading.info.out_color_space = JCS_EXT_RGBA;
  // Past this the decoder asks for a backing store, which it does not have, and stops.
  reading.info.mem->max_memory_to_use = static_cast<long>(limits.maxDecoderBytes);
  if (!startJpeg(reading)) return damaged();

  auto scaler = ImageRowScaler::create({reading.info.output_width, reading.info.output_height}, result);
  if (!scaler) return scaler.error();
  const std::size_t bytesPerRow = std::size_t{reading.info.output_width} * 4;
  std::vector<std::uint8_t> batch(bytesPerRow * kJpegRowsPerBatch);
  while (reading.info.output_scanline < reading.info.output_height) {
    if (deadline.passed()) return deadline.error("public.jpeg");
    const std::size_t step =
        std::min<std::size_t>(kJpegRowsPerBatch, reading.info.output_height - reading.info.output_scanline);
    if (!readJpegRows(reading, batch.data(), bytesPerRow, step)) return damaged();
    (*scaler)->addRows(batch.data(), bytesPerRow, step);
  }
  return (*scaler)->finish(picture);
}

}  // namespace platform::media
