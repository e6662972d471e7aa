/*
 * Draws a picture of four coloured quarters and stores it in the file format and variant a test
 * asks for. makeQuadrantsStill looks the variant up in a map, has the matching writer make the
 * file on first use, and copies the stored file to the caller's path. The JPEG, TIFF and WebP
 * writers take their rows from fillRow, while the BMP writer packs its own from the same colour
 * rule, quadrantColour. The remaining functions make or copy awkward inputs, and build JPEG
 * segments and splice them into a file already written.
 */
#include "tests/common/stills/StillPictures.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace testing_support {
namespace {

struct Rgb {
  std::uint8_t red, green, blue;
};

// Integer halves give the odd column to the right and the odd row to the bottom: at width 5,
// columns 0 and 1 are left and 2 to 4 right.
Rgb quadrantColour(int x, int y, int width, int height) {
  const bool right = x >= width / 2, bottom = y >= height / 2;
  if (!bottom) return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
  return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
}

// One row of `channels` samples of `bytes` each (16-bit ones in host order).
void fillRow(std::vector<std::uint8_t>& row, int y, int width, int height, int channels, int bytes, bool cmyk) {
  row.assign(static_cast<std::size_t>(width) * channels * bytes, 0);
  for (int x = 0; x < width; ++x) {
    const Rgb colour = quadrantColour(x, y, width, height);
    const std::uint8_t rgb[3] = {colour.red, colour.green, colour.blue};
    for (int c = 0; c < channels; ++c) {
      // Inverted inks: 255 is none; black is none as no quadrant is dark.
      const std::uint8_t value = cmyk ? (c < 3 ? rgb[c] : 255) : rgb[c];
      // Each byte of a sample gets the same value, so at 16 bits 255 becomes 0xFFFF and the byte
      // order makes no difference.
      for (int b = 0; b < bytes; ++b) row[(static_cast<std::size_t>(x) * channels + c) * bytes + b] = value;
    }
  }
}

// Noise of a few levels on every sample, the same for every run.
void addGrain(std::vector<std::uint8_t>& row, std::uint32_t& state) {
  // The caller's state carries on from row to row. It must not start at zero, since shifts and
  // exclusive ors of zero give zero again and the noise would be constant.
  for (std::uint8_t& sample : row) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The remainder is 0 to 32, so a sample moves by -16 to +16; clamping keeps 255 + 16 at 255
    // instead of wrapping to 15.
    sample = static_cast<std::uint8_t>(std::clamp(sample + static_cast<int>(state % 33) - 16, 0, 255));
  }
}

bool writeJpeg(const std::filesystem::path& path, int width, int height, const StillKind& kind) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file.get());
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = kind.cmyk ? 4 : 3;
  info.in_color_space = kind.cmyk ? JCS_CMYK : JCS_RGB;
  // Reads in_color_space, so that must be set by now, and resets other parameters, so quality,
  // sampling and progression must come after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  if (!kind.cmyk) {
    // Component 0 is luma and the two chroma components stay at 1 × 1, so a factor of 2 gives one
    // chroma sample for four pixels.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = kind.subsampled ? 2 : 1;
  }
  if (kind.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row;
  std::uint32_t grain = 2463534242u;
  while (info.next_scanline < info.image_height) {
    fillRow(row, static_cast<int>(info.next_scanline), width, height, info.input_components, 1, kind.cmyk);
    if (kind.grain) addGrain(row, grain);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Writes out what the library still buffers, so it must run before the file is closed on return.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// Writes the rows in order as strips, or cuts the picture into tiles. TIFFClose, run by the
// deleter on each return after a successful open, also writes the file's directory.
bool writeTiff(const std::filesystem::path& path, int width, int height, const StillKind& kind) {
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "w"), TIFFClose);
  if (!tiff) return false;
  TIFF* t = tiff.get();
  const int bytes = kind.bits / 8;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, kind.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  std::vector<std::uint8_t> row;
  if (!kind.tiled) {
    // The default is worked out from the width, sample size and layout, so those tags have to be
    // set first. At 1000 pixels and 8 bits a row takes 3000 bytes, and 8 KiB holds 2 rows.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kind.oneStrip ? height : TIFFDefaultStripSize(t, 0));
    for (int y = 0; y < height; ++y) {
      fillRow(row, y, width, height, 3, bytes, false);
      if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) return false;
    }
    return true;
  }
  constexpr int kTile = 256;
  TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
  TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
  const std::size_t pixelBytes = 3 * static_cast<std::size_t>(bytes);
  std::vector<std::uint8_t> tile(kTile * kTile * pixelBytes);
  for (int top = 0; top < height; top += kTile) {
    std::vector<std::vector<std::uint8_t>> rows(kTile);
    // Rows are made once for a whole band of tiles. Below the picture the last row is repeated, as
    // tiles are stored at full size even at the edges.
    for (int y = 0; y < kTile; ++y) fillRow(rows[y], std::min(top + y, height - 1), width, height, 3, bytes, false);
    for (int left = 0; left < width; left += kTile) {
      for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
          // The same padding to the right: at width 300 the second tile takes columns 256 to 299,
          // then repeats column 299 for its other 212.
          const int column = std::min(left + x, width - 1);
          std::copy_n(rows[y].data() + column * pixelBytes, pixelBytes, tile.data() + (y * kTile + x) * pixelBytes);
        }
      }
      if (TIFFWriteTile(t, tile.data(), static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), 0, 0) < 0)
        return false;
    }
  }
  return true;
}

