#pragma once
// A PNG file's picture decoded row by row straight into a smaller picture
// (libpng): memory for a few rows and the result, whatever the file's size.
// An interlaced picture shown no taller than its last pass (which holds every
// pixel of every other row) is read from that pass alone; shown taller, it is
// read whole, all passes, within the still decoding memory.
//
// Internal to platform/media. Reentrant.

#include <cstdio>
#include <memory>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::media {

// The picture size a PNG file's header declares, read by libpng as the
// decoder reads it (its chunks up to the picture data, from the file's
// start); a Damaged error with libpng's reason when it cannot be read.
Result<ImageSize> pngDeclaredSize(std::FILE* file);

// The picture fitted into `box` and `maxPixels`; too large, damaged, past its
// memory or its time gives an ImageSource error.
Result<ScaledImage> decodePngScaled(std::FILE* file, const ScaledImageLimits& limits);

}  // namespace platform::media
