#pragma once
// Compares a rendered picture with a reviewed PNG in a test folder's
// goldens/ folder, each channel within ±2/255. On a mismatch the actual
// picture and a difference picture (the channel differences scaled up) are
// written beside the test binary as <name>.actual.png and <name>.diff.png.
// With UPDATE_GOLDENS=1 the picture is written as the golden instead, for a
// person to look at before it is committed. Pictures are small: 64x36 to 320x180.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

// Rows top first, four bytes a pixel: red, green, blue, alpha.
struct RgbaImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;

  const std::uint8_t* pixel(std::size_t x, std::size_t y) const { return pixels.data() + (y * width + x) * 4; }
};

::testing::AssertionResult matchesGolden(const std::filesystem::path& goldens, const std::string& name,
                                         const RgbaImage& image);

bool writePng(const std::filesystem::path& path, const RgbaImage& image);
bool readPng(const std::filesystem::path& path, RgbaImage* image);

}  // namespace testing_support
