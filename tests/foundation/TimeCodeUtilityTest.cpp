/*
 * Checks the utility that converts between seconds, frame numbers and timecode text, along with
 * its table of rate codes and the split of 48 kHz audio over video frames. The rate tests come
 * first; the conversions then go from seconds to a frame number, on to a count that allows for
 * dropped numbers, and so to text. Tables fix single values, and a walk over a long stretch of
 * frames checks the drop-frame rule itself. Later tests cover unusable input and the audio
 * cadence.
 */
#include "foundation/timecode/CVNTimeCodeUtility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace foundation {
namespace {

// The exact fractions, not the rounded names: over ten minutes 29.97 would give 17982.0 frames and
// the true rate about 17982.02, and such small differences matter where results are rounded down.
constexpr double k2398 = 24000.0 / 1001.0;
constexpr double k2997 = 30000.0 / 1001.0;
constexpr double k5994 = 60000.0 / 1001.0;

// Code 100 stands for anything outside the table and gives a placeholder name and a rate of 1.0,
// so dividing by the rate still works.
TEST(TimeCodeUtilityTest, RateTableNamesRatesAndDropFrame) {
  struct Case {
    VideoRateType code;
    const char* name;
    double rate;
    bool dropFrame;
  } cases[] = {
      {24, "24p", 24.0, false},        {25, "25p", 25.0, false},        {30, "30p", 30.0, false},
      {50, "50p", 50.0, false},        {60, "60p", 60.0, false},        {251, "25i", 25.0, false},
      {301, "30i", 30.0, false},       {2398, "23.98p", k2398, false},  {2997, "29.97p", k2997, true},
      {5994, "59.94p", k5994, true},   {23381, "23.98i", k2398, false}, {29971, "29.97i", k2997, true},
      {100, "unsupported frame rate", 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(CVNTimeCodeUtility::stringFromFrameRate(c.code), c.name);
    EXPECT_DOUBLE_EQ(CVNTimeCodeUtility::frameRateForRateType(c.code), c.rate);
    EXPECT_EQ(CVNTimeCodeUtility::dropFrameAvailableForRate(c.code), c.dropFrame);
    // The placeholder name can't lead back to its code, because unknown names fall back to 2398.
    if (c.code != 100) {
      EXPECT_EQ(CVNTimeCodeUtility::frameRateFromString(c.name), c.code);
    }
  }
}

// Names must match exactly: a space or a capital "I" is enough to fall back to 2398. A bare number
// selects the progressive code.
TEST(TimeCodeUtilityTest, FrameRateFromStringIsExactWithBareProgressiveNames) {
  struct Case {
    const char* name;
    VideoRateType code;
  } cases[] = {
      {"29.97i", 29971}, {"29.97 i", 2398}, {"29.97", 2997}, {"59.94", 5994}, {"24", 24},
      {"25", 25},        {"30", 30},        {"50", 50},      {"60", 60},      {"23.98", 2398},
      {"25I", 2398},     {"", 2398},        {"24p ", 2398},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CVNTimeCodeUtility::frameRateFromString(c.name), c.code);
  }
}

// 29.975 is 0.005 from 29.97 and matches, while 29.95 is 0.02 away and falls back. The interlaced
// flag changes the code only for rates that have an interlaced entry; 24, 50, 59.94 and 60 keep
// the progressive one.
TEST(TimeCodeUtilityTest, VideoRateTypeMatchesWithinAHundredthAndFallsBackTo2398) {
  struct Case {
    double rate;
    bool interlaced;
    VideoRateType code;
  } cases[] = {
      {29.975, true, 29971}, {k2997, false, 2997}, {30.0, true, 301},    {30.009, false, 30},
      {25.0, true, 251},     {25.0, false, 25},    {k2398, true, 23381}, {23.976, false, 2398},
      {60.0, true, 60},      {59.94, true, 5994},  {50.0, true, 50},     {24.0, true, 24},
      {100.0, false, 2398},  {29.95, false, 2398},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.interlaced ? " interlaced" : ""));
    EXPECT_EQ(CVNTimeCodeUtility::videoRateTypeWithDouble(c.rate, c.interlaced), c.code);
  }
}

