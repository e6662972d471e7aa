#pragma once
// A WebP file's picture decoded by libwebp straight to the result's size (its
// own scaling; enlarged after by the row scaler when asked). Lossy pictures
// are decoded a few rows at a time, with a whole plane for their alpha;
// lossless ones need the whole picture's pixels, as later pixels may copy any
// earlier one.
//
// Internal to platform/media. Reentrant.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::media {

// None for an animation (not decoded here); an ImageSource error when too
// large, damaged, past its memory or its time.
std::optional<Result<ScaledImage>> decodeWebpScaled(std::span<const std::uint8_t> data,
                                                    const ScaledImageLimits& limits);

}  // namespace platform::media
