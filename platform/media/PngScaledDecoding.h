#pragma once
// A PNG file's picture decoded row by row straight into a smaller picture
// (libpng): memory for a few rows and the result, whatever the file's size.
// Interlaced pictures of more than a megapixel give the rows of their last
// pass, which holds every pixel of every other row.
//
// Internal to platform/media. Reentrant.

#include <cstdio>
#include <memory>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::media {

// The picture fitted into `box` and `maxPixels`; too large, damaged or past
// the deadline gives an ImageSource error.
Result<ScaledImage> decodePngScaled(std::FILE* file, const ScaledImageLimits& limits, const DecodeDeadline& deadline);

}  // namespace platform::media
