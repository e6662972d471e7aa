/*
 * Checks how a frame number from a timecode track becomes an SMPTE time and then text. A helper
 * builds the track description from a frame count per second and flags, the conversion fills in
 * the fields, and the text is made from those fields. The last test compares the drop-frame result
 * with the separate utility that works from a rate in seconds, so a change to the counting in one
 * has to be matched in the other.
 */
#include "foundation/timecode/CVNTimeCodeUtilities.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/timecode/CVNTimeCodeUtility.h"

namespace foundation {
namespace {

// The media subtype keeps its default, which the conversion accepts as timecode; a test that wants
// a refused track overwrites it.
TimeCodeFormatDescription track(std::uint32_t quanta, std::uint32_t flags) {
  TimeCodeFormatDescription description;
  description.frameQuanta = quanta;
  description.timeCodeFlags = flags;
  return description;
}

constexpr std::uint32_t kDrop = kTimeCodeFlagDropFrame;
constexpr std::uint32_t k24 = kTimeCodeFlag24HourMax;
constexpr std::uint32_t kNegative = kTimeCodeFlagNegativeTimesOK;

// 90061 seconds are 25 h 1 min 1 s, so the same frame number shows hour 25 without the 24-hour
// flag and hour 1 with it. A negative time is marked by 0x80 in the minutes: -1501 at 25 is one
// minute and one frame, stored as 0x81 and printed with a leading minus. With the 24-hour flag
// alone, negative numbers wrap to the previous day instead.
TEST(TimeCodeUtilitiesTest, FrameNumberToSMPTETimeAndText) {
  TimeCodeFormatDescription notTimeCode = track(25, 0);
  notTimeCode.mediaSubType = 0x76696465;  // 'vide'
  struct Case {
    const char* what;
    TimeCodeFormatDescription description;
    std::int32_t frameNumber;
    int hours, minutes, seconds, frames;
    std::uint32_t type;
    const char* text;
  } cases[] = {
      {"not a timecode track", notTimeCode, 1234, 0, 0, 0, 0, 0, "00:00:00:00"},
      {"counts no frames", track(0, k24), 1234, 0, 0, 0, 0, 0, "00:00:00:00"},
      {"25", track(25, 0), 90061 * 25 + 3, 25, 1, 1, 3, 0, "25:01:01:03"},
      {"25, 24-hour", track(25, k24), 90061 * 25 + 3, 1, 1, 1, 3, 0, "01:01:01:03"},
      // One frame before zero is the last frame of the day.
      {"-1, 24-hour", track(25, k24), -1, 23, 59, 59, 24, 0, "23:59:59:24"},
      {"-1, 24-hour, negatives", track(25, k24 | kNegative), -1, 0, 0x80, 0, 1, 0, "-00:00:00:01"},
      {"-1501, no limit", track(25, 0), -1501, 0, 0x81, 0, 1, 0, "-00:01:00:01"},
      {"29.97 drop", track(30, kDrop), 1800, 0, 1, 0, 2, 2, "00:01:00;02"},
      {"29.97 drop, tenth minute", track(30, kDrop), 17982, 0, 10, 0, 0, 2, "00:10:00;00"},
      {"29.97 drop, -1", track(30, kDrop | k24), -1, 23, 59, 59, 29, 2, "23:59:59;29"},
      // Wrapped as a frame, so it never lands on the skipped 23:59:00;01.
      {"29.97 drop, -1799", track(30, kDrop | k24), -1799, 23, 58, 59, 29, 2, "23:58:59;29"},
      {"59.94 drop", track(60, kDrop), 3600, 0, 1, 0, 4, 2, "00:01:00;04"},
      {"59.94 drop, tenth minute", track(60, kDrop), 35964, 0, 10, 0, 0, 2, "00:10:00;00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SMPTETime time = CVNTimeCodeUtilities::SMPTETimeFromFrameNumber(c.frameNumber, c.description);
    EXPECT_EQ(time.hours, c.hours);
    EXPECT_EQ(time.minutes, c.minutes);
    EXPECT_EQ(time.seconds, c.seconds);
    EXPECT_EQ(time.frames, c.frames);
    EXPECT_EQ(time.type, c.type);
    // A refused track leaves the valid flag clear along with zero fields, which tells it apart
    // from a real time of 00:00:00:00.
    const bool recognised = c.description.mediaSubType == kTimeCodeMediaSubType && c.description.frameQuanta > 0;
    EXPECT_EQ(time.flags, recognised ? kSMPTETimeValid : 0u);
    EXPECT_EQ(CVNTimeCodeUtilities::timeCodeStringFromSMPTETime(time), c.text);
  }
}

// Only the type decides between ";" and ":", with the digits kept the same throughout; types 2 and
// 5 are the ones given a semicolon.
TEST(TimeCodeUtilitiesTest, SeparatorFollowsDropFrameTypes) {
  SMPTETime time;
  time.hours = 10;
  time.minutes = 9;
  time.seconds = 8;
  time.frames = 7;
  const struct {
    std::uint32_t type;
    const char* text;
  } cases[] = {{2, "10:09:08;07"}, {5, "10:09:08;07"}, {0, "10:09:08:07"}, {4, "10:09:08:07"}};
  for (const auto& c : cases) {
    time.type = c.type;
    EXPECT_EQ(CVNTimeCodeUtilities::timeCodeStringFromSMPTETime(time), c.text) << "type " << c.type;
  }
}

// The track records and the seconds-based utility count drop frames the same
// way, frame by frame over twenty minutes.
TEST(TimeCodeUtilitiesTest, DropFrameAgreesWithModifiedFrameNumber) {
  // The track counts whole frames per second while the other utility takes the true fractional
  // rate, so each case carries both.
  const struct {
    std::uint32_t quanta;
    double rate;
  } cases[] = {{30, 30000.0 / 1001.0}, {60, 60000.0 / 1001.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quanta);
    const TimeCodeFormatDescription description = track(c.quanta, kDrop);
    int failures = 0;
    // Runs to 36000 frames at 30, slightly past the twenty-minute mark at 35964. It stops after
    // five failures, because one wrong rule would otherwise report thousands.
    for (std::int32_t n = 0; n < static_cast<std::int32_t>(1200 * c.quanta) && failures < 5; ++n) {
      const SMPTETime time = CVNTimeCodeUtilities::SMPTETimeFromFrameNumber(n, description);
      // Turns the label back into a count as though no numbers were skipped: 00:01:00;02 gives 60
      // * 30 + 2 = 1802, the value the other utility should return for frame 1800.
      const std::int64_t count = ((time.hours * 60 + time.minutes) * 60 + time.seconds) *
                                     static_cast<std::int64_t>(c.quanta) + time.frames;
      if (count != CVNTimeCodeUtility::modifiedFrameNumberWithFrameNumber(n, c.rate, true)) {
        ADD_FAILURE() << "frame " << n << " gives " << CVNTimeCodeUtilities::timeCodeStringFromSMPTETime(time);
        ++failures;
      }
    }
  }
}

}  // namespace
}  // namespace foundation
