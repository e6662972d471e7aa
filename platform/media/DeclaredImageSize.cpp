#include "platform/media/DeclaredImageSize.h"

#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/media/BmpScaledDecoding.h"
#include "platform/media/ImageSource.h"
#include "platform/media/JpegScaledDecoding.h"
#include "platform/media/PngScaledDecoding.h"
#include "platform/media/TiffFile.h"

namespace platform::media {
namespace {

using Size = std::pair<std::uint64_t, std::uint64_t>;

// The most a GIF, BMP or WebP header takes: its size lies in its first bytes.
constexpr std::size_t kFixedHeaderLength = 64;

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

Error damaged(std::string_view type, std::string_view why) {
  return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
               "damaged " + std::string(type) + " image (" + std::string(why) + ")");
}

Error noSizeDeclared(std::string_view type) { return damaged(type, "its header declares no picture size"); }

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

// libwebp's own header read: the frame header of a lossy or lossless
// bitstream, or an extended file's canvas, all in its first bytes.
std::optional<Size> webpSize(std::span<const std::uint8_t> data) {
  int width = 0, height = 0;
  if (!WebPGetInfo(data.data(), data.size(), &width, &height)) return std::nullopt;
  return Size{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

// The types whose size lies in their first bytes, read by hand where no
// library of ours reads them (GIF's logical screen and BMP's header, as the
// decoder reads them).
std::optional<Size> fixedHeaderSize(std::span<const std::uint8_t> data, std::string_view type) {
  if (type == "public.gif" && data.size() >= 10) return Size{littleEndian(data, 6, 2), littleEndian(data, 8, 2)};
  if (type == "public.bmp" && data.size() >= 26) {
    // The oldest header's sides are 16 bits.
    if (littleEndian(data, 14, 4) == kOldestBmpInfoLength) {
      return Size{littleEndian(data, 18, 2), littleEndian(data, 20, 2)};
    }
    // A negative height marks rows stored top down.
    const auto height = static_cast<std::int32_t>(littleEndian(data, 22, 4));
    return Size{littleEndian(data, 18, 4), static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)))};
  }
  if (type == "public.webp") return webpSize(data);
  return std::nullopt;
}

std::optional<Size> sizeOf(const Result<ImageSize>& read) {
  if (!read) return std::nullopt;
  return Size{read->width, read->height};
}

// Where most writers put it, a TIFF's directory lies behind its pixels:
// libtiff seeks to it and reads only the directory.
Result<ImageSize> tiffFileSize(const std::filesystem::path& path) {
  std::string failure;
  const auto file = TiffFile::open(path, failure);
  if (!file) return damaged("public.tiff", failure);
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(file->tiff(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(file->tiff(), TIFFTAG_IMAGELENGTH, &height)) {
    return noSizeDeclared("public.tiff");
  }
  return ImageSize{width, height};
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Read by the decoders' own libraries, as far into the file as their headers go.
Result<ImageSize> declaredImageSizeOfStream(std::FILE* file, std::string_view type) {
  if (type == "public.jpeg") return jpegDeclaredSize(file);
  if (type == "public.png") return pngDeclaredSize(file);
  std::uint8_t head[kFixedHeaderLength];
  const std::size_t read = std::fread(head, 1, sizeof head, file);
  const auto size = fixedHeaderSize({head, read}, type);
  if (!size) return noSizeDeclared(type);
  return ImageSize{static_cast<std::size_t>(size->first), static_cast<std::size_t>(size->second)};
}

Result<ImageSize> declaredImageSizeOfFile(const std::filesystem::path& path, std::string_view type) {
  if (type == "public.tiff") return tiffFileSize(path);
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Error(kImageSourceErrorDomain, ImageSourceError::Unreadable, "cannot read " + path.string());
  return declaredImageSizeOfStream(file.get(), type);
}

Result<ImageSize> declaredImageSizeOfData(std::span<const std::uint8_t> data, std::string_view type) {
  if (type == "public.tiff") {
    const auto size = tiffSize(data);
    if (!size) return noSizeDeclared(type);
    return ImageSize{static_cast<std::size_t>(size->first), static_cast<std::size_t>(size->second)};
  }
  // Read only: the stream never writes to the bytes it is given.
  const std::unique_ptr<std::FILE, FileCloser> stream(
      ::fmemopen(const_cast<std::uint8_t*>(data.data()), data.size(), "rb"));
  if (!stream) return Error(kImageSourceErrorDomain, ImageSourceError::Unreadable, "cannot read the image data");
  return declaredImageSizeOfStream(stream.get(), type);
}

Result<ImageSize> refusedPastTheLimits(std::string_view type, Result<ImageSize> picture) {
  if (picture && !isAcceptablePixelBufferSize(picture->width, picture->height)) {
    return unacceptableSizeError(type, *picture);
  }
  return picture;
}

}  // namespace

std::optional<Size> declaredImageSize(std::span<const std::uint8_t> data, std::string_view type) {
  if (type == "public.jpeg") return sizeOf(jpegDeclaredSize(data));
  // Its first chunk's, CRC unread, as libavcodec reads it.
  if (type == "public.png" && data.size() >= 24) return Size{bigEndian(data, 16, 4), bigEndian(data, 20, 4)};
  if (type == "public.tiff") return tiffSize(data);
  return fixedHeaderSize(data, type);
}

Result<ImageSize> decodableDeclaredImageSize(const std::filesystem::path& path) {
  const auto type = imageTypeOfFile(path);
  if (!type) return Error(kImageSourceErrorDomain, ImageSourceError::UnknownType, "not an image of a known type");
  return refusedPastTheLimits(*type, declaredImageSizeOfFile(path, *type));
}

Result<ImageSize> decodableDeclaredImageSize(std::span<const std::uint8_t> data) {
  const auto type = imageTypeOf(data);
  if (!type) return Error(kImageSourceErrorDomain, ImageSourceError::UnknownType, "not an image of a known type");
  return refusedPastTheLimits(*type, declaredImageSizeOfData(data, *type));
}

}  // namespace platform::media
