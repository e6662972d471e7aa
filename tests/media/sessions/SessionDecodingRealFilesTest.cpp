// Sessions decoding real files made with ffmpeg at test time: every frame of
// a B-frame H.264 4:2:2 clip leaves in presentation order with ffmpeg's own
// picture, damaged files play to their end with duplicates for the frames
// that fail, and quick precise scrubs land on the frame ffmpeg shows then.
// Clips with their own start timecode (MXF MPEG-2 1080i, MP4 H.264, MOV
// ProRes with 8 PCM channels, 29.97 drop frame) carry it on every picture,
// and a precise seek shows the frame whose display holds the time asked for.
// Packets and pictures are copied no more often than decoding needs.

#include <gtest/gtest.h>

#include <cmath>

#include "media/decoders/SamplePacket.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/sessions/CVNDecompressionSession.h"
#include "pluginframework/CVNTimeValue.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/PacketSource.h"
#include "tests/media/sessions/SessionFakes.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using media::CVNDecompressionSession;
namespace pm = platform::media;

constexpr const char* kSource = "-f lavfi -i testsrc=duration=4:rate=25:size=160x90";
constexpr const char* kX264Options = "-c:v libx264 -pix_fmt yuv422p -bf 3 -g 25";

// A clip with its own start timecode and what the pictures must carry.
struct TimecodedClip {
  const char* name;
  std::string arguments;
  double framesPerSecond;
  std::size_t frames;
  // The timecode of frames 0, 1, 24, 25 and the last.
  std::vector<std::string> expected;
  // Decoded at 10 bits, so its 8-bit picture is ours, not ffmpeg's conversion.
  bool tenBit = false;
};

const std::vector<TimecodedClip>& timecodedClips() {
  static const std::vector<TimecodedClip> clips{
      {"tc.mxf",
       "-f lavfi -i testsrc=duration=2:rate=25:size=1920x1080 -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 "
       "-flags +ildct+ilme -top 1 -timecode 10:00:00:00",
       25, 50, {"10:00:00:00", "10:00:00:01", "10:00:00:24", "10:00:01:00", "10:00:01:24"}},
      {"tc.mp4", std::string(kSource) + " " + kX264Options + " -t 2 -timecode 01:00:00:00", 25, 50,
       {"01:00:00:00", "01:00:00:01", "01:00:00:24", "01:00:01:00", "01:00:01:24"}},
      {"tc.mov",
       "-f lavfi -i testsrc=duration=10:rate=25:size=160x90 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 "
       "-ac 8 -c:v prores_ks -profile:v 2 -c:a pcm_s24le -timecode 00:59:50:00",
       25, 250, {"00:59:50:00", "00:59:50:01", "00:59:50:24", "00:59:51:00", "00:59:59:24"}, true},
      // Across the hour: the tenth minute drops no numbers.
      {"df.mov",
       "-f lavfi -i testsrc=duration=2:rate=30000/1001:size=160x90 -c:v libx264 -pix_fmt yuv422p -bf 3 -g 15 "
       "-timecode '00:59:59;28'",
       30000.0 / 1001, 60, {"00:59:59;28", "00:59:59;29", "01:00:00;22", "01:00:00;23", "01:00:01;27"}},
  };
  return clips;
}

class SessionDecodingRealFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media::CVNFFmpegMovieAssetReader::registerMovieReader(); }

  std::filesystem::path make(const std::string& name, const std::string& arguments) {
    const auto path = folder_.path() / name;
    if (!testing_support::makeFileOnce("ffmpeg -v error -y " + arguments, path)) return {};
    return path;
  }

  // A session buffering the file, ready for playback at 25 fps output.
  std::shared_ptr<CVNDecompressionSession> play(const std::filesystem::path& file) {
    auto session = CVNDecompressionSession::createWithMediaURL(media::MediaURL::fileURLWithPath(file),
                                                               std::string("clip"), delegate_, delegateQueue_);
    if (!testing_support::waitForCondition([&] { return session->status() == media::kSessionStatusInitialized; })) {
      return nullptr;
    }
    session->setOutputFrameDuration(pm::MediaTime::make(1, 25));
    if (!session->startBuffering()) return nullptr;
    session->setAllowedBufferPercentage(1.0);
    // The delegate heard it, so no readiness call is still on its way.
    if (!testing_support::waitForCondition([&] { return delegate_->count("ready") > 0; }, "readiness")) return nullptr;
    return session;
  }

  // A clip with its own timecode made and playing, output at the clip's rate; null when either failed.
  std::shared_ptr<CVNDecompressionSession> playAtItsRate(const TimecodedClip& clip) {
    const auto file = make(clip.name, clip.arguments);
    auto session = file.empty() ? nullptr : play(file);
    if (session) session->setOutputFrameDuration(pm::MediaTime::makeWithSeconds(1.0 / clip.framesPerSecond, 30000));
    return session;
  }

  // Every frame handed out until playback ends: hash and position.
  static std::vector<std::pair<std::string, double>> playOut(CVNDecompressionSession& session) {
    std::vector<std::pair<std::string, double>> frames;
    testing_support::waitForCondition(
        [&] {
          if (const auto sample = session.nextVideoSampleBuffer()) {
            frames.emplace_back(media::testing::pictureHash(*sample->imageBuffer()),
                                sample->outputPresentationTimeStamp().seconds());
          }
          return session.isFinishedPlaying();
        },
        "the clip to play out", std::chrono::seconds(30));
    return frames;
  }

  void flushCallbacks() { ASSERT_TRUE(delegateQueue_->sync([] {}, std::chrono::seconds(10))); }

  // A precise scrub, waited for until the delegate hears the session is ready and the head is the frame
  // presented at `shownAt`: a readiness heard late from before the scrub would otherwise end the wait while
  // the scrub still empties the buffers.
  bool scrubAndWait(CVNDecompressionSession& session, double seconds, bool quickly, double shownAt) {
    flushCallbacks();
    const auto readyBefore = delegate_->count("ready");
    session.scrubToTime(seconds, quickly, true);
    return testing_support::waitForCondition(
        [&] {
          const auto head = delegate_->count("ready") > readyBefore ? session.videoBufferHead() : nullptr;
          return head && std::abs(head->presentationTimeStamp().seconds() - shownAt) < 1e-3;
        },
        "the scrub's first frame");
  }

  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  std::shared_ptr<platform::DispatchQueue> delegateQueue_ = std::make_shared<platform::SerialQueue>("test.delegate");
  std::shared_ptr<session_fakes::RecordingDelegate> delegate_ = std::make_shared<session_fakes::RecordingDelegate>();
};

TEST_F(SessionDecodingRealFilesTest, EveryFrameLeavesInOrderWithFFmpegsPicture) {
  const auto file = make("bframes.mov", std::string(kSource) + " " + kX264Options);
  ASSERT_FALSE(file.empty());
  const auto reference = media::testing::ffmpegFrameHashes(file, "-pix_fmt uyvy422");
  ASSERT_EQ(reference.size(), 100u);
  const auto session = play(file);
  ASSERT_TRUE(session);
  const auto frames = playOut(*session);
  ASSERT_EQ(frames.size(), reference.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].first, reference[i]) << "frame " << i;
    EXPECT_NEAR(frames[i].second, i / 25.0, 1e-6) << "frame " << i;
  }
  session->discard();
}

// Between the file and the output a packet reaches its codec in the
// reader's own memory, and each picture is written once, into one buffer of
// the decoder's pool: a copy more of either, at 1080, cost a channel a
// fifth of its processor time in faults on fresh memory.
TEST_F(SessionDecodingRealFilesTest, PacketsReachTheCodecUncopiedAndEachPictureIsWrittenOnce) {
  const struct {
    const char* name;
    std::string arguments;
  } clips[] = {
      {"xdcam-like.mov", "-f lavfi -i testsrc=duration=2:rate=25:size=320x180 -c:v mpeg2video -pix_fmt yuv422p "
                         "-b:v 20M -g 12 -bf 2 -flags +ildct+ilme -top 1"},
      {"h264.mov", std::string(kSource) + " -c:v libx264 -pix_fmt yuv420p -bf 3 -g 25 -t 2"},
      {"mpeg2.mpg", "-f lavfi -i testsrc=duration=2:rate=25:size=320x180 -c:v mpeg2video -g 12 -bf 2"},
  };
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.name);
    const auto file = make(clip.name, clip.arguments);
    ASSERT_FALSE(file.empty());
    const std::uint64_t copiedBefore = media::copiedSamplePackets();
    const auto session = play(file);
    ASSERT_TRUE(session);
    const auto frames = playOut(*session);
    ASSERT_GE(frames.size(), 45u) << "the clip played out";
    EXPECT_EQ(media::copiedSamplePackets(), copiedBefore) << "a packet was copied on its way to the codec";
    ASSERT_TRUE(session->decoder());
    const auto pool = session->decoder()->pixelBufferPool();
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->buffersHandedOut(), frames.size()) << "pictures written into the pool, one per frame";
    session->discard();
  }
}

