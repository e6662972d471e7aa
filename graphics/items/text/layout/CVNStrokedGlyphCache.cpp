#include "graphics/items/text/layout/CVNStrokedGlyphCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace graphics::items {
namespace {

constexpr std::size_t kSharedGlyphCacheBytes = 32u << 20;
constexpr int kFixedOne = 256;  // cairo's fixed point: 1/256 pixel
constexpr double kLargestPosition = 1 << 22;
constexpr int kLargestMaskSide = 4096;
constexpr double kDefaultTolerance = 0.1;
constexpr std::size_t kKeptSumBytes = 1u << 20;

bool rowIsClear(const std::uint8_t* row, int width) {
  for (int x = 0; x < width; ++x) {
    if (row[x] != 0) return false;
  }
  return true;
}

// One mask surface: the glyph at the left, then a probe (a long line at 45°,
// whose stroke cairo covers differently in whole rows and in sub-rows), then
// a column of short marks, one starting in every row, that force sub-rows.
struct MaskLayout {
  int glyphWidth;
  int height;
  int probeFrom;  // first column the probe's stroke may reach
  int markX;      // column of the marks
  int width;
};

// Strokes the glyph with the probe (and the marks) as one outline; the surface's
// bytes, or empty when cairo refused.
std::vector<std::uint8_t> strokedRows(cairo_scaled_font_t* font, const cairo_glyph_t& glyph, double lineWidth,
                                      const MaskLayout& layout, bool withMarks) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, layout.width, layout.height);
  cairo_t* context = cairo_create(surface);
  cairo_set_scaled_font(context, font);
  cairo_glyph_path(context, &glyph, 1);
  const double reach = lineWidth + 2;
  const double probeX = layout.probeFrom + reach;
  cairo_move_to(context, probeX, -reach);
  cairo_line_to(context, probeX + layout.height + 2 * reach, layout.height + reach);
  if (withMarks) {
    for (int row = -static_cast<int>(std::ceil(lineWidth)) - 1; row <= layout.height + 1; ++row) {
      cairo_move_to(context, layout.markX, row + 0.3);
      cairo_line_to(context, layout.markX + 0.5, row + 0.3);
    }
  }
  cairo_set_line_width(context, lineWidth);
  cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(context);
  const bool drawn = cairo_status(context) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(context);
  cairo_surface_flush(surface);
  std::vector<std::uint8_t> rows;
  if (drawn) {
    const std::uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    rows.resize(static_cast<std::size_t>(layout.width) * layout.height);
    for (int y = 0; y < layout.height; ++y) {
      std::copy_n(data + static_cast<std::size_t>(y) * stride, layout.width, rows.data() + static_cast<std::size_t>(y) * layout.width);
    }
  }
  cairo_surface_destroy(surface);
  return rows;
}

// The mask without its empty margin: columns without coverage, rows without
// coverage or edge ends.
std::shared_ptr<const CVNGlyphMask> trimmedToCoverage(const CVNGlyphMask& mask) {
  int minX = mask.width, maxX = -1, minY = mask.height, maxY = -1;
  for (int y = 0; y < mask.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * mask.width;
    bool used = mask.edgeEndsInRow[static_cast<std::size_t>(y)];
    for (int x = 0; x < mask.width; ++x) {
      if (mask.coverage[row + x] == 0 && mask.subRowCoverage[row + x] == 0) continue;
      used = true;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
    }
    if (used) {
      minY = std::min(minY, y);
      maxY = y;
    }
  }
  auto kept = std::make_shared<CVNGlyphMask>();
  if (maxY < 0) return kept;
  if (maxX < 0) minX = maxX = 0;
  kept->left = mask.left + minX;
  kept->top = mask.top + minY;
  kept->width = maxX - minX + 1;
  kept->height = maxY - minY + 1;
  for (int y = minY; y <= maxY; ++y) {
    const auto row = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * mask.width + minX);
    kept->coverage.insert(kept->coverage.end(), mask.coverage.begin() + row, mask.coverage.begin() + row + kept->width);
    kept->subRowCoverage.insert(kept->subRowCoverage.end(), mask.subRowCoverage.begin() + row,
                                mask.subRowCoverage.begin() + row + kept->width);
    kept->edgeEndsInRow.push_back(mask.edgeEndsInRow[static_cast<std::size_t>(y)]);
  }
  return kept;
}

