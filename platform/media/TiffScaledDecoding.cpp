#include "platform/media/TiffScaledDecoding.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"
#include "platform/media/TiffFile.h"

namespace platform::media {
namespace {

Error damagedTiff(const std::string& reason) {
  return Error(kImageSourceErrorDomain, ImageSourceError::Damaged, "damaged public.tiff image (" + reason + ")");
}

struct RgbaImageEnder {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

}  // namespace

std::optional<Result<ScaledImage>> decodeTiffScaled(const std::filesystem::path& path,
                                                    const ScaledImageLimits& limits) {
  std::string failure;
  const auto file = TiffFile::open(path, failure);
  if (!file) return damagedTiff(failure);
  TIFF* tiff = file->tiff();
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  const ImageSize picture{width, height};
  if (width == 0 || height == 0) return damagedTiff("no picture size");
  if (!isAcceptablePixelBufferSize(width, height)) return tooLargeError("public.tiff", picture);
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) return std::nullopt;

  // A strip, or a row of tiles, at a time: each is decoded once.
  const bool tiled = TIFFIsTiled(tiff) != 0;
  std::uint32_t chunkRows = 0;
  TIFFGetFieldDefaulted(tiff, tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &chunkRows);
  chunkRows = std::clamp<std::uint32_t>(chunkRows, 1, height);
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const auto stored = static_cast<std::size_t>(std::max<tmsize_t>(tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff), 0));
  const std::size_t storedChunk = planar == PLANARCONFIG_SEPARATE ? stored * samples : stored;

  const ImageSize result = limits.fit(picture);
  auto memory = limits.takeMemory(storedChunk + ImageRowScaler::memoryBytes(picture, result, chunkRows), "public.tiff",
                                  picture, chunkRows == height && height > 1 ? "its one strip" : "");
  if (!memory) return memory.error();
  const DecodeDeadline deadline(limits.timeLimit);

  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) return damagedTiff(message);
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> ender(&image);
  image.req_orientation = image.orientation;  // rows as stored, top first
  auto scaler = ImageRowScaler::create(picture, result, RowAlpha::Premultiplied);
  if (!scaler) return scaler.error();
  // libtiff's RGBA words hold red in their lowest byte: R, G, B, A in memory here.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  std::vector<std::uint32_t> rows(std::size_t{width} * chunkRows);
  for (std::uint32_t row = 0; row < height; row += chunkRows) {
    if (deadline.passed()) return deadline.error("public.tiff");
    const std::uint32_t count = std::min(chunkRows, height - row);
    image.row_offset = static_cast<int>(row);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, rows.data(), width, count)) return damagedTiff(file->lastError());
    (*scaler)->addRows(reinterpret_cast<std::uint8_t*>(rows.data()), std::size_t{width} * 4, count);
  }
  return (*scaler)->finish(picture);
}

}  // namespace platform::media
