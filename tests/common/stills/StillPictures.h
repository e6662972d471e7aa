#pragma once
// Still pictures as cameras and graphics tools write them, made at test time
// with the formats' own libraries (libjpeg-turbo, libtiff, libwebp): four
// quadrants of one colour each (red, green / blue, white), which compress to
// little however large, so even 64 megapixels are written in a second or two.
// Each is written once per test program and copied where asked.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

struct StillKind {
  // OldestBmp: a BMP with the oldest header (12 bytes, 16-bit sides, as OS/2 wrote it and image tools write on
  // request), 24 bits a pixel or 8 through a palette.
  enum class Format { Jpeg, Tiff, Webp, OldestBmp } format = Format::Jpeg;
  bool progressive = false;  // JPEG
  bool subsampled = true;    // JPEG: 4:2:0, else 4:4:4
  bool cmyk = false;         // JPEG: inverted inks behind Adobe's marker, as its writers store them
  bool tiled = false;        // TIFF: 256 × 256 tiles, else strips of 8 KiB
  bool oneStrip = false;     // TIFF: the whole picture one strip, as some scanners write it
  int bits = 8;              // TIFF: 8 or 16 a sample
  bool lossless = false;     // WebP
  bool grain = false;        // JPEG: a photo's grain over the quadrants, so the file is as large as a camera's
  bool palette = false;      // OldestBmp: 8 bits through a palette of the four colours, else 24 bits
};

// `path` made a `width` × `height` quadrants picture of `kind`; false when it
// could not be written.
bool makeQuadrantsStill(const std::filesystem::path& path, int width, int height, const StillKind& kind);

// `path` made a grey progressive JPEG of `scans` scans, all but the first the
// same few bytes of end-of-band runs, as one made to hold a decoder (written
// by many_scan_jpeg.py); false when it could not be written.
bool makeManyScanJpeg(const std::filesystem::path& path, int width, int height, int scans);

// The damaged lossy WebP the image fuzzer found (a frame declaring 2368 ×
// 15256 pixels over 1,292 bytes, kept among its seeds) copied to `path`;
// false when it could not be.
bool copyDamagedHugeWebp(const std::filesystem::path& path);

// A JPEG segment: its marker, its length and `body`.
std::string jpegSegment(std::uint8_t marker, std::string_view body);
// The JPEG at `path` rewritten with `segments` after its start of image and
// `fillBytes` fill bytes (0xFF) before its frame header's marker, as the
// format allows; false when no frame header follows its first segments.
bool spliceIntoJpeg(const std::filesystem::path& path, const std::string& segments, int fillBytes);

}  // namespace testing_support
