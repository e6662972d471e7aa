/*
 * Scales a TIFF down while reading it, by one of two routes. decodeTiffScaled() opens the file,
 * checks the picture size and asks scanlineLayout() for the route: plain stripped grey or RGB goes
 * row by row through decodeScanlines(), other layouts libtiff can turn into RGBA go through
 * decodeRgbaChunks(). Both take their memory from the limits before allocating row buffers, check
 * the deadline before each batch, and feed rows in stored order to an ImageRowScaler, whose
 * finish() gives the result.
 */
#include "platform/media/TiffScaledDecoding.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"
#include "platform/media/TiffFile.h"

namespace platform::media {
namespace {

constexpr std::uint32_t kTiffRowsPerBatch = 16;

Error damagedTiff(const std::string& reason) {
  return Error(kImageSourceErrorDomain, ImageSourceError::Damaged, "damaged public.tiff image (" + reason + ")");
}

// The TIFFRGBAImage itself is a local variable, so the unique_ptr must end it, not delete it.
struct RgbaImageEnder {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// The layout of a stripped picture read one row at a time: 8- or 16-bit
// grey or RGB samples side by side, with or without alpha after them.
struct ScanlineLayout {
  unsigned samples = 0;
  unsigned bytesPerSample = 0;
  bool grey = false;
  bool alpha = false;
  RowAlpha alphaKind = RowAlpha::Straight;
};

// No layout is not an error: it sends the picture to the RGBA route. Absent tags other than the
// photometric one count with libtiff's defaults.
std::optional<ScanlineLayout> scanlineLayout(TIFF* tiff) {
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  if (TIFFIsTiled(tiff) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT || (bits != 8 && bits != 16)) {
    return std::nullopt;
  }
  ScanlineLayout layout;
  layout.grey = photometric == PHOTOMETRIC_MINISBLACK;
  const unsigned colours = layout.grey ? 1 : 3;
  // Grey passes with 1 or 2 samples, RGB with 3 or 4; one sample more than the colours is taken as
  // alpha.
  if ((!layout.grey && photometric != PHOTOMETRIC_RGB) || samples < colours || samples > colours + 1) {
    return std::nullopt;
  }
  layout.samples = samples;
  layout.bytesPerSample = bits / 8;
  layout.alpha = samples == colours + 1;
  std::uint16_t extraCount = 0;
  std::uint16_t* extraKinds = nullptr;
  // Alpha stays Straight unless the file declares the extra sample as associated, that is, with
  // the colours already multiplied by it.
  if (layout.alpha && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraCount > 0 &&
      extraKinds[0] == EXTRASAMPLE_ASSOCALPHA) {
    layout.alphaKind = RowAlpha::Premultiplied;
  }
  return layout;
}

// One stored row made 8-bit RGBA (16-bit samples, in host order here, keep their high byte).
void scanlineToRgba(const ScanlineLayout& layout, const std::uint8_t* row, std::size_t width, std::uint8_t* out) {
  const auto sample = [&](std::size_t index) -> std::uint8_t {
    if (layout.bytesPerSample == 1) return row[index];
    // The low byte is dropped, not rounded: 0x80FF becomes 0x80.
    return static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(row)[index] >> 8);
  };
  for (std::size_t x = 0; x < width; ++x, out += 4) {
    // In RGBA, pixel 2 starts at sample 8 and its alpha is sample 11. Grey repeats its one sample
    // in all three colours.
    const std::size_t first = x * layout.samples;
    for (unsigned c = 0; c < 3; ++c) out[c] = sample(first + (layout.grey ? 0 : c));
    out[3] = layout.alpha ? sample(first + layout.samples - 1) : 255;
  }
}

Result<ScaledImage> decodeScanlines(TiffFile& file, const ScanlineLayout& layout, ImageSize picture,
                                    const ScaledImageLimits& limits) {
  TIFF* tiff = file.tiff();
  const ImageSize result = limits.fit(picture);
  const auto scanline = static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(tiff), 0));
  // scanlineToRgba() reads this many bytes of `stored` without checking: 600 for 100 pixels of
  // 16-bit RGB. A size of 0, as when libtiff cannot work it out, is refused here too.
  if (scanline < picture.width * layout.samples * layout.bytesPerSample)
    return damagedTiff("rows shorter than its width");
  auto memory = limits.takeMemory(scanline + ImageRowScaler::memoryBytes(picture, result, kTiffRowsPerBatch),
                                  "public.tiff", picture);
  if (!memory) return memory.error();
  const DecodeDeadline deadline(limits.timeLimit, limits.stop);
  auto scaler = ImageRowScaler::create(picture, result, limits.rowAlpha(layout.alphaKind));
  if (!scaler) return scaler.error();
  std::vector<std::uint8_t> stored(scanline);
  std::vector<std::uint8_t> rows(picture.width * 4 * kTiffRowsPerBatch);
  // The inner loop advances `row`, so the header does not. 40 rows go in batches of 16, 16 and 8.
  for (std::uint32_t row = 0; row < picture.height;) {
    if (deadline.passed()) return deadline.error("public.tiff");
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kTiffRowsPerBatch, picture.height - row));
    for (std::uint32_t i = 0; i < count; ++i, ++row) {
      // Rows are asked for strictly in order, because libtiff cannot jump freely between the rows
      // of a compressed strip.
      if (TIFFReadScanline(tiff, stored.data(), row, 0) < 0) return damagedTiff(file.lastError());
      scanlineToRgba(layout, stored.data(), picture.width, rows.data() + i * picture.width * 4);
    }
    (*scaler)->addRows(rows.data(), picture.width * 4, count);
  }
  return (*scaler)->finish(picture);
}

