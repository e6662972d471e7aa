/*
 * Turns slices of RGBA rows into one premultiplied picture with libswscale, in one pass or two.
 * ImageRowScaler::create sizes and allocates the receiving picture, addRows scales each slice into
 * it from the top down, and finish hands it out or scales it once more to the asked size. The
 * count of rows added ties them together: it places the next slice and tells finish whether the
 * picture is complete. The free functions and DecodeDeadline::error work out a fitting size and
 * word the refusals.
 */
#include "platform/media/ImageRowScaler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/media/ImageSource.h"

namespace platform::media {
namespace {

// Adding 127 before the division rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 =
// 100. Opaque pixels would come out unchanged, so they are skipped.
void premultiply(std::uint8_t* row, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, row += 4) {
    const unsigned alpha = row[3];
    if (alpha == 255) continue;
    for (int c = 0; c < 3; ++c) row[c] = static_cast<std::uint8_t>((row[c] * alpha + 127) / 255);
  }
}

// The scaler fails on slices shrunk more than about a hundred times; rows
// shrunk further are received at this step, and the rest done at the end.
constexpr std::size_t kLargestRowStep = 64;

// Each side is settled on its own, its step rounded up so that no shrink exceeds 64. For 10000 ×
// 5000 to 100 × 100 the rows are received at 157 × 100: the width needs a second pass, the height
// does not.
ImageSize receivedSize(ImageSize source, ImageSize result) {
  return {std::max(result.width, (source.width + kLargestRowStep - 1) / kLargestRowStep),
          std::max(result.height, (source.height + kLargestRowStep - 1) / kLargestRowStep)};
}

// Area averaging when shrinking: every source pixel counts, as a thumbnail of
// fine detail needs.
SwsContext* newScalerContext(ImageSize from, ImageSize to) {
  return sws_getContext(static_cast<int>(from.width), static_cast<int>(from.height), AV_PIX_FMT_RGBA,
                        static_cast<int>(to.width), static_cast<int>(to.height), AV_PIX_FMT_RGBA,
                        SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
}

// `rows` points at the slice's own first row, while `firstRow` is that row's place in the whole
// source. The result pointer stays at the picture's top, as libswscale works out which result rows
// a slice completes.
void scale(SwsContext& scaler, const std::uint8_t* rows, std::size_t bytesPerRow, int firstRow, int count,
           PixelBuffer& into) {
  const std::uint8_t* const sourcePlanes[4] = {rows, nullptr, nullptr, nullptr};
  const int sourceLines[4] = {static_cast<int>(bytesPerRow), 0, 0, 0};
  std::uint8_t* const resultPlanes[4] = {into.baseAddress(), nullptr, nullptr, nullptr};
  const int resultLines[4] = {static_cast<int>(into.bytesPerRow()), 0, 0, 0};
  sws_scale(&scaler, sourcePlanes, sourceLines, firstRow, count, resultPlanes, resultLines);
}

}  // namespace

ImageSize fittedImageSize(ImageSize picture, ImageSize box, std::size_t maxPixels, Enlarging enlarging) {
  if (picture.width == 0 || picture.height == 0) return {};
  const double width = static_cast<double>(picture.width);
  const double height = static_cast<double>(picture.height);
  // The tightest bound wins: 4000 × 3000 in a 1000 × 1000 box with pixels to spare takes 0.25 and
  // becomes 1000 × 750. HUGE_VAL lifts the cap of 1, leaving the box and the pixel budget to
  // decide.
  const double scale = std::min({enlarging == Enlarging::ToFill ? HUGE_VAL : 1.0,
                                 static_cast<double>(box.width) / width, static_cast<double>(box.height) / height,
                                 std::sqrt(static_cast<double>(maxPixels) / (width * height))});
  auto side = [&](double length) {
    // A thin picture would lose a side to rounding: 5000 × 2 at scale 0.02 has a height of 0.04,
    // kept at 1.
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(length * scale)));
  };
  return {side(width), side(height)};
}

Result<std::unique_ptr<ImageRowScaler>> ImageRowScaler::create(ImageSize source, ImageSize result, RowAlpha alpha) {
  if (source.width == 0 || source.height == 0 || result.width == 0 || result.height == 0) {
    return Error(kImageSourceErrorDomain, ImageSourceError::Damaged, "a picture without pixels");
  }
  std::unique_ptr<ImageRowScaler> scaler(new ImageRowScaler(source, alpha, result));
  const ImageSize received = receivedSize(source, result);
  if (PixelBuffer::create(received.width, received.height, kPixelFormat32RGBA, {}, &scaler->received_) !=
      kCVReturnSuccess) {
    return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge, "cannot allocate the scaled picture");
  }
  scaler->rowScaler_.reset(newScalerContext(source, received));
  if (!scaler->rowScaler_)
    return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge, "cannot scale the picture");
  return scaler;
}

