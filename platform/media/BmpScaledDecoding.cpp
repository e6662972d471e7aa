/*
 * Decodes an uncompressed BMP into a scaled picture while holding only a batch of its full-size
 * rows at a time. The header is first turned into a BmpLayout, which tells where the rows lie and
 * how a pixel becomes RGBA. decodeBmpScaled then checks size and memory, reads the stored rows
 * batch by batch, converts them in top-down order and feeds them to an ImageRowScaler, whose
 * finish gives the result. Alpha has to be settled before the first row is converted, so some
 * 32-bit pictures are read through beforehand.
 */
#include "platform/media/BmpScaledDecoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"

namespace platform::media {
namespace {

constexpr std::size_t kBmpRowsPerBatch = 16;
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;
// The file header and the largest info header, with its palette behind it.
constexpr std::size_t kBmpHeadLength = 14 + 124 + 16 + 256 * 4;

// The caller checks that at + bytes lies within the data; nothing is checked here.
std::uint32_t littleEndian(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i > 0; --i) value = (value << 8) | data[at + i - 1];
  return value;
}

Error damagedBmp(const std::string& reason) {
  return Error(kImageSourceErrorDomain, ImageSourceError::Damaged, "damaged public.bmp image (" + reason + ")");
}

// One channel of a 16- or 32-bit pixel, by its mask.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // The shift and width come from the mask itself: 0x03E0 gives shift 5 and 5 bits. A zero mask
  // means the channel is absent, and returning early keeps its shift at 0.
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  // Scales the channel to 8 bits, or gives `none` when the picture lacks it. Wide channels drop
  // their low bits (10 bits: 1023 >> 2 = 255); narrow ones are stretched so that their maximum
  // becomes 255 (5 bits: 31 * 255 / 31 = 255, and 16 becomes 131).
  std::uint8_t of(std::uint32_t pixel, std::uint8_t none) const {
    if (mask == 0) return none;
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    return static_cast<std::uint8_t>(value * 255 / ((1u << bits) - 1));
  }
};

// What the row loop needs to know of the header. The stride counts a stored row with its padding,
// and the palette is filled only for depths up to 8 bits, where it has at least one entry.
struct BmpLayout {
  ImageSize size;
  bool bottomUp = true;
  unsigned bits = 0;
  std::uint64_t pixelsAt = 0;
  std::size_t stride = 0;
  Channel red, green, blue, alpha;
  // 32 bits without masks: the fourth byte is alpha unless every pixel's is 0.
  bool alphaUnlessAllZero = false;
  std::vector<std::array<std::uint8_t, 4>> palette;  // RGBA

  // One stored row made 8-bit RGBA.
  void convert(const std::uint8_t* row, std::uint8_t* out) const {
    for (std::size_t x = 0; x < size.width; ++x, out += 4) {
      if (bits <= 8) {
        const std::size_t bit = x * bits;
        // Pixels are packed from the high bits down. At 4 bits, x = 3 starts at bit 12, so byte 1
        // is shifted by 8 - 4 - 4 = 0 and its low half is the index.
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A palette may be shorter than the depth allows, so an index past its end takes the first
        // entry instead of reading beyond it.
        const auto& colour = index < palette.size() ? palette[index] : palette.front();
        std::copy(colour.begin(), colour.end(), out);
      } else if (bits == 24) {
        const std::uint8_t* p = row + x * 3;
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = 255;
      } else {
        const std::size_t bytes = bits / 8;
        std::uint32_t pixel = 0;
        // Builds the pixel from its little-endian bytes, so that the masks apply to the same
        // number on any machine. Only 16 and 32 bits get here, as readBmpLayout turns other depths
        // away.
        for (std::size_t i = bytes; i > 0; --i) pixel = (pixel << 8) | row[x * bytes + i - 1];
        out[0] = red.of(pixel, 0);
        out[1] = green.of(pixel, 0);
        out[2] = blue.of(pixel, 0);
        // Without an alpha mask the pixel is opaque, whereas a missing colour counts as 0.
        out[3] = alpha.of(pixel, 255);
      }
    }
  }
};