// Partial frames are rounded down, also below zero: 1.5 s at 25 is 37.5 and gives 37, and -1 s at
// 29.97 is -29.97 and gives -30. A minute at 29.97 drop holds about 1798.2 frames, so 60 s is
// frame 1798, still labelled 00:00:59;28, as no number has been skipped by then.
TEST(TimeCodeUtilityTest, SecondsToFrameNumberAndTimeCode) {
  struct Case {
    double seconds;
    double rate;
    bool dropFrame;
    std::int64_t frameNumber;
    const char* timeCode;
  } cases[] = {
      {600.0, k2997, true, 17982, "00:10:00;00"},
      {60.0, k2997, true, 1798, "00:00:59;28"},
      {3600.0, k2997, true, 107892, "01:00:00;00"},
      {1.5, 25.0, false, 37, "00:00:01:12"},
      {90000.0, 25.0, false, 2250000, "01:00:00:00"},  // hours wrap at 24
      {12.0, 0.0, false, 0, "00:00:00:00"},
      {12.0, 0.0, true, 0, "00:00:00;00"},
      // Four numbers a minute at 59.94, two at 29.97.
      {60.0, k5994, true, 3596, "00:00:59;56"},
      {600.0, k5994, true, 35964, "00:10:00;00"},
      {3600.0, k5994, true, 215784, "01:00:00;00"},
      // Times before zero count back from midnight instead of wrapping an
      // unsigned value.
      {-1.0, 25.0, false, -25, "23:59:59:00"},
      {-0.04, 25.0, false, -1, "23:59:59:24"},
      {-1.0, k2997, true, -30, "23:59:59;00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.rate << (c.dropFrame ? " drop" : ""));
    EXPECT_EQ(CVNTimeCodeUtility::frameNumberWithDurationInSeconds(c.seconds, c.rate, c.dropFrame), c.frameNumber);
    EXPECT_EQ(CVNTimeCodeUtility::timeCodeStringWithSeconds(c.seconds, c.rate, c.dropFrame), c.timeCode);
  }
}

// Frame 1800 is the first of minute one, where two numbers are skipped, hence 1802. Over ten
// minutes nine skips of two add 18, taking 17982 to 18000. At 25 the flag has no effect, since
// that rate has no drop-frame form.
TEST(TimeCodeUtilityTest, ModifiedFrameNumberSkipsDroppedNumbers) {
  struct Case {
    std::int64_t frameNumber;
    double rate;
    bool dropFrame;
    std::int64_t count;
  } cases[] = {
      {1799, k2997, true, 1799},   {1800, k2997, true, 1802},   {17982, k2997, true, 18000},
      {3599, k5994, true, 3599},   {3600, k5994, true, 3604},   {35964, k5994, true, 36000},
      {-1, k2997, true, -1},       {1800, k2997, false, 1800},  {-5, 25.0, true, -5},
      {-1799, k2997, true, -1801},  // 23:58:59;29, the frame before 23:59:00;02
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameNumber << " at " << c.rate << (c.dropFrame ? " drop" : ""));
    EXPECT_EQ(CVNTimeCodeUtility::modifiedFrameNumberWithFrameNumber(c.frameNumber, c.rate, c.dropFrame), c.count);
  }
}

