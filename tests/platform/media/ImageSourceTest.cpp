/*
 * Makes stills with ffmpeg, python or fixtures, opens them through ImageSource and checks what
 * comes out. The path runs in two stages: creating a source from a URL or from bytes recognises
 * the kind of picture, and createImage then decodes it into a pixel buffer or returns an error.
 * The tests rely on that split, since unrecognised bytes fail at the first stage while damage and
 * excess size appear only at the second. Decoded pixels are compared byte by byte with ffmpeg's
 * own RGBA output. A last, separate test checks how path extensions map to kinds of media.
 */
#include "platform/media/ImageSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/media/TypeIdentifiers.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/stills/StillPictures.h"

namespace platform::media {
namespace {

using testing_support::commandOutputOnce;
using testing_support::makeFileOnce;
using testing_support::readFileBytes;

// Each test gets a fresh fixture, so its pictures go into a directory of its own and names such as
// "still.png" can be reused between tests.
class ImageSourceTest : public testing::Test {
 protected:
  // `encoding`: options of the file's encoder.
  std::filesystem::path still(const std::string& extension, const std::string& name = "still",
                              const std::string& encoding = "") {
    const auto path = directory_ / (name + "." + extension);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // The path is therefore returned even when ffmpeg failed, and callers check the file
    // themselves. Both sides are odd, which exercises padding: a 24-bit BMP row is 1081 × 3 = 3243
    // bytes, stored as 3244.
    EXPECT_TRUE(makeFileOnce("ffmpeg -v error -y -f lavfi -i testsrc2=s=1081x607,format=rgb24 -frames:v 1 " + encoding,
                             path));
    return path;
  }

