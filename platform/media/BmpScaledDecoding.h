#pragma once
// An uncompressed BMP file's picture read row by row straight into a smaller
// picture: 1, 4 and 8 bits through a palette, 16 and 32 bits through their
// channel masks (alpha where the header gives one; 32 bits without masks
// keep theirs in the fourth byte, unless every pixel's is 0, which a first
// read through the rows tells), 24 bits; rows stored
// bottom up are read from the end. The oldest header (12 bytes: 16-bit sides,
// 3-byte palette entries) is read too. Memory for a batch of rows and the result.
//
// Internal to platform/media. Reentrant.

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::media {

// The length of the oldest information header, as OS/2 and early Windows wrote it (and image tools still
// write on request): its sides are 16 bits, where the later headers' are 32.
inline constexpr std::uint32_t kOldestBmpInfoLength = 12;

// None for a layout not read here (run-length or embedded compression); an
// ImageSource error when too large, damaged, past its memory or its time.
std::optional<Result<ScaledImage>> decodeBmpScaled(std::FILE* file, const ScaledImageLimits& limits);

}  // namespace platform::media
