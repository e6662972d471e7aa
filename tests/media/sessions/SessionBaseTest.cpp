// The session base: defaults, natural frame durations, the read-ahead clamp,
// audio hand-out with sync keeping, caption pairing and hand-out, timecode
// synthesis, subtitle offsets and the position arithmetic.

#include <gtest/gtest.h>

#include <cstring>

#include "captions/CVNCCUtilities.h"
#include "media/sessions/CVNSessionBase.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/sessions/SessionFakes.h"
#include "tests/common/TemporaryDirectory.h"

namespace {

namespace pm = platform::media;
using media::CVNSessionBase;

// Opens the base to the tests. The values a real session takes from its clip become plain fields
// that can be changed between calls, and the helpers reach the protected queues and counters
// directly. The constructor makes the caption and timecode queues, as the tests below put samples
// straight into them.
class TestSession final : public CVNSessionBase {
 public:
  TestSession() : CVNSessionBase({}, nullptr) {
    closedCaptionQueue_ = std::make_shared<pm::SampleBufferQueue>(64, pm::SampleBufferQueue::Order::Arrival);
    timecodeQueue_ = std::make_shared<pm::SampleBufferQueue>(64, pm::SampleBufferQueue::Order::Arrival);
  }
  pm::MediaTime frameRateAsCMTime() const override { return rate; }
  pm::FormatDescriptionRef closedCaptionFormatDescription() const override { return captionFormat; }
  bool isDropFrame() const override { return dropFrame; }
  std::int32_t firstFrameNumber() const override { return firstFrame; }

  // The last argument is eight seconds of sound in bytes: 48,000 frames a second, four bytes a
  // frame.
  void createAudio() { createAudioOutput("test", 48000 * 4 * 8); }
  // Frames numbered from `first`: each 16-bit sample holds its frame number.
  void produce(std::uint32_t first, std::uint32_t frames) {
    // Stands in for the audio engine. The ring's write position and the count of buffered samples
    // are kept apart, so both have to move by the same amount: 1920 frames are 7680 bytes in the
    // ring and 1920 in the counter. It does not check for room, so callers stay within the eight
    // seconds.
    auto* out = reinterpret_cast<std::int16_t*>(circularAudioBuffer()->getWritePointer());
    // The number goes into both channels. It has to fit 16 bits to be read back as written, so the
    // tests stay below 32,768 frames.
    for (std::uint32_t i = 0; i < frames; ++i) out[i * 2] = out[i * 2 + 1] = static_cast<std::int16_t>(first + i);
    circularAudioBuffer()->advanceWritePointer(frames * 4);
    audioSamplesBuffered_.fetch_add(frames);
  }
  std::size_t captionCount() const { return closedCaptionQueue_->count(); }
  void queueTimecode(const pm::SampleBufferRef& sample) { timecodeQueue_->enqueue(sample); }
  // Puts the caption straight into the queue, past the pairing and splitting that
  // enqueueClosedCaptionSampleBuffer does.
  void queueCaption(const pm::SampleBufferRef& sample) { closedCaptionQueue_->enqueue(sample); }