std::shared_ptr<const CVNGlyphMask> rasterise(cairo_scaled_font_t* font, unsigned long glyph, double lineWidth,
                                              int fractionX, int fractionY) {
  cairo_glyph_t at{glyph, 0, 0};
  cairo_text_extents_t extents;
  cairo_scaled_font_glyph_extents(font, &at, 1, &extents);
  if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) return nullptr;
  // Round joins reach half the width past the outline; the margin is checked below.
  const double margin = std::ceil(lineWidth) + 4;
  const double left = std::floor(extents.x_bearing - margin);
  const double top = std::floor(extents.y_bearing - margin);
  const double right = std::ceil(extents.x_bearing + extents.width + margin) + 1;
  const double bottom = std::ceil(extents.y_bearing + extents.height + margin) + 1;
  if (!(right - left <= kLargestMaskSide && bottom - top <= kLargestMaskSide)) return nullptr;
  MaskLayout layout;
  layout.glyphWidth = static_cast<int>(right - left);
  layout.height = static_cast<int>(bottom - top);
  const int reach = static_cast<int>(std::ceil(lineWidth)) + 2;
  layout.probeFrom = layout.glyphWidth + reach;
  layout.markX = layout.probeFrom + layout.height + 6 * reach;
  layout.width = layout.markX + 2;
  at.x = -left + static_cast<double>(fractionX) / kFixedOne;
  at.y = -top + static_cast<double>(fractionY) / kFixedOne;
  const std::vector<std::uint8_t> alone = strokedRows(font, at, lineWidth, layout, false);
  const std::vector<std::uint8_t> subRows = strokedRows(font, at, lineWidth, layout, true);
  if (alone.empty() || subRows.empty()) return nullptr;

  auto mask = std::make_shared<CVNGlyphMask>();
  mask->left = static_cast<int>(left);
  mask->top = static_cast<int>(top);
  mask->width = layout.glyphWidth;
  mask->height = layout.height;
  const std::size_t size = static_cast<std::size_t>(mask->width) * mask->height;
  mask->coverage.resize(size);
  mask->subRowCoverage.resize(size);
  mask->edgeEndsInRow.assign(static_cast<std::size_t>(mask->height), false);
  for (int y = 0; y < mask->height; ++y) {
    const std::size_t from = static_cast<std::size_t>(y) * layout.width;
    std::copy_n(alone.data() + from, mask->width, mask->coverage.data() + static_cast<std::size_t>(y) * mask->width);
    std::copy_n(subRows.data() + from, mask->width, mask->subRowCoverage.data() + static_cast<std::size_t>(y) * mask->width);
    // The probe's ends make the first row's own; inside, the probe came out
    // as in sub-rows only where the glyph's edges made the row so.
    const auto probe = [&](const std::vector<std::uint8_t>& rows) {
      return std::vector<std::uint8_t>(rows.begin() + static_cast<std::ptrdiff_t>(from + layout.probeFrom),
                                       rows.begin() + static_cast<std::ptrdiff_t>(from + layout.markX - 2));
    };
    if (y > 0 && y + 1 < mask->height) mask->edgeEndsInRow[static_cast<std::size_t>(y)] = probe(alone) == probe(subRows);
  }
  // Row 1 lies in the margin above the glyph, a whole row for sure: were the
  // probe the same there in both forms, it could tell no row apart (every row
  // of it has the same shape), and the mask is not used.
  if (mask->height < 3 || mask->edgeEndsInRow[1]) return nullptr;
  // A stroke reaching the edge may have been cut off: never use a partial mask.
  const std::uint8_t* first = mask->coverage.data();
  const std::uint8_t* last = first + static_cast<std::size_t>(mask->height - 1) * mask->width;
  if (!rowIsClear(first, mask->width) || !rowIsClear(last, mask->width)) return nullptr;
  for (int y = 0; y < mask->height; ++y) {
    const std::uint8_t* row = first + static_cast<std::size_t>(y) * mask->width;
    if (row[0] != 0 || row[mask->width - 1] != 0) return nullptr;
  }
  return trimmedToCoverage(*mask);
}

// The high bit of every byte of `bytes` that is not zero.
std::uint64_t nonZeroBytes(std::uint64_t bytes) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  return (((bytes & kLow7) + kLow7) | bytes) & ~kLow7;
}

// Adds a mask row into the word's sum, sixteen bytes at a time; false when a
// pixel had coverage already.
bool addRow(const std::uint8_t* from, std::uint8_t* to, int count) {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  using Flags = signed char __attribute__((vector_size(16)));
  Flags sharedBytes{};
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    Bytes a, b;
    std::memcpy(&a, from + i, 16);
    std::memcpy(&b, to + i, 16);
    sharedBytes |= (a != 0) & (b != 0);
    b |= a;
    std::memcpy(to + i, &b, 16);
  }
  std::uint64_t shared[2];
  std::memcpy(shared, &sharedBytes, 16);
  // Eight bytes at a time; a row's last few again, with those already added left out.
  static_assert(std::endian::native == std::endian::little);
  for (; i < count && count >= 8; i += 8) {
    const int at = std::min(i, count - 8);
    const std::uint64_t fresh = ~std::uint64_t{0} << (8 * (i - at));
    std::uint64_t a, b;
    std::memcpy(&a, from + at, 8);
    std::memcpy(&b, to + at, 8);
    a &= fresh;
    shared[0] |= nonZeroBytes(a) & nonZeroBytes(b);
    b |= a;
    std::memcpy(to + at, &b, 8);
  }
  for (; i < count; ++i) {
    shared[1] |= static_cast<std::uint64_t>(from[i] != 0 && to[i] != 0);
    to[i] = static_cast<std::uint8_t>(to[i] | from[i]);
  }
  return (shared[0] | shared[1]) == 0;
}

