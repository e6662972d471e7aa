#pragma once
// What the text layout tests share: fontconfig limited to the DejaVu fonts
// (so metrics do not depend on what else the machine has installed), the
// test font, and a cairo surface to draw a component into.

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "graphics/items/text/layout/CVNAttributedString.h"

namespace graphics::items::testing {

inline constexpr const char* kTestFont = "DejaVu Sans Bold";
inline constexpr const char* kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";

// Before the first fontconfig call of the process; later calls do nothing.
inline void useTestFonts() {
  static const bool done = [] {
    const std::string folder = ::testing::TempDir() + "/text-fonts";
    std::system(("mkdir -p '" + folder + "/cache'").c_str());
    const std::string file = folder + "/fonts.conf";
    // Written aside and renamed into place: test programs run side by side,
    // and one must never read the file another is writing.
    const std::string written = file + "." + std::to_string(::getpid());
    std::ofstream(written) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << kDejaVuFolder
                           << "</dir>\n  <cachedir>" << folder << "/cache</cachedir>\n</fontconfig>\n";
    std::rename(written.c_str(), file.c_str());
    setenv("FONTCONFIG_FILE", file.c_str(), 1);
    return true;
  }();
  (void)done;
}

inline CVNTextAttributes testAttributes(double size = 50, double strokeWidth = -3) {
  CVNTextAttributes attributes;
  attributes.fontName = kTestFont;
  attributes.fontSize = size;
  attributes.strokeWidth = strokeWidth;
  return attributes;
}

inline CVNAttributedString testString(const std::string& text, double size = 50) {
  return CVNAttributedString::fromUTF8(text, testAttributes(size));
}

// An ARGB surface destroyed with the object.
struct Surface {
  Surface(int width, int height)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), context(cairo_create(surface)) {}
  ~Surface() {
    cairo_destroy(context);
    cairo_surface_destroy(surface);
  }
  std::uint32_t pixel(int x, int y) const {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
  }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  // The smallest box of pixels with any alpha: {minX, minY, maxX, maxY}, all -1 when empty.
  std::array<int, 4> inkBox() const {
    std::array<int, 4> box{-1, -1, -1, -1};
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        if ((pixel(x, y) >> 24) == 0) continue;
        if (box[0] < 0 || x < box[0]) box[0] = x;
        if (box[1] < 0) box[1] = y;
        box[2] = std::max(box[2], x);
        box[3] = y;
      }
    }
    return box;
  }
  cairo_surface_t* surface;
  cairo_t* context;
};

}  // namespace graphics::items::testing
