#pragma once
// A TIFF file's first picture decoded straight into a smaller picture
// (libtiff): a stripped one of 8- or 16-bit grey or RGB samples (alpha too)
// one row at a time, whatever its strips hold; any other layout libtiff makes
// RGBA of (tiles, palette, CMYK, Y'CbCr, other depths) strip by strip or tile
// row by tile row, rows in the order they are stored. Memory for a row, or
// one strip or row of tiles decoded and as RGBA, and the result: such a
// layout stored as one strip costs its whole picture.
//
// Internal to platform/media. Reentrant.

#include <filesystem>
#include <optional>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::media {

// None when libtiff cannot give the picture's layout as RGBA; an ImageSource
// error when too large, damaged, past its memory or its time.
std::optional<Result<ScaledImage>> decodeTiffScaled(const std::filesystem::path& path, const ScaledImageLimits& limits);

}  // namespace platform::media
