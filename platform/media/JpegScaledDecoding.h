#pragma once
// A JPEG picture decoded at an eighth, a quarter or half its size where that
// still covers the result (the decoder's own scaled decode), row by row
// straight into a smaller picture (libjpeg-turbo); CMYK ones made RGB row by
// row (inverted, as Adobe's writers store them, where their marker says so).
// A progressive (or other multi-scan) picture needs its whole coefficients at
// once, two bytes a sample: they are taken from the still decoding memory.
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

// Encoders write ten scans or so, a few dozen when they search for the
// smallest script; every scan costs a pass over the picture's blocks however
// few bytes it has, so a file of thousands of tiny scans is made to hold a
// decoder for minutes. One of more scans is refused, with this error.
inline constexpr std::size_t kMostJpegScans = 500;
Error tooManyJpegScansError();
// The scans (SOS markers) of a JPEG file's bytes, counted no further than one past `most`.
std::size_t jpegScanCount(std::span<const std::uint8_t> data, std::size_t most);

// An ImageSource error when too large, damaged, past its memory or its time.
Result<ScaledImage> decodeJpegScaled(std::FILE* file, const ScaledImageLimits& limits);

}  // namespace platform::media
