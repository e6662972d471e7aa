#pragma once
// CVNStrokedGlyphCache: the stroke of one glyph's outline as an 8-bit
// coverage mask, rasterised once per font (its size included), line width,
// glyph and position inside the pixel, so that the stroke of a word is a sum of
// its glyphs' masks instead of a stroke of the word's whole outline, which costs
// many times more than laying the word out.
//
// Exact: the key holds the glyph's position inside the pixel in cairo's own
// fixed-point steps (1/256 pixel), and cairo rasterises a path moved by whole
// pixels to the same coverage. One thing is not local: cairo computes a pixel
// row at once when no edge of the whole outline starts or ends in it, else in
// sub-rows, and the two differ slightly. So each mask comes in both forms, with
// the rows where the glyph's own edges start or end; a word row takes the
// sub-row form when any of its glyphs has such a row there. Where two glyphs'
// masks meet in one pixel their sum could differ from the stroke of both;
// strokeWithGlyphMasks() then declines and the caller strokes the outline.
//
// Bounded: masks of at most the given number of bytes; the least recently used
// go first. Each entry holds a reference on its font, so a font's address is
// never reused while an entry names it. Thread-safe: lookups under one mutex,
// masks rasterised outside it (two threads may make the same one; both are
// right, one is kept).

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <cairo.h>

namespace graphics::items {

struct CVNGlyphMask {
  // The mask's top left pixel, from the pixel holding the glyph's origin.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // `height` rows of `width` bytes: as rasterised alone, and with every row in sub-rows.
  std::vector<std::uint8_t> coverage;
  std::vector<std::uint8_t> subRowCoverage;
  // Per row: the glyph's own edges start or end in it (so cairo uses sub-rows there).
  std::vector<bool> edgeEndsInRow;
};

class CVNStrokedGlyphCache {
 public:
  struct Counts {
    std::size_t hits = 0;
    std::size_t misses = 0;
  };

  // The process's cache, 32 MiB of masks.
  static CVNStrokedGlyphCache& shared();

  explicit CVNStrokedGlyphCache(std::size_t capacityBytes);
  ~CVNStrokedGlyphCache();
  CVNStrokedGlyphCache(const CVNStrokedGlyphCache&) = delete;
  CVNStrokedGlyphCache& operator=(const CVNStrokedGlyphCache&) = delete;

  // The stroke of `glyph` with its origin `fractionX` and `fractionY` 256ths
  // of a pixel right of and below a pixel corner (round joins, butt caps,
  // cairo's default tolerance). Null when cairo cannot draw it.
  std::shared_ptr<const CVNGlyphMask> mask(cairo_scaled_font_t* font, unsigned long glyph, double lineWidth,
                                           int fractionX, int fractionY);

  std::size_t bytes() const;
  Counts counts() const;

 private:
  struct Key {
    cairo_scaled_font_t* font;
    unsigned long glyph;
    double lineWidth;
    int fractionX;
    int fractionY;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    Key key;
    std::shared_ptr<const CVNGlyphMask> mask;
  };

  const std::size_t capacityBytes_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;                                                     // guarded by mutex_; newest first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;          // guarded by mutex_
  std::size_t bytes_ = 0;                                                        // guarded by mutex_
  Counts counts_;                                                                // guarded by mutex_
};

// A run of glyphs of one font and fill colour, placed in device pixels.
struct CVNPlacedGlyphs {
  cairo_scaled_font_t* font = nullptr;  // borrowed
  double fill[4] = {0, 0, 0, 1};        // red, green, blue, alpha
  std::vector<cairo_glyph_t> glyphs;
};

// Masks `context` (an image surface, identity transform, no clip) with the sum
// of the glyphs' stroke masks in the current source. False, with nothing
// drawn, when a mask is missing or two glyphs' masks share a pixel.
bool strokeWithGlyphMasks(cairo_t* context, const std::vector<CVNPlacedGlyphs>& runs, double lineWidth,
                          CVNStrokedGlyphCache& cache);

}  // namespace graphics::items
