#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "media/decoders/CVNVideoToolboxDecoder.h"
#include "media/decoders/CodecCodes.h"
#include "tests/media/DecoderTestSupport.h"
#include "tests/media/PacketSource.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/md5.h>
}

namespace media {
namespace {

namespace pm = platform::media;
using videotoolbox::LinePlacement;

TEST(VideoToolboxRulesTest, LinePlacement) {
  // An expected placement is a height and a line offset. The offset is half the height difference,
  // (486 - 480) / 2 = 3, and reversed fields push it one line further from zero: 3 becomes 4, and
  // -3 becomes -4. No value means the picture is not moved.
  struct Row {
    int output, source;
    bool reverse, imx;
    std::optional<LinePlacement> expected;
  };
  const Row rows[] = {
      {486, 480, false, false, LinePlacement{486, 3}},  // NTSC placed 3 lines down
      {480, 480, true, false, LinePlacement{481, 1}},   // equal heights grow by one line
      {486, 480, true, false, LinePlacement{486, 4}},
      {480, 486, true, false, LinePlacement{480, -4}},
      {576, 576, false, false, std::nullopt},
      {720, 720, true, false, std::nullopt},  // taller than 719: never
      {576, 576, true, true, std::nullopt},   // IMX crops instead
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.output) + " from " + std::to_string(row.source));
    EXPECT_EQ(videotoolbox::linePlacement(row.output, row.source, row.reverse, row.imx), row.expected);
  }
}

TEST(VideoToolboxRulesTest, OutputFormatFramesAndPadding) {
  // refused marks a format that is still returned although setup is meant to fail with it.
  struct Row {
    const char* requested;
    bool metal;
    int bits;
    const char* codec;
    const char* expected;
    bool refused;
  };
  // With the GPU path on, a 'v210' request follows the source: 8 bits fall to '2vuy', 10-bit 4:2:2
  // ProRes gets 'v216', and 'ap4h' and 'hvc1' get 'y416', while MPEG-2 keeps 'v210'. Without that
  // path 10-bit ProRes is refused. 'RGBA' turns into 'BGRA', and a '2vuy' request stays even for a
  // 10-bit source.
  const Row rows[] = {
      {"v210", false, 10, "apch", "v210", true},  {"v210", true, 8, "avc1", "2vuy", false},
      {"v210", true, 10, "apcn", "v216", false},  {"v210", true, 10, "ap4h", "y416", false},
      {"v210", true, 10, "hvc1", "y416", false},  {"v210", true, 10, "mp2v", "v210", false},
      {"RGBA", false, 8, "avc1", "BGRA", false},  {"2vuy", false, 10, "apch", "2vuy", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.requested) + " " + row.codec);
    const auto choice = videotoolbox::chooseOutputFormat(codeOf(row.requested), row.metal, row.bits, codeOf(row.codec));
    EXPECT_EQ(pm::fourCCString(choice.pixelFormat), row.expected);
    EXPECT_EQ(choice.refused, row.refused);
  }
  EXPECT_EQ(videotoolbox::framesNeededForPlayback(codeOf("avc1")), 5);
  EXPECT_EQ(videotoolbox::framesNeededForPlayback(codeOf("mp4v")), 5);
  EXPECT_EQ(videotoolbox::framesNeededForPlayback(codeOf("apch")), 3);
  // The profile decides the padding, as the same 608-line size is used for all three. For 'mx5p',
  // 608 - 32 leaves the 576 visible lines; a profile that isn't IMX has none.
  for (auto [profile, lines] : {std::pair{"mx5p", 32u}, {"mx3n", 26u}, {"xd5c", 0u}}) {
    platform::Dictionary extensions{{pm::kFormatDescriptionExtensionMPEG2Profile, platform::Value(profile)}};
    EXPECT_EQ(videotoolbox::imxPaddingLines(*pm::FormatDescription::createVideo(codeOf("mp2v"), {720, 608}, extensions)), lines);
  }
}

