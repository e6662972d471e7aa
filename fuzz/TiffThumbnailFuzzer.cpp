// Thumbnails as a node sends them ("fmmediaitemthumbnail": TIFF bytes in a
// <data>) read into a picture. What is read stays inside the limits, and a
// picture read is written and read back unchanged.
#include <cstddef>
#include <cstdint>

#include "nodes/media/TiffImage.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::Data bytes(data, data + size);
  const platform::Result<nodes::RGBAImage> image = nodes::imageFromTiffData(bytes);
  if (!image.ok()) return 0;
  check(image->width > 0 && image->height > 0);
  check(image->width <= nodes::kMaxTiffImageSide && image->height <= nodes::kMaxTiffImageSide);
  check(std::uint64_t{image->width} * image->height <= nodes::kMaxTiffImagePixels);
  check(image->rgba.size() == std::size_t{image->width} * image->height * 4);
  const platform::Result<platform::Data> written = nodes::tiffDataFromImage(*image);
  check(written.ok());
  const platform::Result<nodes::RGBAImage> again = nodes::imageFromTiffData(*written);
  check(again.ok() && *again == *image);
  return 0;
}
