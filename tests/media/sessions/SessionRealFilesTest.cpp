// Sessions over real files made with ffmpeg at test time, through the real
// readers, decoder selection and audio engine: the ring holds what ffmpeg
// makes of the same file, late audio stops video reading at 15 s, and a
// click at 1.000 s lands at output frame 48000.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/log/CVNLogController.h"
#include "media/readers/audio/CVNAudioAssetReader.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/sessions/CVNDecompressionSession.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/audio/AudioFixtures.h"
#include "tests/media/sessions/SessionFakes.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

using media::CVNDecompressionSession;

// The values stay interleaved, left then right, so frame n sits at 2n and 2n + 1 and index 0 is
// the oldest unread sample. Size and pointer are fetched in two steps, so call this once reading
// has stopped, as buffer() ensures.
std::vector<std::int16_t> ringSamples(const media::CVNCircularBuffer& ring) {
  std::vector<std::int16_t> values(ring.availableBytesForReading() / 2);
  std::memcpy(values.data(), ring.getReadPointer(), values.size() * 2);
  return values;
}

// Asks for the layout the ring is read in, 48 kHz interleaved 16-bit stereo, so one index means
// the same frame and channel in both vectors. The bytes are copied unswapped, which relies on a
// little-endian host.
std::vector<std::int16_t> ffmpegPCM(const std::filesystem::path& file) {
  const auto bytes = testing_support::commandOutputOnce("ffmpeg -v error -i", file, "-ar 48000 -ac 2 -f s16le -");
  std::vector<std::int16_t> values(bytes.size() / 2);
  std::memcpy(values.data(), bytes.data(), values.size() * 2);
  return values;
}

// Difference to the reference in dB of its power over frames 4800 ... 52800,
// at the best lag within ±64 frames.
double differenceDecibels(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& reference) {
  constexpr int kMaxLag = 64;
  // The largest lag reads ours up to frame 52864, which takes 105728 values. Audio that is too
  // short gives 0 dB, which fails the caller's limit of -40 instead of passing unmeasured.
  if ((52800 + kMaxLag) * 2 > ours.size() || 52800 * 2 > reference.size()) return 0;
  // Raw pointers: checked element access made this loop most of the test's time in the sanitizer build.
  const std::int16_t* const theirs = reference.data();
  double best = 1e300;
  for (int lag = -kMaxLag; lag <= kMaxLag; ++lag) {
    // Two values per frame, so a shift never compares left with right. At lag -64 the first index
    // read is 9600 - 128 = 9472, still inside the vector.
    const std::int16_t* const shifted = ours.data() + lag * 2;
    double difference = 0;
    double power = 0;
    for (std::size_t i = 4800 * 2; i < 52800 * 2; ++i) {
      const double d = static_cast<double>(shifted[i]) - theirs[i];
      difference += d * d;
      power += static_cast<double>(theirs[i]) * theirs[i];
    }
    // The small term keeps the logarithm finite when both signals are identical, giving -300 dB.
    // With a silent reference the division yields infinity or NaN, std::min then keeps the 1e300,
    // and the caller's check fails.
    best = std::min(best, 10 * std::log10(difference / power + 1e-30));
  }
  return best;
}

class SessionRealFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media::CVNFFmpegMovieAssetReader::registerMovieReader();
    media::CVNAudioAssetReader::registerAudioReader();
  }

  std::filesystem::path make(const std::string& name, const std::string& arguments) {
    const auto path = folder_.path() / name;
    // A failed ffmpeg run becomes an empty path, which the tests assert on before they open
    // anything.
    if (!testing_support::makeFileOnce("ffmpeg -v error -y " + arguments, path)) return {};
    return path;
  }

  // Opens the file and buffers until reading stops.
  std::shared_ptr<CVNDecompressionSession> buffer(const std::filesystem::path& file) {
    auto session = CVNDecompressionSession::createWithMediaURL(media::MediaURL::fileURLWithPath(file),
                                                               std::string("clip"), delegate_, delegateQueue_);
    // Buffering may start only once the file's information has loaded. Running out of time here
    // returns null, so the caller's assertion fails at the opening step.
    if (!testing_support::waitForCondition([&] { return session->status() == media::kSessionStatusInitialized; })) {
      return nullptr;
    }
    if (!session->startBuffering()) return nullptr;
    // Started, then stopped by the target, the end or the missing audio.
    testing_support::waitForCondition([&] { return session->numberOfFramesRead() > 0 || session->audioSamplesBuffered() > 0; });
    // This wait must come after the one for the first data: before the loop has started,
    // isReading() may still be false and the wait would end at once.
    testing_support::waitForCondition([&] { return !session->isReading(); }, "reading to stop");
    return session;
  }

  testing_support::TemporaryDirectory folder_;
  // Keeps its file inside folder_ and is used by log_, so these three must stay in this order:
  // members are destroyed from last to first.
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  std::shared_ptr<platform::DispatchQueue> delegateQueue_ = std::make_shared<platform::SerialQueue>("test.delegate");
  std::shared_ptr<session_fakes::RecordingDelegate> delegate_ = std::make_shared<session_fakes::RecordingDelegate>();
};