// Any layout libtiff makes RGBA of, a strip or a row of tiles at a time: each is decoded once.
Result<ScaledImage> decodeRgbaChunks(TiffFile& file, ImageSize picture, const ScaledImageLimits& limits) {
  TIFF* tiff = file.tiff();
  const auto width = static_cast<std::uint32_t>(picture.width), height = static_cast<std::uint32_t>(picture.height);
  const bool tiled = TIFFIsTiled(tiff) != 0;
  std::uint32_t chunkRows = 0;
  TIFFGetFieldDefaulted(tiff, tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &chunkRows);
  // An absent rows-per-strip tag defaults to the largest 32-bit value, meaning one strip for the
  // whole picture, and is cut to the height here. A 0 becomes 1, or the loop below would never
  // advance. The height must not be 0, which decodeTiffScaled() has ruled out.
  chunkRows = std::clamp<std::uint32_t>(chunkRows, 1, height);
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const auto stored = static_cast<std::size_t>(std::max<tmsize_t>(tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff), 0));
  // With separate planes each sample has a strip or tile of its own, so three planes of 1 MiB
  // count as 3 MiB.
  const std::size_t storedChunk = planar == PLANARCONFIG_SEPARATE ? stored * samples : stored;

  const ImageSize result = limits.fit(picture);
  // A larger chunk needs more memory, up to the full height when the picture is one strip; the
  // note names that case if it has more than 16 rows.
  auto memory = limits.takeMemory(storedChunk + ImageRowScaler::memoryBytes(picture, result, chunkRows), "public.tiff",
                                  picture, chunkRows == height && height > kTiffRowsPerBatch ? "its one strip" : "");
  if (!memory) return memory.error();
  const DecodeDeadline deadline(limits.timeLimit, limits.stop);

  char message[1024] = {};
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) return damagedTiff(message);
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> ender(&image);
  // libtiff otherwise aims for a bottom-left origin, which would turn each chunk of a top-left
  // picture upside down on its own.
  image.req_orientation = image.orientation;  // rows as stored, top first
  // libtiff makes unassociated alpha associated.
  auto scaler = ImageRowScaler::create(picture, result, RowAlpha::Premultiplied);
  if (!scaler) return scaler.error();
  // libtiff's RGBA words hold red in their lowest byte: R, G, B, A in memory here.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  std::vector<std::uint32_t> rows(std::size_t{width} * chunkRows);
  // Each chunk starts on a strip or tile boundary, so nothing is decoded twice. 100 rows in strips
  // of 32 give chunks of 32, 32, 32 and 4.
  for (std::uint32_t row = 0; row < height; row += chunkRows) {
    if (deadline.passed()) return deadline.error("public.tiff");
    const std::uint32_t count = std::min(chunkRows, height - row);
    image.row_offset = static_cast<int>(row);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, rows.data(), width, count)) return damagedTiff(file.lastError());
    (*scaler)->addRows(reinterpret_cast<std::uint8_t*>(rows.data()), std::size_t{width} * 4, count);
  }
  return (*scaler)->finish(picture);
}

}  // namespace

// An empty optional means libtiff cannot make RGBA of this layout; a file that is damaged or of an
// unacceptable size gives an error inside the optional instead.
std::optional<Result<ScaledImage>> decodeTiffScaled(const std::filesystem::path& path,
                                                    const ScaledImageLimits& limits) {
  std::string failure;
  const auto file = TiffFile::open(path, failure);
  if (!file) return damagedTiff(failure);
  TIFF* tiff = file->tiff();
  std::uint32_t width = 0, height = 0;
  // A missing tag leaves its variable at 0, which the size check below refuses.
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  const ImageSize picture{width, height};
  if (width == 0 || height == 0) return damagedTiff("no picture size");
  // Comes before either route, as both size their buffers from the width and height.
  if (!isAcceptablePixelBufferSize(width, height)) return unacceptableSizeError("public.tiff", picture);
  if (const auto layout = scanlineLayout(tiff)) return decodeScanlines(*file, *layout, picture, limits);
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) return std::nullopt;
  return decodeRgbaChunks(*file, picture, limits);
}

}  // namespace platform::media
