#pragma once
// The scans of a JPEG stream counted from its markers alone, without decoding
// a coefficient: what the decoders ask before they start, so that a file made
// of thousands of tiny scans is refused before it holds one for minutes. The
// markers are walked as the format lays them out and as libjpeg reads them:
// fill bytes (0xFF) before a marker, stuffed zeros and restart markers inside
// entropy-coded data, bytes between segments skipped, segments of any length
// (streamed from a file, however far). The decoders read the size
// themselves (libjpeg's header read).
//
// Internal to platform/media. Reentrant.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/Error.h"

namespace platform::media {

// Encoders write ten scans or so, a few dozen when they search for the
// smallest script; every scan costs a pass over the picture's blocks however
// few bytes it has, so a file of thousands of tiny scans is made to hold a
// decoder for minutes. One of more scans is refused, with this error.
inline constexpr std::size_t kMostJpegScans = 500;
Error tooManyJpegScansError();

// The scans (SOS markers) of a JPEG stream's bytes, from its start, counted
// no further than one past `most`.
std::size_t jpegScanCount(std::span<const std::uint8_t> data, std::size_t most);
// The same read from a file, from its start; its position is left anywhere.
std::size_t jpegScanCount(std::FILE* file, std::size_t most);

}  // namespace platform::media
