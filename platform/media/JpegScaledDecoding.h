#pragma once
// A JPEG picture decoded at an eighth, a quarter or half its size where that
// still covers the result (the decoder's own scaled decode), row by row
// straight into a smaller picture (libjpeg-turbo); CMYK ones made RGB row by
// row (inverted, as Adobe's writers store them, where their marker says so).
// A progressive (or other multi-scan) picture needs its whole coefficients at
// once, two bytes a sample: they are taken from the still decoding memory.
//
// Internal to platform/media. Reentrant.

#include <cstdio>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::media {

// An ImageSource error when too large, damaged, past its memory or its time.
Result<ScaledImage> decodeJpegScaled(std::FILE* file, const ScaledImageLimits& limits);

}  // namespace platform::media
