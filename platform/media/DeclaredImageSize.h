#pragma once
// The picture size an image file's header declares, read without decoding,
// so that a picture refused for its size can say so and a listing need not
// decode it; and whether that header alone already refuses the picture.
// Read as each type's decoder reads it: by libjpeg, libpng and libtiff from
// the file, as far into it as the header goes (a JPEG's frame header behind
// any number of segments, a TIFF's directory wherever it lies), and only the
// header; by libwebp from its first bytes; a GIF's logical screen and a BMP's
// header by hand.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/Error.h"
#include "platform/media/ImageRowScaler.h"

namespace platform::media {

// Width and height as declared by bytes in memory; none when the type has no
// reader here or the header cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declaredImageSize(std::span<const std::uint8_t> data,
                                                                         std::string_view type);

// The size a still image file's header declares when that header lets it be
// decoded, else why it never can be (ImageSource's errors: not an image of a
// known type, a header that cannot be read, with its library's reason, no
// size or a zero one declared, a size past the decoders' bounds). A decode
// may still refuse it (damaged data, past the decoding budget, too slow).
Result<ImageSize> decodableDeclaredImageSize(const std::filesystem::path& path);
// The same for a picture in memory, read as its file would be (a TIFF's first
// directory from the data).
Result<ImageSize> decodableDeclaredImageSize(std::span<const std::uint8_t> data);

}  // namespace platform::media
