#pragma once
// A WebP file's picture decoded by libwebp, whole or straight to the result's
// size (its own scaling; enlarged after by the row scaler when asked). Fed in
// steps to its incremental decoder, which decodes no further than the data
// goes: a damaged frame declaring a huge picture over a few bytes ends at once. Lossy pictures
// are decoded a few rows at a time, with a whole plane for their alpha;
// lossless ones need the whole picture's pixels, as later pixels may copy any
// earlier one.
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

// The whole picture as premultiplied 'RGBA', for ImageSource; `deadline`
// (when given) looked at between steps of the data. An animation is refused.
Result<std::shared_ptr<PixelBuffer>> decodeWebpWhole(std::span<const std::uint8_t> data,
                                                     const DecodeDeadline* deadline);

// None for an animation (not decoded here); an ImageSource error when too
// large, damaged, past its memory or its time.
std::optional<Result<ScaledImage>> decodeWebpScaled(std::span<const std::uint8_t> data,
                                                    const ScaledImageLimits& limits);

}  // namespace platform::media