// The oldest layout: 16-bit sides, rows bottom up, uncompressed, a palette of 3-byte entries filling the room
// before the pixels. None for a depth not read here.
std::optional<Result<BmpLayout>> readOldestBmpLayout(const std::vector<std::uint8_t>& head) {
  BmpLayout layout;
  layout.size = {littleEndian(head, 18, 2), littleEndian(head, 20, 2)};
  if (layout.size.width == 0 || layout.size.height == 0) return damagedBmp("no picture size");
  layout.bits = littleEndian(head, 24, 2);
  layout.pixelsAt = littleEndian(head, 10, 4);
  if (layout.bits != 1 && layout.bits != 4 && layout.bits != 8 && layout.bits != 24) return std::nullopt;
  if (layout.bits <= 8) {
    const std::size_t at = 14 + kOldestBmpInfoLength;
    // This header gives no entry count, so it is derived from the gap before the pixels: with
    // pixels at byte 32 and the palette at 26, there is room for 2 entries. The comparison keeps
    // the subtraction from wrapping when the pixels are said to start earlier.
    const std::size_t room = layout.pixelsAt > at ? (layout.pixelsAt - at) / 3 : 0;
    const std::size_t count = std::min<std::size_t>(room, 1u << layout.bits);
    if (count == 0) return damagedBmp("it has no palette");
    if (at + count * 3 > head.size()) return damagedBmp("its palette is cut short");
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = head.data() + at + i * 3;
      layout.palette.push_back({entry[2], entry[1], entry[0], 255});
    }
  }
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits take 15 bytes, and (120 + 31) / 32
  // * 4 gives 16.
  layout.stride = (layout.size.width * layout.bits + 31) / 32 * 4;
  return layout;
}

// None for a layout not read here.
std::optional<Result<BmpLayout>> readBmpLayout(std::FILE* file) {
  std::vector<std::uint8_t> head(kBmpHeadLength);
  // Shrunk to the bytes really read, so the later checks against head.size() also catch a short
  // file.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  if (head.size() < 18) return damagedBmp("its header is cut short");
  const std::uint32_t infoLength = littleEndian(head, 14, 4);
  // Covers the fields up to byte 54, or up to 26 for the oldest header. Masks and palettes lie
  // further on and have their own checks.
  if (head.size() < 14 + std::min<std::size_t>(infoLength, 40)) return damagedBmp("its header is cut short");
  if (infoLength == kOldestBmpInfoLength) return readOldestBmpLayout(head);
  if (infoLength < 40 || infoLength > 124) return std::nullopt;
  BmpLayout layout;
  const auto width = static_cast<std::int32_t>(littleEndian(head, 18, 4));
  const auto height = static_cast<std::int32_t>(littleEndian(head, 22, 4));
  // INT32_MIN is refused because its absolute value does not fit the type abs returns. Other
  // negative heights are valid and mean top-down rows.
  if (width <= 0 || height == 0 || height == INT32_MIN) return damagedBmp("no picture size");
  layout.size = {static_cast<std::size_t>(width), static_cast<std::size_t>(std::abs(height))};
  layout.bottomUp = height > 0;
  layout.bits = littleEndian(head, 28, 2);
  const std::uint32_t compression = littleEndian(head, 30, 4);
  layout.pixelsAt = littleEndian(head, 10, 4);
  const bool masked = compression == kBitFields || compression == kAlphaBitFields;
  if (compression != kUncompressed && !(masked && (layout.bits == 16 || layout.bits == 32))) return std::nullopt;
  if (masked && head.size() < 66) return damagedBmp("its header is cut short");
  switch (layout.bits) {
    case 1:
    case 4:
    case 8: {
      const std::uint32_t used = littleEndian(head, 46, 4);
      // Zero stands for a full palette, and a count too large for the depth is treated the same:
      // 300 entries at 4 bits become 16.
      const std::size_t count = used == 0 || used > (1u << layout.bits) ? (1u << layout.bits) : used;
      const std::size_t at = 14 + infoLength;
      if (at + count * 4 > head.size()) return damagedBmp("its palette is cut short");
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = head.data() + at + i * 4;
        layout.palette.push_back({entry[2], entry[1], entry[0], 255});
      }
      break;
    }
    case 16:
    case 32: {
      // Without masks: 5 bits a colour in 16, a byte in 32.
      const bool wide = layout.bits == 32;
      layout.red = Channel(masked ? littleEndian(head, 54, 4) : wide ? 0xFF0000 : 0x7C00);
      layout.green = Channel(masked ? littleEndian(head, 58, 4) : wide ? 0xFF00 : 0x03E0);
      layout.blue = Channel(masked ? littleEndian(head, 62, 4) : wide ? 0xFF : 0x001F);
      layout.alphaUnlessAllZero = wide && !masked;
      break;
    }
    case 24:
      break;
    default:
      return std::nullopt;
  }
  // The fourth mask is read only where the header length or the compression says there is one.
  // Otherwise alpha keeps its zero mask and the pixels come out opaque.
  if (masked && (infoLength >= 56 || compression == kAlphaBitFields) && head.size() >= 70) {
    layout.alpha = Channel(littleEndian(head, 66, 4));
  }
  layout.stride = (layout.size.width * layout.bits + 31) / 32 * 4;
  return layout;
}