TEST(VideoToolboxRulesTest, DecoderSpecificInfoFromESDS) {
  // version/flags, ES (id 1, no flags), decoder config (13 bytes), specific info.
  const std::vector<std::uint8_t> esds = {0, 0, 0, 0, 3, 25, 0, 1, 0, 4, 17, 0x20, 0x11, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 5, 2, 0xab, 0xcd, 6, 1, 2};
  // The lengths nest: 25 covers the 3 bytes of the ES header, the 19 of the decoder config with
  // its tag and length, and 3 more. Inside the config, 17 is 13 fixed bytes plus the 4 of the
  // specific info. Only its two payload bytes come back, not the descriptor behind them.
  EXPECT_EQ(videotoolbox::decoderSpecificInfoFromESDS(esds), (std::vector<std::uint8_t>{0xab, 0xcd}));
  // The payload sits at offsets 26 and 27, so each of these prefixes, 0 to 26 bytes long, ends
  // before it. A cut descriptor must give no value and must not be read past its end.
  for (std::size_t cut = 0; cut < 27; ++cut) {
    EXPECT_EQ(videotoolbox::decoderSpecificInfoFromESDS({esds.begin(), esds.begin() + static_cast<std::ptrdiff_t>(cut)}),
              std::nullopt)
        << cut;
  }
}

// Decodes all packets and hashes each picture as it arrives. The map is keyed by presentation
// time, so pictures that B-frames deliver in decode order end up in display order. The bare time
// value is enough as a key because the samples of one stream share a time base.
std::map<std::int64_t, std::string> decodeToHashes(CVNVideoToolboxDecoder& decoder, const testing::PacketSource& source,
                                                   std::size_t* failures, std::string (*hash)(const pm::PixelBuffer&)) {
  std::map<std::int64_t, std::string> hashes;
  for (const auto& sample : source.samples()) {
    decoder.decodeSampleBuffer(sample, true, [&](bool success, const std::optional<std::string>& error, const pm::SampleBufferRef& out) {
      // A failure is counted and also fails the running test with its message. Success without a
      // picture is accepted, which is why out is tested separately.
      if (!success) {
        ++*failures;
        ADD_FAILURE() << error.value_or("");
      }
      if (out) hashes[out->presentationTimeStamp().value] = hash(*out->imageBuffer());
    });
  }
  // The handler writes into a local map, so the decoder has to be finished before that map is
  // returned.
  decoder.finish();
  return hashes;
}

