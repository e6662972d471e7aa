#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/DeclaredImageSize.h"
#include "platform/media/ImageSource.h"
#include "platform/media/ScaledImageDecoding.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/stills/StillPictures.h"

namespace platform::media {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::jpegSegment;
using testing_support::shellQuoted;

// What a listing reads instead of decoding: the size in each type's header,
// whatever the file's name.
TEST(DeclaredImageSizeTest, EachTypesHeaderGivesThePictureSize) {
  testing_support::TemporaryDirectory directory;
  struct Case {
    const char* name;
    const char* encoding;
  };
  for (const Case c :
       {Case{"still.png", ""}, Case{"interlaced16.png", "-pix_fmt rgba64be -flags +ildct"},
        Case{"palette.png", "-pix_fmt pal8"}, Case{"still.gif", ""}, Case{"still.bmp", ""}, Case{"still.jpg", ""},
        Case{"still.tiff", ""}, Case{"lossy.webp", "-c:v libwebp"}, Case{"lossless.webp", "-c:v libwebp -lossless 1"},
        Case{"extended.webp", "-pix_fmt rgba -c:v libwebp_anim"}, Case{"named.txt", "-f image2 -c:v png"}}) {
    const fs::path file = directory.path() / c.name;
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=38x24 -frames:v 1 " +
                                            std::string(c.encoding) + " " + shellQuoted(file)));
    const auto size = decodableDeclaredImageSize(file);
    ASSERT_TRUE(size.ok()) << c.name << ": " << size.error().describe();
    EXPECT_EQ(*size, (ImageSize{38, 24})) << c.name;
  }
  // The oldest BMP header's sides are 16 bits: read as the later headers' 32, a 640 × 480 picture was
  // 31457920 × 1572865.
  using Format = testing_support::StillKind::Format;
  for (const bool palette : {false, true}) {
    const fs::path file = directory.path() / (palette ? "oldest-palette.bmp" : "oldest.bmp");
    ASSERT_TRUE(testing_support::makeQuadrantsStill(file, 640, 480, {.format = Format::OldestBmp, .palette = palette}));
    const auto size = decodableDeclaredImageSize(file);
    ASSERT_TRUE(size.ok()) << file << ": " << size.error().describe();
    EXPECT_EQ(*size, (ImageSize{640, 480})) << file;
  }
}

// Bytes no segment's reader takes for a marker, however often they hold what
// looks like one: a scan's start, the picture's end.
std::string markerLikeBytes(std::size_t length) {
  std::string bytes;
  while (bytes.size() < length) bytes += "\xFF\xDA\x00\x0C\xFF\xD9\xFF\x00"s;
  bytes.resize(length);
  return bytes;
}

