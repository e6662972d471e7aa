#pragma once
// Decodes the pictures of an image sequence side by side, on a shared pool of
// one thread a core, and hands them back in the sequence's order. Each is
// decoded as a still is, within `picture`: at the size it is shown at, with
// its memory and time limits. A file that fails to decode leaves no gap, only
// its reason; one cut short is kept, with its reason. The sequence stops at `maxPictures` pictures or where its
// decoded bytes pass `maxBytes`, with the reason; pictures past that point are
// not decoded (or are dropped). Once `picture.stop` is requested no further
// picture is decoded, and the ones under way end.
//
// decodeImageSequence() blocks until the pictures are done and helps decode
// them meanwhile; call it off the rendering thread, never from the pool.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/ScaledImageDecoding.h"

namespace graphics::items {

struct ImageSequenceLimits {
  std::size_t maxPictures;
  std::size_t maxBytes;
  // Each picture's limits; its stop is requested when the sequence is no longer wanted.
  platform::media::ScaledImageLimits picture = {};
};

struct DecodedImageSequence {
  std::vector<platform::media::ScaledImage> pictures;  // in sequence order
  std::vector<std::string> failures;                   // in sequence order
};

DecodedImageSequence decodeImageSequence(const std::vector<std::filesystem::path>& urls, ImageSequenceLimits limits);

}  // namespace graphics::items