  testing_support::TemporaryDirectory directory_;
};

TEST_F(ImageSourceTest, ReadsEachStillLikeFfmpeg) {
  struct Case {
    const char* extension;
    const char* type;
    // The name keeps files of one extension apart: the interlaced PNG must not share a path with
    // the plain one.
    const char* name = "still";
    const char* encoding = "";
    // libwebp upsamples chroma its own way (ffmpeg reads WebP with its own decoder): at the picture's
    // colour edges it differs, elsewhere not.
    bool ownChroma = false;
  } cases[] = {
      {"png", "public.png"},   {"jpg", "public.jpeg"},         {"tiff", "public.tiff"},
      {"bmp", "public.bmp"}, {"gif", "public.gif"}, {"webp", "public.webp", "still", "", true},
      // Interlaced: its passes write each row several times over.
      {"png", "public.png", "interlaced", "-flags +ildct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "." + c.extension);
    const auto path = still(c.extension, c.name, c.encoding);
    // The size is confirmed by ffprobe first, because the loops below index both pictures with
    // fixed sides of 1081 and 607.
    const std::string size =
        commandOutputOnce("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0", path);
    ASSERT_EQ(size, "1081,607\n");
    const std::string decoded = commandOutputOnce("ffmpeg -v error -i", path, "-pix_fmt rgba -f rawvideo -");
    const std::vector<std::uint8_t> reference(decoded.begin(), decoded.end());
    // Raw RGBA has no padding, so the reference is exactly 2,624,668 bytes. A shorter one would be
    // read past its end below, hence the ASSERT.
    ASSERT_EQ(reference.size(), 1081u * 607 * 4);

    auto source = ImageSource::createWithURL(path);
    ASSERT_TRUE(source.ok()) << source.error().describe();
    // The type is asked for twice, once from the opened source and once from the path, and both
    // must agree with the table.
    EXPECT_EQ((*source)->type(), c.type);
    EXPECT_EQ(fileTypeForPath(path)->identifier, c.type);
    auto properties = (*source)->properties();
    ASSERT_TRUE(properties.ok());
    EXPECT_EQ((*properties)[kImagePropertyPixelWidth].integerOr(0), 1081);
    EXPECT_EQ((*properties)[kImagePropertyPixelHeight].integerOr(0), 607);
    auto image = (*source)->createImage();
    ASSERT_TRUE(image.ok());
    ASSERT_EQ((*image)->pixelFormatType(), kPixelFormat32RGBA);
    int worst = 0;
    double total = 0;
    for (std::size_t y = 0; y < 607; ++y) {
      // The decoded rows may be padded, so they are stepped by bytesPerRow, while the reference is
      // stepped by its tight 1081 × 4 = 4324 bytes.
      const std::uint8_t* row = (*image)->baseAddress() + y * (*image)->bytesPerRow();
      // x counts bytes, not pixels, so the alpha channel is compared along with the colours.
      for (std::size_t x = 0; x < 1081 * 4; ++x) {
        const int difference = std::abs(row[x] - reference[y * 1081 * 4 + x]);
        worst = std::max(worst, difference);
        total += difference;
      }
    }
    // WebP is held to an average over all bytes, since single pixels at colour edges may differ
    // widely. The other types are held to their worst byte, where a difference of 2 leaves room
    // for rounding in colour conversion but not for a shifted row or swapped channel.
    if (c.ownChroma) {
      EXPECT_LE(total / reference.size(), 1.5);
    } else {
      EXPECT_LE(worst, 2);
    }
  }
}

TEST_F(ImageSourceTest, RefusesDamagedUnknownAndOversizedPictures) {
  const auto png = readFileBytes(still("png"));
  // Guards the fixed offsets below, which take iterators up to 60 bytes into the file.
  ASSERT_GT(png.size(), 100u);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    ImageSourceError error;
    // Says which stage must fail: true for createWithData, false for createImage after a
    // successful open.
    bool refusedAtOpen;
  };
  std::vector<Case> cases;
  cases.push_back({"text", {'h', 'e', 'l', 'l', 'o'}, ImageSourceError::UnknownType, true});
  cases.push_back({"empty", {}, ImageSourceError::UnknownType, true});
  // The first 60 bytes hold the 8-byte signature and the whole 25-byte IHDR chunk, so the source
  // still opens. What is cut off is the data that decoding needs.
  cases.push_back({"truncated png", std::vector<std::uint8_t>(png.begin(), png.begin() + 60), ImageSourceError::Damaged, false});
  // A PNG header claiming 20000 x 8 pixels: wider than any buffer may be.
  std::vector<std::uint8_t> wide(png.begin(), png.begin() + 33);
  // In a PNG the width is at bytes 16 to 19 and the height at 20 to 23, big-endian: 0x4e20 is
  // 20000. The chunk's CRC in bytes 29 to 32 still belongs to the old size, yet the error expected
  // is TooLarge, not Damaged.
  wide[16] = 0, wide[17] = 0, wide[18] = 0x4e, wide[19] = 0x20;  // width 20000
  wide[20] = 0, wide[21] = 0, wide[22] = 0, wide[23] = 8;        // height 8
  wide.insert(wide.end(), png.begin() + 33, png.end());
  cases.push_back({"too wide", wide, ImageSourceError::TooLarge, false});
  // A lossy frame declaring 2368 × 15256 pixels over 1,292 bytes: refused, not decoded whole from data that ended.
  const auto damagedWebp = directory_ / "damaged-huge.webp";
  ASSERT_TRUE(testing_support::copyDamagedHugeWebp(damagedWebp));
  cases.push_back({"damaged huge webp", readFileBytes(damagedWebp), ImageSourceError::Damaged, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = ImageSource::createWithData(c.bytes);
    if (c.refusedAtOpen) {
      ASSERT_FALSE(source.ok());
      EXPECT_EQ(source.error().code, static_cast<int>(c.error));
      continue;
    }
    ASSERT_TRUE(source.ok());
    auto image = (*source)->createImage();
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().code, static_cast<int>(c.error)) << image.error().describe();
  }
  // 20000 x 20000 is refused too, without allocating the picture, and says why.
  std::vector<std::uint8_t> huge = wide;
  // Only the low two height bytes change, from 8 to 0x4e20. The picture now claims 400 million
  // pixels, which would be 1.6 GB as RGBA.
  huge[22] = 0x4e, huge[23] = 0x20;
  auto source = ImageSource::createWithData(huge);
  ASSERT_TRUE(source.ok());
  const auto refused = (*source)->createImage();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, static_cast<int>(ImageSourceError::TooLarge));
  EXPECT_NE(refused.error().localizedDescription.find("public.png image too large: 20000 × 20000 pixels"),
            std::string::npos)
      << refused.error().localizedDescription;
  // A file that does not exist fails on opening, before any decoding is asked for.
  EXPECT_FALSE(ImageSource::createWithURL(directory_ / "missing.png").ok());

