#include "platform/media/DeclaredImageSize.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/media/ImageSource.h"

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
  return std::nullopt;
}

std::optional<Size> declaredImageSizeOfFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> head(kDeclaredSizeHeadLength);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  const auto type = imageTypeOf(head);
  if (!type) return std::nullopt;
  return declaredImageSize(head, *type);
}

}  // namespace platform::media
