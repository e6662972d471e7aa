// Stream information: audio and video descriptions per codec row and
// container, compared with what ffprobe says of the same files; the MPEG-2
// profile and display rules, timecode, DNxHD, and the bounded packet search.

#include <gtest/gtest.h>

#include <cmath>
#include <future>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include "media/readers/movie/AACAudioSpecificConfig.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/readers/movie/QuickTimeMetadataKeys.h"
#include "media/validation/CVNEngineValidation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/media/movie/MovieFixtures.h"

namespace {

using media::CVNFFmpegMovieAssetReader;
using media::MediaURL;
using platform::media::fourCC;
namespace pm = platform::media;

// Builds a reader for a named fixture and runs loadInfo before handing it back, so the tests read
// results straight away. A missing fixture or a failed load is not stopped here: the expectation
// on the path records a failure and goes on, and the reader comes back either way. That is why
// most tests assert isValid() before they follow a description pointer.
std::unique_ptr<CVNFFmpegMovieAssetReader> loaded(const std::string& name) {
  const auto path = movie_fixtures::fixture(name);
  EXPECT_FALSE(path.empty()) << name;
  auto reader = std::make_unique<CVNFFmpegMovieAssetReader>(MediaURL::fileURLWithPath(path), name);
  reader->loadInfo(true, false);
  return reader;
}

// Turns ffprobe's fraction text into a number: "30000/1001" gives 29.97, and text without a slash
// is read as it stands. ffprobe writes "0/0" for an unknown rate, which gives 0 here instead of a
// NaN that would fail any comparison.
double rational(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  const double den = std::stod(text.substr(slash + 1));
  return den == 0 ? 0 : std::stod(text.substr(0, slash)) / den;
}

// Gives the number the reader reports for ffprobe's field order word; the values follow FFmpeg's
// AVFieldOrder. Any other text, including the empty string passed when ffprobe names no order,
// becomes 0 for unknown.
std::int32_t fieldOrderNumber(const std::string& text) {
  if (text == "progressive") return 1;
  if (text == "tt") return 2;
  if (text == "bb") return 3;
  if (text == "tb") return 4;
  if (text == "bt") return 5;
  return 0;
}

// What one audio fixture must be described as. Sample rate and channel count are not listed
// because the test takes them from ffprobe for the same file.
struct AudioRow {
  const char* fixture;
  const char* format;
  std::uint32_t flags;  // checked for linear PCM only
  std::uint32_t framesPerPacket;
  std::uint32_t bitsPerChannel;  // 0: not checked
};

TEST(MovieStreamInfo, AudioDescriptionPerCodecRow) {
  using namespace platform::media;
  const std::uint32_t s = kAudioFormatFlagIsSignedInteger, b = kAudioFormatFlagIsBigEndian,
                      p = kAudioFormatFlagIsPacked, f = kAudioFormatFlagIsFloat;
  // Unsigned 8-bit PCM carries neither the signed nor the float flag, so its row expects packed
  // alone. The zero flags on the rows that are not "lpcm" are placeholders and are not compared.
  // Frames per packet are compared on each row: 1 for PCM, and the codec's fixed block for the
  // others, such as 1152 samples for MP2 and MP3 or 1536 for AC-3.
  const AudioRow rows[] = {
      {"a_pcm_s16le.mov", "lpcm", s | p, 1, 16},     {"a_pcm_s24be.mov", "lpcm", s | b | p, 1, 24},
      {"a_pcm_f32le.mov", "lpcm", f | p, 1, 32},     {"a_pcm_u8.mov", "lpcm", p, 1, 8},
      {"a_pcm_mulaw.mov", "ulaw", 0, 1, 8},          {"a_pcm_alaw.mov", "alaw", 0, 1, 8},
      {"a_adpcm_ima_qt.mov", "ima4", 0, 64, 0},      {"a_mp2.ts", ".mp2", 0, 1152, 0},
      {"a_libmp3lame.mov", ".mp3", 0, 1152, 0},      {"a_aac.mp4", "aac ", 0, 1024, 0},
      {"a_ac3.ts", "ac-3", 0, 1536, 0},              {"a_flac.mkv", "flac", 0, 1, 0},
      {"a_alac.mov", "alac", 0, 4096, 0},            {"a_pcm_dvd.vob", "lpcm", s | b | p, 1, 16},
  };
  for (const auto& row : rows) {
    const auto reader = loaded(row.fixture);
    // The assertions end the whole test at the first bad row, since the lines after them follow
    // pointers that a failed load may leave empty.
    ASSERT_TRUE(reader->isValid()) << row.fixture << " reason " << reader->validationError();
    ASSERT_EQ(reader->numberOfAudioTracks(), 1) << row.fixture;
    const auto description = reader->audioFormatDescriptionForTrackIndex(0);
    ASSERT_TRUE(description) << row.fixture;
    const auto& asbd = *description->audioStreamBasicDescription();
    const auto probe = movie_fixtures::probeStream(movie_fixtures::fixture(row.fixture), "a:0");
    EXPECT_EQ(fourCCString(asbd.formatID), row.format) << row.fixture;
    EXPECT_EQ(asbd.sampleRate, std::stod(probe.at("sample_rate"))) << row.fixture;
    EXPECT_EQ(asbd.channelsPerFrame, std::stoul(probe.at("channels"))) << row.fixture;
    EXPECT_EQ(reader->numberOfAudioChannels(), std::stol(probe.at("channels"))) << row.fixture;
    EXPECT_EQ(asbd.framesPerPacket, row.framesPerPacket) << row.fixture;
    if (asbd.formatID == kAudioFormatLinearPCM) {
      EXPECT_EQ(asbd.formatFlags, row.flags) << row.fixture;
      // Packed interleaved samples leave no padding: two channels of 24 bits would take 2 * 24 / 8
      // = 6 bytes per frame.
      EXPECT_EQ(asbd.bytesPerFrame, asbd.channelsPerFrame * asbd.bitsPerChannel / 8) << row.fixture;
    }
    if (row.bitsPerChannel) {
      EXPECT_EQ(asbd.bitsPerChannel, row.bitsPerChannel) << row.fixture;
    }
    if (asbd.formatID == fourCC("aac ")) {
      // Five bytes are the descriptor's tag and its four-byte length, the layout spelled out in
      // AacCookieIsAnElementaryStreamDescriptor. The size has to be asserted before the first byte
      // is read.
      ASSERT_GE(description->magicCookie().size(), 5u);
      EXPECT_EQ(description->magicCookie()[0], 3) << "an ES descriptor";
    }
    if (asbd.formatID == fourCC("alac")) {
      EXPECT_FALSE(description->magicCookie().empty());
    }
    // The sum has 48000 written in, so the fixture must stay at 48 kHz. Multiplying before
    // dividing keeps the integer result exact: 128000 * 1536 / 48000 is 4096 bits, while 128000 /
    // 48000 would first be cut to 2.
    if (asbd.formatID == fourCC("ac-3")) {
      // 192 kbit/s at 48 kHz: 1536 samples take 768 bytes.
      EXPECT_EQ(reader->ac3FrameSize(), std::stoul(probe.at("bit_rate")) * 1536 / 48000 / 8);
    }
  }
}

// What one container fixture must yield. The asset type goes with the container, not the codec:
// MOV and MP4 share 1 although their subtypes differ, while MOV, AVI and Matroska all hold "mp4v"
// and get 1, 6 and 7.
struct VideoRow {
  const char* fixture;
  const char* subtype;
  std::int32_t assetType;
};

TEST(MovieStreamInfo, VideoDescriptionPerContainerMatchesFFprobe) {
  const VideoRow rows[] = {
      {"movie.mov", "mp4v", 1}, {"movie.mp4", "avc1", 1}, {"op1a.mxf", "mp2v", 2}, {"imx.mxf", "mp2v", 2},
      {"movie.ts", "mp2v", 4},  {"movie.m2ts", "mp2v", 4}, {"movie.avi", "mp4v", 6}, {"movie.mkv", "mp4v", 7},
  };
  for (const auto& row : rows) {
    const auto reader = loaded(row.fixture);
    ASSERT_TRUE(reader->isValid()) << row.fixture << " reason " << reader->validationError();
    const auto& video = reader->videoFormatDescription();
    ASSERT_TRUE(video);
    const auto probe = movie_fixtures::probeStream(movie_fixtures::fixture(row.fixture), "v:0");
    EXPECT_EQ(pm::fourCCString(video->mediaSubType()), row.subtype) << row.fixture;
    EXPECT_EQ(reader->assetType(), row.assetType) << row.fixture;
    EXPECT_EQ(video->dimensions().width, std::stoi(probe.at("width"))) << row.fixture;
    // ffprobe may leave field_order out, and at() would throw then; the empty string stands in and
    // maps to 0.
    EXPECT_EQ(reader->fieldOrder(), fieldOrderNumber(probe.count("field_order") ? probe.at("field_order") : ""))
        << row.fixture;
    // A tolerance of 0.01 absorbs rounding but still tells 23.976 from 24 and 29.97 from 30.
    EXPECT_NEAR(reader->framerate(), rational(probe.at("avg_frame_rate")), 0.01) << row.fixture;
    EXPECT_GT(reader->duration().seconds(), 0.5) << row.fixture;
    EXPECT_TRUE(reader->hasVideo());
    EXPECT_NE(reader->codecContext(), nullptr);
  }
}

TEST(MovieStreamInfo, Mpeg4AndH264CarryTheirConfigurationAtoms) {
  // The temporary reader lives until the end of the full expression, so the description is still
  // there when its atom is looked up.
  EXPECT_TRUE(loaded("movie.mov")->videoFormatDescription()->atom("esds"));
  EXPECT_TRUE(loaded("movie.mp4")->videoFormatDescription()->atom("avcC"));
}

TEST(MovieStreamInfo, ImxInMxfGetsItsProfileFromTheBitRate) {
  const auto reader = loaded("imx.mxf");
  ASSERT_TRUE(reader->isValid());
  const auto& video = reader->videoFormatDescription();
  // The extension holds the profile as an integer, so the expected code is packed the same way. An
  // absent extension falls back to 0 and fails the comparison.
  EXPECT_EQ(video->extension(pm::kFormatDescriptionExtensionMPEG2Profile).integerOr(0),
            static_cast<std::int64_t>(fourCC("mx5p")));
  // The two heights differ on purpose. An IMX picture is coded with 32 extra lines above the
  // image, so the description says 576 + 32 = 608 while the decoded frame size leaves them out.
  // Code that sizes buffers or crops must choose the right one of the two.
  EXPECT_EQ(reader->decodedFrameSize().height, 576);
  EXPECT_EQ(video->dimensions().height, 608);
  EXPECT_EQ(reader->fieldOrder(), 2);
  EXPECT_EQ(video->extension(pm::kFormatDescriptionExtensionFieldCount).integerOr(0), 2);
}

TEST(MovieStreamInfo, WideMpeg2DisplaysSixteenByNine) {
  const auto reader = loaded("wide.ts");
  ASSERT_TRUE(reader->isValid());
  // Width follows from the 16:9 shape and the 576 lines: 576 * 16 / 9 = 1024.
  EXPECT_EQ(reader->displaySize().width, 1024);
  EXPECT_EQ(reader->displaySize().height, 576);
}

TEST(MovieStreamInfo, DropFrameTimecodeOnlyAtTwentyNineNineSeven) {
  const auto drop = loaded("dropframe.mov");
  ASSERT_TRUE(drop->isValid());
  ASSERT_TRUE(drop->timeCodeFormatDescription());
  EXPECT_TRUE(drop->timeCodeFormatDescription()->timeCodeFlags() & pm::kTimeCodeFlagDropFrame);
  EXPECT_EQ(drop->timeCodeFormatDescription()->frameQuanta(), 30u);
  // Drop-frame counting skips two frame numbers each minute except every tenth. An hour at 30
  // numbers a second would be 108000; 54 of its minutes drop 2 each, so 108000 - 108 = 107892.
  EXPECT_EQ(drop->firstFrameNumber(), 10 * 107892);  // 10 h of drop-frame 29.97

  const auto noDrop = loaded("nodrop.mkv");
  ASSERT_TRUE(noDrop->isValid());
  ASSERT_TRUE(noDrop->timeCodeFormatDescription()) << "made from the container's timecode";
  EXPECT_FALSE(noDrop->timeCodeFormatDescription()->timeCodeFlags() & pm::kTimeCodeFlagDropFrame);
  // Without drop-frame no number is skipped, so ten hours are 10 * 3600 seconds of 24 numbers
  // each, 864000.
  EXPECT_EQ(noDrop->firstFrameNumber(), 10 * 3600 * 24);
}

TEST(MovieStreamInfo, DvIsTypedFromItsFrameSize) {
  const auto reader = loaded("movie.dv");
  ASSERT_TRUE(reader->isValid()) << reader->validationError();
  const auto subtype = pm::fourCCString(reader->videoFormatDescription()->mediaSubType());
  // Either of the two DV codes passes, so this test does not pin down which DV flavour the reader
  // picks.
  EXPECT_TRUE(subtype == "dvcp" || subtype == "dvpp") << subtype;
  // 3 is ffprobe's "bb", bottom field first, as in fieldOrderNumber(). DV compresses each frame on
  // its own, hence the I-frame check that follows.
  EXPECT_EQ(reader->fieldOrder(), 3);
  EXPECT_TRUE(reader->isIFrameOnlyCodec());
}

TEST(MovieStreamInfo, DnxhdNeedsTheSwitchAndCarriesAnAresAtom) {
  // The switch is static and so shared by all readers in the process. It is set here explicitly so
  // that this half does not depend on what ran before.
  CVNFFmpegMovieAssetReader::setShouldCreateVideoFormatDescriptionForDNxHD(false);
  const auto without = loaded("dnxhd.mov");
  EXPECT_FALSE(without->isValid());
  EXPECT_EQ(without->validationError(), media::kValidationReasonVideoCodecNotSupported);

  CVNFFmpegMovieAssetReader::setShouldCreateVideoFormatDescriptionForDNxHD(true);
  const auto with = loaded("dnxhd.mov");
  // Switched off again right after the load and ahead of the assertions, because a failing ASSERT
  // returns at once and would leave the switch on for later tests.
  CVNFFmpegMovieAssetReader::setShouldCreateVideoFormatDescriptionForDNxHD(false);
  ASSERT_TRUE(with->isValid());
  EXPECT_EQ(pm::fourCCString(with->videoFormatDescription()->mediaSubType()), "AVdn");
  const auto ares = with->videoFormatDescription()->atom("ARES");
  ASSERT_TRUE(ares);
  // The size is asserted before the bytes are indexed. The checks below read up to offset 15.
  ASSERT_EQ(ares->size(), 112u);
  EXPECT_EQ(std::string(ares->begin(), ares->begin() + 8), "ARES0001");
  EXPECT_NE((*ares)[8] | (*ares)[9] | (*ares)[10] | (*ares)[11], 0) << "compression id from the first packet";
  // The width is stored high byte first: 0x05 * 256 + 0x00 = 1280.
  EXPECT_EQ((*ares)[14], 0x05);  // width 1280
  EXPECT_EQ((*ares)[15], 0x00);
}

TEST(MovieStreamInfo, PacketSearchStopsAtItsBudgetAndKeepsWhatItRead) {
  // This test calls open() and packetOfStream() itself instead of loadInfo(). The fixture has to
  // hold at least kFirstPacketReadBudget packets, or the search for stream 99 would run out of
  // file before it ran out of budget.
  CVNFFmpegMovieAssetReader reader(MediaURL::fileURLWithPath(movie_fixtures::fixture("long.ts")), "long");
  ASSERT_TRUE(reader.open());
  const int video = reader.videoStream()->index;
  EXPECT_EQ(reader.packetOfStream(99), nullptr) << "a stream that never comes is treated as absent";
  EXPECT_EQ(reader.packetBuffer().size(), static_cast<std::size_t>(CVNFFmpegMovieAssetReader::kFirstPacketReadBudget));
  // The first search kept what it read, so the video packet is found among the buffered ones and
  // the buffer neither grows nor shrinks.
  const AVPacket* first = reader.packetOfStream(video);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reader.packetBuffer().size(), static_cast<std::size_t>(CVNFFmpegMovieAssetReader::kFirstPacketReadBudget))
      << "served from the buffer";
  // packetOfStream() left the packet in the buffer and gave out a plain pointer to it. Taking the
  // next video packet must yield that same object, which shows that looking ahead loses and copies
  // nothing.
  const auto taken = reader.packetBuffer().nextBufferedVideoPacket(video);
  EXPECT_EQ(taken.get(), first);
}

