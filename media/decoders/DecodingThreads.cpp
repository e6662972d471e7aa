/*
 * Gives each HD area of the picture three frame threads, then caps the sum by the processors and
 * the library's ceiling.
 */
#include "media/decoders/DecodingThreads.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

constexpr long kThreadsPerHDPicture = 3;
constexpr double kHDPictureArea = 1920.0 * 1080.0;
// The library's own ceiling for a count it chooses.
constexpr long kMostThreads = 16;

}  // namespace

int frameThreadCount(int width, int height, int processors) {
  const double area = width > 0 && height > 0 ? static_cast<double>(width) * height : kHDPictureArea;
  // 3840x2160 is four HD areas, so 12 are wanted; eight processors allow 9.
  const long wanted = std::max(1L, std::lround(area / kHDPictureArea)) * kThreadsPerHDPicture;
  const long available = processors > 1 ? std::min<long>(processors + 1L, kMostThreads) : 1;
  return static_cast<int>(std::min(wanted, available));
}

}  // namespace media