TEST_F(SessionDecodingRealFilesTest, AWhiteFrameAndAClickAtOneSecondLeaveInTheSameOutputFrame) {
  const auto file = make("sync.mov",
                         "-f lavfi -i color=c=black:s=64x48:r=25:d=3 -f lavfi -i "
                         "\"aevalsrc='if(eq(floor(t*48000),48000),0.9,0)':s=48000:d=3\" -vf "
                         "\"drawbox=color=white:t=fill:enable='eq(n,25)'\" -ac 2 -c:v libx264 -pix_fmt yuv422p "
                         "-c:a pcm_s16le");
  ASSERT_FALSE(file.empty());
  const auto session = play(file);
  ASSERT_TRUE(session);
  int whiteFrame = -1;
  int clickFrame = -1;
  int outputFrame = 0;
  testing_support::waitForCondition(
      [&] {
        const auto sample = session->nextVideoSampleBuffer();
        if (!sample) return session->isFinishedPlaying();
        const auto& picture = *sample->imageBuffer();
        // '2vuy': the first luma byte of the middle row.
        if (whiteFrame < 0 && picture.baseAddress()[picture.bytesPerRow() * picture.height() / 2 + 1] > 200) {
          whiteFrame = outputFrame;
        }
        const auto* audio = reinterpret_cast<const std::int16_t*>(session->nextAudioSamples(1920));
        for (int i = 0; audio && clickFrame < 0 && i < 1920 * 2; ++i) {
          if (std::abs(audio[i]) > 16000) clickFrame = outputFrame;
        }
        ++outputFrame;
        return session->isFinishedPlaying();
      },
      "the clip to play out", std::chrono::seconds(30));
  EXPECT_EQ(whiteFrame, 25);
  EXPECT_EQ(clickFrame, whiteFrame);
  session->discard();
}

TEST_F(SessionDecodingRealFilesTest, DamagedFilesPlayToTheEndWithDuplicates) {
  const std::pair<const char*, std::string> rows[] = {
      // Packets chosen by their index, so no run loses the clip's last frame.
      {"dropped.mkv", std::string(kSource) + " " + kX264Options + " -bsf:v 'noise=drop=eq(mod(n\\,20)\\,10)'"},
      {"flipped.mkv", std::string(kSource) + " " + kX264Options + " -bsf:v 'noise=amount=if(eq(n\\,40)\\,5\\,0)'"},
  };
  std::size_t duplicates = 0;
  for (const auto& [name, arguments] : rows) {
    const auto file = make(name, arguments);
    ASSERT_FALSE(file.empty()) << name;
    const auto session = play(file);
    ASSERT_TRUE(session) << name;
    const auto frames = playOut(*session);
    // The clip plays to its end, every output frame exists (missing and
    // failed ones stood in for by logged duplicates), no position twice.
    const auto duplicatesBefore = duplicates;
    duplicates = log_.linesWith("got duplicated");
    EXPECT_GT(duplicates, duplicatesBefore) << name;
    EXPECT_EQ(frames.size(), 100u) << name;
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(frames[i].second, i / 25.0, 1e-6) << name << " " << i;
    session->discard();
  }
}

TEST_F(SessionDecodingRealFilesTest, AQuickScrubShowsTheFrameAtItsTime) {
  // Long enough that reading has not reached the end when the scrubs come.
  const auto file = make("scrub.mov", "-f lavfi -i testsrc=duration=20:rate=25:size=160x90 " + std::string(kX264Options));
  ASSERT_FALSE(file.empty());
  const auto reference = media::testing::ffmpegFrameHashes(file, "-pix_fmt uyvy422");
  ASSERT_EQ(reference.size(), 500u);
  const auto session = play(file);
  ASSERT_TRUE(session);
  for (const double seconds : {2.4, 0.52, 3.0}) {
    const auto index = static_cast<std::size_t>(std::lround(seconds * 25));
    ASSERT_TRUE(scrubAndWait(*session, seconds, true, index / 25.0)) << seconds;
    const auto head = session->videoBufferHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(media::testing::pictureHash(*head->imageBuffer()), reference[index]) << seconds;
    EXPECT_NEAR(session->playbackPTS().seconds(), index / 25.0, 1e-6) << seconds;
  }
  session->discard();
}

