#pragma once
// A TIFF file's first picture decoded strip by strip, or tile row by tile row,
// straight into a smaller picture (libtiff's RGBA reading: any bit depth,
// palette, grey, CMYK or Y'CbCr; rows in the order they are stored). Memory
// for one strip or one row of tiles, decoded and as RGBA, and the result: a
// file stored as one strip costs its whole picture.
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
