/*
 * Maps video rate codes to numbers and names, converts between seconds, frame numbers and
 * timecode, and computes audio samples per video frame at 48000 samples a second. Timecode strings
 * take two steps: seconds become a frame number with the dropped numbers taken out, and that
 * becomes a count with them put back, which plain division can split. Rate lookups read two
 * constant tables, and nothing is kept between calls.
 */
#include "foundation/timecode/CVNTimeCodeUtility.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/timecode/TimeCodeMath.h"

namespace foundation {
namespace {

using detail::dropFramesPerMinute;
using detail::floorDiv;
using detail::floorMod;
using detail::saturatingInt64;

struct RateRow {
  VideoRateType code;
  std::string_view name;
  std::string_view bareName;  // also accepted by frameRateFromString; empty for none
  double framesPerSecond;
  bool dropFrameAvailable;
};

// Fractional rates are stored as exact quotients over 1001, not as the rounded figures in their
// names. Interlaced rows have no bare name, so "25" selects 25p and 25i must be written out.
constexpr std::array<RateRow, 12> kRates = {{
    {kVideoRateType24p, "24p", "24", 24.0, false},
    {kVideoRateType25p, "25p", "25", 25.0, false},
    {kVideoRateType30p, "30p", "30", 30.0, false},
    {kVideoRateType50p, "50p", "50", 50.0, false},
    {kVideoRateType60p, "60p", "60", 60.0, false},
    {kVideoRateType25i, "25i", "", 25.0, false},
    {kVideoRateType30i, "30i", "", 30.0, false},
    {kVideoRateType2398p, "23.98p", "23.98", 24000.0 / 1001.0, false},
    {kVideoRateType2997p, "29.97p", "29.97", 30000.0 / 1001.0, true},
    {kVideoRateType5994p, "59.94p", "59.94", 60000.0 / 1001.0, true},
    {kVideoRateType2398i, "23.98i", "", 24000.0 / 1001.0, false},
    {kVideoRateType2997i, "29.97i", "", 30000.0 / 1001.0, true},
}};

// The pointer refers to the constant table and stays valid; null means the code has no row.
const RateRow* findRate(VideoRateType code) {
  auto row = std::find_if(kRates.begin(), kRates.end(), [code](const RateRow& r) { return r.code == code; });
  return row == kRates.end() ? nullptr : &*row;
}

// Measured rates in the order they are tried; the first within 0.01 wins.
struct MeasuredRate {
  double framesPerSecond;
  VideoRateType progressive;
  VideoRateType interlaced;
};

// Where no interlaced code is listed the progressive one stands in both columns, so 60 interlaced
// gives 60p. A rate of 23.976 is 0.004 from 23.98 but 0.024 from 24, so it lands on the last row.
constexpr std::array<MeasuredRate, 8> kMeasuredRates = {{
    {60.0, kVideoRateType60p, kVideoRateType60p},
    {59.94, kVideoRateType5994p, kVideoRateType5994p},
    {50.0, kVideoRateType50p, kVideoRateType50p},
    {30.0, kVideoRateType30p, kVideoRateType30i},
    {29.97, kVideoRateType2997p, kVideoRateType2997i},
    {25.0, kVideoRateType25p, kVideoRateType25i},
    {24.0, kVideoRateType24p, kVideoRateType24p},
    {23.98, kVideoRateType2398p, kVideoRateType2398i},
}};

// Frames in one timecode second: 30 for 29.97, 24 for 23.976.
double nominalRate(double frameRate) { return std::ceil(frameRate); }

std::string formatTimeCode(std::int64_t hours, std::int64_t minutes, std::int64_t seconds, std::int64_t frames,
                           bool dropFrame) {
  char text[96];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%s%02lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds), dropFrame ? ";" : ":",
                static_cast<long long>(frames));
  return text;
}

// Prints a timecode frame count. Counts before zero wrap to the previous day.
std::string timeCodeStringFromCount(std::int64_t count, double frameRate, bool dropFrame) {
  // Zero or less would make the divisions below meaningless, so such rates print as all zeros.
  // With 30 frames a second, count -1 lies in second -1 and prints as 23:59:59 with frame 29.
  const std::int64_t nominal = saturatingInt64(nominalRate(frameRate));
  if (nominal <= 0) return formatTimeCode(0, 0, 0, 0, dropFrame);
  const std::int64_t totalSeconds = floorDiv(count, nominal);
  return formatTimeCode(floorMod(floorDiv(totalSeconds, 3600), 24), floorMod(floorDiv(totalSeconds, 60), 60),
                        floorMod(totalSeconds, 60), floorMod(count, nominal), dropFrame);
}