  pm::MediaTime rate = pm::MediaTime::make(25, 1);
  pm::FormatDescriptionRef captionFormat;
  bool dropFrame = false;
  std::int32_t firstFrame = 0;
};

// Reads the left sample of the first frame, which in produced sound is the frame's number. Adding
// n × 4 to the pointer reads frame n. Copying the bytes avoids any demand on the alignment of the
// block.
std::int16_t firstFrameOf(const std::uint8_t* block) {
  std::int16_t value = 0;
  std::memcpy(&value, block, sizeof value);
  return value;
}

// The session starts without an audio output; tests that hand out sound call createAudio first.
// The log capture is built after the defaults it uses, and those after their folder.
class SessionBaseTest : public ::testing::Test {
 protected:
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  std::shared_ptr<TestSession> session_ = std::make_shared<TestSession>();
};

TEST_F(SessionBaseTest, Defaults) {
  const auto audio = session_->outputAudioStreamBasicDescription();
  EXPECT_EQ(audio, session_fakes::pcm16Stereo());
  EXPECT_EQ(session_->bufferFormat(), pm::fourCC("2vuy"));
  EXPECT_EQ(session_->readAheadBufferInSeconds(), 8.0);
  EXPECT_EQ(session_->decodeAheadBufferInSeconds(), 2.0);
  EXPECT_EQ(session_->duration(), pm::MediaTime::make(250, 25));
  EXPECT_EQ(session_->content(), media::kContentNothing);
  EXPECT_EQ(session_->status(), 1);
  EXPECT_FALSE(session_->playbackPTS().isValid());
  EXPECT_FALSE(session_->isReadyForPlayback());
  // The base has nothing to buffer and so counts as complete, and its startBuffering succeeds. It
  // is still not ready for playback: the two answers are independent.
  EXPECT_EQ(session_->bufferCompletionPercentage(), 1.0);
  EXPECT_TRUE(session_->startBuffering());
}

TEST_F(SessionBaseTest, NaturalFrameDurations) {
  struct Row {
    pm::MediaTime rate;
    pm::MediaTime duration;
  };
  // A rate close to a known one takes that one's duration: 24005/1000 is 24.005 fps and gets the
  // 1000/24000 of 24 fps. A rate without a row, such as 48, is simply turned over to 1/48.
  const Row rows[] = {
      {pm::MediaTime::make(24000, 1001), pm::MediaTime::make(1001, 24000)},
      {pm::MediaTime::make(24005, 1000), pm::MediaTime::make(1000, 24000)},
      {pm::MediaTime::make(25, 1), pm::MediaTime::make(1000, 25000)},
      {pm::MediaTime::make(30000, 1001), pm::MediaTime::make(1001, 30000)},
      {pm::MediaTime::make(60000, 1001), pm::MediaTime::make(1001, 60000)},  // no row: the reciprocal
      {pm::MediaTime::make(60, 1), pm::MediaTime::make(1000, 60000)},
      {pm::MediaTime::make(48, 1), pm::MediaTime::make(1, 48)},
  };
  for (const auto& row : rows) {
    session_->rate = row.rate;
    const auto duration = session_->naturalFrameDuration();
    // Value and scale are compared one by one. As times, 1/25 and 1000/25000 are the same, and a
    // comparison of times could hide the wrong form.
    EXPECT_EQ(duration.value, row.duration.value) << row.rate.describe();
    EXPECT_EQ(duration.timeScale, row.duration.timeScale) << row.rate.describe();
  }
}

TEST_F(SessionBaseTest, ReadAheadIsClamped) {
  // Values outside 1 to 10 s are moved to the nearer end, not refused; both ends are allowed.
  const std::pair<double, double> rows[] = {{0.5, 1.0}, {12, 10.0}, {4, 4.0}, {1, 1.0}, {10, 10.0}};
  for (const auto& [asked, stored] : rows) {
    session_->setReadAheadBufferInSeconds(asked);
    EXPECT_EQ(session_->readAheadBufferInSeconds(), stored) << asked;
  }
}

TEST_F(SessionBaseTest, AnEmptyRingGivesSilenceAndLogsLatenessOnlyPastOneSecond) {
  session_->createAudio();
  for (int call = 1; call <= 26; ++call) {
    const auto* block = session_->nextAudioSamples(1920);
    ASSERT_NE(block, nullptr);
    // The last of the 1920 frames, so the silence has to reach the end of the block.
    EXPECT_EQ(firstFrameOf(block + 1919 * 4), 0);
  }
  EXPECT_EQ(log_.linesWith("Audio was late"), 0u) << "48000 samples owed are not yet reported";
  // After 25 silent requests 48,000 samples are owed, exactly one second, which the 26th request
  // finds and does not report. This 27th finds 26 × 1920 = 49,920 and does. Its own 1920 are not
  // yet in the number logged.
  session_->nextAudioSamples(1920);
  EXPECT_EQ(log_.linesWith("Warning: Audio was late by 49920 samples"), 1u);
}

TEST_F(SessionBaseTest, OwedAudioIsDroppedOnlyAboveThreeRequestsAndNeverMoreThanOwed) {
  struct Row {
    const char* name;
    std::uint32_t buffered;
    std::uint32_t dropped;
  };
  // What is dropped is the smaller of two amounts: the sound beyond three requests, and the sound
  // owed. In the second row 8680 - 5760 = 2920 is less than the 3840 owed, so 2920 go. In the
  // third the excess is 14,240, but only the 3840 owed may go, as dropping more would put the
  // sound ahead of the picture.
  const Row rows[] = {
      {"three requests' worth: nothing dropped", 3 * 1920, 0},
      {"a little more: only the excess", 4 * 1920 + 1000, 4 * 1920 + 1000 - 3 * 1920},
      {"plenty: exactly what was owed", 20000, 2 * 1920},
  };
  for (const auto& row : rows) {
    auto session = std::make_shared<TestSession>();
    session->createAudio();
    // The ring is still empty, so each of these requests is answered with silence and its 1920
    // samples are noted as owed.
    session->nextAudioSamples(1920);
    session->nextAudioSamples(1920);  // 3840 samples owed
    session->produce(0, row.buffered);
    const auto* block = session->nextAudioSamples(1920);
    // Frames are numbered from 0, so the first number handed out equals the count of frames
    // dropped before it.
    EXPECT_EQ(firstFrameOf(block), static_cast<std::int16_t>(row.dropped)) << row.name;
    EXPECT_EQ(session->audioSamplesBuffered(), row.buffered - row.dropped - 1920) << row.name;
    // The log is shared by the rows, but each dropped count is different, so the number in the
    // text tells the rows apart.
    EXPECT_EQ(log_.linesWith("Warning: Dropped " + std::to_string(row.dropped) + " audio samples to keep sync"),
              row.dropped ? 1u : 0u)
        << row.name;
    // A block handed out from the ring stays there until the next request, which keeps the pointer
    // good for the caller in the meantime. The counter falls at once, so for one call the ring
    // holds more than the counter says.
    session->nextAudioSamples(1920);  // the first block is consumed now, the second is out
    EXPECT_EQ(session->circularAudioBuffer()->availableBytesForReading(), 0u + (row.buffered - row.dropped - 1920) * 4)
        << row.name;
  }
}

TEST_F(SessionBaseTest, AShortRingIsHandedOutWithSilenceAfterIt) {
  session_->createAudio();
  // Numbered from 1, so that no produced frame can be taken for silence, which is 0.
  session_->produce(1, 1000);
  // Only 1000 of the 1920 frames are there. The block holds them first and silence for the other
  // 920, so the caller still gets the full length it asked for.
  const auto* block = session_->nextAudioSamples(1920);
  EXPECT_EQ(firstFrameOf(block), 1);
  EXPECT_EQ(firstFrameOf(block + 999 * 4), 1000);
  EXPECT_EQ(firstFrameOf(block + 1000 * 4), 0);
  EXPECT_EQ(session_->audioSamplesBuffered(), 0u);
  session_->nextAudioSamples(1);
  EXPECT_EQ(session_->circularAudioBuffer()->availableBytesForReading(), 0u) << "the copied part was consumed";
}

TEST_F(SessionBaseTest, TheSilenceBlockFitsOneOutputFrameAtSlowRates) {
  // Set before createAudio, which sizes the silence block from it: a frame of 1/10 s at 48 kHz is
  // 4800 samples.
  session_->setOutputFrameDuration(pm::MediaTime::make(1, 10));  // 4800 samples a frame
  session_->createAudio();
  EXPECT_EQ(session_->audioScratchSamples(), 4800u);
  const auto* block = session_->nextAudioSamples(4800);
  EXPECT_EQ(firstFrameOf(block + 4799 * 4), 0);
  // A request beyond the block is cut to its size and logged, as serving it in full would read
  // past the block's end.
  session_->nextAudioSamples(6000);
  EXPECT_EQ(log_.linesWith("Audio request of 6000 samples cut to 4800"), 1u);

  auto fast = std::make_shared<TestSession>();
  fast->setOutputFrameDuration(pm::MediaTime::make(1, 50));
  fast->createAudio();
  // A 1/50 s frame needs only 960 samples, but the block does not go below 48,000 × 1001 / 24,000
  // = 2002.
  EXPECT_EQ(fast->audioScratchSamples(), 2002u) << "never below one 23.98 fps frame";
}

TEST_F(SessionBaseTest, CaptionsArePairedOrSplitToTheOutputRate) {
  struct Row {
    const char* name;
    std::int64_t sourceRate;
    std::int64_t outputDuration;  // of 1000 at scale 25000 or 50000
    std::int32_t outputScale;
    std::size_t captionsIn;
    std::size_t queued;
  };
  // An output of 1000/25000 runs at 25 fps, so two captions of a 50 fps clip share one output
  // frame and are joined: four become two. Of three, the last is held outside the queue until its
  // partner comes. At 1000/50000 each caption of a 25 fps clip covers two output frames and is
  // split, so two become four.
  const Row rows[] = {
      {"50 on 25: one joined caption per pair", 50, 1000, 25000, 4, 2},
      {"50 on 25: the odd one waits", 50, 1000, 25000, 3, 1},
      {"25 on 50: two per caption", 25, 1000, 50000, 2, 4},
      {"25 on 25: as they come", 25, 1000, 25000, 3, 3},
  };
  for (const auto& row : rows) {
    auto session = std::make_shared<TestSession>();
    session->rate = pm::MediaTime::make(row.sourceRate, 1);
    session->setOutputDisplayMode(std::make_shared<pluginframework::CVNDisplayMode>(
        "test", row.outputDuration, row.outputScale, 1920, 1080, pluginframework::FieldDominance::Progressive));
    const auto sourceFrame = pm::MediaTime::make(1, static_cast<std::int32_t>(row.sourceRate));
    for (std::size_t i = 0; i < row.captionsIn; ++i) {
      session->enqueueClosedCaptionSampleBuffer(captions::CVNCCUtilities::createEmptyCEA708SampleBufferWithPTS(
          pm::multiply(sourceFrame, static_cast<std::int32_t>(i)), sourceFrame, 0));
    }
    EXPECT_EQ(session->captionCount(), row.queued) << row.name;
  }
}

TEST_F(SessionBaseTest, CaptionHandOutAndFillers) {
  const auto frame = pm::MediaTime::make(1, 25);
  session_->setOutputFrameDuration(frame);
  EXPECT_EQ(session_->nextClosedCaptionSampleBufferWithPTS(frame), nullptr) << "no caption format";
  // While the queue is empty, the two known caption formats get an empty filler of their own
  // subtype. An unknown subtype gets none.
  const std::pair<pm::FourCharCode, bool> fillers[] = {{pm::fourCC("c708"), true}, {pm::fourCC("c608"), true},
                                                       {pm::fourCC("xxxx"), false}};
  for (const auto& [subtype, filled] : fillers) {
    session_->captionFormat = pm::FormatDescription::create(pm::kMediaTypeClosedCaption, subtype);
    const auto filler = session_->nextClosedCaptionSampleBufferWithPTS(frame);
    ASSERT_EQ(filler != nullptr, filled) << subtype;
    if (filler) {
      EXPECT_EQ(filler->formatDescription()->mediaSubType(), subtype);
    }
  }
  session_->captionFormat = pm::FormatDescription::create(pm::kMediaTypeClosedCaption, pm::fourCC("c708"));
  session_->queueCaption(captions::CVNCCUtilities::createEmptyCEA708SampleBufferWithPTS(pm::multiply(frame, 3), frame, 7));
  // The format is c708 again, yet no filler comes: with a caption waiting for a later time the
  // answer is null. A caller has to accept null even when the clip has captions.
  EXPECT_EQ(session_->nextClosedCaptionSampleBufferWithPTS(pm::multiply(frame, 2)), nullptr) << "not due yet";
  // A time stamp equal to the one asked for counts as due.
  EXPECT_NE(session_->nextClosedCaptionSampleBufferWithPTS(pm::multiply(frame, 3)), nullptr);
}

TEST_F(SessionBaseTest, TimecodeIsTakenFromTheQueueOrSynthesised) {
  const auto frame = pm::MediaTime::make(1, 25);
  for (std::int64_t expected : {0, 1, 2}) {
    const auto sample = session_->nextTimecodeSampleBufferWithPTS(pm::multiply(frame, static_cast<std::int32_t>(expected)));
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(pluginframework::CVNTimeValue::timeValueWithTimecodeSampleBuffer(*sample)->frameNumber(), expected);
  }
  session_->queueTimecode(session_fakes::timecodeSample(100, 25));
  // Queueing alone changes nothing; the last returned timecode moves only when one is asked for.
  EXPECT_EQ(session_->lastReturnedTimecode()->frameNumber(), 2);
  session_->nextTimecodeSampleBufferWithPTS(pm::MediaTime::make(200, 1));
  EXPECT_EQ(session_->lastReturnedTimecode()->frameNumber(), 100);
  // The queue is empty again, so the count goes on from the last timecode returned, 100, and not
  // from the time asked for: 201 s at 25 fps would be frame 5025.
  session_->nextTimecodeSampleBufferWithPTS(pm::MediaTime::make(201, 1));
  EXPECT_EQ(session_->lastReturnedTimecode()->frameNumber(), 101);
}

// Without timecode samples the clip's own timecode goes on from its first
// frame, in drop frame when the clip counts so.
TEST_F(SessionBaseTest, SynthesisedTimecodeGoesOnFromTheClipsOwn) {
  session_->rate = pm::MediaTime::make(30000, 1001);
  session_->dropFrame = true;
  session_->firstFrame = 1790;  // 00:00:59;20 at 29.97 drop frame
  const auto frame = pm::MediaTime::make(1001, 30000);
  std::string text;
  // Begins at frame 2, so the first code has to be frame 1790 + 2 = 1792, which is 59;22. Twelve
  // codes are enough to cross the minute: n = 9 is frame 1799, 59;29, and n = 10 is frame 1800.
  for (std::int32_t n = 2; n < 14; ++n) {
    const auto sample = session_->nextTimecodeSampleBufferWithPTS(pm::multiply(frame, n));
    text += pluginframework::CVNTimeValue::timeValueWithTimecodeSampleBuffer(*sample)->string() + " ";
  }
  // Eleven characters of timecode and the space after it.
  EXPECT_EQ(text.substr(0, 12), "00:00:59;22 ") << "two frames in";
  // Drop frame leaves out the labels ;00 and ;01 at the start of this minute, so 1:00;02 follows
  // 59;29 directly. No picture is skipped, only two numbers.
  EXPECT_NE(text.find("00:00:59;29 00:01:00;02 "), std::string::npos) << text;
}

TEST_F(SessionBaseTest, SubtitlesMoveEarlierByTheirSendingTimeInCEA608Mode) {
  struct Row {
    const char* name;
    std::int64_t frameDuration;
    std::int32_t timeScale;
    std::int32_t mode;
    double start, end;
    double expectedStart, expectedEnd;
  };
  // Four packets at 1001/30000 take 0.13347 s to send.
  const Row rows[] = {
      {"NTSC: moved", 1001, 30000, 1, 1.0, 2.0, 1.0 - 4 * 1001 / 30000.0, 2.0 - 4 * 1001 / 30000.0},
      {"NTSC: starts at 0 when earlier than its sending", 1001, 30000, 1, 0.05, 2.0, 0.0, 2.0 - 4 * 1001 / 30000.0},
      {"PAL: as given", 1000, 25000, 2, 1.0, 2.0, 1.0, 2.0},
  };
  for (const auto& row : rows) {
    auto session = std::make_shared<TestSession>();
    session->setOutputDisplayMode(std::make_shared<pluginframework::CVNDisplayMode>(
        "test", row.frameDuration, row.timeScale, 1920, 1080, pluginframework::FieldDominance::Progressive));
    session->setOutputFrameDuration(pm::MediaTime::make(row.frameDuration, row.timeScale));
    EXPECT_EQ(session->subtitleMode(), row.mode) << row.name;
    auto record = std::make_shared<captions::CVNSubtitleRecord>();
    // The packet count and both times are set before the record is added, since the shift is
    // worked out while adding.
    record->setNumberOfPacketsAsCEA608(4);
    record->setStartTimeInSeconds(row.start);
    record->setEndTimeInSeconds(row.end);
    // No value before the first records are added, but an empty list after they are deleted: the
    // two states are kept apart.
    EXPECT_FALSE(session->subtitleRecords().has_value());
    session->addSubtitleRecords({record});
    ASSERT_EQ(session->subtitleRecords()->size(), 1u);
    // Read from the caller's own record: the session changes the record it was given and does not
    // keep a shifted copy.
    EXPECT_NEAR(record->startTimeInSeconds(), row.expectedStart, 1e-9) << row.name;
    EXPECT_NEAR(record->endTimeInSeconds(), row.expectedEnd, 1e-9) << row.name;
    session->deleteSubtitleRecords();
    EXPECT_TRUE(session->subtitleRecords()->empty());
  }
}

TEST_F(SessionBaseTest, PositionAndScrubRounding) {
  session_->setDuration(pm::MediaTime::make(10, 1));
  // No position has been set yet, so the whole duration remains and nothing has elapsed, although
  // playbackPTS is still invalid.
  EXPECT_EQ(session_->remainingTime().seconds(), 10.0);
  EXPECT_EQ(session_->elapsedTime().seconds(), 0.0);
  session_->setPlaybackPTS(pm::MediaTime::make(4, 1));
  EXPECT_EQ(session_->remainingTime().seconds(), 6.0);
  EXPECT_EQ(session_->elapsedTime().seconds(), 4.0);
  session_->setOutputFrameDuration(pm::MediaTime::make(1001, 30000));
  // One second is 30,000 at this scale. 29 frames end at 29 × 1001 = 29,029 and 30 frames at
  // 30,030, which is past the time asked for, so the position lands on 29,029.
  session_->scrubToTime(1.0, false, false);
  EXPECT_EQ(session_->playbackPTS().value, 29029);  // 30000 rounded down to whole frames
  EXPECT_EQ(session_->playbackPTS().timeScale, 30000);
}

}  // namespace