// Reads the `count` stored rows from `first` on (in file order) into `stored`.
bool readStoredRows(std::FILE* file, const BmpLayout& layout, std::size_t first, std::size_t count,
                    std::vector<std::uint8_t>& stored) {
  // The seek is absolute, so batches can be read in any order and again in a second pass. Fewer
  // than `count` whole strides is a failure, even if only the last row's padding is missing.
  return fseeko(file, static_cast<off_t>(layout.pixelsAt + first * layout.stride), SEEK_SET) == 0 &&
         std::fread(stored.data(), layout.stride, count, file) == count;
}

// Whether any pixel of a 32-bit picture has a fourth byte other than 0: read
// through once before its rows are decoded, stopping at the first such pixel.
Result<bool> anyFourthByte(std::FILE* file, const BmpLayout& layout, std::vector<std::uint8_t>& stored,
                           const DecodeDeadline& deadline) {
  for (std::size_t first = 0; first < layout.size.height;) {
    if (deadline.passed()) return deadline.error("public.bmp");
    const std::size_t count = std::min(kBmpRowsPerBatch, layout.size.height - first);
    if (!readStoredRows(file, layout, first, count, stored)) return damagedBmp("its rows end early");
    for (std::size_t row = 0; row < count; ++row) {
      const std::uint8_t* pixel = stored.data() + row * layout.stride;
      for (std::size_t x = 0; x < layout.size.width; ++x) {
        // At 32 bits the stride is exactly width * 4, so x * 4 + 3 stays within the row.
        if (pixel[x * 4 + 3] != 0) return true;
      }
    }
    first += count;
  }
  return false;
}

}  // namespace

std::optional<Result<ScaledImage>> decodeBmpScaled(std::FILE* file, const ScaledImageLimits& limits) {
  auto read = readBmpLayout(file);
  if (!read) return std::nullopt;
  if (!*read) return read->error();
  BmpLayout& layout = **read;
  const ImageSize picture = layout.size;
  if (!isAcceptablePixelBufferSize(picture.width, picture.height)) return unacceptableSizeError("public.bmp", picture);
  const ImageSize result = limits.fit(picture);
  // Asked for before the scaler and the row buffers are allocated, so a refusal costs no more than
  // the header read.
  auto memory = limits.takeMemory(
      layout.stride * kBmpRowsPerBatch + ImageRowScaler::memoryBytes(picture, result, kBmpRowsPerBatch), "public.bmp",
      picture);
  if (!memory) return memory.error();
  // One deadline spans both the alpha pass and the decoding, so reading the rows twice does not
  // double the time allowed.
  const DecodeDeadline deadline(limits.timeLimit, limits.stop);
  auto scaler = ImageRowScaler::create(picture, result, limits.rowAlpha(RowAlpha::Straight));
  if (!scaler) return scaler.error();

  std::vector<std::uint8_t> stored(layout.stride * kBmpRowsPerBatch);
  if (layout.alphaUnlessAllZero) {
    const auto alpha = anyFourthByte(file, layout, stored, deadline);
    if (!alpha) return alpha.error();
    // Left unset when every fourth byte is 0; the picture is then opaque rather than wholly
    // transparent.
    if (*alpha) layout.alpha = Channel(0xFF000000);
  }
  std::vector<std::uint8_t> rows(picture.width * 4 * kBmpRowsPerBatch);
  for (std::size_t top = 0; top < picture.height;) {
    if (deadline.passed()) return deadline.error("public.bmp");
    const std::size_t count = std::min(kBmpRowsPerBatch, picture.height - top);
    // Bottom up, the batch's rows lie together in the file, its last first.
    const std::size_t firstStored = layout.bottomUp ? picture.height - top - count : top;
    if (!readStoredRows(file, layout, firstStored, count, stored)) return damagedBmp("its rows end early");
    for (std::size_t i = 0; i < count; ++i) {
      // With 40 rows stored bottom up, the first batch reads stored rows 24 to 39 and takes index
      // 15 first, making stored row 39 the top of the picture. The last batch has 8 rows and reads
      // stored rows 0 to 7.
      const std::size_t storedIndex = layout.bottomUp ? count - 1 - i : i;
      layout.convert(stored.data() + storedIndex * layout.stride, rows.data() + i * picture.width * 4);
    }
    (*scaler)->addRows(rows.data(), picture.width * 4, count);
    top += count;
  }
  return (*scaler)->finish(picture);
}

}  // namespace platform::media
