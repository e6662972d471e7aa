// Stills: loading, codec codes, the single ARGB sample at the desired size
// (compared with ffmpeg's own scaling), reading once, and refusals.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "media/readers/image/CVNImageAssetReader.h"
#include "media/validation/CVNEngineValidation.h"
#include "platform/media/PixelFormat.h"
#include "tests/media/movie/MovieFixtures.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/stills/StillPictures.h"

namespace {

using media::CVNImageAssetReader;
using media::MediaURL;
using platform::media::fourCC;

// The file name is the only key to a made picture: when the path exists it is returned as it is
// and the arguments are not looked at. A test that needs other arguments therefore needs another
// name, or it reads the older picture.
std::filesystem::path makeImage(const std::string& name, const std::string& arguments) {
  const auto path = movie_fixtures::fixtureFolder() / name;
  if (!std::filesystem::exists(path)) {
    testing_support::makeFileOnce("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " -frames:v 1", path);
  }
  return path;
}

// Width and height are not part of the file name either, so each size asked for here needs a name
// of its own. The picture is rgba, so ffmpeg's scaler and the reader start from full-colour pixels
// with nothing lost to chroma subsampling.
std::filesystem::path testImage(const std::string& name, int width, int height) {
  return makeImage(name, "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":rate=1 -pix_fmt rgba");
}

// Turns the callback-style load into a blocking one. The callback holds a reference to the local
// promise, so the wait has to come before the return. The promise can be set only once: a second
// call of the callback would throw, and a callback that does not come leaves the test waiting.
std::unique_ptr<CVNImageAssetReader> loadedImageReader(const std::filesystem::path& path, bool withMetadata = false) {
  auto reader = std::make_unique<CVNImageAssetReader>(MediaURL::fileURLWithPath(path), "still");
  std::promise<void> done;
  reader->loadInfoWithMetadata(withMetadata, false, [&] { done.set_value(); });
  done.get_future().wait();
  return reader;
}

TEST(ImageAssetReader, CodecCodesFollowTheType) {
  struct Case {
    const char* name;
    const char* arguments;
    // Four characters, with a trailing space where the name is shorter; the space is part of the
    // comparison.
    const char* code;
  } const cases[] = {
      {"c.jpg", "-f lavfi -i testsrc2=size=64x48:rate=1", "jpeg"},
      {"c.png", "-f lavfi -i testsrc2=size=64x48:rate=1", "png "},
      {"c.gif", "-f lavfi -i testsrc2=size=64x48:rate=1", "gif "},
      {"c.bmp", "-f lavfi -i testsrc2=size=64x48:rate=1", "bmp "},
      {"c.tiff", "-f lavfi -i testsrc2=size=64x48:rate=1", "tiff"},
      {"c.webp", "-f lavfi -i testsrc2=size=64x48:rate=1 -c:v libwebp", "img "},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const auto path = makeImage(item.name, item.arguments);
    ASSERT_TRUE(CVNImageAssetReader::canOpenAssetWithMediaURL(MediaURL::fileURLWithPath(path)));
    auto reader = loadedImageReader(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->assetType(), media::kAssetTypeImage);
    EXPECT_EQ(platform::media::fourCCString(reader->videoFormatDescription()->mediaSubType()), item.code);
    EXPECT_EQ(reader->displaySize(), (foundation::Size{64, 48}));
  }
  // HEIC is asked by its type identifier alone, so no HEIC file has to be made. It shares "img "
  // with WebP in the table above.
  EXPECT_EQ(CVNImageAssetReader::codecTypeForTypeIdentifier("public.heic"), fourCC("img "));
  EXPECT_FALSE(CVNImageAssetReader::canOpenAssetWithMediaURL(MediaURL::fileURLWithPath("/clips/a.mov")));
}

TEST(ImageAssetReader, OneEvenWidthSampleThenNothing) {
  // The conversion to rgba has to stand before the crop: in a chroma-subsampled format ffmpeg
  // rounds the crop to even numbers, and the picture would lose its odd width. The result is 1081
  // × 61, of which the reader widens only the width, to 1082; the height stays odd.
  auto reader = loadedImageReader(makeImage("odd.png", "-f lavfi -i color=c=red:size=1082x62:rate=1 -vf format=rgba,crop=1081:61:0:0"));
  ASSERT_TRUE(reader->isValid());
  // An arbitrary mark. It is still 77 after the read, so the reader leaves the caller's track
  // index as it was.
  std::int32_t track = 77;
  const auto sample = reader->nextSampleBufferForTrackIndex(&track);
  ASSERT_TRUE(sample);
  EXPECT_EQ(track, 77);
  const auto& image = sample->imageBuffer();
  EXPECT_EQ(image->width(), 1082u);
  EXPECT_EQ(image->height(), 61u);
  EXPECT_EQ(image->pixelFormatType(), platform::media::kPixelFormat32ARGB);
  // No frame duration was set on this reader, so the sample carries the default of 1/25 s.
  EXPECT_EQ(sample->duration(), platform::media::MediaTime::make(1, 25));
  EXPECT_FALSE(reader->nextSampleBufferForTrackIndex(&track));
  // Loading again on the loaded still lets the kept sample be read once more.
  std::promise<void> again;
  reader->loadInfoWithMetadata(false, false, [&] { again.set_value(); });
  again.get_future().wait();
  // Compared with the first sample itself, so a newly made sample of the same picture would not
  // do.
  EXPECT_EQ(reader->nextSampleBufferForTrackIndex(&track), sample);
}

TEST(ImageAssetReader, ScalesLikeFFmpegWithoutKeepingTheAspect) {
  const auto path = testImage("scale.png", 320, 240);
  // The picture goes from 4:3 to 16:9: 320 × 240 is stretched six times across and four and a half
  // times down, with no bars added. ffmpeg writes the raw ARGB bytes to its standard output, and
  // those bytes are what the reader is measured against.
  const std::string scaled = testing_support::commandOutputOnce("ffmpeg -nostdin -hide_banner -loglevel error -i", path,
                                                                "-vf scale=1920:1080:flags=bicubic -pix_fmt argb -f rawvideo -");
  const std::vector<unsigned char> expected(scaled.begin(), scaled.end());
  // 8,294,400 bytes, exactly one frame. The loop below indexes this vector without a bounds check,
  // so a failed or short ffmpeg run has to end the test here.
  ASSERT_EQ(expected.size(), 1920u * 1080u * 4u);

  auto reader = loadedImageReader(path);
  // The size is set after loading and before the read, as the sample is made at the size wanted at
  // that time.
  reader->setDesiredDimensions(1920, 1080);
  const auto sample = reader->nextSampleBufferForTrackIndex(nullptr);
  ASSERT_TRUE(sample);
  const auto& image = sample->imageBuffer();
  ASSERT_EQ(image->width(), 1920u);
  ASSERT_EQ(image->height(), 1080u);
  int worst = 0;
  for (std::size_t y = 0; y < 1080; ++y) {
    // The reader's rows may be padded, so each row starts at a multiple of bytesPerRow; ffmpeg's
    // rows follow each other without gaps, at 1920 × 4 bytes.
    const std::uint8_t* row = image->baseAddress() + y * image->bytesPerRow();
    // Both bytes are widened to int before the subtraction, so a difference below zero is kept and
    // abs sees its true size. All four channels are compared, alpha included.
    for (std::size_t x = 0; x < 1920 * 4; ++x) worst = std::max(worst, std::abs(row[x] - expected[y * 1920 * 4 + x]));
  }
  EXPECT_LE(worst, 2);
}

TEST(ImageAssetReader, RefusalsAndTiming) {
  const auto broken = movie_fixtures::fixtureFolder() / "broken.png";
  // The stream is a temporary that is closed at the end of this statement, so the text is on disk
  // before the reader opens the file.
  std::ofstream(broken) << "not a picture";
  EXPECT_EQ(loadedImageReader(broken)->validationError(), media::kValidationReasonFormatNotSupported);
  // A header claiming a picture past the size limits.
  const auto huge = makeImage("huge.png", "-f lavfi -i color=size=20000x8:rate=1");
  auto hugeReader = loadedImageReader(huge);
  EXPECT_FALSE(hugeReader->isValid());
  EXPECT_EQ(hugeReader->validationError(), media::kValidationReasonFormatNotSupported);

  // A damaged lossy frame declaring 2368 × 15256 pixels over 1,292 bytes: listed from its header, and its
  // read refused as its data runs out, not decoded whole.
  const auto damaged = movie_fixtures::fixtureFolder() / "damaged-huge.webp";
  // At four bytes a pixel the declared picture would take 144,504,832 bytes. A valid reader with a
  // display size can thus still give no sample, so callers have to check the sample as well.
  ASSERT_TRUE(testing_support::copyDamagedHugeWebp(damaged));
  auto damagedReader = loadedImageReader(damaged);
  ASSERT_TRUE(damagedReader->isValid());
  EXPECT_EQ(damagedReader->displaySize(), (foundation::Size{2368, 15256}));
  EXPECT_FALSE(damagedReader->nextSampleBufferForTrackIndex(nullptr));

  auto reader = loadedImageReader(testImage("timing.png", 64, 48));
  // The rate is the reciprocal of the frame duration: 30000 / 1001 is about 29.97.
  reader->setFrameDuration(platform::media::MediaTime::make(1001, 30000));
  EXPECT_NEAR(reader->framerate(), 29.97, 0.01);
  EXPECT_EQ(reader->fieldOrder(), 1);
  EXPECT_TRUE(reader->isIFrameOnlyCodec());
  // One second at first. The playback duration then stretches the still to 4 s, and the out point
  // moves along with the duration.
  reader->setDuration(platform::media::MediaTime::make(25, 25));
  reader->updatePlaybackDuration(4.0);
  EXPECT_DOUBLE_EQ(reader->duration().seconds(), 4.0);
  EXPECT_DOUBLE_EQ(reader->outPoint().seconds(), 4.0);
}

}  // namespace