TEST_F(SessionRealFilesTest, TheRingHoldsWhatFFmpegMakesOfTheFile) {
  // The first row needs a conversion from 44100 to 48000 Hz, the second an AAC decode beside a
  // video track. Three seconds are about 144000 output frames, well above the 52864 that
  // differenceDecibels() needs.
  const std::pair<const char*, std::string> rows[] = {
      {"tone.wav", "-f lavfi -i sine=frequency=440:duration=3:sample_rate=44100 -ac 2 -c:a pcm_s16le"},
      {"clip.mov",
       "-f lavfi -i testsrc=duration=3:rate=25:size=160x90 -f lavfi -i sine=frequency=440:duration=3 -ac 2 "
       "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"},
  };
  for (const auto& [name, arguments] : rows) {
    const auto file = make(name, arguments);
    ASSERT_FALSE(file.empty()) << name;
    const auto session = buffer(file);
    ASSERT_TRUE(session) << name;
    EXPECT_EQ(session->status(), media::kSessionStatusFinishedReading) << name;
    ASSERT_TRUE(session->circularAudioBuffer()) << name;
    const auto ours = ringSamples(*session->circularAudioBuffer());
    // At -40 dB the difference has a ten-thousandth of the reference's power, about a hundredth of
    // its amplitude.
    EXPECT_LT(differenceDecibels(ours, ffmpegPCM(file)), -40.0) << name;
    session->discard();
  }
}

// What the operator's on-screen log receives.
class ShownLines : public foundation::CVNLogControllerDelegate {
 public:
  bool implementsDisplayLogMessage() const override { return true; }
  void displayLogMessage(const std::string& message, std::int32_t) override {
    // Messages can come from the session's reading loop while the test's own thread counts them.
    std::lock_guard guard(mutex_);
    lines_.push_back(message);
  }
  std::size_t linesWith(const std::string& text) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

TEST_F(SessionRealFilesTest, AudioSeventeenSecondsLateStopsVideoReadingAtFifteen) {
  ShownLines shown;
  // Set before buffer(), because the error is raised while the file is being read.
  foundation::CVNLogController::sharedLogController()->setLogDelegate(&shown);
  // The offset applies only to the input after it: video runs from 0 to 20 s, audio from 17 to 20
  // s. Video can thus reach 15 s before any audio turns up.
  const auto file = make("late.mkv",
                         "-f lavfi -i testsrc=duration=20:rate=25:size=160x90 -itsoffset 17 -f lavfi -i "
                         "sine=frequency=440:duration=3 -ac 2 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac");
  ASSERT_FALSE(file.empty());
  const auto session = buffer(file);
  ASSERT_TRUE(session);
  foundation::CVNLogController::sharedLogController()->setLogDelegate(nullptr);
  // A reading-loop error is put before the operator, not only written down.
  EXPECT_EQ(shown.linesWith("\"clip\": Error: Stop Reading. No audio available while video read ahead reached 15 seconds"),
            1u);
  // 15 s are 375 frames at 25 fps; the tolerance allows about two frames either way.
  EXPECT_NEAR(session->currentReadAheadInSeconds(), 15.0, 0.1);
  EXPECT_EQ(session->audioSamplesBuffered(), 0u);
  session->discard();
}

TEST_F(SessionRealFilesTest, AClickAtOneSecondLandsAtFrame48000) {
  const auto file = media::testing::audioFixture("click.wav");
  ASSERT_FALSE(file.empty());
  const auto session = buffer(file);
  ASSERT_TRUE(session);
  const auto ours = ringSamples(*session->circularAudioBuffer());
  std::size_t peak = 0;
  // Looks at the left channel only. The strict comparison keeps the earliest of equal peaks, and
  // an empty ring leaves peak at 0, which fails the check below.
  for (std::size_t i = 0; i < ours.size() / 2; ++i) {
    if (std::abs(ours[i * 2]) > std::abs(ours[peak * 2])) peak = i;
  }
  // 48 frames are one millisecond at 48 kHz.
  EXPECT_NEAR(static_cast<double>(peak), 48000.0, 48.0);
  session->discard();
}

}  // namespace
