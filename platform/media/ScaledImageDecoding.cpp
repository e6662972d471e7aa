#include "platform/media/ScaledImageDecoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/DeclaredImageSize.h"
#include "platform/media/ImageSource.h"
#include "platform/media/JpegScaledDecoding.h"
#include "platform/media/PngScaledDecoding.h"

namespace platform::media {
namespace {

struct StillFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Error unreadableStill(const std::filesystem::path& path, const std::string& reason) {
  return Error(kImageSourceErrorDomain, ImageSourceError::Unreadable, "cannot read " + path.string() + ": " + reason);
}

Result<std::vector<std::uint8_t>> readWholeStill(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return unreadableStill(path, error.message());
  if (size > kImageSourceMaxFileSize) {
    return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge, "image file too large: " + path.string());
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  std::ifstream file(path, std::ios::binary);
  if (!file || !file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    return unreadableStill(path, "read failed");
  }
  return data;
}

// The whole picture through ImageSource, then scaled; refused before decoding
// when its header declares more than the limit.
Result<ScaledImage> decodeWholeThenScale(std::vector<std::uint8_t> data, const std::string& type,
                                         const ScaledImageLimits& limits) {
  const auto declared = declaredImageSize(data, type);
  if (declared && declared->first * declared->second > limits.maxWholeDecodePixels) {
    return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge,
                 type + " image too large to decode whole: " + std::to_string(declared->first) + " × " +
                     std::to_string(declared->second) + " pixels (at most " +
                     std::to_string(limits.maxWholeDecodePixels) + ")");
  }
  auto source = ImageSource::createWithData(std::move(data));
  if (!source) return source.error();
  auto image = (*source)->createImage();
  if (!image) return image.error();
  const std::shared_ptr<PixelBuffer>& whole = *image;
  const ImageSize size{whole->width(), whole->height()};
  const ImageSize result = limits.fit(size);
  if (result == size) return ScaledImage{whole, size};
  auto scaler = ImageRowScaler::create(size, result, RowAlpha::Premultiplied);
  if (!scaler) return scaler.error();
  (*scaler)->addRows(whole->baseAddress(), whole->bytesPerRow(), whole->height());
  return (*scaler)->finish(size);
}

}  // namespace

Result<ScaledImage> decodeScaledImage(const std::filesystem::path& path, const ScaledImageLimits& limits) {
  const DecodeDeadline deadline(limits.timeLimit);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return unreadableStill(path, "not a readable file");
  const auto type = imageTypeOfFile(path);
  if (!type) return Error(kImageSourceErrorDomain, ImageSourceError::UnknownType, "not an image of a known type");
  if (*type == "public.png") {
    std::unique_ptr<std::FILE, StillFileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return unreadableStill(path, std::strerror(errno));
    return decodePngScaled(file.get(), limits, deadline);
  }
  auto data = readWholeStill(path);
  if (!data) return data.error();
  if (*type == "public.jpeg") {
    if (auto decoded = decodeJpegScaled(*data, limits, deadline)) {
      return std::move(*decoded);
    }
  }
  return decodeWholeThenScale(std::move(*data), std::string(*type), limits);
}

}  // namespace platform::media