// Walks every frame of twenty minutes either side of midnight: the count goes
// up by one, except at the start of each minute that is not a tenth minute,
// where it skips exactly the dropped numbers and never lands on one.
TEST(TimeCodeUtilityTest, DropFrameCountSkipsOnlyAtMinuteStarts) {
  struct Case {
    double rate;
    std::int64_t nominal;
    std::int64_t drops;
  } cases[] = {{k2997, 30, 2}, {k5994, 60, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::int64_t framesPerMinute = 60 * c.nominal;
    // Ten minutes hold 600 * 30 - 9 * 2 = 17982 real frames at 29.97, so the walk covers 35964 on
    // each side of zero.
    const std::int64_t span = 2 * (600 * c.nominal - 9 * c.drops);
    // Starts one frame before the walk, so that its first step also has something to be compared
    // with.
    std::int64_t previous = CVNTimeCodeUtility::modifiedFrameNumberWithFrameNumber(-span - 1, c.rate, true);
    int failures = 0;
    for (std::int64_t n = -span; n < span && failures < 5; ++n) {
      const std::int64_t count = CVNTimeCodeUtility::modifiedFrameNumberWithFrameNumber(n, c.rate, true);
      // Rounds the minute down for negative counts as well. Plain division would put count -1 in
      // minute 0; here its remainder is 1799, and (-1 - 1799) / 1800 gives minute -1.
      const std::int64_t minute = (count - (count % framesPerMinute + framesPerMinute) % framesPerMinute) /
                                  framesPerMinute;
      const std::int64_t inMinute = count - minute * framesPerMinute;
      const bool dropping = minute % 10 != 0;
      // The jump shows at the first number in use after the dropped ones: at 29.97 from 1799 to
      // 1802, a step of 3.
      const std::int64_t expectedStep = (dropping && inMinute == c.drops) ? 1 + c.drops : 1;
      // The second condition catches a count that lands on a dropped number even where the step
      // looks right.
      if (count - previous != expectedStep || (dropping && inMinute < c.drops)) {
        ADD_FAILURE() << "frame " << n << " count " << count << " after " << previous;
        ++failures;
      }
      // Updated after a failure too, so one wrong count doesn't make each later step fail.
      previous = count;
    }
  }
}

// With drop frame the seconds come from the timecode label, not from dividing by the rate: frame
// 1800 reads 00:01:00;02 and gives 60 + 2 / 29.97, about 60.067, where plain division gives 60.06.
// A rate of zero gives 0.
TEST(TimeCodeUtilityTest, FrameNumberToSeconds) {
  struct Case {
    std::int64_t frameNumber;
    double rate;
    bool dropFrame;
    double seconds;
  } cases[] = {
      {1798, k2997, true, 59.0 + 28.0 / k2997},
      {1800, k2997, true, 60.0 + 2.0 / k2997},
      {3600, k5994, true, 60.0 + 4.0 / k5994},
      {37, 25.0, false, 1.48},
      {-1, 25.0, false, -0.04},
      {100, 0.0, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameNumber << " at " << c.rate << (c.dropFrame ? " drop" : ""));
    EXPECT_NEAR(CVNTimeCodeUtility::durationInSecondsWithFrameNumber(c.frameNumber, c.rate, c.dropFrame),
                c.seconds, 1e-9);
  }
}

// Lengths behave like times of day: 90000 s is 25 hours and prints as 01:00:00:00. With a zero
// rate the fields are zero, but the drop-frame flag still selects the semicolon.
TEST(TimeCodeUtilityTest, DurationStringIsTheDifferenceOfTimeCodes) {
  struct Case {
    double first;
    double second;
    double rate;
    bool dropFrame;
    const char* timeCode;
  } cases[] = {
      {10.0, 70.0, 25.0, false, "00:01:00:00"},
      {0.0, 600.0, k2997, true, "00:10:00;00"},
      {30.0, 90030.0, 25.0, false, "01:00:00:00"},
      {5.0, 5.0, 0.0, true, "00:00:00;00"},
      {1.0, 0.0, 25.0, false, "23:59:59:00"},  // a negative difference wraps like a time of day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " to " << c.second << " at " << c.rate);
    EXPECT_EQ(CVNTimeCodeUtility::durationTimeCodeStringWithBetween(c.first, c.second, c.rate, c.dropFrame),
              c.timeCode);
  }
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so such values
// must be caught before the cast. NaN gives 0 and a huge duration stops at the largest 64-bit
// value. A NaN or negative rate gives zero fields.
TEST(TimeCodeUtilityTest, UnusableInputsGiveZeroFieldsWithoutOverflow) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  EXPECT_EQ(CVNTimeCodeUtility::frameNumberWithDurationInSeconds(kNaN, 25.0, false), 0);
  EXPECT_EQ(CVNTimeCodeUtility::timeCodeStringWithSeconds(kNaN, 25.0, false), "00:00:00:00");
  EXPECT_EQ(CVNTimeCodeUtility::timeCodeStringWithSeconds(10.0, kNaN, true), "00:00:00;00");
  EXPECT_EQ(CVNTimeCodeUtility::timeCodeStringWithSeconds(10.0, -25.0, false), "00:00:00:00");
  EXPECT_EQ(CVNTimeCodeUtility::frameNumberWithDurationInSeconds(1e300, 25.0, false),
            std::numeric_limits<std::int64_t>::max());
  // Only checked for not tripping the sanitizers.
  (void)CVNTimeCodeUtility::timeCodeStringWithSeconds(-kInfinity, k2997, true);
  (void)CVNTimeCodeUtility::durationTimeCodeStringWithBetween(-1e300, 1e300, k5994, true);
  (void)CVNTimeCodeUtility::durationInSecondsWithFrameNumber(std::numeric_limits<std::int64_t>::min(), k2997, true);
}

// At 29.97 a frame lasts 48000 * 1001 / 30000 = 1601.6 samples, so frames alternate between 1601
// and 1602 and each group of five adds up to exactly 8008. Durations that are zero, negative or
// have a zero time scale give no samples.
TEST(TimeCodeUtilityTest, AudioCadenceAt48kHz) {
  struct Case {
    MediaTime frameDuration;
    std::vector<std::uint64_t> samples;  // frames 0, 1, 2, ...
  } cases[] = {
      {MediaTime::make(1001, 30000), {1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602}},
      {MediaTime::make(1001, 60000), {800, 801, 801, 801, 801}},
      {MediaTime::make(1, 25), {1920, 1920, 1920}},
      // The shared order of double operations leaves frame 0 one sample short
      // here; other callers count on the same cadence.
      {MediaTime::make(1001, 24000), {2001, 2002, 2002}},
      {MediaTime::make(0, 25), {0, 0}},
      {MediaTime::make(1, 0), {0, 0}},
      {MediaTime::make(-1, 25), {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameDuration.value << "/" << c.frameDuration.timeScale);
    // The running sum of the samples must equal the offset reported for each frame; otherwise
    // neighbouring frames would leave a gap in the audio or overlap.
    std::uint64_t offset = 0;
    for (std::uint64_t n = 0; n < c.samples.size(); ++n) {
      EXPECT_EQ(CVNTimeCodeUtility::audioSampleOffsetForFrameDuration(c.frameDuration, n), offset) << "frame " << n;
      EXPECT_EQ(CVNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(c.frameDuration, n), c.samples[n])
          << "frame " << n;
      offset += c.samples[n];
    }
  }
  // The largest possible index has no following frame number to count up to, and the answer is 0
  // instead of a wrapped difference.
  EXPECT_EQ(CVNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(
                {1001, 30000}, std::numeric_limits<std::uint64_t>::max()),
            0u);
}

}  // namespace
}  // namespace foundation