TEST_F(SessionDecodingRealFilesTest, AScrubAfterTheEndShowsTheFrameAtItsTimeAndPlaysOnFromThere) {
  for (const char* name : {"short.mov", "short.mkv", "short.ts"}) {
    const auto file = make(name, std::string(kSource) + " " + kX264Options);
    ASSERT_FALSE(file.empty()) << name;
    const auto reference = media::testing::ffmpegFrameHashes(file, "-pix_fmt uyvy422");
    ASSERT_EQ(reference.size(), 100u) << name;
    const auto session = play(file);
    ASSERT_TRUE(session) << name;
    ASSERT_EQ(playOut(*session).size(), reference.size()) << name;
    for (const double seconds : {1.2, 3.0}) {
      const auto index = static_cast<std::size_t>(std::lround(seconds * 25));
      ASSERT_TRUE(scrubAndWait(*session, seconds, true, index / 25.0)) << name;
      const auto head = session->videoBufferHead();
      ASSERT_TRUE(head) << name;
      EXPECT_EQ(media::testing::pictureHash(*head->imageBuffer()), reference[index]) << name << " " << seconds;
      // Playing on from there after a normal scrub gives the frames after it, not those of before.
      ASSERT_TRUE(scrubAndWait(*session, seconds, false, index / 25.0)) << name;
      const auto rest = playOut(*session);
      ASSERT_FALSE(rest.empty()) << name << " " << seconds;
      EXPECT_EQ(rest.front().first, reference[index]) << name << " " << seconds;
      EXPECT_EQ(rest.size(), reference.size() - index) << name << " " << seconds;
    }
    session->discard();
  }
}

TEST_F(SessionDecodingRealFilesTest, EachPictureCarriesTheClipsOwnTimecode) {
  for (const auto& clip : timecodedClips()) {
    const auto session = playAtItsRate(clip);
    ASSERT_TRUE(session) << clip.name;
    std::vector<std::string> timecodes;
    testing_support::waitForCondition(
        [&] {
          if (const auto sample = session->nextVideoSampleBuffer()) {
            const auto timecode = session->nextTimecodeSampleBufferWithPTS(sample->presentationTimeStamp());
            const auto value = timecode ? pluginframework::CVNTimeValue::timeValueWithTimecodeSampleBuffer(*timecode)
                                        : std::nullopt;
            timecodes.push_back(value ? value->string() : "none");
          }
          return session->isFinishedPlaying();
        },
        "the clip to play out", std::chrono::seconds(60));
    ASSERT_EQ(timecodes.size(), clip.frames) << clip.name;
    const std::vector<std::string> seen{timecodes[0], timecodes[1], timecodes[24], timecodes[25], timecodes.back()};
    EXPECT_EQ(seen, clip.expected) << clip.name;
    session->discard();
  }
}

TEST_F(SessionDecodingRealFilesTest, APreciseSeekShowsTheFrameHoldingItsTime) {
  for (const auto& clip : timecodedClips()) {
    const auto session = playAtItsRate(clip);
    ASSERT_TRUE(session) << clip.name;
    const auto file = folder_.path() / clip.name;
    // Each frame's picture as the clip plays from its start; where 8-bit
    // pictures make the conversion exact, that is ffmpeg's picture too.
    std::vector<std::string> reference;
    for (const auto& [hash, position] : playOut(*session)) reference.push_back(hash);
    ASSERT_EQ(reference.size(), clip.frames) << clip.name;
    if (!clip.tenBit) {
      EXPECT_EQ(reference, media::testing::ffmpegFrameHashes(file, "-map 0:v -pix_fmt uyvy422")) << clip.name;
    }
    const double frame = 1.0 / clip.framesPerSecond;
    const std::size_t last = clip.frames - 1;
    // The first frame, a time a third into frame 18, and the last frame's time.
    const std::pair<double, std::size_t> seeks[] = {{0.0, 0}, {(18 + 1.0 / 3) * frame, 18}, {last * frame, last}};
    for (const auto& [seconds, index] : seeks) {
      ASSERT_TRUE(scrubAndWait(*session, seconds, false, index * frame)) << clip.name << " " << seconds;
      const auto head = session->videoBufferHead();
      ASSERT_TRUE(head) << clip.name << " " << seconds;
      EXPECT_EQ(media::testing::pictureHash(*head->imageBuffer()), reference[index]) << clip.name << " " << seconds;
      EXPECT_NEAR(head->presentationTimeStamp().seconds(), index * frame, 1e-3) << clip.name << " " << seconds;
    }
    EXPECT_EQ(log_.linesWith("could not be decoded"), 0u) << clip.name;
    session->discard();
  }
}

}  // namespace