// Encodes to memory first, then writes the file in one go. A side above 16383, WebP's limit, makes
// the encoding fail and gives false.
bool writeWebp(const std::filesystem::path& path, int width, int height, const StillKind& kind) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return false;
  config.lossless = kind.lossless;
  config.method = 0;  // fastest: the pictures are flat
  config.quality = kind.lossless ? 0 : 80;
  // Lossless encoding works from ARGB samples and lossy from YUV; this flag tells the import below
  // which to fill.
  picture.use_argb = kind.lossless;
  picture.width = width;
  picture.height = height;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  std::vector<std::uint8_t> row;
  for (int y = 0; y < height; ++y) {
    fillRow(row, y, width, height, 3, 1, false);
    rgb.insert(rgb.end(), row.begin(), row.end());
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  bool written = WebPPictureImportRGB(&picture, rgb.data(), width * 3) && WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  if (written) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    written = file && std::fwrite(writer.mem, 1, writer.size, file.get()) == writer.size;
  }
  WebPMemoryWriterClear(&writer);
  return written;
}

// Low byte first: 0x1234 with a count of 2 gives 34, then 12. Higher bytes are dropped, so the
// value has to fit.
void putLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// File header, the 12-byte information header, the palette (3 bytes an entry, blue first), then the rows
// bottom up, each padded to 4 bytes.
bool writeOldestBmp(const std::filesystem::path& path, int width, int height, const StillKind& kind) {
  if (width > 0xFFFF || height > 0xFFFF) return false;
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const int bits = kind.palette ? 8 : 24;
  // This is 26 without a palette and 38 with one. The header has no field for the number of
  // colours, so only this offset shows that the palette has 4 entries.
  const std::uint32_t pixelsAt = 14 + 12 + (kind.palette ? 3 * 4 : 0);
  // Rounds up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which become 4 words or 16
  // bytes, one of them padding.
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  std::vector<std::uint8_t> head{'B', 'M'};
  putLittleEndian(head, static_cast<std::uint32_t>(pixelsAt + stride * height), 4);
  putLittleEndian(head, 0, 4);
  putLittleEndian(head, pixelsAt, 4);
  putLittleEndian(head, 12, 4);
  putLittleEndian(head, static_cast<std::uint32_t>(width), 2);
  putLittleEndian(head, static_cast<std::uint32_t>(height), 2);
  putLittleEndian(head, 1, 2);
  putLittleEndian(head, static_cast<std::uint32_t>(bits), 2);
  if (kind.palette) {
    for (const Rgb& colour : colours) head.insert(head.end(), {colour.blue, colour.green, colour.red});
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<std::uint8_t> row(stride);
  for (int y = height - 1; y >= 0; --y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < width; ++x) {
      const Rgb colour = quadrantColour(x, y, width, height);
      if (kind.palette) {
        // quadrantColour returns only these four colours, so the search always succeeds, and the
        // index follows the order in which the palette was written.
        const auto index = std::find_if(std::begin(colours), std::end(colours), [&](const Rgb& c) {
          return c.red == colour.red && c.green == colour.green && c.blue == colour.blue;
        });
        row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(index - std::begin(colours));
      } else {
        const std::size_t at = static_cast<std::size_t>(x) * 3;
        row[at] = colour.blue;
        row[at + 1] = colour.green;
        row[at + 2] = colour.red;
      }
    }
    file.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(file);
}

}  // namespace