// JPEGs as the format allows them and writers make them: each opened by
// djpeg, listed at its size, and decoded (its scans counted) by ours.
TEST(DeclaredImageSizeTest, EveryLegalJpegIsListedAtItsSizeAndDecoded) {
  testing_support::TemporaryDirectory directory;
  const fs::path base = directory.path() / "base.jpg";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=640x360 -frames:v 1 " +
                                          shellQuoted(base)));
  // A camera's: Exif with its thumbnail, a colour profile in three parts, XMP, a comment.
  std::string camera = jpegSegment(0xE1, "Exif\0\0"s + markerLikeBytes(60'000));
  for (char part = 1; part <= 3; ++part) {
    camera += jpegSegment(0xE2, "ICC_PROFILE\0"s + part + '\3' + markerLikeBytes(60'000));
  }
  camera += jpegSegment(0xE1, "http://ns.adobe.com/xap/1.0/\0"s + markerLikeBytes(30'000));
  camera += jpegSegment(0xFE, "written by a camera");
  // 1.2 MiB of application segments before the frame header, as large XMP or colour data put it.
  std::string large;
  for (int i = 0; i < 20; ++i) large += jpegSegment(static_cast<std::uint8_t>(0xE0 + i % 16), markerLikeBytes(65'000));

  struct Case {
    const char* name;
    std::string command;  // {} is the base file; empty: a copy of it
    std::string segments;
    int fillBytes = 0;
  };
  const Case cases[] = {
      {"fill-bytes.jpg", "", "", 7},
      {"large-segments.jpg", "", large},
      {"camera.jpg", "", camera, 1},
      {"progressive-large-segments.jpg", "jpegtran -progressive {}", large},
      {"restarts.jpg", "jpegtran -restart 1 {}", ""},
      {"arithmetic.jpg", "jpegtran -arithmetic {}", ""},
      {"progressive-arithmetic.jpg", "jpegtran -progressive -arithmetic {}", camera, 3},
      {"cmyk.jpg", "", ""},
  };
  for (const Case& c : cases) {
    const fs::path file = directory.path() / c.name;
    if (std::string_view(c.name) == "cmyk.jpg") {
      ASSERT_TRUE(testing_support::makeQuadrantsStill(file, 640, 360, {.cmyk = true}));
    } else if (c.command.empty()) {
      fs::copy_file(base, file, fs::copy_options::overwrite_existing);
    } else {
      std::string command = c.command;
      command.replace(command.find("{}"), 2, shellQuoted(base));
      ASSERT_TRUE(testing_support::runCommand(command + " > " + shellQuoted(file))) << c.name;
    }
    ASSERT_TRUE(testing_support::spliceIntoJpeg(file, c.segments, c.fillBytes)) << c.name;
    ASSERT_TRUE(testing_support::runCommand("djpeg -outfile /dev/null " + shellQuoted(file))) << c.name;

    const auto size = decodableDeclaredImageSize(file);
    ASSERT_TRUE(size.ok()) << c.name << ": " << size.error().describe();
    EXPECT_EQ(*size, (ImageSize{640, 360})) << c.name;
    ScaledImageLimits limits;
    limits.box = {160, 90};
    const auto decoded = decodeScaledImage(file, limits);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().describe();
    EXPECT_EQ(decoded->fileSize, (ImageSize{640, 360})) << c.name;
    EXPECT_EQ(decoded->cutShort, "") << c.name;
  }
}

// A header that lies, cannot be read or declares nothing: listed invalid
// with why, a zero size said as such.
TEST(DeclaredImageSizeTest, LyingAndCutHeadersAreRefusedWithTheirReason) {
  testing_support::TemporaryDirectory directory;
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(directory.path() / name, std::ios::binary) << bytes;
  };
  // A frame of 3 components declaring `lines` × `samples`, and its scan's header.
  const auto frame = [](const std::string& lines, const std::string& samples) {
    return "\xFF\xD8"s + jpegSegment(0xC0, "\x08"s + lines + samples + "\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"s) +
           jpegSegment(0xDA, "\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00"s) + "\xFF\xD9";
  };
  write("huge.jpg", frame("\xFD\xE8"s, "\xFD\xE8"s));
  write("past-libjpeg.jpg", frame("\xFF\xFF"s, "\xFF\xFF"s));  // past libjpeg's own bound of 65500 a side
  write("no-lines.jpg", frame("\x00\x00"s, "\x02\x80"s));
  write("no-frame.jpg", "\xFF\xD8\xFF\xD9");
  write("zero.gif", "GIF89a\x00\x00\x00\x00\x80\x00\x00"s + std::string(6, '\0') + "\x3B");
  write("cut.tiff", "II*\0\x40\0\0\0"s);  // its directory past the end
  write("notes.png", "not a picture");
  const fs::path cutJpeg = directory.path() / "cut.jpg";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=64x64 -frames:v 1 " +
                                          shellQuoted(cutJpeg)));
  fs::resize_file(cutJpeg, 100);  // inside its tables
  ASSERT_TRUE(testing_support::makePngDeclaringSize(directory.path() / "lying.png", 100000, 100000));
  // Past libpng's default bound of a million a side.
  ASSERT_TRUE(testing_support::makePngDeclaringSize(directory.path() / "wide.png", 2'000'000, 16));
  // Chunks written by python, whose zlib gives their CRCs.
  ASSERT_TRUE(testing_support::runCommand(
      "cd " + shellQuoted(directory.path()) + " && python3 -c " + shellQuoted(R"(
import struct, zlib
def chunk(kind, body, crc=None):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) if crc is None else crc)
head = b'\x89PNG\r\n\x1a\n'
def header(width, height):
    return struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
rest = chunk(b'IDAT', zlib.compress(bytes(3 * 64 * (1 + 3 * 64)))) + chunk(b'IEND', b'')
open('text-first.png', 'wb').write(head + chunk(b'tEXt', b'Title\0first') + chunk(b'IHDR', header(64, 64)) + rest)
open('bad-crc.png', 'wb').write(head + chunk(b'IHDR', header(64, 64), 1) + rest)
open('no-width.png', 'wb').write(head + chunk(b'IHDR', header(0, 64)) + rest)
)")));

  struct Case {
    const char* name;
    ImageSourceError error;
    const char* says;
  };
  const Case cases[] = {
      {"huge.jpg", ImageSourceError::TooLarge, "public.jpeg image too large: 65000 × 65000 pixels"},
      {"past-libjpeg.jpg", ImageSourceError::TooLarge, "public.jpeg image too large: 65535 × 65535 pixels"},
      {"no-lines.jpg", ImageSourceError::Damaged, "damaged public.jpeg image (Empty JPEG image"},
      {"no-frame.jpg", ImageSourceError::Damaged, "damaged public.jpeg image (JPEG datastream contains no image)"},
      {"cut.jpg", ImageSourceError::Damaged, "damaged public.jpeg image ("},
      {"lying.png", ImageSourceError::TooLarge, "public.png image too large: 100000 × 100000 pixels"},
      {"wide.png", ImageSourceError::TooLarge, "public.png image too large: 2000000 × 16 pixels"},
      {"text-first.png", ImageSourceError::Damaged, "damaged public.png image (tEXt: missing IHDR)"},
      {"bad-crc.png", ImageSourceError::Damaged, "damaged public.png image (IHDR: CRC error)"},
      {"no-width.png", ImageSourceError::Damaged, "damaged public.png image (Invalid IHDR data)"},
      {"zero.gif", ImageSourceError::Damaged, "damaged public.gif image (its header declares 0 × 0 pixels)"},
      {"cut.tiff", ImageSourceError::Damaged, "damaged public.tiff image ("},
      {"notes.png", ImageSourceError::UnknownType, "not an image of a known type"},
      {"missing.png", ImageSourceError::UnknownType, "not an image of a known type"},
  };
  for (const Case& c : cases) {
    const auto size = decodableDeclaredImageSize(directory.path() / c.name);
    ASSERT_FALSE(size.ok()) << c.name;
    EXPECT_TRUE(size.error().is(kImageSourceErrorDomain, c.error)) << c.name << ": " << size.error().describe();
    EXPECT_EQ(size.error().localizedDescription.find(c.says), 0u) << c.name << ": " << size.error().localizedDescription;
  }
}

}  // namespace
}  // namespace platform::media