// The count returned is in timecode numbering, gaps included, so it can be split by the nominal
// rate or subtracted from another such count.
std::int64_t timeCodeCountOfSeconds(double seconds, double frameRate, bool dropFrame) {
  const std::int64_t frameNumber = CVNTimeCodeUtility::frameNumberWithDurationInSeconds(seconds, frameRate, dropFrame);
  return CVNTimeCodeUtility::modifiedFrameNumberWithFrameNumber(frameNumber, frameRate, dropFrame);
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  // The sign of `b` tells which way it overflowed: subtracting a positive number can only pass the
  // minimum, a negative one only the maximum.
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return difference;
}

}  // namespace

// An unknown code gives 1.0, which keeps the result usable as a divisor.
double CVNTimeCodeUtility::frameRateForRateType(VideoRateType rateType) {
  const RateRow* row = findRate(rateType);
  return row ? row->framesPerSecond : 1.0;
}

// A rate near none of the rows, NaN included since its comparisons fail, falls through to 23.98p.
VideoRateType CVNTimeCodeUtility::videoRateTypeWithDouble(double rate, bool interlaced) {
  for (const MeasuredRate& measured : kMeasuredRates) {
    if (std::fabs(rate - measured.framesPerSecond) < 0.01) {
      return interlaced ? measured.interlaced : measured.progressive;
    }
  }
  return kVideoRateType2398p;
}

std::string CVNTimeCodeUtility::stringFromFrameRate(VideoRateType rateType) {
  const RateRow* row = findRate(rateType);
  return row ? std::string(row->name) : "unsupported frame rate";
}

// Names are compared exactly, including case; an unknown one gives 23.98p, the same fallback as
// for an unknown measured rate.
VideoRateType CVNTimeCodeUtility::frameRateFromString(std::string_view name) {
  for (const RateRow& row : kRates) {
    if (name == row.name || (!row.bareName.empty() && name == row.bareName)) return row.code;
  }
  return kVideoRateType2398p;
}

bool CVNTimeCodeUtility::dropFrameAvailableForRate(VideoRateType rateType) {
  const RateRow* row = findRate(rateType);
  return row && row->dropFrameAvailable;
}

std::int64_t CVNTimeCodeUtility::frameNumberWithDurationInSeconds(double seconds, double frameRate, bool dropFrame) {
  // Kept in doubles with floor throughout: a time before zero (an in point of
  // -1.0) stays signed, and huge or NaN inputs saturate instead of overflowing.
  const double t = seconds + 0.0001;
  const double hours = std::floor(t / 3600.0);
  const double afterHours = t - 3600.0 * hours;
  const double minutes = std::floor(afterHours / 60.0);
  const double afterMinutes = afterHours - 60.0 * minutes;
  const double wholeSeconds = std::floor(afterMinutes);
  // Only the part of a second uses the real rate; whole seconds count the nominal number of
  // frames. At 29.97, 1.5 seconds give 14 + 30 = 44.
  const double fractionFrames = std::trunc((afterMinutes - wholeSeconds) * frameRate);
  // floor(t) already covers hours and minutes. For -1.0 at 30 it is -1 and the fraction is almost
  // zero, so the result is -30.
  const double frameNumber = std::trunc(fractionFrames + nominalRate(frameRate) * std::floor(t));
  if (!dropFrame) return saturatingInt64(frameNumber);

  const double totalMinutes = 60.0 * hours + minutes;
  // Each tenth minute is exempt from dropping. At 600 seconds there are 10 minutes of which 9
  // drop, so with 29.97 and 2 drops a minute the result is 18000 - 18 = 17982.
  const double droppingMinutes = totalMinutes - std::floor(totalMinutes / 10.0);
  const double dropsPerMinute =
      static_cast<double>(dropFramesPerMinute(saturatingInt64(nominalRate(frameRate))));
  return saturatingInt64(frameNumber - dropsPerMinute * droppingMinutes);
}

