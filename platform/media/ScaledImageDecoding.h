#pragma once
// A still image file's first picture decoded straight to a smaller size, for
// thumbnails and for pictures shown within a memory budget: the memory it
// takes follows the result, not the file's picture, wherever the format
// allows. Streamed into a row scaler: PNG row by row (libpng; an interlaced
// one whole when the result is taller than its last pass, which alone holds
// every other row), JPEG at the decoder's scaled sizes (libjpeg-turbo; CMYK
// too), TIFF strip by strip or tile row by tile row (libtiff), uncompressed
// BMP row by row. Decoded to the result's size by libwebp: WebP. Needing
// memory for the whole picture: a progressive JPEG's coefficients, a lossless
// WebP's pixels, a TIFF's strip when it is the whole picture, and what is
// decoded whole through ImageSource (GIF, compressed BMP, TIFF layouts libtiff
// cannot give as RGBA). Every decode takes what it holds from the shared
// StillDecodeMemory first, waiting for room; past the whole budget it is
// refused, naming its size and the budget. The result is premultiplied
// 'RGBA' (a file's straight colours multiplied by their alpha, unless the
// limits take them as multiplied already), fitted into the limits with its
// aspect ratio kept, enlarged only when asked.
//
// The size and pixel limits of ImageSource hold here too. A decode that runs
// past its time limit (on platform::Clock, counted once it has its memory),
// or whose caller requests its stop, ends with an error: between rows, between
// the iMCU rows of a multi-scan JPEG's every scan, and at the few points
// ImageSource looks at (a picture decoded whole). A stop also ends the wait
// for memory. A JPEG of more than 500 scans is refused before anything is
// decoded, its scans counted from its markers; one whose data ends early is
// shown as far as it goes and says so (ScaledImage::cutShort). Reentrant;
// never throws.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>

#include "platform/Error.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/StillDecodeMemory.h"

namespace platform::media {

struct ScaledImageLimits {
  ImageSize box{kMaxPixelBufferSide, kMaxPixelBufferSide};
  std::size_t maxPixels = std::numeric_limits<std::size_t>::max();
  Enlarging enlarging = Enlarging::Never;
  // The size the picture is drawn at, when known (zero sides: not known): the
  // result is the least that covers it both ways (a picture stretched to it
  // stays sharp), within the limits above and never enlarged.
  ImageSize shown{};
  // Where the decode takes its memory, and how long it waits for room.
  StillDecodeMemory* memory = &StillDecodeMemory::shared();
  Clock::Duration memoryWaitLimit = std::chrono::seconds(60);
  Clock::Duration timeLimit = std::chrono::seconds(10);
  // Requested when the picture is no longer wanted: the decode ends with
  // ImageSourceError::Abandoned at its next look at the time limit.
  std::stop_token stop;
  // The colours of a file whose format stores them straight are taken as
  // already multiplied by alpha: kept as stored rather than multiplied.
  bool coloursAlreadyMultiplied = false;

  // How rows whose file stores their alpha as `stored` reach the scaler.
  RowAlpha rowAlpha(RowAlpha stored) const { return coloursAlreadyMultiplied ? RowAlpha::Premultiplied : stored; }

  // The size a picture of `picture` is decoded to.
  ImageSize fit(ImageSize picture) const;
  // `bytes` from `memory` for decoding a `type` picture of `picture` (`how`:
  // what needs them, for the messages).
  Result<StillDecodeMemory::Share> takeMemory(std::size_t bytes, std::string_view type, ImageSize picture,
                                              std::string_view how = "") const;
};

Result<ScaledImage> decodeScaledImage(const std::filesystem::path& path, const ScaledImageLimits& limits);
// The same for a picture in memory (a transition's image, an audio file's
// cover): PNG, JPEG and BMP streamed from the bytes, WebP by libwebp, the
// others decoded whole within the memory and time limits.
Result<ScaledImage> decodeScaledImage(std::span<const std::uint8_t> data, const ScaledImageLimits& limits);

}  // namespace platform::media