  // A JPEG of more scans than encoders write is refused before the decoder spends minutes on them; one
  // of fewer is decoded.
  for (const int scans : {400, 600}) {
    // The two counts lie on either side of the limit of 500. Both files must open, as the scans
    // are judged only in createImage.
    const auto path = directory_ / ("scans" + std::to_string(scans) + ".jpg");
    ASSERT_TRUE(testing_support::makeManyScanJpeg(path, 64, 64, scans));
    auto jpeg = ImageSource::createWithURL(path);
    ASSERT_TRUE(jpeg.ok());
    const auto image = (*jpeg)->createImage();
    EXPECT_EQ(image.ok(), scans < 500) << scans;
    if (!image.ok()) {
      EXPECT_EQ(image.error().localizedDescription,
                "public.jpeg image refused: more than 500 scans, past what encoders write");
    }
  }
}

// A valid picture inside our limit that the decoder cannot take says so:
// too large for the decoder, not damaged. A damaged one says what is wrong.
TEST_F(ImageSourceTest, APictureTheDecoderCannotTakeIsTooLargeNotDamaged) {
  // 16384 x 16384 one-bit grey, written whole by python3's zlib (about 33 kB).
  const auto path = directory_ / "side-limit.png";
  // A row is one filter byte and 16384 / 8 = 2048 bytes of pixels, hence 2049. The script writes
  // to sys.argv[1], so the path has to follow the command as its argument.
  const std::string writer =
      "python3 -c \"import struct,sys,zlib\n"
      "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
      "rows=zlib.compress(b'\\0'*(16384*2049),9)\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',16384,16384,1,0,0,0,0))"
      "+chunk(b'IDAT',rows)+chunk(b'IEND',b''))\"";
  ASSERT_TRUE(makeFileOnce(writer, path));
  auto source = ImageSource::createWithURL(path);
  ASSERT_TRUE(source.ok());
  const auto refused = (*source)->createImage();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, static_cast<int>(ImageSourceError::TooLarge));
  // The words "for the decoder" tell this refusal from the plain "too large" one that the 20000 ×
  // 20000 picture gets.
  EXPECT_EQ(refused.error().localizedDescription, "public.png image too large for the decoder: 16384 × 16384 pixels");

  const auto png = readFileBytes(still("png"));
  auto cut = ImageSource::createWithData(std::vector<std::uint8_t>(png.begin(), png.begin() + 60));
  ASSERT_TRUE(cut.ok());
  const auto damaged = (*cut)->createImage();
  ASSERT_FALSE(damaged.ok());
  // Only the start is compared, which leaves the wording of the reason in the brackets open.
  EXPECT_TRUE(damaged.error().localizedDescription.starts_with("damaged public.png image (")) << damaged.error().describe();
}

// Kinds follow from the path's text alone, as none of these files exist. Upper and lower case
// count the same, protected audio is kept apart from ordinary audio, and an unlisted or absent
// extension gives Unknown.
TEST(TypeIdentifiersTest, ExtensionTable) {
  EXPECT_EQ(mediaFileKindForPath("/a/b/Clip.MOV"), MediaFileKind::Movie);
  EXPECT_EQ(mediaFileKindForPath("x.mxf"), MediaFileKind::Movie);
  EXPECT_EQ(mediaFileKindForPath("x.JPEG"), MediaFileKind::Image);
  EXPECT_EQ(mediaFileKindForPath("x.wav"), MediaFileKind::Audio);
  EXPECT_EQ(mediaFileKindForPath("x.m4p"), MediaFileKind::ProtectedAudio);
  EXPECT_EQ(mediaFileKindForPath("x.txt"), MediaFileKind::Unknown);
  EXPECT_EQ(mediaFileKindForPath("noextension"), MediaFileKind::Unknown);
}

}  // namespace
}  // namespace platform::media
