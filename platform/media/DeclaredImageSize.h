#pragma once
// The picture size an image file's header declares, read without decoding,
// so that a picture refused for its size can say so and a listing need not
// decode it (PNG, GIF, BMP, JPEG, TIFF, WebP); and whether that header alone
// already refuses the picture.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"

namespace platform::media {

// Width and height as declared; none when the type has no reader here or the
// header is cut short.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declaredImageSize(std::span<const std::uint8_t> data,
                                                                         std::string_view type);

// The same read from a file's first bytes, whatever its name; none for a file
// that is not an image of a type with a reader here.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declaredImageSizeOfFile(const std::filesystem::path& path);

// The size a still image file's header declares when that header lets it be
// decoded, else why it never can be (ImageSource's errors: not an image of a
// known type, no size declared, a size past the decoders' bounds). A decode
// may still refuse it (damaged data, past the decoding budget, too slow).
Result<ImageSize> decodableDeclaredImageSize(const std::filesystem::path& path);

}  // namespace platform::media
