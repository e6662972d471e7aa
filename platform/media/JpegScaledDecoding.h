#pragma once
// A JPEG picture decoded at an eighth, a quarter or half its size where that
// still covers the result (the decoder's own scaled decode), row by row
// straight into a smaller picture (libjpeg-turbo). A progressive picture needs
// its whole coefficients at once: past `maxDecoderBytes` it is refused.
//
// Internal to platform/media. Reentrant.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::media {

// None when the picture's colours are not ones this decoder makes RGB of
// (CMYK); an ImageSource error when too large, damaged or past the deadline.
std::optional<Result<ScaledImage>> decodeJpegScaled(std::span<const std::uint8_t> data, const ScaledImageLimits& limits,
                                                    const DecodeDeadline& deadline);

}  // namespace platform::media
