#pragma once
// A 1080p clip whose pictures are decoded beforehand, for the mixer
// benchmarks: a second of distinct pictures at 50 fps and a clip session
// handing them out in a loop; and the mean and 99th percentile of timings.

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "tests/common/engine/ReadyClipSession.h"

namespace bench {

inline constexpr int kPreDecodedWidth = 1920;
inline constexpr int kPreDecodedHeight = 1080;
inline constexpr int kPreDecodedPictures = 50;

using Pictures = std::vector<std::shared_ptr<platform::media::PixelBuffer>>;

// Pictures of `format`, each of one distinct byte (0x20 + n).
inline Pictures decodedBeforehand(platform::media::FourCharCode format) {
  Pictures pictures;
  for (int n = 0; n < kPreDecodedPictures; ++n) {
    std::shared_ptr<platform::media::PixelBuffer> image;
    platform::media::PixelBuffer::create(kPreDecodedWidth, kPreDecodedHeight, format, {}, &image);
    std::memset(image->baseAddress(), 0x20 + n, image->bytesPerRow() * image->height());
    pictures.push_back(std::move(image));
  }
  return pictures;
}

// Hands out the pictures in a loop, for an hour, described as a 1080p file
// is: a clip of unknown size would be placed and converted as a resized one.
class PreDecodedSession final : public engine_host::ReadyClipSession {
 public:
  PreDecodedSession(DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> queue, const Pictures& pictures)
      : engine_host::ReadyClipSession(std::move(delegate), std::move(queue), media::kContentVideoOnly, 50,
                                      {kPreDecodedWidth, kPreDecodedHeight}),
        images_(pictures) {}
  platform::media::SampleBufferRef nextVideoSampleBuffer() override {
    const std::int64_t index = next_++;
    return pictureSample(images_[static_cast<std::size_t>(index % kPreDecodedPictures)], index);
  }

 private:
  const Pictures& images_;
  std::int64_t next_ = 0;
};

inline double mean(const std::vector<double>& seconds) {
  return seconds.empty() ? 0.0 : std::accumulate(seconds.begin(), seconds.end(), 0.0) / seconds.size();
}

inline double p99(std::vector<double> seconds) {
  if (seconds.empty()) return 0.0;
  const auto at = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() * 99 / 100);
  std::nth_element(seconds.begin(), at, seconds.end());
  return *at;
}

}  // namespace bench
