/*
 * Tests CVNFFmpegDecoder and its FrameConverter in two ways. A scripted codec fixes which packet
 * releases which frame, so the tests can follow how waiting calls are matched to frames by time,
 * failed or completed without a picture. Real clips made by ffmpeg then go through PacketSource
 * and the decoder, and the picture hashes are compared with those of ffmpeg for the same file.
 * Frames may come out later than their packets, so results are complete only after finish() or an
 * end-of-stream call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "media/decoders/CVNFFmpegDecoder.h"
#include "media/decoders/FrameConverter.h"
#include "tests/media/DecoderTestSupport.h"
#include "tests/media/PacketSource.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace media {
namespace {

namespace pm = platform::media;
using testing::HandlerLog;
using testing::ScriptedCodec;
using Step = ScriptedCodec::Step;

// Only the time matters here. The data must not be empty, because ScriptedCodec takes an empty
// packet for the end of the stream. The time is in 1/25 units like the decoder's time base, so a
// packet at 3 matches a scripted frame at 3.
pm::SampleBufferRef packetAt(std::int64_t pts) {
  auto block = pm::BlockBuffer::createWithCopy(std::vector<std::uint8_t>{0, 0, 1, 0});
  pm::SampleTimingInfo timing{pm::MediaTime::make(1, 25), pm::MediaTime::make(pts, 25), pm::MediaTime::invalid()};
  pm::SampleBufferRef sample;
  pm::SampleBuffer::createReady(block, nullptr, 1, {timing}, {4}, &sample);
  return sample;
}

// A decoder over a scripted codec, with 16x16 '2vuy' output.
class ScriptedDecoder {
 public:
  ScriptedDecoder(std::deque<Step> steps, std::vector<std::int64_t> drain = {}, bool fieldBased = false) {
    // The context is never opened; it gives the decoder the picture size and format, while the
    // scripted codec does the answering.
    context_ = avcodec_alloc_context3(nullptr);
    context_->width = context_->height = 16;
    context_->pix_fmt = AV_PIX_FMT_YUV422P;
    auto codec = std::make_unique<ScriptedCodec>(std::move(steps), std::move(drain));
    codec_ = codec.get();
    decoder_ = std::make_unique<CVNFFmpegDecoder>(context_, TimeBase{1, 25}, false, "scripted", std::move(codec));
    decoder_->setFieldBasedAVPacket(fieldBased);
    EXPECT_TRUE(decoder_->setup());
  }
  // The decoder goes first, as it was built on the context. The log is a member and outlives both,
  // so handlers that run while the decoder is destroyed still find it.
  ~ScriptedDecoder() {
    decoder_.reset();
    avcodec_free_context(&context_);
  }
  void send(int packet, std::int64_t pts) { decoder_->decodeSampleBuffer(packetAt(pts), true, log.handlerFor(packet)); }
  CVNFFmpegDecoder& decoder() { return *decoder_; }
  HandlerLog log;

 private:
  AVCodecContext* context_ = nullptr;
  ScriptedCodec* codec_ = nullptr;
  std::unique_ptr<CVNFFmpegDecoder> decoder_;
};

TEST(FFmpegDecoderPendingTest, LateFramesCompleteTheirOwnCalls) {
  // I P B B in coded order; frames come out in display order a packet late.
  ScriptedDecoder d({{0, {}}, {0, {0}}, {0, {1}}, {0, {2}}}, {3});
  d.send(0, 0);
  d.send(1, 3);
  EXPECT_EQ(d.log.callsOf(1), 0u);  // waits for its frame
  EXPECT_EQ(d.log.only(0).framePts, 0);
  // This step releases frame 1, which is the time of the packet just sent, so packet 2 completes
  // within its own call. Packet 1, at time 3, goes on waiting until finish() drains frame 3.
  d.send(2, 1);
  d.send(3, 2);
  d.decoder().finish();
  for (int packet = 0; packet < 4; ++packet) {
    ASSERT_EQ(d.log.callsOf(packet), 1u) << packet;
    EXPECT_TRUE(d.log.only(packet).success);
  }
  EXPECT_EQ(d.log.only(1).framePts, 3);
  EXPECT_EQ(d.log.only(2).framePts, 1);
  EXPECT_EQ(d.log.only(3).framePts, 2);
  EXPECT_EQ(d.decoder().pendingFrameCount(), 0u);
}

TEST(FFmpegDecoderPendingTest, AFullListFailsItsOldestCall) {
  // An empty script accepts every packet and releases nothing, so each call joins the waiting
  // list.
  ScriptedDecoder d({});
  testing_support::CapturedDiagnostics diagnostics;
  for (int packet = 0; packet < 21; ++packet) d.send(packet, packet);
  EXPECT_TRUE(d.log.calls.empty());
  // 21 calls may wait. The 22nd packet pushes out call 0 and leaves calls 1 to 21 in the list.
  d.send(21, 21);
  ASSERT_EQ(d.log.callsOf(0), 1u);
  // Failed, so the session fills the gap instead of waiting for it.
  EXPECT_FALSE(d.log.only(0).success);
  EXPECT_FALSE(d.log.only(0).framePts);
  EXPECT_EQ(d.log.calls.size(), 1u);
  EXPECT_EQ(d.decoder().pendingFrameCount(), 21u);
  EXPECT_EQ(diagnostics.count("need to fix this"), 1u);
}

TEST(FFmpegDecoderPendingTest, FifthConsecutiveSendFailureFailsEveryPendingCall) {
  struct Case {
    int failures;
    bool successInBetween;
    bool pendingFailed;
  };
  // Four failures stay below the limit and five reach it. The eight are split by a success after
  // the fourth, which starts the count again, so there are never five in a row.
  for (const Case& c : {Case{4, false, false}, Case{5, false, true}, Case{8, true, false}}) {
    SCOPED_TRACE(c.failures);
    // Two accepted packets without frames leave calls 0 and 1 waiting; these are the ones that the
    // fifth failure has to fail.
    std::deque<Step> steps = {{0, {}}, {0, {}}};
    for (int i = 0; i < c.failures; ++i) {
      if (c.successInBetween && i == c.failures / 2) steps.push_back({0, {}});
      steps.push_back({AVERROR(EIO), {}});
    }
    ScriptedDecoder d(steps);
    d.send(0, 0);
    d.send(1, 1);
    int packet = 2;
    for (int i = 0; i < c.failures; ++i) {
      // Time 100 belongs to no scripted frame, so this call only waits. It takes a packet number
      // of its own, which keeps the numbers in step with the script.
      if (c.successInBetween && i == c.failures / 2) d.send(packet++, 100);
      d.send(packet, packet);
      // A refused packet fails its own call at once, whatever the count of failures; only the
      // older waiting calls depend on the limit.
      ASSERT_EQ(d.log.callsOf(packet), 1u);
      EXPECT_EQ(d.log.only(packet).error, "Failed to send new frames " + std::to_string(AVERROR(EIO)));
      ++packet;
    }
    EXPECT_EQ(d.log.callsOf(0), c.pendingFailed ? 1u : 0u);
    EXPECT_EQ(d.log.callsOf(1), c.pendingFailed ? 1u : 0u);
    if (c.pendingFailed) {
      EXPECT_FALSE(d.log.only(0).success);
    }
  }
}

TEST(FFmpegDecoderPendingTest, EndOfFileDeliversWhatCameOutAndFailsTheRest) {
  ScriptedDecoder d({{0, {}}, {0, {}}, {0, {}}}, {1});
  d.send(0, 0);
  d.send(1, 1);
  d.send(2, 2);
  HandlerLog finishLog;
  // A null sample means the end of the stream. Draining releases frame 1 for call 1, while calls 0
  // and 2 have no frame left to come and fail. The end call itself is answered too, with end of
  // file as its error.
  d.decoder().decodeSampleBuffer(nullptr, false, finishLog.handlerFor(9));
  EXPECT_EQ(d.log.only(1).framePts, 1);
  EXPECT_FALSE(d.log.only(0).success);
  EXPECT_FALSE(d.log.only(2).success);
  ASSERT_EQ(finishLog.callsOf(9), 1u);
  EXPECT_EQ(finishLog.only(9).error, "FFmpegDecoder error: End of file");
  // Sending after the end answers end of file at once.
  d.send(3, 3);
  // The scripted codec keeps answering end of file to receiveFrame() until flushBuffers() clears
  // its draining state, which is why a flush has to follow.
  EXPECT_EQ(d.log.only(3).error, "FFmpegDecoder error: End of file");
  // A flush makes the codec usable again.
  d.decoder().flush();
  EXPECT_EQ(d.decoder().pendingFrameCount(), 0u);
}

TEST(FFmpegDecoderPendingTest, OneFieldPacketsCompleteTheSecondFieldWithoutAPicture) {
  // Both fields waiting: the frame completes the first, the second gets no picture.
  ScriptedDecoder waiting({{0, {}}, {0, {}}, {0, {0}}}, {}, true);
  waiting.send(0, 0);
  waiting.send(1, 1);
  waiting.send(2, 2);
  EXPECT_EQ(waiting.log.only(0).framePts, 0);
  EXPECT_TRUE(waiting.log.only(1).success);
  EXPECT_FALSE(waiting.log.only(1).framePts);
  // Packet 2 belongs to the next picture, so it stays in the list although its send released frame
  // 0.
  EXPECT_EQ(waiting.log.callsOf(2), 0u);
  // The second field is the packet being sent: its own call gets no picture.
  ScriptedDecoder last({{0, {}}, {0, {0}}}, {}, true);
  last.send(0, 0);
  last.send(1, 1);
  EXPECT_EQ(last.log.only(0).framePts, 0);
  ASSERT_EQ(last.log.callsOf(1), 1u);
  EXPECT_FALSE(last.log.only(1).framePts);
  // The second field must not stay in the list, since no frame will ever carry its time.
  EXPECT_EQ(last.decoder().pendingFrameCount(), 0u);
}

TEST(FFmpegDecoderTest, NamesPictureTypes) {
  EXPECT_EQ(CVNFFmpegDecoder::stringFromPictureType(0), "NONE");
  EXPECT_EQ(CVNFFmpegDecoder::stringFromPictureType(3), "B");
  EXPECT_EQ(CVNFFmpegDecoder::stringFromPictureType(7), "BI");
  // The numbers are libavutil's picture types, which end at 7; anything beyond has no name rather
  // than an empty one.
  EXPECT_EQ(CVNFFmpegDecoder::stringFromPictureType(8), std::nullopt);
}

// Decodes every packet and the end; the hashes of the pictures by time.
struct Decoded {
  // Runs parallel to hashes, in ascending time and not in the order of delivery.
  std::vector<std::int64_t> pts;
  std::vector<std::string> hashes;
  std::size_t calls = 0;
  std::size_t failures = 0;
  // In order of delivery, and filled only when decodeAll() is asked to keep the pictures.
  std::vector<pm::SampleBufferRef> samples;
};

Decoded decodeAll(CVNDecoderProtocol& decoder, const testing::PacketSource& source, bool keep = false) {
  Decoded decoded;
  // Sorts the pictures by time. A second picture at the same time would replace the first, so a
  // repeated frame shows up as a missing entry when the lists are compared.
  std::map<std::int64_t, std::string> byTime;
  for (const auto& sample : source.samples()) {
    decoder.decodeSampleBuffer(sample, true, [&](bool success, const std::optional<std::string>&, const pm::SampleBufferRef& out) {
      ++decoded.calls;
      if (!success) ++decoded.failures;
      // A call may succeed without a picture, so this is counted above but adds no hash.
      if (!out) return;
      // The pixels may be read by the CPU only between lock and unlock.
      out->imageBuffer()->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
      byTime[out->presentationTimeStamp().value] = testing::pictureHash(*out->imageBuffer());
      out->imageBuffer()->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
      if (keep) decoded.samples.push_back(out);
    });
  }
  // Late frames reach the handler during this call, so the map must not be read before it.
  decoder.finish();
  for (const auto& [time, hash] : byTime) {
    decoded.pts.push_back(time);
    decoded.hashes.push_back(hash);
  }
  return decoded;
}

std::filesystem::path makeFixture(const testing_support::TemporaryDirectory& directory, const std::string& name,
                                  const std::string& arguments) {
  const auto path = directory / name;
  // An ASSERT would need a function returning void, so a failed ffmpeg run still returns the path;
  // callers notice through source.ok().
  EXPECT_TRUE(testing_support::makeFileOnce("ffmpeg -v error -y " + arguments, path));
  return path;
}

TEST(FFmpegDecoderTest, H264WithBFramesDeliversEveryFrameOnceAtFfprobesTimes) {
  testing_support::TemporaryDirectory directory;
  const auto file = makeFixture(directory, "f.mkv",
                                "-f lavfi -i testsrc2=s=320x240:r=25 -t 1.2 -c:v libx264 -pix_fmt yuv422p -bf 3");
  testing::PacketSource source(file);
  ASSERT_TRUE(source.ok());
  CVNFFmpegDecoder decoder(source.codecContext(), source.timeBase(), false, "h264");
  ASSERT_TRUE(decoder.setup());
  const Decoded decoded = decodeAll(decoder, source);
  // Shows that no call was dropped or answered twice in total; the comparison of times below shows
  // that the pictures were the right ones.
  EXPECT_EQ(decoded.calls, source.samples().size());
  EXPECT_EQ(decoded.failures, 0u);
  std::vector<std::int64_t> expected;
  std::istringstream lines(testing_support::commandOutputOnce(
      "ffprobe -v error -select_streams v -show_frames -show_entries frame=pts -of csv=p=0", file));
  for (std::string line; std::getline(lines, line);) {
    // Blank lines are left out because std::stoll throws on them.
    if (!line.empty()) expected.push_back(std::stoll(line));
  }
  // Put in ascending order to match decoded.pts, which comes out of a sorted map.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(decoded.pts, expected);
  // 8-bit 4:2:2 repacks exactly.
  EXPECT_EQ(decoded.hashes, testing::ffmpegFrameHashes(file, "-pix_fmt uyvy422"));
}

// One fixture per format, each a test of its own: ours against ffmpeg's
// pictures of the same file.
struct FFmpegPixelCase {
  const char* name;
  const char* arguments;
  bool reverseField;
  const char* ffmpegArguments;
  // Used by each case that does not name its own input.
  const char* input = "-f lavfi -i testsrc2=s=320x240:r=25 -t 1";
};

// Test names show the fixture, not the bytes of the case.
void PrintTo(const FFmpegPixelCase& c, std::ostream* out) { *out << c.name; }

class FFmpegDecoderPixelsTest : public ::testing::TestWithParam<FFmpegPixelCase> {};

TEST_P(FFmpegDecoderPixelsTest, MatchFfmpeg) {
  const FFmpegPixelCase& c = GetParam();
  testing_support::TemporaryDirectory directory;
  const auto file = makeFixture(directory, c.name, std::string(c.input) + " " + c.arguments);
  testing::PacketSource source(file);
  ASSERT_TRUE(source.ok());
  CVNFFmpegDecoder decoder(source.codecContext(), source.timeBase(), c.reverseField, std::nullopt);
  ASSERT_TRUE(decoder.setup());
  const Decoded decoded = decodeAll(decoder, source);
  EXPECT_EQ(decoded.failures, 0u);
  // Compares whole lists, so a missing, extra or misplaced picture fails as well as a wrong pixel.
  EXPECT_EQ(decoded.hashes, testing::ffmpegFrameHashes(file, c.ffmpegArguments));
}

// The 4:2:2 sources only need repacking, so their hashes match without further options. The 4:2:0
// case has its chroma scaled up, and ffmpeg must be told to use the same bilinear filter. DNxHD
// ties its bit rates to picture sizes and therefore brings its own HD input.
INSTANTIATE_TEST_SUITE_P(
    Formats, FFmpegDecoderPixelsTest,
    ::testing::Values(
        FFmpegPixelCase{"h264.mov", "-c:v libx264 -pix_fmt yuv422p", false, "-pix_fmt uyvy422"},
        FFmpegPixelCase{"mpeg2.ts", "-c:v mpeg2video -pix_fmt yuv422p", false, "-pix_fmt uyvy422"},
        FFmpegPixelCase{"ffv1.mkv", "-c:v ffv1 -pix_fmt yuv422p", false, "-pix_fmt uyvy422"},
        FFmpegPixelCase{"mpeg4.mp4", "-c:v mpeg4 -pix_fmt yuv420p -qscale:v 3", false, "-pix_fmt uyvy422 -sws_flags bilinear"},
        FFmpegPixelCase{"vp9.mkv", "-c:v libvpx-vp9 -pix_fmt yuv422p -deadline realtime -cpu-used 8", false, "-pix_fmt uyvy422"},
        FFmpegPixelCase{"shift.mkv", "-c:v libx264 -pix_fmt yuv422p", true,
                  "-vf crop=iw:ih-1:0:0,pad=iw:ih+1:0:1 -pix_fmt uyvy422"},
        FFmpegPixelCase{"dnxhd.mov", "-c:v dnxhd -b:v 36M -pix_fmt yuv422p -threads 1", false, "-pix_fmt uyvy422",
                  "-f lavfi -i testsrc2=s=1920x1080:r=25 -t 0.2"}),
    [](const ::testing::TestParamInfo<FFmpegPixelCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// 10- and 12-bit planar pictures at the output size are wrapped, not copied;
// the multiplier scales their samples to 16 bits.
TEST(FFmpegDecoderTest, HighBitPlanarPicturesAreWrappedWithTheirMultiplier) {
  testing_support::TemporaryDirectory directory;
  struct Case {
    const char* name;
    const char* arguments;
    pm::FourCharCode expectedFormat;
    // Shifts the samples up to 16 bits: 10 bits need 6 more, so 2^6 = 64 and 1023 becomes 65472;
    // 12 bits need 4 more, so 2^4 = 16 and 4095 becomes 65520.
    int multiplier;
    // The format the codec delivers, which can differ from the encoded one: ProRes 4444 is encoded
    // here from 10 bits and decoded to 12.
    const char* decodedFormat;
  };
  const Case cases[] = {
      {"h264-10.mkv", "-c:v libx264 -pix_fmt yuv422p10le", pm::kPixelFormat422YpCbCr10BiPlanarVideoRange, 64,
       "yuv422p10le"},
      {"prores4444.mov", "-c:v prores_ks -profile:v 4 -pix_fmt yuv444p10le", pm::kPixelFormat444YpCbCr10BiPlanarFullRange,
       16, "yuv444p12le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = makeFixture(directory, c.name, std::string("-f lavfi -i testsrc2=s=320x240:r=25 -t 0.4 ") + c.arguments);
    testing::PacketSource source(file);
    ASSERT_TRUE(source.ok());
    CVNFFmpegDecoder decoder(source.codecContext(), source.timeBase(), false, "ten");
    decoder.setPixelFormat(pm::kPixelFormat422YpCbCr10);
    EXPECT_FALSE(decoder.setup());  // without the GPU path
    // setup() may replace the pixel format, as the check after the second one shows, so the wanted
    // format is set again before trying once more.
    decoder.setPixelFormat(pm::kPixelFormat422YpCbCr10);
    decoder.setMetalAPIEnabled(true);
    ASSERT_TRUE(decoder.setup());
    EXPECT_EQ(decoder.pixelFormat(), c.expectedFormat);
    Decoded decoded = decodeAll(decoder, source, true);
    // The samples were kept in order of delivery; the map brings them into order of time, as
    // ffmpeg lists them.
    std::map<std::int64_t, std::string> hashes;
    for (const auto& sample : decoded.samples) {
      const auto& wrap = *sample->imageBuffer();
      // The wrapped picture keeps the codec's three planes although the format code names a
      // bi-planar layout, so code that reads it must go by the plane count.
      ASSERT_EQ(wrap.planeCount(), 3u);
      // The default of 0 makes a missing attachment fail the check.
      EXPECT_EQ(wrap.attachment("ColorMultiplier").integerOr(0), c.multiplier);
      hashes[sample->presentationTimeStamp().value] = testing::pictureHash(wrap);
    }
    std::vector<std::string> ours;
    for (const auto& [time, hash] : hashes) ours.push_back(hash);
    EXPECT_EQ(ours, testing::ffmpegFrameHashes(file, std::string("-pix_fmt ") + c.decodedFormat));
  }
}

// Our own layouts, written from a 10-bit picture libavcodec decoded, against
// ffmpeg writing the same picture: the bi-planar hand copy ('x422', 'xf44')
// and the 'v210' packing.
TEST(FFmpegDecoderTest, OurLayoutsMatchFfmpegs) {
  testing_support::TemporaryDirectory directory;
  struct Case {
    const char* sourceFormat;
    pm::FourCharCode bufferFormat;
    AVPixelFormat biPlanarIntermediate;  // AV_PIX_FMT_NONE: packed
    const char* ffmpegArguments;
  };
  const Case cases[] = {
      {"yuv422p10le", pm::kPixelFormat422YpCbCr10BiPlanarVideoRange, AV_PIX_FMT_YUV422P10LE, "-pix_fmt p210le"},
      {"yuv444p10le", pm::kPixelFormat444YpCbCr10BiPlanarFullRange, AV_PIX_FMT_YUV444P10LE, "-pix_fmt p410le"},
      {"yuv422p10le", pm::kPixelFormat422YpCbCr10, AV_PIX_FMT_NONE, "-c:v v210"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ffmpegArguments);
    // 288 pixels: whole groups of 48, so no row padding to compare.
    const auto file = makeFixture(directory, std::string(c.sourceFormat) + ".mkv",
                                  std::string("-f lavfi -i testsrc2=s=288x240:r=25 -frames:v 1 -c:v libx264 -pix_fmt ") +
                                      c.sourceFormat);
    testing::PacketSource source(file);
    ASSERT_TRUE(source.ok());
    const AVCodec* codec = avcodec_find_decoder(source.codecContext()->codec_id);
    // Opened directly, without CVNFFmpegDecoder, so that a difference in the result points to
    // FrameConverter alone.
    ASSERT_EQ(avcodec_open2(source.codecContext(), codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    const auto bytes = source.samples().at(0)->dataBuffer()->bytes();
    // Allocates the zeroed padding that libavcodec may read beyond the end of the data, which a
    // pointer to the sample's own bytes would not promise.
    av_new_packet(packet, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet->data);
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(avcodec_send_packet(source.codecContext(), packet), 0);
    // A null packet starts draining. With a single packet sent the decoder may still hold its
    // frame back, and receiving would then answer "try again".
    avcodec_send_packet(source.codecContext(), nullptr);
    ASSERT_EQ(avcodec_receive_frame(source.codecContext(), frame), 0);
    std::shared_ptr<pm::PixelBuffer> buffer;
    ASSERT_EQ(pm::PixelBuffer::create(288, 240, c.bufferFormat, {}, &buffer), 0);
    FrameConverter converter;
    std::string error;
    if (c.biPlanarIntermediate != AV_PIX_FMT_NONE) {
      ASSERT_TRUE(converter.copyToBiPlanar(*frame, c.biPlanarIntermediate, *buffer, &error)) << error;
    } else {
      // Both ranges cover the full height, so the picture is converted in one go and without
      // scaling.
      ASSERT_TRUE(converter.convert(*frame, {0, 240}, *buffer, {0, 240}, &error)) << error;
    }
    EXPECT_EQ(testing::pictureHash(*buffer), testing::ffmpegFrameHashes(file, c.ffmpegArguments).at(0));
    // Frame and packet were allocated here and are freed here; the codec context stays with the
    // packet source.
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
}

TEST(FFmpegDecoderTest, BadInputFailsCleanly) {
  testing_support::TemporaryDirectory directory;
  const auto file = makeFixture(directory, "f.mov", "-f lavfi -i testsrc2=s=320x240:r=25 -t 0.4 -c:v mpeg4");
  testing::PacketSource source(file);
  ASSERT_TRUE(source.ok());
  // Decoding before setup: the codec is not open.
  CVNFFmpegDecoder unopened(source.codecContext(), source.timeBase(), false, "bad");
  HandlerLog log;
  unopened.decodeSampleBuffer(source.samples().at(0), true, log.handlerFor(0));
  // only() throws when no call was recorded, so this also shows that the handler ran before
  // decodeSampleBuffer() returned.
  EXPECT_EQ(log.only(0).error, "FFmpegDecoder error: codec not opened or requires flush");

  // Coded sizes beyond 8192x4320 are refused.
  AVCodecContext* huge = avcodec_alloc_context3(nullptr);
  huge->codec_id = AV_CODEC_ID_MPEG4;
  // The width is 8 over the limit and the height exactly on it, so the width alone must cause the
  // refusal.
  huge->width = 8200;
  huge->height = 4320;
  CVNFFmpegDecoder tooLarge(huge, {1, 25}, false, "huge");
  EXPECT_FALSE(tooLarge.setup());
  avcodec_free_context(&huge);

  // Refused extradata.
  AVCodecContext* garbage = avcodec_alloc_context3(nullptr);
  garbage->codec_id = AV_CODEC_ID_HEVC;
  garbage->width = 320;
  garbage->height = 240;
  // The extradata must come from libavutil's allocator, because avcodec_free_context() frees it,
  // and it needs zeroed padding behind the 32 bytes that count.
  garbage->extradata = static_cast<std::uint8_t*>(av_mallocz(32 + AV_INPUT_BUFFER_PADDING_SIZE));
  std::fill_n(garbage->extradata, 32, 0xff);
  garbage->extradata[0] = 1;
  garbage->extradata_size = 32;
  {
    CVNFFmpegDecoder refused(garbage, {1, 25}, false, "garbage");
    EXPECT_FALSE(refused.setup());
  }
  // The inner block has already destroyed the decoder, so nothing refers to the context when it is
  // freed.
  avcodec_free_context(&garbage);
}

}  // namespace
}  // namespace media