// Puts back the numbers that frameNumberWithDurationInSeconds takes out for drop frame, giving a
// count that divides evenly into timecode fields. At 29.97 with 2 drops, frame 1800 becomes 1802
// and frame 17982 becomes 18000.
std::int64_t CVNTimeCodeUtility::modifiedFrameNumberWithFrameNumber(std::int64_t frameNumber, double frameRate,
                                                                    bool dropFrame) {
  if (!dropFrame) return frameNumber;
  // Both block lengths come from the forward conversion itself, so the two directions agree on
  // where a minute starts.
  const std::int64_t framesPer10Minutes = frameNumberWithDurationInSeconds(600.0, frameRate, true);
  const std::int64_t framesPerMinute = frameNumberWithDurationInSeconds(60.0, frameRate, true);
  // Below one frame a second there is nothing to drop.
  if (framesPer10Minutes <= 0 || framesPerMinute <= 0) return frameNumber;

  const std::int64_t drops = dropFramesPerMinute(saturatingInt64(nominalRate(frameRate)));
  const double tens = std::floor(static_cast<double>(frameNumber) / static_cast<double>(framesPer10Minutes));
  // Floor remainder, so frames before zero count back from the end of a day.
  const std::int64_t inTen = std::max(floorMod(frameNumber, framesPer10Minutes), drops);
  const double skipped =
      static_cast<double>(9 * drops) * tens + static_cast<double>(drops * ((inTen - drops) / framesPerMinute));
  return saturatingInt64(static_cast<double>(frameNumber) + skipped);
}

double CVNTimeCodeUtility::durationInSecondsWithFrameNumber(std::int64_t frameNumber, double frameRate,
                                                            bool dropFrame) {
  const std::int64_t nominal = saturatingInt64(nominalRate(frameRate));
  if (nominal <= 0) return 0.0;
  const std::int64_t count = modifiedFrameNumberWithFrameNumber(frameNumber, frameRate, dropFrame);
  // Whole timecode seconds count as one second each and only the leftover frames are divided by
  // the real rate. Frame 44 at 29.97 without dropping gives 1 + 14 / 29.97, about 1.467.
  return static_cast<double>(floorMod(count, nominal)) / frameRate + static_cast<double>(floorDiv(count, nominal));
}

std::string CVNTimeCodeUtility::timeCodeStringWithSeconds(double seconds, double frameRate, bool dropFrame) {
  return timeCodeStringFromCount(timeCodeCountOfSeconds(seconds, frameRate, dropFrame), frameRate, dropFrame);
}

// Subtracts timecode counts, not seconds, so the result is the distance between the two labels as
// printed; it must not pass through the drop-frame step again. A second time before the first
// wraps: a difference of -30 at 30 frames a second prints as 23:59:59:00.
std::string CVNTimeCodeUtility::durationTimeCodeStringWithBetween(double firstTimeInSeconds,
                                                                  double secondTimeInSeconds, double frameRate,
                                                                  bool dropFrame) {
  const std::int64_t first = timeCodeCountOfSeconds(firstTimeInSeconds, frameRate, dropFrame);
  const std::int64_t second = timeCodeCountOfSeconds(secondTimeInSeconds, frameRate, dropFrame);
  return timeCodeStringFromCount(saturatingSubtract(second, first), frameRate, dropFrame);
}

// Gives the first sample of a frame by flooring the exact product, so the rounding does not add up
// over frames. For a duration of 1001/30000 a frame spans 1601.6 samples, and frames 0 to 3 start
// at 0, 1601, 3203 and 4804.
std::uint64_t CVNTimeCodeUtility::audioSampleOffsetForFrameDuration(MediaTime frameDuration,
                                                                    std::uint64_t frameNumber) {
  // This exact order of double operations is the cadence every caller shares.
  const double framesPerSecond =
      static_cast<double>(frameDuration.timeScale) / static_cast<double>(frameDuration.value);
  const double samplesPerFrame = 48000.0 / framesPerSecond;
  // A zero, negative or undefined frame duration has no cadence.
  if (!(std::isfinite(samplesPerFrame) && samplesPerFrame > 0.0)) return 0;
  const double offset = std::floor(static_cast<double>(frameNumber) * samplesPerFrame);
  // The literal is 2 to the 64th, the first value that does not fit; converting it or anything
  // larger to the integer type would be undefined.
  if (offset >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(offset);
}

std::uint64_t CVNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(MediaTime frameDuration,
                                                                       std::uint64_t frameNumber) {
  // The next frame number would wrap to 0 here.
  if (frameNumber == std::numeric_limits<std::uint64_t>::max()) return 0;
  const std::uint64_t start = audioSampleOffsetForFrameDuration(frameDuration, frameNumber);
  const std::uint64_t end = audioSampleOffsetForFrameDuration(frameDuration, frameNumber + 1);
  // The length is the gap between neighbouring starts, so lengths add up to the offsets: 1601,
  // then 1602, then 1601 for 1001/30000. Where both starts are equal, as when both are capped at
  // the maximum, the result is 0.
  return end > start ? end - start : 0;
}

}  // namespace foundation