// A 'v216' picture as the planar 16-bit 4:2:2 picture it packs.
std::string v216AsPlanarHash(const pm::PixelBuffer& buffer) {
  std::vector<std::uint8_t> planes[3];
  for (std::size_t row = 0; row < buffer.height(); ++row) {
    const std::uint8_t* p = buffer.baseAddress() + row * buffer.bytesPerRow();
    // Eight bytes hold two pixels as Cb Y0 Cr Y1, 16 bits each. Walking them in pairs sends two
    // samples to the luma plane and one to each chroma plane.
    for (std::size_t x = 0; x < buffer.width(); x += 2, p += 8) {
      planes[1].insert(planes[1].end(), p, p + 2);
      planes[0].insert(planes[0].end(), p + 2, p + 4);
      planes[2].insert(planes[2].end(), p + 4, p + 6);
      planes[0].insert(planes[0].end(), p + 6, p + 8);
    }
  }
  // Luma, then Cb, then Cr, without row padding, is how framemd5 sees a yuv422p16le picture, so
  // the two hashes can be compared.
  std::vector<std::uint8_t> all = planes[0];
  all.insert(all.end(), planes[1].begin(), planes[1].end());
  all.insert(all.end(), planes[2].begin(), planes[2].end());
  std::uint8_t digest[16];
  av_md5_sum(digest, all.data(), static_cast<int>(all.size()));
  // 32 hex digits and a terminator. Each snprintf writes two digits and a zero, which the next one
  // overwrites.
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// A map iterates by key, so the hashes come out in presentation order, the order of ffmpeg's
// output.
std::vector<std::string> values(const std::map<std::int64_t, std::string>& map) {
  std::vector<std::string> list;
  for (const auto& [key, value] : map) list.push_back(value);
  return list;
}

// One fixture per format, each a test of its own: ours against ffmpeg's
// pictures of the same file.
struct VideoToolboxPixelCase {
  // Doubles as the fixture's file name, its extension choosing ffmpeg's container unless the
  // arguments name one, and as the source of the test's name.
  const char* name;
  const char* make;
  const char* subtype;
  // MPEG-2 profile put into the description; null adds no extension.
  const char* profile;
  const char* requested;
  int outputHeight;  // 0: the decoder's own
  // What the decoder settles on in setup(), which can differ from the requested format.
  const char* expectedFormat;
  const char* ffmpegArguments;
  int bits = 8;
};

// Test names show the fixture, not the bytes of the case.
void PrintTo(const VideoToolboxPixelCase& c, std::ostream* out) { *out << c.name; }

class VideoToolboxDecoderPixelsTest : public ::testing::TestWithParam<VideoToolboxPixelCase> {};

TEST_P(VideoToolboxDecoderPixelsTest, MatchFfmpeg) {
  const VideoToolboxPixelCase& c = GetParam();
  testing_support::TemporaryDirectory directory;
  const auto file = directory / c.name;
  ASSERT_TRUE(testing_support::runCommand(std::string("ffmpeg -v error -y ") + c.make + " " + testing_support::shellQuoted(file)));
  // The profile is handed over as a description extension because the IMX padding is looked up
  // there. Without it the 32 extra lines of the IMX clip would stay in the picture.
  platform::Dictionary extensions;
  if (c.profile) extensions[pm::kFormatDescriptionExtensionMPEG2Profile] = platform::Value(c.profile);
  testing::PacketSource source(file, codeOf(c.subtype), extensions);
  ASSERT_TRUE(source.ok());
  CVNVideoToolboxDecoder decoder(source.description(), "vt");
  decoder.setMetalAPIEnabled(true);
  decoder.setPixelFormat(codeOf(c.requested));
  decoder.setBitDepth(c.bits);
  // Only the height is overridden, as in the NTSC case, where 480 lines are placed in 486.
  if (c.outputHeight) decoder.setOutputDimensions(source.description()->dimensions().width, c.outputHeight);
  ASSERT_TRUE(decoder.setup());
  EXPECT_EQ(pm::fourCCString(decoder.pixelFormat()), c.expectedFormat);
  std::size_t failures = 0;
  // 'v216' packs its samples in another order than the planar format asked of ffmpeg, so it needs
  // its own hash function. The choice rests on the format after setup().
  const bool v216 = decoder.pixelFormat() == pm::kPixelFormat422YpCbCr16;
  const auto hashes = decodeToHashes(decoder, source, &failures, v216 ? v216AsPlanarHash : testing::pictureHash);
  // Comparing whole lists also catches a missing or an extra picture, not just a wrong one.
  EXPECT_EQ(values(hashes), testing::ffmpegFrameHashes(file, c.ffmpegArguments));
}

// The ffmpeg arguments repeat in filters what the decoder does itself: the IMX case crops 32 lines
// off the top of 608, and the NTSC case pads 480 lines to 486 with 3 above. Bilinear scaling is
// named for the cases where chroma has to be resampled, so that both sides use the same filter.
INSTANTIATE_TEST_SUITE_P(
    Formats, VideoToolboxDecoderPixelsTest,
    ::testing::Values(
      VideoToolboxPixelCase{"h264.mov", "-f lavfi -i testsrc2=s=320x240:r=25 -t 1 -c:v libx264 -pix_fmt yuv422p -bf 3", "avc1", nullptr,
       "2vuy", 0, "2vuy", "-pix_fmt uyvy422"},
      VideoToolboxPixelCase{"hq.mov", "-f lavfi -i testsrc2=s=320x240:r=25 -t 0.4 -c:v prores_ks -profile:v 3", "apch", nullptr, "v210", 0,
       "v216", "-pix_fmt yuv422p16le", 10},
      VideoToolboxPixelCase{"4444.mov", "-f lavfi -i testsrc2=s=320x240:r=25 -t 0.4 -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le",
       "ap4h", nullptr, "v210", 0, "y416", "-pix_fmt ayuv64le", 10},
      VideoToolboxPixelCase{"hevc.mov", "-f lavfi -i testsrc2=s=320x240:r=25 -t 0.4 -c:v libx265 -pix_fmt yuv422p10le -tag:v hvc1 -x265-params log-level=error",
       "hvc1", nullptr, "v210", 0, "y416",
       "-sws_flags bilinear -pix_fmt ayuv64le", 10},
      VideoToolboxPixelCase{"imx.mxf", "-f lavfi -i testsrc2=s=720x608:r=25 -t 0.2 -vf setfield=tff -c:v mpeg2video -pix_fmt yuv422p -g 1 -flags +ildct+ilme "
       "-top 1 -dc 10 -qmin 1 -qmax 3 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 -an -f mxf_d10",
       "mp2v", "mx5p", "2vuy", 0, "2vuy", "-vf crop=720:576:0:32 -pix_fmt uyvy422"},
      VideoToolboxPixelCase{"dv.dv", "-f lavfi -i testsrc2=s=720x576:r=25 -t 0.4 -target pal-dv", "dvcp", nullptr, "2vuy", 0, "2vuy",
       "-sws_flags bilinear -pix_fmt uyvy422"},
      VideoToolboxPixelCase{"ntsc.mov", "-f lavfi -i testsrc2=s=720x480:r=30000/1001 -t 0.3 -c:v mpeg2video -pix_fmt yuv422p", "mp2v", nullptr,
       "2vuy", 486, "2vuy", "-vf pad=720:486:0:3 -pix_fmt uyvy422"}),
    [](const ::testing::TestParamInfo<VideoToolboxPixelCase>& info) {
      // GoogleTest allows only letters, digits and underscores in a parameter name, so "h264.mov"
      // becomes "h264_mov".
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

TEST(VideoToolboxDecoderTest, TenBitWithoutTheGpuPathRefusesSetupButStillDecodes) {
  testing_support::TemporaryDirectory directory;
  const auto file = directory / "hq.mov";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -t 0.2 -c:v prores_ks -profile:v 3 " +
                                          testing_support::shellQuoted(file)));
  testing::PacketSource source(file, codeOf("apch"));
  CVNVideoToolboxDecoder decoder(source.description(), "vt");
  // setMetalAPIEnabled is not called here, in contrast to the pixel tests, and that makes 'v210'
  // from ProRes a refused choice. The refusal leaves the requested format in place.
  decoder.setPixelFormat(pm::kPixelFormat422YpCbCr10);
  EXPECT_FALSE(decoder.setup());
  EXPECT_EQ(decoder.pixelFormat(), pm::kPixelFormat422YpCbCr10);
  EXPECT_EQ(decoder.framesNeededForPlayback(), 3);
  std::size_t failures = 0;
  const auto hashes = decodeToHashes(decoder, source, &failures, testing::pictureHash);
  // One picture per packet must still come out, so a false return from setup() does not by itself
  // mean that decoding is impossible.
  EXPECT_EQ(hashes.size(), source.samples().size());
  EXPECT_EQ(failures, 0u);
}

TEST(VideoToolboxDecoderTest, SetupRefusesOversizedPicturesAndBrokenConfiguration) {
  CVNVideoToolboxDecoder oversized(pm::FormatDescription::createVideo(codeOf("avc1"), {8200, 4320}), "vt");
  EXPECT_FALSE(oversized.setup());
  // 32 bytes of 0xff under the right atom name: the configuration is found but cannot be used,
  // which differs from having none.
  platform::Dictionary atoms{{"hvcC", platform::Value(platform::Data(32, 0xff))}};
  platform::Dictionary extensions{{pm::kFormatDescriptionExtensionAtoms, platform::Value(atoms)}};
  CVNVideoToolboxDecoder broken(pm::FormatDescription::createVideo(codeOf("hvc1"), {320, 240}, extensions), "vt");
  EXPECT_FALSE(broken.setup());
  // Decoding after a refused setup fails the call instead of touching a codec.
  testing::HandlerLog log;
  auto block = pm::BlockBuffer::createWithCopy(std::vector<std::uint8_t>{0, 0, 0, 1});
  pm::SampleBufferRef sample;
  pm::SampleBuffer::createReady(block, nullptr, 1, {}, {4}, &sample);
  broken.decodeSampleBuffer(sample, true, log.handlerFor(0));
  // Even then the handler is called exactly once, so a caller waiting for it is not left hanging.
  ASSERT_EQ(log.callsOf(0), 1u);
  EXPECT_FALSE(log.only(0).success);
}

TEST(VideoToolboxDecoderTest, RetriesAnUnlistedErrorOnceAndNamesIt) {
  using Step = testing::ScriptedCodec::Step;
  // Each step scripts one answer of the codec: the return code and what it delivers. expectedSends
  // shows whether the packet was offered a second time.
  struct Case {
    std::deque<Step> steps;
    int expectedSends;
    std::optional<std::string> expectedError;
  };
  // EIO is not among the errors with a message of their own, so the packet is sent again: a good
  // second try hides the error, a bad one reports its number. Invalid data has its own message and
  // is given up after one send.
  const Case cases[] = {
      {{{AVERROR(EIO), {}}, {0, {0}}}, 2, std::nullopt},
      {{{AVERROR(EIO), {}}, {AVERROR(EIO), {}}}, 2,
       "vt: VTDecoder: Error: \"vt\": Error: Unable to decode frame (err " + std::to_string(AVERROR(EIO)) + ")"},
      {{{AVERROR_INVALIDDATA, {}}}, 1, "vt: VTDecoder: Error: Unable to decode frame (Bad Data err), frame is corrupted."},
  };
  for (const Case& c : cases) {
    auto codec = std::make_unique<testing::ScriptedCodec>(c.steps);
    // Ownership moves into the decoder below, so a plain pointer is kept for reading the send
    // count. It stays usable only as long as the decoder lives.
    testing::ScriptedCodec* scripted = codec.get();
    CVNVideoToolboxDecoder decoder(pm::FormatDescription::createVideo(codeOf("avc1"), {16, 16}), "vt");
    // The scripted codec has to be in place before setup().
    decoder.setCodecSeamForTesting(std::move(codec));
    ASSERT_TRUE(decoder.setup());
    testing::HandlerLog log;
    auto block = pm::BlockBuffer::createWithCopy(std::vector<std::uint8_t>{0, 0, 0, 1});
    pm::SampleBufferRef sample;
    pm::SampleBuffer::createReady(block, nullptr, 1,
                                  {{pm::MediaTime::make(1, 25), pm::MediaTime::make(0, 25), pm::MediaTime::invalid()}}, {4},
                                  &sample);
    decoder.decodeSampleBuffer(sample, true, log.handlerFor(0));
    EXPECT_EQ(scripted->sends(), c.expectedSends);
    ASSERT_EQ(log.callsOf(0), 1u);
    EXPECT_EQ(log.only(0).error, c.expectedError);
    EXPECT_EQ(log.only(0).success, !c.expectedError);
  }
}

TEST(VideoToolboxDecoderTest, ARMMachinesAreKnownByName) {
  // Both spellings of 64-bit ARM count, as does a 32-bit name with a suffix. An empty name is not
  // ARM.
  const std::pair<const char*, bool> rows[] = {
      {"x86_64", false}, {"i686", false}, {"armv7l", true}, {"arm64", true}, {"aarch64", true}, {"", false}};
  for (const auto& [machine, arm] : rows) EXPECT_EQ(CVNVideoToolboxDecoder::isARMMachineName(machine), arm) << machine;
}

TEST(VideoToolboxDecoderTest, ReducedResolutionsWhereTheCodecHasThem) {
  CVNVideoToolboxDecoder mpeg2(pm::FormatDescription::createVideo(codeOf("mp2v"), {720, 576}), "vt");
  // 720x576 divided by 8, 4 and 2, smallest first. The full size is not in the list.
  const std::vector<CVNVideoToolboxDecoder::Dimensions> halvings{{90, 72}, {180, 144}, {360, 288}};
  EXPECT_EQ(mpeg2.availableReducedResolutions(), halvings);
  // Both directions must be covered: 180x144 is high enough for 200x100 but too narrow, so the
  // next size is taken. A width of 361 is beyond the largest halving, and nothing is returned.
  EXPECT_EQ(mpeg2.copyEncoderReducedResolutionHigherOrEqualTo({200, 100}),
            std::optional<CVNVideoToolboxDecoder::Dimensions>({360, 288}));
  EXPECT_EQ(mpeg2.copyEncoderReducedResolutionHigherOrEqualTo({361, 100}), std::nullopt);
  // H.264 and ProRes decode only in full: none offered.
  for (const char* codec : {"avc1", "apcn"}) {
    CVNVideoToolboxDecoder full(pm::FormatDescription::createVideo(codeOf(codec), {1920, 1080}), "vt");
    EXPECT_TRUE(full.availableReducedResolutions().empty()) << codec;
  }
}

TEST(VideoToolboxDecoderTest, ASmallerOutputDecodesAtAReducedResolution) {
  testing_support::TemporaryDirectory directory;
  const auto file = directory / "big.mov";
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=s=640x360:r=25 -t 0.4 -c:v mpeg2video -pix_fmt yuv422p " +
      testing_support::shellQuoted(file)));
  testing::PacketSource source(file, codeOf("mp2v"));
  ASSERT_TRUE(source.ok());
  struct Row {
    int width, height;
    CVNVideoToolboxDecoder::Dimensions decoding;
    int lowres;  // what ffmpeg is asked for the same pictures
  };
  // Smaller in both directions: the smallest halving that covers it; in one direction only: in full.
  const Row rows[] = {{320, 180, {320, 180}, 1}, {300, 100, {320, 180}, 1}, {640, 180, {640, 360}, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    CVNVideoToolboxDecoder decoder(source.description(), "vt");
    decoder.setPixelFormat(pm::kPixelFormat422YpCbCr8);
    decoder.setOutputDimensions(row.width, row.height);
    ASSERT_TRUE(decoder.setup());
    EXPECT_EQ(decoder.decodingDimensions(), row.decoding);
    // When the output differs from the decoding size a scaling step follows, and ffmpeg's reduced
    // pictures are no longer comparable. Only the 320x180 row goes on to the hashes; the others
    // end with the size check.
    if (!(decoder.decodingDimensions() == CVNVideoToolboxDecoder::Dimensions{row.width, row.height})) continue;
    // Output at the decoding size: the pictures are ffmpeg's own at the same reduction.
    std::size_t failures = 0;
    const auto hashes = decodeToHashes(decoder, source, &failures, testing::pictureHash);
    std::vector<std::string> reference;
    // ffmpeg's -lowres 1 halves both directions in the decoder itself, the same reduction as
    // decoding 640x360 at 320x180. Scaling with a filter would give other bytes.
    std::istringstream lines(testing_support::commandOutputOnce("ffmpeg -v error -lowres " + std::to_string(row.lowres) + " -i",
                                                                file, "-pix_fmt uyvy422 -f framemd5 -"));
    for (std::string line; std::getline(lines, line);) {
      // Lines starting with '#' are the framemd5 header. In the others the hash is the last
      // comma-separated field, so the text after the last comma is taken without its leading
      // spaces.
      if (!line.empty() && line[0] != '#') reference.push_back(line.substr(line.find_first_not_of(' ', line.rfind(',') + 1)));
    }
    EXPECT_EQ(values(hashes), reference);
  }
}

}  // namespace
}  // namespace media