TEST(MovieStreamInfo, PixelBitsComeFromTheFormatDescriptors) {
  EXPECT_EQ(CVNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(AV_PIX_FMT_YUV420P), 8);
  EXPECT_EQ(CVNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(AV_PIX_FMT_YUV422P10LE), 10);
  EXPECT_EQ(CVNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(AV_PIX_FMT_MONOBLACK), 1);
  // The components have 5, 6 and 5 bits, and the deepest one counts.
  EXPECT_EQ(CVNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(AV_PIX_FMT_RGB565LE), 6);
  // A hardware surface format describes no components, and AV_PIX_FMT_NONE has no descriptor at
  // all; both answer 0.
  EXPECT_EQ(CVNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(AV_PIX_FMT_VAAPI), 0);
  EXPECT_EQ(CVNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(AV_PIX_FMT_NONE), 0);
  // Numbers past the old fixed table still answer.
  EXPECT_GT(AV_PIX_FMT_NB, 196);
  EXPECT_EQ(CVNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(AV_PIX_FMT_P416LE), 16);
}

TEST(MovieStreamInfo, AacCookieIsAnElementaryStreamDescriptor) {
  const std::uint8_t config[] = {0x11, 0x90};
  const auto cookie = CVNFFmpegMovieAssetReader::audioAACMagicCookieFromExtradata(config, sizeof config);
  // Each length counts everything nested after it, so the three change together with the
  // configuration. The innermost is the 2 configuration bytes; the middle one is 2 + 11 bytes of
  // its own plus 5 + 2 for the inner descriptor, 20; the outer one is 3 bytes of id and flags plus
  // 5 + 20, 28. The 0x80 bytes pad each length to four bytes.
  const std::vector<std::uint8_t> expected{
      0x03, 0x80, 0x80, 0x80, 28, 0, 0, 0,                     // ES descriptor, id, flags
      0x04, 0x80, 0x80, 0x80, 20, 0x40, 0x15,                  // decoder configuration
      0,    0,    0,    0,    0,  0,    0,    0, 0, 0, 0,      // buffer size, bit rates
      0x05, 0x80, 0x80, 0x80, 2,  0x11, 0x90};                 // decoder specific information
  EXPECT_EQ(cookie, expected);
}