bool isWholeSurface(cairo_t* context, int width, int height) {
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(context);
  const bool whole = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1 && clip->rectangles[0].x <= 0 &&
                     clip->rectangles[0].y <= 0 && clip->rectangles[0].x + clip->rectangles[0].width >= width &&
                     clip->rectangles[0].y + clip->rectangles[0].height >= height;
  cairo_rectangle_list_destroy(clip);
  return whole;
}

// Where cairo rasterises a path drawn with its origin at `context`'s identity
// device space: the masks hold only for that.
bool drawsLikeAMask(cairo_t* context) {
  cairo_surface_t* target = cairo_get_target(context);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  cairo_matrix_t matrix;
  cairo_get_matrix(context, &matrix);
  double offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1;
  cairo_surface_get_device_offset(target, &offsetX, &offsetY);
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  return matrix.xx == 1 && matrix.yy == 1 && matrix.xy == 0 && matrix.yx == 0 && matrix.x0 == 0 && matrix.y0 == 0 &&
         offsetX == 0 && offsetY == 0 && scaleX == 1 && scaleY == 1 &&
         cairo_get_antialias(context) == CAIRO_ANTIALIAS_DEFAULT && cairo_get_tolerance(context) == kDefaultTolerance &&
         cairo_get_operator(context) == CAIRO_OPERATOR_OVER &&
         isWholeSurface(context, cairo_image_surface_get_width(target), cairo_image_surface_get_height(target));
}

}  // namespace

std::size_t CVNStrokedGlyphCache::KeyHash::operator()(const Key& key) const {
  std::size_t hash = std::hash<const void*>()(key.font);
  for (std::size_t part : {std::hash<unsigned long>()(key.glyph), std::hash<double>()(key.lineWidth),
                           static_cast<std::size_t>(key.fractionX * kFixedOne + key.fractionY)}) {
    hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  }
  return hash;
}

CVNStrokedGlyphCache& CVNStrokedGlyphCache::shared() {
  static CVNStrokedGlyphCache* cache = new CVNStrokedGlyphCache(kSharedGlyphCacheBytes);  // used until exit
  return *cache;
}

CVNStrokedGlyphCache::CVNStrokedGlyphCache(std::size_t capacityBytes) : capacityBytes_(capacityBytes) {}

CVNStrokedGlyphCache::~CVNStrokedGlyphCache() {
  for (const Entry& entry : entries_) cairo_scaled_font_destroy(entry.key.font);
}

std::shared_ptr<const CVNGlyphMask> CVNStrokedGlyphCache::mask(cairo_scaled_font_t* font, unsigned long glyph,
                                                               double lineWidth, int fractionX, int fractionY) {
  const Key key{font, glyph, lineWidth, fractionX, fractionY};
  {
    std::lock_guard guard(mutex_);
    if (auto found = index_.find(key); found != index_.end()) {
      ++counts_.hits;
      entries_.splice(entries_.begin(), entries_, found->second);
      return found->second->mask;
    }
    ++counts_.misses;
  }
  std::shared_ptr<const CVNGlyphMask> made = rasterise(font, glyph, lineWidth, fractionX, fractionY);
  if (!made) return nullptr;
  std::lock_guard guard(mutex_);
  if (auto found = index_.find(key); found != index_.end()) return found->second->mask;
  entries_.push_front({key, made});
  index_.emplace(key, entries_.begin());
  cairo_scaled_font_reference(font);
  bytes_ += 2 * made->coverage.size();
  while (bytes_ > capacityBytes_ && entries_.size() > 1) {
    const Entry& oldest = entries_.back();
    bytes_ -= 2 * oldest.mask->coverage.size();
    index_.erase(oldest.key);
    cairo_scaled_font_destroy(oldest.key.font);
    entries_.pop_back();
  }
  return made;
}

std::size_t CVNStrokedGlyphCache::bytes() const {
  std::lock_guard guard(mutex_);
  return bytes_;
}

CVNStrokedGlyphCache::Counts CVNStrokedGlyphCache::counts() const {
  std::lock_guard guard(mutex_);
  return counts_;
}

