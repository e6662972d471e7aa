/*
 * Reads a PNG through libpng, either for its declared size or as a picture fitted to given limits.
 * Decoding keeps a fixed order: create the structures, read the header and ask for RGBA rows,
 * check the size, settle the pass handling, ask for memory, then feed rows to an ImageRowScaler
 * and finish it. A libpng failure jumps back into the reading function that was running, which
 * returns false, and its caller turns the saved message into an error. Interlaced pictures are
 * read whole or from their last pass, depending on the result's height.
 */
#include "platform/media/PngScaledDecoding.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"

namespace platform::media {
namespace {

constexpr std::size_t kPngRowsPerBatch = 16;
constexpr int kLastPngPass = 6;

Error pngError(ImageSourceError code, const std::string& text) { return Error(kImageSourceErrorDomain, code, text); }

// What the reading functions share with libpng's error handler. Each function
// that calls into libpng sets the jump point itself and keeps no object with a
// destructor of its own, as the jump skips them.
struct PngReading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char failure[256] = {};

  ~PngReading() { png_destroy_read_struct(&png, &info, nullptr); }
};

void onPngError(png_structp png, png_const_charp message) {
  auto* reading = static_cast<PngReading*>(png_get_error_ptr(png));
  // The text is copied, cut at 255 characters, for the caller to report after the jump. The jump
  // is required, as an error handler must not return to libpng.
  std::snprintf(reading->failure, sizeof reading->failure, "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool interlaced = false;
};

// Its structures made; false when they could not be.
bool createPngReading(PngReading& reading) {
  // libpng keeps the address of the reading for its error handler, so the object must stay where
  // it is until it is destroyed.
  reading.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, onPngError, onPngWarning);
  if (reading.png) reading.info = png_create_info_struct(reading.png);
  if (!reading.info) return false;
  // Our own limits are checked by the callers, so every size a PNG can declare is read: past libpng's
  // default of a million a side a picture would be called damaged where it is too large.
  png_set_user_limits(reading.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  return true;
}

// The chunks up to the first picture data.
bool readPngInfo(PngReading& reading, std::FILE* file) {
  if (setjmp(png_jmpbuf(reading.png))) return false;
  png_init_io(reading.png, file);
  png_read_info(reading.png, reading.info);
  return true;
}

// Reads the header and asks for 8-bit straight RGBA rows.
bool readPngHeader(PngReading& reading, std::FILE* file, PngHeader& header) {
  if (!readPngInfo(reading, file)) return false;
  if (setjmp(png_jmpbuf(reading.png))) return false;
  header.width = png_get_image_width(reading.png, reading.info);
  header.height = png_get_image_height(reading.png, reading.info);
  header.interlaced = png_get_interlace_type(reading.png, reading.info) != PNG_INTERLACE_NONE;
  // Together these bring the colour types to four bytes a pixel: palettes, low bit depths and
  // transparency chunks are expanded, 16-bit samples scaled to 8, gray repeated three times, and
  // alpha 255 added where there is none. A white pixel of 1-bit gray becomes 255, 255, 255, 255.
  png_set_expand(reading.png);
  png_set_scale_16(reading.png);
  png_set_gray_to_rgb(reading.png);
  png_set_add_alpha(reading.png, 0xFF, PNG_FILLER_AFTER);
  return true;
}

bool startPngRows(PngReading& reading, bool interlaceHandling) {
  if (setjmp(png_jmpbuf(reading.png))) return false;
  if (interlaceHandling) png_set_interlace_handling(reading.png);
  png_read_update_info(reading.png, reading.info);
  return true;
}

bool readPngRows(PngReading& reading, std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) {
  if (setjmp(png_jmpbuf(reading.png))) return false;
  for (std::size_t row = 0; row < count; ++row) png_read_row(reading.png, rows + row * bytesPerRow, nullptr);
  return true;
}

// The last pass, 6, holds rows 1, 3, 5 and so on, so a height of 5 gives 2 rows. Pass 1 begins at
// column 4, so a width of 4 gives 0 columns.
std::size_t pngPassRows(std::size_t height, int pass) { return PNG_PASS_ROWS(height, pass); }
std::size_t pngPassColumns(std::size_t width, int pass) { return PNG_PASS_COLS(width, pass); }

}  // namespace

Result<ImageSize> pngDeclaredSize(std::FILE* file) {
  std::rewind(file);
  PngReading reading;
  if (!createPngReading(reading)) return pngError(ImageSourceError::TooLarge, "cannot start reading the PNG image");
  if (!readPngInfo(reading, file)) {
    return pngError(ImageSourceError::Damaged, std::string("damaged public.png image (") + reading.failure + ")");
  }
  return ImageSize{png_get_image_width(reading.png, reading.info), png_get_image_height(reading.png, reading.info)};
}

// Reading starts where the file stands, so it must stand at the PNG signature; unlike
// pngDeclaredSize, this does not rewind.
Result<ScaledImage> decodePngScaled(std::FILE* file, const ScaledImageLimits& limits) {
  PngReading reading;
  if (!createPngReading(reading)) return pngError(ImageSourceError::TooLarge, "cannot start reading the PNG image");

  auto damaged = [&] {
    return pngError(ImageSourceError::Damaged, std::string("damaged public.png image (") + reading.failure + ")");
  };
  PngHeader header;
  if (!readPngHeader(reading, file, header)) return damaged();
  const ImageSize picture{header.width, header.height};
  if (!isAcceptablePixelBufferSize(picture.width, picture.height)) return unacceptableSizeError("public.png", picture);
  const ImageSize result = limits.fit(picture);
  const std::size_t lastPassRows = pngPassRows(picture.height, kLastPngPass);
  // With an interlaced height of 3000 the last pass has 1500 rows: a result 1200 rows tall is made
  // from those alone, while one of 2000 rows needs the whole picture.
  const bool lastPassOnly = header.interlaced && result.height <= lastPassRows;
  const bool whole = header.interlaced && !lastPassOnly;
  if (!startPngRows(reading, whole)) return damaged();
  const std::size_t bytesPerRow = png_get_rowbytes(reading.png, reading.info);
  if (bytesPerRow != picture.width * 4) return pngError(ImageSourceError::Damaged, "unsupported PNG pixel layout");
  const ImageSize rows{picture.width, lastPassOnly ? lastPassRows : picture.height};
  auto memory = limits.takeMemory(ImageRowScaler::memoryBytes(rows, result, whole ? rows.height : kPngRowsPerBatch),
                                  "public.png", picture, whole ? "its interlaced rows, read whole" : "");
  if (!memory) return memory.error();
  const DecodeDeadline deadline(limits.timeLimit, limits.stop);
  auto scaler = ImageRowScaler::create(rows, result, limits.rowAlpha(RowAlpha::Straight));
  if (!scaler) return scaler.error();

  if (whole) {
    // Each pass fills its pixels of every row, with the time limit looked at between batches.
    std::vector<std::uint8_t> pixels(bytesPerRow * picture.height);
    // With interlace handling libpng goes through the full height once a pass and merges the new
    // pixels into what a row already holds, so the buffer must last through the seven passes.
    for (int pass = 0; pass <= kLastPngPass; ++pass) {
      for (std::size_t done = 0; done < picture.height;) {
        if (deadline.passed()) return deadline.error("public.png");
        const std::size_t step = std::min(kPngRowsPerBatch, picture.height - done);
        if (!readPngRows(reading, pixels.data() + done * bytesPerRow, bytesPerRow, step)) return damaged();
        done += step;
      }
    }
    (*scaler)->addRows(pixels.data(), bytesPerRow, picture.height);
    return (*scaler)->finish(picture);
  }

  std::vector<std::uint8_t> batch(bytesPerRow * kPngRowsPerBatch);
  for (int pass = lastPassOnly ? 0 : kLastPngPass; pass <= kLastPngPass; ++pass) {
    // Without interlacing the one "pass" is the whole picture.
    const bool kept = pass == kLastPngPass;
    // libpng skips a pass that has no columns, although its row formula may give more than 0;
    // reading rows for it would use up those of the next pass. At a width of 3, pass 1 is such a
    // pass.
    const std::size_t count = !lastPassOnly                              ? picture.height
                              : pngPassColumns(picture.width, pass) == 0 ? 0
                                                                         : pngPassRows(picture.height, pass);
    for (std::size_t done = 0; done < count;) {
      if (deadline.passed()) return deadline.error("public.png");
      // Rows of the earlier passes must be decompressed to reach the last one, but they are
      // dropped: each overwrites the one before it at the start of the batch.
      const std::size_t step = kept ? std::min(kPngRowsPerBatch, count - done) : 1;
      if (!readPngRows(reading, batch.data(), bytesPerRow, step)) return damaged();
      if (kept) (*scaler)->addRows(batch.data(), bytesPerRow, step);
      done += step;
    }
  }
  return (*scaler)->finish(picture);
}

}  // namespace platform::media
