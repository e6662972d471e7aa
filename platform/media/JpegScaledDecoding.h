#pragma once
// A JPEG picture decoded at an eighth, a quarter or half its size where that
// still covers the result (the decoder's own scaled decode), row by row
// straight into a smaller picture (libjpeg-turbo); CMYK ones made RGB row by
// row (inverted, as Adobe's writers store them, where their marker says so).
// A progressive (or other multi-scan) picture needs its whole coefficients at
// once, two bytes a sample: they are taken from the still decoding memory,
// and libjpeg's large blocks are mapped in huge pages where the system gives
// them (this file supplies libjpeg's jpeg_get_large and jpeg_free_large for
// the whole process), as faulting in 72 MB a page at a time took most of a
// 24-megapixel photo's decode.
//
// Internal to platform/media. Reentrant.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::media {

// The picture size a JPEG's frame header declares, read by libjpeg as the
// decoder reads it (up to its first scan, from the start of the file or the
// bytes); a Damaged error with libjpeg's reason when it cannot be read.
Result<ImageSize> jpegDeclaredSize(std::FILE* file);
Result<ImageSize> jpegDeclaredSize(std::span<const std::uint8_t> data);

// An ImageSource error when too large, damaged, past its memory or its time,
// or of more scans than kMostJpegScans (counted before anything is decoded).
// A picture whose data ends early is decoded as far as it goes, the rest
// grey, and said so in `cutShort`.
Result<ScaledImage> decodeJpegScaled(std::FILE* file, const ScaledImageLimits& limits);

}  // namespace platform::media
