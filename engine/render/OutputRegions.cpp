#include "engine/render/OutputRegions.h"

#include <algorithm>
#include <cstring>

namespace engine::render {

namespace pm = platform::media;

namespace {

// Pixels a word of the packing holds: what a read-back must take whole.
std::size_t packingUnit(pm::FourCharCode format) {
  if (format == pm::kPixelFormat422YpCbCr10) return 6;
  if (format == pm::kPixelFormat422YpCbCr8) return 2;
  return 1;
}

bool overlapOrTouch(const Region& a, const Region& b) {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

Region around(const Region& a, const Region& b) {
  const std::size_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const std::size_t right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

}  // namespace

std::vector<Region> outputRegions(std::vector<Region> regions, pm::FourCharCode format, std::size_t width,
                                  std::size_t height) {
  const std::size_t unit = packingUnit(format);
  std::vector<Region> merged;
  for (Region region : regions) {
    const std::size_t right = std::min(region.x + region.width, width), bottom = std::min(region.y + region.height, height);
    if (region.x >= right || region.y >= bottom) continue;
    const std::size_t left = region.x / unit * unit;
    const std::size_t wideRight = std::min((right + unit - 1) / unit * unit, width);
    region = {left, region.y, wideRight - left, bottom - region.y};
    // A merged rectangle may now reach others already kept: take them in until none does.
    for (auto kept = merged.begin(); kept != merged.end();) {
      if (overlapOrTouch(*kept, region)) {
        region = around(*kept, region);
        merged.erase(kept);
        kept = merged.begin();
      } else {
        ++kept;
      }
    }
    merged.push_back(region);
  }
  if (merged.size() > kMaxOutputRegions) {
    Region all = merged.front();
    for (const Region& region : merged) all = around(all, region);
    merged = {all};
  }
  return merged;
}

std::vector<Region> finalTextureRegions(const std::vector<Region>& regions, pm::FourCharCode format,
                                        std::size_t texels) {
  std::vector<Region> inTexels;
  inTexels.reserve(regions.size());
  for (const Region& region : regions) {
    std::size_t left = region.x, right = region.x + region.width;
    if (format == pm::kPixelFormat422YpCbCr10) {
      // Six pixels are four words.
      left = left / 6 * 4;
      right = (right + 5) / 6 * 4;
    } else if (format == pm::kPixelFormat422YpCbCr8) {
      left /= 2;
      right = (right + 1) / 2;
    }
    right = std::min(right, texels);
    if (left < right) inTexels.push_back({left, region.y, right - left, region.height});
  }
  return inTexels;
}

std::vector<Region> pictureTextureRegions(const std::vector<Region>& regions, pm::FourCharCode format,
                                          std::size_t texels, std::size_t rows) {
  // Two packing units each side and a row above and below: more than any
  // picture shader reads around a pixel, for a fraction of a row's upload.
  const std::size_t across = 2 * packingUnit(format) + 2, down = 1;
  std::vector<Region> widened;
  widened.reserve(regions.size());
  for (const Region& region : regions) {
    const std::size_t left = region.x > across ? region.x - across : 0, top = region.y > down ? region.y - down : 0;
    const std::size_t bottom = std::min(region.y + region.height + down, rows);
    if (top < bottom) widened.push_back({left, top, region.x + region.width + across - left, bottom - top});
  }
  return finalTextureRegions(widened, format, texels);
}

bool copyPicture(pm::PixelBuffer& from, pm::PixelBuffer& to) {
  if (from.pixelFormatType() != to.pixelFormatType() || from.width() != to.width() || from.height() != to.height() ||
      from.isPlanar() || to.isPlanar())
    return false;
  if (from.lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly) != pm::kCVReturnSuccess) return false;
  bool copied = false;
  if (to.lockBaseAddress(pm::PixelBufferLockFlags::None) == pm::kCVReturnSuccess) {
    const std::size_t rowBytes = std::min(from.bytesPerRow(), to.bytesPerRow());
    const std::uint8_t* source = from.baseAddress();
    std::uint8_t* destination = to.baseAddress();
    if (from.bytesPerRow() == to.bytesPerRow()) {
      std::memcpy(destination, source, rowBytes * from.height());
    } else {
      for (std::size_t row = 0; row < from.height(); ++row)
        std::memcpy(destination + row * to.bytesPerRow(), source + row * from.bytesPerRow(), rowBytes);
    }
    to.unlockBaseAddress(pm::PixelBufferLockFlags::None);
    copied = true;
  }
  from.unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
  return copied;
}

}  // namespace engine::render
