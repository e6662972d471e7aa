/*
 * Feeds ready-made pictures through CVNPixelFormatDecoder and checks the '2vuy' picture it hands
 * back, by hash or byte by byte against ffmpeg's conversion of the same file. Pictures come from a
 * still image, an uncompressed movie packet or an empty buffer; pictureSample wraps each in a
 * sample buffer, and decode turns the callback into a plain Result. Size settings go in before
 * setup(), and setup() comes before a picture is decoded. The last two tests cover the reused
 * intermediate picture and the error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "media/decoders/CVNPixelFormatDecoder.h"
#include "platform/media/ImageSource.h"
#include "tests/media/PacketSource.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace media {
namespace {

namespace pm = platform::media;

// The picture brings its own format description, so its format may differ from the one the decoder
// was built with. Duration is 1/25 s and both time stamps are 7/25, values that tests can look for
// in the output.
pm::SampleBufferRef pictureSample(std::shared_ptr<pm::PixelBuffer> picture) {
  pm::SampleBufferRef sample;
  pm::SampleTimingInfo timing{pm::MediaTime::make(1, 25), pm::MediaTime::make(7, 25), pm::MediaTime::make(7, 25)};
  pm::SampleBuffer::createForImageBuffer(picture, pm::FormatDescription::createForPixelBuffer(*picture), timing, &sample);
  return sample;
}

// What the completion handler reported. The defaults read as a failure without a message, which is
// what a test sees if the handler never runs.
struct Result {
  bool success = false;
  std::optional<std::string> error;
  pm::SampleBufferRef output;
};

Result decode(CVNPixelFormatDecoder& decoder, const pm::SampleBufferRef& sample) {
  Result result;
  int calls = 0;
  // The handler captures locals by reference, so it has to run before decodeSampleBuffer returns.
  // The count catches both a handler that was skipped and one that ran twice.
  decoder.decodeSampleBuffer(sample, true, [&](bool success, const std::optional<std::string>& error, const pm::SampleBufferRef& out) {
    ++calls;
    result = {success, error, out};
  });
  EXPECT_EQ(calls, 1);
  return result;
}

TEST(PixelFormatDecoderTest, StillsConvertLikeFfmpeg) {
  testing_support::TemporaryDirectory directory;
  for (const char* name : {"still.png", "still.tiff"}) {
    SCOPED_TRACE(name);
    const auto file = directory / name;
    ASSERT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240 -frames:v 1 -pix_fmt rgb24",
                                              file));
    auto source = pm::ImageSource::createWithURL(file);
    ASSERT_TRUE(source.ok());
    auto picture = (*source)->createImage();
    ASSERT_TRUE(picture.ok());
    // The description names the file's codec, while the sample carries a picture that ImageSource
    // has already decoded. The decoder therefore converts here and does no PNG or TIFF decoding of
    // its own.
    CVNPixelFormatDecoder decoder(pm::FormatDescription::createVideo(pm::fourCC("png "), {320, 240}), "still");
    ASSERT_TRUE(decoder.setup());
    const Result result = decode(decoder, pictureSample(*picture));
    ASSERT_TRUE(result.success) << result.error.value_or("");
    EXPECT_EQ(result.output->presentationTimeStamp(), pm::MediaTime::make(7, 25));
    // The input had a decode time of 7/25. The output keeps the presentation time but drops the
    // decode time.
    EXPECT_FALSE(result.output->decodeTimeStamp().isValid());
    // The hash only matches if each byte is equal, so ffmpeg is told to use its bilinear scaler
    // for the chroma. With no hash from ffmpeg, at(0) throws and the test fails.
    EXPECT_EQ(testing::pictureHash(*result.output->imageBuffer()),
              testing::ffmpegFrameHashes(file, "-sws_flags bilinear -pix_fmt uyvy422").at(0));
  }
}

// An uncompressed movie frame as the movie reader hands it out: its packet's
// rows in a picture of the track's format.
std::shared_ptr<pm::PixelBuffer> pictureOfPacket(const pm::SampleBuffer& packet, pm::FourCharCode format, std::size_t width,
                                                 std::size_t height) {
  std::shared_ptr<pm::PixelBuffer> picture;
  if (pm::PixelBuffer::create(width, height, format, {}, &picture) != 0) return nullptr;
  const auto bytes = packet.dataBuffer()->bytes();
  // The packet's row length is derived from its size: 640 bytes for 320 pixels of '2vuy', but 896
  // for 'v210', which pads rows to 48-pixel groups of 128 bytes. The picture may use another
  // stride, so rows are copied singly and cut to the shorter of the two lengths.
  const std::size_t rowBytes = bytes.size() / height;
  picture->lockBaseAddress(pm::PixelBufferLockFlags::None);
  for (std::size_t row = 0; row < height; ++row) {
    std::copy_n(bytes.data() + row * rowBytes, std::min(rowBytes, picture->bytesPerRow()),
                picture->baseAddress() + row * picture->bytesPerRow());
  }
  picture->unlockBaseAddress(pm::PixelBufferLockFlags::None);
  return picture;
}

TEST(PixelFormatDecoderTest, UncompressedMovieFramesConvertLikeFfmpeg) {
  testing_support::TemporaryDirectory directory;
  struct Case {
    const char* name;
    const char* encode;
    pm::FourCharCode format;
    int tolerance;  // 10-bit samples rounded to 8 may differ by one
  };
  const Case cases[] = {
      {"2vuy.mov", "-c:v rawvideo -pix_fmt uyvy422", pm::kPixelFormat422YpCbCr8, 0},
      {"v210.mov", "-c:v v210", pm::kPixelFormat422YpCbCr10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = directory / c.name;
    ASSERT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -t 1 " +
                                              std::string(c.encode), file));
    testing::PacketSource source(file, c.format);
    ASSERT_TRUE(source.ok());
    const std::string expected =
        testing_support::commandOutputOnce("ffmpeg -v error -i", file, "-f rawvideo -pix_fmt uyvy422 -");
    // 'uyvy422' takes two bytes per pixel, so a frame has 320 * 2 * 240 = 153600 bytes. The size
    // check that follows also keeps the indexing into expected within bounds.
    const std::size_t frameBytes = 320 * 2 * 240;
    ASSERT_EQ(expected.size(), frameBytes * source.samples().size());
    CVNPixelFormatDecoder decoder(source.description(), "raw");
    ASSERT_TRUE(decoder.setup());
    // The largest difference over all frames is kept and judged once at the end, instead of one
    // assertion for each of the 153600 bytes in a frame.
    int worst = 0;
    for (std::size_t frame = 0; frame < source.samples().size(); ++frame) {
      const auto& packet = *source.samples()[frame];
      const Result result = decode(decoder, pictureSample(pictureOfPacket(packet, c.format, 320, 240)));
      ASSERT_TRUE(result.success) << result.error.value_or("");
      const pm::PixelBuffer& out = *result.output->imageBuffer();
      for (std::size_t row = 0; row < 240; ++row) {
        for (std::size_t i = 0; i < 640; ++i) {
          const int ours = out.baseAddress()[row * out.bytesPerRow() + i];
          // A plain char may be signed. Without the cast, a byte such as 0xEB would read as -21
          // and look far from our 235.
          const int theirs = static_cast<std::uint8_t>(expected[frame * frameBytes + row * 640 + i]);
          worst = std::max(worst, std::abs(ours - theirs));
        }
      }
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(PixelFormatDecoderTest, RgbGoesThroughTheKeptIntermediatePicture) {
  std::shared_ptr<pm::PixelBuffer> bgra;
  ASSERT_EQ(pm::PixelBuffer::create(64, 48, pm::kPixelFormat32BGRA, {}, &bgra), 0);
  CVNPixelFormatDecoder decoder(pm::FormatDescription::createVideo(pm::kPixelFormat32BGRA, {64, 48}), "rgb");
  decoder.setOutputDimensions(32, 24);
  ASSERT_TRUE(decoder.setup());
  ASSERT_TRUE(decode(decoder, pictureSample(bgra)).success);
  // BGRA is first brought to the output size in a BGRA picture that the decoder keeps, hence a
  // width of 32 and not 64.
  const auto intermediate = decoder.resizedPixelBufferRGBAWithPixelFormat(pm::kPixelFormat32BGRA);
  ASSERT_NE(intermediate, nullptr);
  EXPECT_EQ(intermediate->width(), 32u);
  ASSERT_TRUE(decode(decoder, pictureSample(bgra)).success);
  // The same pointer after a second frame shows that the picture is reused and not allocated per
  // frame.
  EXPECT_EQ(decoder.resizedPixelBufferRGBAWithPixelFormat(pm::kPixelFormat32BGRA), intermediate);
  // '2vuy' goes straight to the output.
  std::shared_ptr<pm::PixelBuffer> yuv;
  ASSERT_EQ(pm::PixelBuffer::create(64, 48, pm::kPixelFormat422YpCbCr8, {}, &yuv), 0);
  // A decoder described as BGRA also accepts a '2vuy' picture: the format is taken from the
  // sample's picture, and the output is still scaled to 32 wide.
  const Result direct = decode(decoder, pictureSample(yuv));
  ASSERT_TRUE(direct.success);
  EXPECT_EQ(direct.output->imageBuffer()->width(), 32u);
  EXPECT_EQ(decoder.framesNeededForPlayback(), 1);
}

TEST(PixelFormatDecoderTest, FailuresAreReportedThroughTheHandler) {
  CVNPixelFormatDecoder decoder(pm::FormatDescription::createVideo(pm::kPixelFormat422YpCbCr8, {16, 16}), "bad");
  // The missing sample is reported even though setup() has not run yet.
  const Result beforeSetup = decode(decoder, nullptr);
  EXPECT_EQ(beforeSetup.error, "Can't decode nil SampleBuffer");
  ASSERT_TRUE(decoder.setup());
  pm::SampleBufferRef compressed;
  auto block = pm::BlockBuffer::createWithCopy(std::vector<std::uint8_t>{1, 2, 3});
  // This sample has three data bytes and no picture, so it gets past the nil check and fails at
  // the next one.
  pm::SampleBuffer::createReady(block, pm::FormatDescription::createVideo(pm::fourCC("avc1"), {16, 16}), 1, {}, {3},
                                &compressed);
  const Result noPicture = decode(decoder, compressed);
  EXPECT_FALSE(noPicture.success);
  // rfind with position 0 is a prefix test, because the message may continue after this text.
  EXPECT_EQ(noPicture.error->rfind("Can't get imageBuffer from sampleBuffer", 0), 0u);
  // A picture format the converter cannot read.
  std::shared_ptr<pm::PixelBuffer> r210;
  ASSERT_EQ(pm::PixelBuffer::create(16, 16, pm::kPixelFormat30RGB, {}, &r210), 0);
  EXPECT_EQ(decode(decoder, pictureSample(r210)).error, "Could not resize and/or convert pixel buffer (-6680)");
}

}  // namespace
}  // namespace media
