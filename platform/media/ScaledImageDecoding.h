#pragma once
// A still image file's first picture decoded straight to a smaller size, for
// thumbnails and for pictures shown within a memory budget: the memory it
// takes follows the result, not the file's picture. PNG is decoded row by
// row and JPEG at the decoder's scaled sizes, both into a streaming scaler;
// the other types (TIFF, BMP, GIF, WebP, CMYK JPEG) are decoded whole, only
// up to `maxWholeDecodePixels`. The result is premultiplied 'RGBA', fitted
// into the limits with its aspect ratio kept, enlarged only when asked.
//
// The size and pixel limits of ImageSource hold here too. A decode that runs
// past its time limit (on platform::Clock) stops with an error, between
// rows. Reentrant; never throws.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>

#include "platform/Error.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/PixelBuffer.h"

namespace platform::media {

struct ScaledImageLimits {
  ImageSize box{kMaxPixelBufferSide, kMaxPixelBufferSide};
  std::size_t maxPixels = std::numeric_limits<std::size_t>::max();
  Enlarging enlarging = Enlarging::Never;
  // Types decoded whole: past this many pixels (64 MiB of RGBA) they are refused.
  std::size_t maxWholeDecodePixels = std::size_t{1} << 24;
  // What a progressive JPEG's decoder may hold.
  std::size_t maxDecoderBytes = std::size_t{48} << 20;
  Clock::Duration timeLimit = std::chrono::seconds(10);

  // The size a picture of `picture` is decoded to.
  ImageSize fit(ImageSize picture) const { return fittedImageSize(picture, box, maxPixels, enlarging); }
};

Result<ScaledImage> decodeScaledImage(const std::filesystem::path& path, const ScaledImageLimits& limits);

}  // namespace platform::media