// The lock covers both making and copying, so two threads asking for the same picture can't write
// it twice or copy it half made.
bool makeQuadrantsStill(const std::filesystem::path& path, int width, int height, const StillKind& kind) {
  static std::mutex mutex;
  static TemporaryDirectory made;
  static std::map<std::string, std::filesystem::path> written;
  std::lock_guard guard(mutex);
  // Holds each StillKind field and both sides, as in 0-010008000-640x480 for the default kind. A
  // new field that changes the file must be added here, or two kinds would share one picture.
  const std::string key = std::to_string(static_cast<int>(kind.format)) + "-" + std::to_string(kind.progressive) +
                          std::to_string(kind.subsampled) + std::to_string(kind.cmyk) + std::to_string(kind.tiled) +
                          std::to_string(kind.oneStrip) + std::to_string(kind.bits) + std::to_string(kind.lossless) +
                          std::to_string(kind.grain) + std::to_string(kind.palette) + "-" + std::to_string(width) +
                          "x" + std::to_string(height);
  auto found = written.find(key);
  if (found == written.end()) {
    const std::filesystem::path file = made.path() / (key + path.extension().string());
    const bool ok = kind.format == StillKind::Format::Jpeg        ? writeJpeg(file, width, height, kind)
                    : kind.format == StillKind::Format::Tiff      ? writeTiff(file, width, height, kind)
                    : kind.format == StillKind::Format::OldestBmp ? writeOldestBmp(file, width, height, kind)
                                                                  : writeWebp(file, width, height, kind);
    // A failure isn't remembered, so the next call for this picture tries again.
    if (!ok) return false;
    found = written.emplace(key, file).first;
  }
  std::error_code error;
  std::filesystem::copy_file(found->second, path, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

bool makeManyScanJpeg(const std::filesystem::path& path, int width, int height, int scans) {
  return runCommand("python3 " + shellQuoted(std::filesystem::path(VZ_STILLS_DIR) / "many_scan_jpeg.py") + " " +
                    shellQuoted(path) + " " + std::to_string(width) + " " + std::to_string(height) + " " +
                    std::to_string(scans));
}

bool copyDamagedHugeWebp(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::copy_file(std::filesystem::path(VZ_IMAGE_SEEDS_DIR) / "corrupt-vp8-2368x15256.webp", path,
                             std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

std::string jpegSegment(std::uint8_t marker, std::string_view body) {
  // The length counts its own two bytes but not the marker's: a body of 300 bytes gives 302,
  // stored high byte first as 01 2E. A body can have at most 65,533 bytes.
  const std::size_t length = body.size() + 2;
  const char head[] = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)};
  return std::string(head, sizeof head) + std::string(body);
}

// Walks the segments up to the frame header. The file is opened for writing only once that is
// found, so a failed walk leaves it as it was.
bool spliceIntoJpeg(const std::filesystem::path& path, const std::string& segments, int fillBytes) {
  const std::vector<std::uint8_t> bytes = readFileBytes(path);
  std::string data(bytes.begin(), bytes.end());
  // The segments before the frame header, each by its length.
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > data.size() || data[at] != '\xFF') return false;
    const auto marker = static_cast<std::uint8_t>(data[at + 1]);
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditions).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) break;
    // Skips the marker and the length, which counts itself: a first segment of length 16 moves
    // from 2 to 20. The casts keep bytes above 7F from turning negative where char is signed.
    at += 2 + ((static_cast<std::uint8_t>(data[at + 2]) << 8) | static_cast<std::uint8_t>(data[at + 3]));
  }
  // The later position goes first; inserting at 2 before this would shift the frame header away
  // from the position found.
  data.insert(at, std::string(static_cast<std::size_t>(fillBytes), '\xFF'));
  data.insert(2, segments);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out.write(data.data(), static_cast<std::streamsize>(data.size())));
}

}  // namespace testing_support
