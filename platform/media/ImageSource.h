#pragma once
// Reads a still image file (PNG, JPEG, TIFF, BMP, GIF through libavcodec,
// WebP through libwebp): its type, size, the Exif tags libavcodec reports,
// and its first image as premultiplied 8-bit RGBA. The type comes from the
// file's first bytes, not its name.
//
// Limits: files above kImageSourceMaxFileSize and pictures above
// kMaxPixelBufferSide a side or kMaxPixelBufferPixels are refused with an
// error before their pixels are allocated, and so are pictures inside them
// that the decoder cannot take ("too large for the decoder": 16384 x 16384
// is past its bound); damaged files give an error with the decoder's reason.
// A decode given a deadline looks at it before the decoder starts, when the
// decoder asks for the picture's memory and before the picture is made RGBA;
// libavcodec decodes one picture to its end, in a time bounded by the pixel
// and file size limits; libwebp is fed the file in steps and looks between
// them, and decodes no further than a frame's data goes; a JPEG of more scans than encoders write, which would
// hold it for minutes, is refused before it starts.
// One source per thread of use.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/plist/Value.h"
#include "platform/media/PixelBuffer.h"

namespace platform::media {

inline constexpr const char* kImageSourceErrorDomain = "platform.media.ImageSource";
inline constexpr std::size_t kImageSourceMaxFileSize = std::size_t{512} << 20;

// Abandoned: its caller no longer wanted the picture (a client gone, the process stopping).
enum class ImageSourceError { Unreadable = 1, UnknownType = 2, Damaged = 3, TooLarge = 4, TooSlow = 5, Abandoned = 6 };

// The type of an image file from its first kImageTypeSignatureLength bytes
// (fewer for a shorter file); none when it is not one of ours.
inline constexpr std::size_t kImageTypeSignatureLength = 12;
std::optional<std::string_view> imageTypeOf(std::span<const std::uint8_t> firstBytes);
// The same read from a file; none when it cannot be read.
std::optional<std::string_view> imageTypeOfFile(const std::filesystem::path& path);

// Property keys.
inline constexpr const char* kImagePropertyPixelWidth = "PixelWidth";
inline constexpr const char* kImagePropertyPixelHeight = "PixelHeight";
inline constexpr const char* kImagePropertyExifDictionary = "{Exif}";

class DecodeDeadline;

class ImageSource {
 public:
  ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  static Result<std::unique_ptr<ImageSource>> createWithURL(const std::filesystem::path& path);
  static Result<std::unique_ptr<ImageSource>> createWithData(std::vector<std::uint8_t> data);

  // "public.png", "public.jpeg", "public.tiff", "public.bmp",
  // "public.gif", "public.webp".
  const std::string& type() const { return type_; }
  // PixelWidth, PixelHeight and, when the decoder gives them, {Exif}: read
  // by decoding the picture, within `deadline` as createImage.
  Result<platform::Dictionary> properties(const DecodeDeadline* deadline = nullptr);
  // The first image as premultiplied 'RGBA'; past `deadline` (when given) an
  // error of it, not kept: a later call decodes again.
  Result<std::shared_ptr<PixelBuffer>> createImage(const DecodeDeadline* deadline = nullptr);

 private:
  explicit ImageSource(std::vector<std::uint8_t> data, std::string type);
  Status decode(const DecodeDeadline* deadline = nullptr);

  std::vector<std::uint8_t> data_;
  std::string type_;
  std::shared_ptr<PixelBuffer> image_;
  platform::Dictionary properties_;
  std::optional<Error> failure_;
};

}  // namespace platform::media
