#pragma once
// Decodes the pictures of an image sequence side by side, on a shared pool of
// one thread a core, and hands them back in the sequence's order. A file that
// fails to decode leaves no gap, only its reason. The sequence stops at
// `maxPictures` pictures or where its decoded bytes pass `maxBytes`, with the
// reason; pictures past that point are not decoded (or are dropped). Once its
// stop is requested no further picture is decoded.
//
// decodeImageSequence() blocks until the pictures are done and helps decode
// them meanwhile; call it off the rendering thread, never from the pool.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace graphics::items {

struct ImageSequenceLimits {
  std::size_t maxPictures;
  std::size_t maxBytes;
  // Requested when the sequence is no longer wanted: no further picture is decoded.
  std::stop_token stop = {};
};

struct DecodedImageSequence {
  std::vector<std::shared_ptr<platform::media::PixelBuffer>> pictures;  // in sequence order
  std::vector<std::string> failures;                                    // in sequence order
};

DecodedImageSequence decodeImageSequence(const std::vector<std::filesystem::path>& urls, ImageSequenceLimits limits);

}  // namespace graphics::items
