/*
 * Reduces a list of drawn rectangles to a few separate ones that can be read back in whole packing
 * units. Each rectangle is cut to the frame, widened sideways, then joined with those already kept
 * before it is added itself. The kept list therefore never holds two that overlap or touch,
 * whatever the input order.
 */
#include "engine/render/OutputRegions.h"

#include <algorithm>

namespace engine::render {

namespace pm = platform::media;

namespace {

// Pixels a word of the packing holds: what a read-back must take whole.
std::size_t packingUnit(pm::FourCharCode format) {
  if (format == pm::kPixelFormat422YpCbCr10) return 6;
  if (format == pm::kPixelFormat422YpCbCr8) return 2;
  return 1;
}

// The comparisons include equality, so x 0 to 10 and x 10 to 20 count as touching.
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
    // Empty rectangles and those wholly outside the frame drop out here, before widening could
    // give them an area.
    if (region.x >= right || region.y >= bottom) continue;
    // With a unit of 6, x 7 to 15 becomes 6 to 18. The right edge is cut to the width again, since
    // a width of 1280 is no multiple of 6.
    const std::size_t left = region.x / unit * unit;
    const std::size_t wideRight = std::min((right + unit - 1) / unit * unit, width);
    region = {left, region.y, wideRight - left, bottom - region.y};
    // A merged rectangle may now reach others already kept: take them in until none does.
    for (auto kept = merged.begin(); kept != merged.end();) {
      if (overlapOrTouch(*kept, region)) {
        region = around(*kept, region);
        merged.erase(kept);
        // The grown rectangle may reach ones already passed, so the scan starts over; each restart
        // has removed an entry, so it ends.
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

}  // namespace engine::render