TEST(MovieStreamInfo, LoadingRunsOnItsOwnQueueAndCallsBack) {
  CVNFFmpegMovieAssetReader reader(MediaURL::fileURLWithPath(movie_fixtures::fixture("movie.mkv")), "async");
  std::promise<std::string> label;
  reader.loadInfoWithMetadata(false, false, [&] {
    // Outside a dispatch queue current() may be null; the empty label then fails the comparison
    // instead of crashing the callback.
    const auto* queue = platform::DispatchQueue::current();
    label.set_value(queue ? queue->label() : "");
  });
  auto future = label.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), "com.dirarovazovo.loadInfoQueue");
  // Read after the future is ready, so the load that ends in the callback has already stored its
  // result.
  EXPECT_TRUE(reader.isValid());
}

TEST(MovieStreamInfo, AACDescriptionComesFromItsConfiguration) {
  struct Row {
    std::vector<std::uint8_t> configuration;
    std::optional<media::AACAudioSpecificConfig> expected;  // object type, rate, channels, frames
  };
  // The fields are packed by bits: 5 for the object type, 4 for the rate index, 4 for the channel
  // configuration, then the frame length flag. 0x11 0x90 is 00010 0011 0010 0, which reads as type
  // 2, index 3 (48 kHz), 2 channels and 1024 samples. 0x94 differs from 0x90 in the flag alone,
  // giving 960. For HE-AAC the rate is the one after SBR, and the frame doubles with it to 2048.
  const Row rows[] = {
      {{0x11, 0x90}, media::AACAudioSpecificConfig{2, 48000, 2, 1024}},          // LC, 48 kHz, stereo
      {{0x12, 0x08}, media::AACAudioSpecificConfig{2, 44100, 1, 1024}},          // LC, 44.1 kHz, mono
      {{0x11, 0x94}, media::AACAudioSpecificConfig{2, 48000, 2, 960}},           // 960-sample frames
      {{0x11, 0xB8}, media::AACAudioSpecificConfig{2, 48000, 8, 1024}},          // configuration 7: 7.1
      {{0x2B, 0x11, 0x88, 0x00}, media::AACAudioSpecificConfig{5, 48000, 2, 2048}},  // HE-AAC: 24 kHz core, SBR to 48
      {{0x11}, std::nullopt},                                                      // cut short
      {{0x17, 0x90}, std::nullopt},                                                // reserved rate index 14
      {{0x11, 0xC0}, std::nullopt},                                                // reserved channel configuration 8
      {{}, std::nullopt},
  };
  for (const Row& row : rows) {
    // Rows have no name, so their bytes are printed with any failure.
    SCOPED_TRACE(testing::PrintToString(row.configuration));
    const auto parsed = media::AACAudioSpecificConfig::parse(row.configuration);
    ASSERT_EQ(parsed.has_value(), row.expected.has_value());
    // Both sides agree on has_value() by now, so past this line the expected value can be
    // dereferenced too.
    if (!parsed) continue;
    EXPECT_EQ(parsed->objectType, row.expected->objectType);
    EXPECT_EQ(parsed->sampleRate, row.expected->sampleRate);
    EXPECT_EQ(parsed->channels, row.expected->channels);
    EXPECT_EQ(parsed->framesPerPacket, row.expected->framesPerPacket);
  }
  // Read from a file, the description is the configuration's.
  auto reader = loaded("a_aac.mp4");
  ASSERT_TRUE(reader->isValid());
  const auto* description = reader->audioFormatDescriptionForTrackIndex(0)->audioStreamBasicDescription();
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->formatID, fourCC("aac "));
  // For AAC the format flags carry the MPEG-4 object type, here 2 for LC.
  EXPECT_EQ(description->formatFlags, 2u);
  EXPECT_EQ(description->framesPerPacket, 1024u);
  EXPECT_EQ(description->sampleRate, 48000);
}

TEST(MovieStreamInfo, QuickTimeMetadataIsKeyedByFourCharacterCodes) {
  const auto reader = loaded("tagged.mov");
  ASSERT_TRUE(reader->isValid());
  const auto metadata = reader->metadata();
  EXPECT_EQ(metadata.at("\u00a9nam").stringOr(""), "Headlines");
  EXPECT_EQ(metadata.at("cprt").stringOr(""), "Studio A");
  // FFmpeg's demuxer offers generic names such as "title"; they must not appear beside the
  // four-character key for the same item.
  EXPECT_EQ(metadata.count("title"), 0u);
  EXPECT_EQ(metadata.count("major_brand"), 0u) << "the file type is no metadata item";
  // Raw codes and reverse-DNS keys as the file has them.
  EXPECT_EQ(media::quickTimeMetadataKey("\xA9" "xyz"), "\u00a9xyz");
  EXPECT_EQ(media::quickTimeMetadataKey("com.apple.quicktime.software"), "com.apple.quicktime.software");
  // Having four characters is not enough to be a key: this one is refused with nullopt, while
  // "cprt" above is kept.
  EXPECT_EQ(media::quickTimeMetadataKey("meta"), std::nullopt);
}

}  // namespace