bool strokeWithGlyphMasks(cairo_t* context, const std::vector<CVNPlacedGlyphs>& runs, double lineWidth,
                          CVNStrokedGlyphCache& cache) {
  if (!drawsLikeAMask(context)) return false;
  cairo_surface_t* target = cairo_get_target(context);
  const int width = cairo_image_surface_get_width(target);
  const int height = cairo_image_surface_get_height(target);
  bool summed = true;
  struct Placed {
    std::shared_ptr<const CVNGlyphMask> mask;
    int x;
    int y;
  };
  std::vector<Placed> placed;
  std::size_t glyphs = 0;
  for (const CVNPlacedGlyphs& run : runs) glyphs += run.glyphs.size();
  placed.reserve(glyphs);
  // Rows of the word cairo would rasterise in sub-rows: where any glyph's edges end.
  std::vector<std::uint8_t> subRowsInRow(static_cast<std::size_t>(height), 0);
  for (const CVNPlacedGlyphs& run : runs) {
    for (const cairo_glyph_t& glyph : run.glyphs) {
      if (!summed) break;
      // The glyph's origin in cairo's fixed point, rounded as cairo rounds it.
      const double fixedX = std::nearbyint(glyph.x * kFixedOne);
      const double fixedY = std::nearbyint(glyph.y * kFixedOne);
      if (!(std::fabs(fixedX) < kLargestPosition * kFixedOne && std::fabs(fixedY) < kLargestPosition * kFixedOne)) {
        summed = false;
        break;
      }
      const int pixelX = static_cast<int>(std::floor(fixedX / kFixedOne));
      const int pixelY = static_cast<int>(std::floor(fixedY / kFixedOne));
      auto mask = cache.mask(run.font, glyph.index, lineWidth, static_cast<int>(fixedX) - pixelX * kFixedOne,
                             static_cast<int>(fixedY) - pixelY * kFixedOne);
      if (!mask) {
        summed = false;
        break;
      }
      for (int row = 0; row < mask->height; ++row) {
        const int y = pixelY + mask->top + row;
        if (y >= 0 && y < height && mask->edgeEndsInRow[static_cast<std::size_t>(row)]) {
          subRowsInRow[static_cast<std::size_t>(y)] = 1;
        }
      }
      placed.push_back({std::move(mask), pixelX, pixelY});
    }
  }
  if (!summed) return false;
  // The sum covers only the box the masks reach inside the surface: outside
  // it, a mask of nothing leaves the surface as it is.
  int left = width, top = height, right = 0, bottom = 0;
  for (const Placed& glyph : placed) {
    const CVNGlyphMask& mask = *glyph.mask;
    left = std::min(left, std::max(0, glyph.x + mask.left));
    top = std::min(top, std::max(0, glyph.y + mask.top));
    right = std::max(right, std::min(width, glyph.x + mask.left + mask.width));
    bottom = std::max(bottom, std::min(height, glyph.y + mask.top + mask.height));
  }
  if (left >= right || top >= bottom) return true;
  // The sum's bytes stay with the thread for its next word: a fresh block
  // each time cost an allocation and, often, new pages to fault in.
  thread_local std::vector<std::uint8_t> bytes;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, right - left);
  bytes.assign(static_cast<std::size_t>(stride) * (bottom - top), 0);
  std::uint8_t* data = bytes.data();
  cairo_surface_t* sum = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_A8, right - left, bottom - top, stride);
  summed = cairo_surface_status(sum) == CAIRO_STATUS_SUCCESS;
  for (const Placed& glyph : placed) {
    const CVNGlyphMask& mask = *glyph.mask;
    for (int row = 0; row < mask.height && summed; ++row) {
      const int y = glyph.y + mask.top + row;
      if (y < top || y >= bottom) continue;
      const std::uint8_t* from = (subRowsInRow[static_cast<std::size_t>(y)] ? mask.subRowCoverage : mask.coverage).data() +
                                 static_cast<std::size_t>(row) * mask.width;
      std::uint8_t* to = data + static_cast<std::size_t>(y - top) * stride;
      const int x0 = glyph.x + mask.left;
      const int begin = std::max(0, left - x0);
      const int end = std::min(mask.width, right - x0);
      // Two glyphs in one pixel: their sum need not be what a stroke of both covers.
      if (begin < end && !addRow(from + begin, to + (x0 + begin - left), end - begin)) summed = false;
    }
  }
  if (summed) {
    cairo_surface_mark_dirty(sum);
    cairo_mask_surface(context, sum, left, top);
  }
  cairo_surface_destroy(sum);
  // Only a word's worth is kept.
  if (bytes.capacity() > kKeptSumBytes) std::vector<std::uint8_t>().swap(bytes);
  return summed;
}

}  // namespace graphics::items
