#pragma once
// Scales a picture that arrives a few rows at a time, top to bottom, into a
// smaller premultiplied 'RGBA' picture, so that a decoder never holds more
// than its rows in flight and the result. Rows come as 8-bit RGBA; straight
// ones are premultiplied where they lie before they are scaled, so that
// transparent pixels lend no colour to their neighbours.
//
// Internal to platform/media, but for the size and result types that
// ScaledImageDecoding.h hands out. One thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelBuffer.h"

struct SwsContext;

namespace platform::media {

struct ImageSize {
  std::size_t width = 0;
  std::size_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

enum class Enlarging { Never, ToFill };

// `picture` made to fit within `box` and `maxPixels`, its aspect ratio kept,
// at least one pixel a side; a smaller one is enlarged to fill the box only
// when asked.
ImageSize fittedImageSize(ImageSize picture, ImageSize box, std::size_t maxPixels,
                          Enlarging enlarging = Enlarging::Never);

// Why a picture outside the pixel buffers' limits is refused: one past them
// "<type> image too large: W × H pixels (at most …)" (TooLarge), one without
// a pixel "damaged <type> image (its header declares W × H pixels)" (Damaged).
Error unacceptableSizeError(std::string_view type, ImageSize picture);

struct ScaledImage {
  std::shared_ptr<PixelBuffer> picture;
  ImageSize fileSize;  // the picture's size in its file
  // Why it is shown only in part (a JPEG whose data ends early), else empty.
  std::string cutShort{};
};

enum class RowAlpha { Straight, Premultiplied };

class ImageRowScaler {
 public:
  // From `source` (the rows to come) to `result`; an error when either is
  // empty or the result cannot be allocated.
  static Result<std::unique_ptr<ImageRowScaler>> create(ImageSize source, ImageSize result,
                                                        RowAlpha alpha = RowAlpha::Straight);
  // What a scaler from `source` to `result` holds: the pictures it makes and
  // `rows` of 8-bit RGBA source rows in flight.
  static std::size_t memoryBytes(ImageSize source, ImageSize result, std::size_t rows);
  ~ImageRowScaler();
  ImageRowScaler(const ImageRowScaler&) = delete;
  ImageRowScaler& operator=(const ImageRowScaler&) = delete;

  // The next `count` rows, `bytesPerRow` apart (straight ones premultiplied here, in place).
  void addRows(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count);
  // The picture of a file's `fileSize` picture once every source row was
  // added; an error before, or when its memory cannot be had.
  Result<ScaledImage> finish(ImageSize fileSize);

 private:
  ImageRowScaler(ImageSize source, RowAlpha alpha, ImageSize result);

  struct ScalerFreer {
    void operator()(SwsContext* scaler) const;
  };
  using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

  ImageSize source_;
  RowAlpha alpha_;
  ImageSize result_;
  // The rows go to `received_`; past the scaler's largest step they are
  // received at a size between and scaled once more to `result_` at the end.
  Scaler rowScaler_;
  std::shared_ptr<PixelBuffer> received_;
  std::size_t rowsAdded_ = 0;
};

// The time a decode may take, read on platform::Clock, and whether its caller
// still wants it: either ends the decode at its next look.
class DecodeDeadline {
 public:
  DecodeDeadline(Clock::Duration limit, std::stop_token stop)
      : limit_(limit), end_(Clock::current().now() + limit), stop_(std::move(stop)) {}
  bool passed() const { return stop_.stop_requested() || Clock::current().now() >= end_; }
  // "<type> image took longer than N s to decode", or "<type> image decode
  // abandoned: no longer wanted".
  Error error(std::string_view type) const;

 private:
  Clock::Duration limit_;
  Clock::TimePoint end_;
  std::stop_token stop_;
};

}  // namespace platform::media
