/*
 * Compares a rendered picture with a stored PNG, channel by channel, and leaves pictures in the
 * working directory when they disagree. With UPDATE_GOLDENS set to 1 it writes the stored picture
 * instead and compares nothing. Both PNG helpers work on tightly packed 8-bit RGBA, four bytes a
 * pixel.
 */
#include "tests/common/GoldenImage.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace testing_support {
namespace {

// Largest difference a channel value may have and still match: 2 passes, 3 fails.
constexpr int kTolerance = 2;
// Bounds the buffer readPng allocates from a file's own header: 4096 x 4096 x 4 bytes is 64 MiB.
constexpr std::size_t kMaxSide = 4096;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// The image must hold width * height * 4 bytes, since rows are addressed by that stride without a
// check.
bool writePng(const std::filesystem::path& path, const RgbaImage& image) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero, so a
  // failure in any later png call ends in this cleanup. The file closes through its owner.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::size_t row = 0; row < image.height; ++row) {
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + row * image.width * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A false result can leave the image changed, because its size and buffer are set before the
// pixels are decoded.
bool readPng(const std::filesystem::path& path, RgbaImage* image) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&reader, path.c_str())) return false;
  if (reader.width == 0 || reader.height == 0 || reader.width > kMaxSide || reader.height > kMaxSide) {
    png_image_free(&reader);
    return false;
  }
  // Makes libpng convert whatever the file stores to RGBA. It must come before PNG_IMAGE_SIZE,
  // which works out the byte count from this format.
  reader.format = PNG_FORMAT_RGBA;
  image->width = reader.width;
  image->height = reader.height;
  image->pixels.assign(PNG_IMAGE_SIZE(reader), 0);
  return png_image_finish_read(&reader, nullptr, image->pixels.data(), 0, nullptr) != 0;
}

::testing::AssertionResult matchesGolden(const std::filesystem::path& goldens, const std::string& name,
                                         const RgbaImage& image) {
  const std::filesystem::path golden = goldens / (name + ".png");
  const char* update = std::getenv("UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    if (!writePng(golden, image)) return ::testing::AssertionFailure() << "could not write " << golden;
    return ::testing::AssertionSuccess() << "wrote " << golden << " for review";
  }
  RgbaImage expected;
  const std::filesystem::path actualPath = std::filesystem::current_path() / (name + ".actual.png");
  if (!readPng(golden, &expected)) {
    writePng(actualPath, image);
    return ::testing::AssertionFailure() << "no golden " << golden << "; the picture is in " << actualPath;
  }
  // The loop below uses one index for both buffers, so unequal sizes have to end here.
  if (expected.width != image.width || expected.height != image.height) {
    writePng(actualPath, image);
    return ::testing::AssertionFailure() << name << ": " << image.width << "x" << image.height << " against the golden's "
                                         << expected.width << "x" << expected.height;
  }
  // Starts at 255 and the loop skips every fourth byte, so the difference picture stays opaque. A
  // difference in alpha still counts, but cannot be seen there.
  RgbaImage difference{image.width, image.height, std::vector<std::uint8_t>(image.pixels.size(), 255)};
  std::size_t differing = 0;
  int largest = 0;
  for (std::size_t at = 0; at < image.pixels.size(); ++at) {
    const int delta = std::abs(int(image.pixels[at]) - int(expected.pixels[at]));
    largest = std::max(largest, delta);
    // Magnifies small differences so they can be seen: 3 becomes 48, and 16 or more is capped at
    // 255.
    if (at % 4 != 3) difference.pixels[at] = static_cast<std::uint8_t>(std::min(255, delta * 16));
    // Counts channel values, not pixels: one pixel wrong in red, green and blue adds three.
    if (delta > kTolerance) ++differing;
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  writePng(actualPath, image);
  const std::filesystem::path differencePath = std::filesystem::current_path() / (name + ".diff.png");
  writePng(differencePath, difference);
  return ::testing::AssertionFailure() << name << ": " << differing << " channel values differ by more than "
                                       << kTolerance << " (largest " << largest << "); see " << actualPath << " and "
                                       << differencePath;
}

}  // namespace testing_support
