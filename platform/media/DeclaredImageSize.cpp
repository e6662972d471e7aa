#include "platform/media/DeclaredImageSize.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/ImageSource.h"
#include "platform/media/TiffFile.h"

namespace platform::media {
namespace {

using Size = std::pair<std::uint64_t, std::uint64_t>;

// Enough for a JPEG's start of frame behind its Exif and colour profile segments.
constexpr std::size_t kDeclaredSizeHeadLength = std::size_t{1} << 20;

std::uint64_t bigEndian(std::span<const std::uint8_t> data, std::size_t at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | data[at + i];
  return value;
}

std::uint64_t littleEndian(std::span<const std::uint8_t> data, std::size_t at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i > 0; --i) value = (value << 8) | data[at + i - 1];
  return value;
}

// The first start-of-frame segment's lines and samples per line.
std::optional<Size> jpegSize(std::span<const std::uint8_t> data) {
  std::size_t at = 2;
  while (at + 9 <= data.size()) {
    if (data[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) return Size{bigEndian(data, at + 7, 2), bigEndian(data, at + 5, 2)};
    at += 2 + bigEndian(data, at + 2, 2);
  }
  return std::nullopt;
}

// The first directory's image width and length tags (SHORT or LONG), in the
// byte order the header names.
std::optional<Size> tiffSize(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return std::nullopt;
  const bool little = data[0] == 'I';
  auto read = [&](std::size_t at, std::size_t bytes) {
    return little ? littleEndian(data, at, bytes) : bigEndian(data, at, bytes);
  };
  const std::uint64_t directory = read(4, 4);
  if (directory + 2 > data.size()) return std::nullopt;
  const std::uint64_t entries = read(directory, 2);
  std::uint64_t width = 0, height = 0;
  for (std::uint64_t i = 0; i < entries && directory + 2 + 12 * (i + 1) <= data.size(); ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    const std::uint64_t tag = read(entry, 2);
    const std::uint64_t type = read(entry + 2, 2);
    const std::uint64_t value = type == 3 ? read(entry + 8, 2) : type == 4 ? read(entry + 8, 4) : 0;
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (width == 0 || height == 0) return std::nullopt;
  return Size{width, height};
}

// The frame header of a lossy ("VP8 ") or lossless ("VP8L") bitstream, or the
// canvas of an extended one ("VP8X").
std::optional<Size> webpSize(std::span<const std::uint8_t> data) {
  if (data.size() < 30) return std::nullopt;
  const std::string_view chunk(reinterpret_cast<const char*>(data.data() + 12), 4);
  if (chunk == "VP8 ") return Size{littleEndian(data, 26, 2) & 0x3FFF, littleEndian(data, 28, 2) & 0x3FFF};
  if (chunk == "VP8L") {
    const std::uint64_t bits = littleEndian(data, 21, 4);
    return Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X") return Size{littleEndian(data, 24, 3) + 1, littleEndian(data, 27, 3) + 1};
  return std::nullopt;
}

}  // namespace

std::optional<Size> declaredImageSize(std::span<const std::uint8_t> data, std::string_view type) {
  if (type == "public.png" && data.size() >= 24) return Size{bigEndian(data, 16, 4), bigEndian(data, 20, 4)};
  if (type == "public.gif" && data.size() >= 10) return Size{littleEndian(data, 6, 2), littleEndian(data, 8, 2)};
  if (type == "public.bmp" && data.size() >= 26) {
    // A negative height marks rows stored top down.
    const auto height = static_cast<std::int32_t>(littleEndian(data, 22, 4));
    return Size{littleEndian(data, 18, 4), static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)))};
  }
  if (type == "public.jpeg") return jpegSize(data);
  if (type == "public.tiff") return tiffSize(data);
  if (type == "public.webp") return webpSize(data);
  return std::nullopt;
}

// Where most writers put it, a TIFF's directory lies behind its pixels:
// libtiff seeks to it and reads only the directory.
std::optional<Size> tiffFileSize(const std::filesystem::path& path) {
  std::string failure;
  const auto file = TiffFile::open(path, failure);
  if (!file) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(file->tiff(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(file->tiff(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return std::nullopt;
  }
  return Size{width, height};
}

std::optional<Size> declaredImageSizeOfFile(const std::filesystem::path& path) {
  if (imageTypeOfFile(path) == "public.tiff") return tiffFileSize(path);
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> head(kDeclaredSizeHeadLength);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  const auto type = imageTypeOf(head);
  if (!type) return std::nullopt;
  return declaredImageSize(head, *type);
}

Result<ImageSize> decodableDeclaredImageSize(const std::filesystem::path& path) {
  const auto type = imageTypeOfFile(path);
  if (!type) return Error(kImageSourceErrorDomain, ImageSourceError::UnknownType, "not an image of a known type");
  const auto declared = declaredImageSizeOfFile(path);
  if (!declared) {
    return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
                 "damaged " + std::string(*type) + " image (its header declares no picture size)");
  }
  const ImageSize picture{static_cast<std::size_t>(declared->first), static_cast<std::size_t>(declared->second)};
  if (!isAcceptablePixelBufferSize(picture.width, picture.height)) return tooLargeError(*type, picture);
  return picture;
}

}  // namespace platform::media