// Counts 4 bytes a pixel, without row padding. For 10000 × 5000 to 100 × 50 with 16 rows: 49612
// for the 157 × 79 received picture, 640000 for the rows, 20000 for the separate result and 960000
// for filters.
std::size_t ImageRowScaler::memoryBytes(ImageSize source, ImageSize result, std::size_t rows) {
  const ImageSize received = receivedSize(source, result);
  std::size_t bytes = received.width * received.height * 4 + rows * source.width * 4;
  if (received != result) bytes += result.width * result.height * 4;
  // The scaler's filters, a few coefficients a pixel of each side.
  return bytes + (source.width + source.height) * 64;
}

ImageRowScaler::ImageRowScaler(ImageSize source, RowAlpha alpha, ImageSize result)
    : source_(source), alpha_(alpha), result_(result) {}

ImageRowScaler::~ImageRowScaler() = default;

void ImageRowScaler::ScalerFreer::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

void ImageRowScaler::addRows(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) {
  // Rows past the source's height are dropped, so rowsAdded_ never exceeds it and this subtraction
  // cannot wrap.
  count = std::min(count, source_.height - rowsAdded_);
  if (count == 0) return;
  if (alpha_ == RowAlpha::Straight) {
    for (std::size_t row = 0; row < count; ++row) premultiply(rows + row * bytesPerRow, source_.width);
  }
  // Slices in order: the scaler keeps the few rows its filter still needs.
  scale(*rowScaler_, rows, bytesPerRow, static_cast<int>(rowsAdded_), static_cast<int>(count), *received_);
  // Advanced only after scaling, since the old value is the slice's first row.
  rowsAdded_ += count;
}

// Succeeds once: success moves received_ away or frees it, and the size check below dereferences
// it. After the error for missing rows, more can still be added.
Result<ScaledImage> ImageRowScaler::finish(ImageSize fileSize) {
  if (rowsAdded_ < source_.height) {
    return Error(kImageSourceErrorDomain, ImageSourceError::Damaged, "the picture's rows end early");
  }
  if (received_->width() == result_.width && received_->height() == result_.height) {
    return ScaledImage{std::move(received_), fileSize};
  }
  const ImageSize received{received_->width(), received_->height()};
  const Scaler last(newScalerContext(received, result_));
  std::shared_ptr<PixelBuffer> result;
  if (!last ||
      PixelBuffer::create(result_.width, result_.height, kPixelFormat32RGBA, {}, &result) != kCVReturnSuccess) {
    return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge, "cannot allocate the scaled picture");
  }
  // The second pass takes the received picture as a single slice. It is already premultiplied, so
  // it is not multiplied again.
  scale(*last, received_->baseAddress(), received_->bytesPerRow(), 0, static_cast<int>(received.height), *result);
  received_.reset();
  return ScaledImage{std::move(result), fileSize};
}

// Does not test the limits itself: any size with pixels is worded as too large, so call it only
// for a size already refused.
Error unacceptableSizeError(std::string_view type, ImageSize picture) {
  if (picture.width == 0 || picture.height == 0) {
    return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
                 "damaged " + std::string(type) + " image (its header declares " + std::to_string(picture.width) +
                     " × " + std::to_string(picture.height) + " pixels)");
  }
  return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge,
               std::string(type) + " image too large: " + std::to_string(picture.width) + " × " +
                   std::to_string(picture.height) + " pixels (at most " + std::to_string(kMaxPixelBufferSide) +
                   " a side and " + std::to_string(kMaxPixelBufferPixels) + " in all)");
}

// Call it once passed() is true, as the time is not looked at again here. A stop request is tested
// first, so a decode both unwanted and late counts as abandoned.
Error DecodeDeadline::error(std::string_view type) const {
  if (stop_.stop_requested()) {
    return Error(kImageSourceErrorDomain, ImageSourceError::Abandoned,
                 std::string(type) + " image decode abandoned: no longer wanted");
  }
  const auto seconds = std::chrono::duration<double>(limit_).count();
  char text[32];
  // %g drops trailing zeros: 2 seconds reads "2", a quarter reads "0.25".
  std::snprintf(text, sizeof text, "%g", seconds);
  return Error(kImageSourceErrorDomain, ImageSourceError::TooSlow,
               std::string(type) + " image took longer than " + text + " s to decode");
}

}  // namespace platform::media
