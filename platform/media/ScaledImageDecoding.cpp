/*
 * Turns a still picture, from a path or from bytes, into one that fits the limits. The type is
 * found first and chooses the route: a decoder that scales as it reads, or, where there is none or
 * it declines, ImageSource decoding the whole picture and a row scaler resizing it. The whole
 * route reads the declared size, takes memory for it, starts the deadline and only then decodes,
 * which keeps the budget ahead of the large allocations. Failures travel back as Error values.
 */
#include "platform/media/ScaledImageDecoding.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/BmpScaledDecoding.h"
#include "platform/media/DeclaredImageSize.h"
#include "platform/media/ImageSource.h"
#include "platform/media/JpegScaledDecoding.h"
#include "platform/media/PngScaledDecoding.h"
#include "platform/media/TiffScaledDecoding.h"
#include "platform/media/WebpScaledDecoding.h"

namespace platform::media {
namespace {

// A picture decoded whole holds its decoder's picture and its RGBA copy.
constexpr std::size_t kWholeDecodeBytesPerPixel = 8;

struct StillFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using StillFile = std::unique_ptr<std::FILE, StillFileCloser>;

Error unreadableStill(const std::filesystem::path& path, const std::string& reason) {
  return Error(kImageSourceErrorDomain, ImageSourceError::Unreadable, "cannot read " + path.string() + ": " + reason);
}

// The size is checked before the buffer is made, so an oversized file costs no memory. A file that
// has become shorter since then fails the read instead of leaving a tail of zeros.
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

// The memory a picture decoded whole holds: its data twice, as the decoder
// copies it, the picture twice and the scaler's.
Result<StillDecodeMemory::Share> takeWholeDecodeMemory(std::size_t dataBytes, std::string_view type,
                                                       ImageSize picture, const ScaledImageLimits& limits) {
  // A 4000 × 3000 picture from a 5,000,000-byte file asks for 10,000,000 + 96,000,000 bytes, with
  // the scaler's on top.
  return limits.takeMemory(2 * dataBytes + picture.width * picture.height * kWholeDecodeBytesPerPixel +
                               ImageRowScaler::memoryBytes(picture, limits.fit(picture), 0),
                           type, picture, "decoded whole");
}

// The whole picture through ImageSource within `deadline`, then scaled.
Result<ScaledImage> scaleWholeImage(std::vector<std::uint8_t> data, const ScaledImageLimits& limits,
                                    const DecodeDeadline& deadline) {
  auto source = ImageSource::createWithData(std::move(data));
  if (!source) return source.error();
  auto image = (*source)->createImage(&deadline);
  if (!image) return image.error();
  const std::shared_ptr<PixelBuffer>& whole = *image;
  const ImageSize size{whole->width(), whole->height()};
  const ImageSize fitted = limits.fit(size);
  // Already the right size: the decoder's picture is handed on and no scaler is made.
  if (fitted == size) return ScaledImage{whole, size};
  auto scaler = ImageRowScaler::create(size, fitted, RowAlpha::Premultiplied);
  if (!scaler) return scaler.error();
  (*scaler)->addRows(whole->baseAddress(), whole->bytesPerRow(), whole->height());
  return (*scaler)->finish(size);
}

// Within the memory its header declares, taken before the file is read.
Result<ScaledImage> decodeWholeThenScale(const std::filesystem::path& path, const std::string& type,
                                         const ScaledImageLimits& limits) {
  std::error_code error;
  const std::size_t fileBytes = std::filesystem::file_size(path, error);
  if (error) return unreadableStill(path, error.message());
  const auto declared = decodableDeclaredImageSize(path);
  if (!declared) return declared.error();
  // Kept in this local until the function returns, so the share covers both the reading and the
  // decode.
  auto memory = takeWholeDecodeMemory(fileBytes, type, *declared, limits);
  if (!memory) return memory.error();
  // Made after the wait for memory, which by default may last 60 seconds and would use up the 10
  // allowed for decoding.
  const DecodeDeadline deadline(limits.timeLimit, limits.stop);
  auto data = readWholeStill(path);
  if (!data) return data.error();
  return scaleWholeImage(std::move(*data), limits, deadline);
}

Result<StillFile> openStill(const std::filesystem::path& path) {
  StillFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return unreadableStill(path, std::strerror(errno));
  return file;
}

// The streaming decoders that read a stream; none where the picture is left to be decoded whole.
std::optional<Result<ScaledImage>> decodeStream(std::FILE* file, std::string_view type,
                                                const ScaledImageLimits& limits) {
  // The stream stays the caller's to close. A filled optional is the final answer even when it
  // holds an error; only an empty one sends the picture on to the whole decode.
  if (type == "public.png") return decodePngScaled(file, limits);
  if (type == "public.jpeg") return decodeJpegScaled(file, limits);
  if (type == "public.bmp") return decodeBmpScaled(file, limits);
  return std::nullopt;
}

// The type's own streaming decoder; none where it leaves the picture to be decoded whole.
std::optional<Result<ScaledImage>> decodeStreaming(const std::filesystem::path& path, std::string_view type,
                                                   const ScaledImageLimits& limits) {
  if (type == "public.tiff") return decodeTiffScaled(path, limits);
  if (type == "public.webp") {
    auto data = readWholeStill(path);
    if (!data) return data.error();
    return decodeWebpScaled(*data, limits);
  }
  // Other types leave before the file is opened. The list matches the one in decodeStream, so a
  // type added there has to be added here too.
  if (type != "public.png" && type != "public.jpeg" && type != "public.bmp") return std::nullopt;
  auto file = openStill(path);
  if (!file) return file.error();
  return decodeStream(file->get(), type, limits);
}

}  // namespace

ImageSize ScaledImageLimits::fit(ImageSize picture) const {
  ImageSize bound = box;
  // A zero side would make the ratios below meaningless; the box alone then sets the bound.
  if (shown.width > 0 && shown.height > 0 && picture.width > 0 && picture.height > 0) {
    // The larger ratio is the one that covers both sides. For 4000 × 3000 shown at 1000 × 500 the
    // ratios are 0.25 and about 0.17, so 0.25 gives a bound of 1000 × 750, cut further where the
    // box is smaller. At 1 or more the picture has no pixels to spare and the box stays as it is.
    const double cover = std::max(double(shown.width) / double(picture.width),
                                  double(shown.height) / double(picture.height));
    if (cover < 1) {
      // Each side rounded up, so the side that sets the scale comes out at least its shown length.
      bound.width = std::min(bound.width, std::size_t(std::ceil(cover * double(picture.width))));
      bound.height = std::min(bound.height, std::size_t(std::ceil(cover * double(picture.height))));
    }
  }
  return fittedImageSize(picture, bound, maxPixels, enlarging);
}

Result<StillDecodeMemory::Share> ScaledImageLimits::takeMemory(std::size_t bytes, std::string_view type,
                                                               ImageSize picture, std::string_view how) const {
  // Reads, for example, "public.gif image of 800 × 600 pixels (decoded whole)".
  std::string what = std::string(type) + " image of " + std::to_string(picture.width) + " × " +
                     std::to_string(picture.height) + " pixels";
  if (!how.empty()) what += " (" + std::string(how) + ")";
  return memory->take(bytes, what, memoryWaitLimit, stop);
}

Result<ScaledImage> decodeScaledImage(const std::filesystem::path& path, const ScaledImageLimits& limits) {
  std::error_code error;
  // With the error_code overload a missing path comes back as false rather than as an exception;
  // directories and pipes are turned away here as well.
  if (!std::filesystem::is_regular_file(path, error)) return unreadableStill(path, "not a readable file");
  const auto type = imageTypeOfFile(path);
  if (!type) return Error(kImageSourceErrorDomain, ImageSourceError::UnknownType, "not an image of a known type");
  if (auto streamed = decodeStreaming(path, *type, limits)) return std::move(*streamed);
  return decodeWholeThenScale(path, std::string(*type), limits);
}

// The bytes must stay in place for the whole call, since the stream reads them where they are.
Result<ScaledImage> decodeScaledImage(std::span<const std::uint8_t> data, const ScaledImageLimits& limits) {
  if (data.size() > kImageSourceMaxFileSize) {
    return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge, "image data too large");
  }
  const auto type = imageTypeOf(data);
  if (!type) return Error(kImageSourceErrorDomain, ImageSourceError::UnknownType, "not an image of a known type");
  // TIFF goes straight to the whole decode, as its scaled decoder is called with a path and there
  // is none here.
  if (*type == "public.webp") {
    if (auto decoded = decodeWebpScaled(data, limits)) return std::move(*decoded);
  } else if (*type != "public.tiff") {
    // Read only: the stream never writes to the bytes it is given.
    StillFile stream(::fmemopen(const_cast<std::uint8_t*>(data.data()), data.size(), "rb"));
    if (!stream) return Error(kImageSourceErrorDomain, ImageSourceError::Unreadable, "cannot read the image data");
    // A type such as GIF gets a stream but no decoder, and carries on below.
    if (auto streamed = decodeStream(stream.get(), *type, limits)) return std::move(*streamed);
  }
  const auto declared = decodableDeclaredImageSize(data);
  if (!declared) return declared.error();
  // Twice the data covers the vector built below and the decoder's copy; the caller's own bytes
  // are not counted.
  auto memory = takeWholeDecodeMemory(data.size(), *type, *declared, limits);
  if (!memory) return memory.error();
  const DecodeDeadline deadline(limits.timeLimit, limits.stop);
  return scaleWholeImage({data.begin(), data.end()}, limits, deadline);
}

}  // namespace platform::media
