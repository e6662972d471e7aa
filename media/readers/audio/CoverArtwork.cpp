/*
 * Turns the pictures embedded in an audio file into JPEG cover data, passing JPEG through and
 * encoding the rest again. Album artwork is recognised by its leading bytes, tag pictures by their
 * declared type. A picture that cannot be decoded becomes an empty vector, which lets the search
 * among several move on.
 */
#include "media/readers/audio/CoverArtwork.h"

#include <string>

#include "foundation/imaging/CGImageUtil.h"
#include "platform/media/ScaledImageDecoding.h"
#include "platform/text/AsciiCase.h"

namespace media {

namespace {

constexpr const char* kFrontCover = "Cover (front)";

// Decoded within the memory and time limits of every still's decode.
std::vector<std::uint8_t> encodedAsJPEG(const std::vector<std::uint8_t>& data) {
  const auto image = platform::media::decodeScaledImage(data, platform::media::ScaledImageLimits{});
  if (!image || !image->picture) return {};
  const foundation::Size size{static_cast<double>(image->picture->width()), static_cast<double>(image->picture->height())};
  return foundation::CGImageUtil::bitmapImageDataForImage(image->picture, size, foundation::kDefaultJPEGCompressionFactor,
                                                          nullptr);
}

std::vector<std::uint8_t> jpegFromTagPicture(const AudioFilePicture& picture) {
  // Lower-cased first, so a tag saying "image/JPEG" is still passed through without a second
  // encoding.
  const std::string mime = platform::asciiLowerCased(picture.mime);
  if (mime == "image/jpeg" || mime == "image/jpg") return picture.data;
  return encodedAsJPEG(picture.data);
}

}  // namespace

std::vector<std::uint8_t> jpegFromPicture(std::vector<std::uint8_t> picture) {
  if (picture.size() < 3 || (picture[0] == 0xFF && picture[1] == 0xD8)) return picture;
  return encodedAsJPEG(picture);
}

std::vector<std::uint8_t> coverFromPictures(const std::vector<AudioFilePicture>& pictures) {
  // A lone picture is used whatever its type; among several, only front covers count.
  if (pictures.size() == 1) return jpegFromTagPicture(pictures.front());
  for (const auto& picture : pictures) {
    if (picture.pictureType != kFrontCover) continue;
    auto data = jpegFromTagPicture(picture);
    if (!data.empty()) return data;
  }
  return {};
}

}  // namespace media
