/*
 * Turns a frame number into hours, minutes, seconds and frames, and prints such a record. The
 * conversion first settles the sign or wraps into the day, then for drop frame adds the skipped
 * numbers back, and only then splits the count by plain division. A negative result travels as a
 * bit in the minutes field, which the printing function removes before formatting.
 */
#include "foundation/timecode/CVNTimeCodeUtilities.h"

#include <cstdio>

#include "foundation/timecode/TimeCodeMath.h"

namespace foundation {

SMPTETime CVNTimeCodeUtilities::SMPTETimeFromFrameNumber(std::int32_t frameNumber,
                                                         const TimeCodeFormatDescription& description) {
  SMPTETime time;
  if (description.mediaSubType != kTimeCodeMediaSubType || description.frameQuanta == 0) return time;

  const std::int64_t quanta = description.frameQuanta;
  const bool dropFrame = (description.timeCodeFlags & kTimeCodeFlagDropFrame) != 0;
  const bool maximum24Hours = (description.timeCodeFlags & kTimeCodeFlag24HourMax) != 0;
  const bool negativeTimesOK = (description.timeCodeFlags & kTimeCodeFlagNegativeTimesOK) != 0;
  const std::int64_t drops = detail::dropFramesPerMinute(quanta);
  // Nine of every ten minutes drop numbers. With a quanta of 30 and 2 drops, ten minutes hold
  // 18000 - 18 = 17982 frames and a dropping minute holds 1798.
  const std::int64_t framesPer10Minutes = 600 * quanta - 9 * drops;
  const std::int64_t framesPerMinute = 60 * quanta - drops;

  bool negative = frameNumber < 0;
  // Widened before negating, because the smallest 32-bit value has no positive counterpart in 32
  // bits.
  std::int64_t count = negative ? -static_cast<std::int64_t>(frameNumber) : frameNumber;
  if (negative && maximum24Hours && !negativeTimesOK) {
    // Wrap the frame (not the timecode) into the day, so that drop frame never
    // lands on a skipped number: -1 is 23:59:59:(quanta - 1).
    const std::int64_t framesPerDay = dropFrame ? 144 * framesPer10Minutes : 86400 * quanta;
    count = detail::floorMod(frameNumber, framesPerDay);
    negative = false;
  }

  if (dropFrame) {
    const std::int64_t inTen = count % framesPer10Minutes;
    std::int64_t skipped = 9 * drops * (count / framesPer10Minutes);
    // The first minute of each ten drops nothing and has the full 60 * quanta frames; each minute
    // begun after it adds one set of drops. With a quanta of 30 and 2 drops, frame 1799 stays 1799
    // (00:00:59;29), while frame 1800 becomes 1802 (00:01:00;02).
    if (inTen >= 60 * quanta) skipped += drops * ((inTen - 60 * quanta) / framesPerMinute) + drops;
    count += skipped;
    time.type = kSMPTETimeType30Drop;
  }

  const std::int64_t totalSeconds = count / quanta;
  std::int64_t hours = totalSeconds / 3600;
  // Without the 24-hour limit the hours keep counting past 23.
  if (maximum24Hours) hours %= 24;
  time.frames = static_cast<std::int16_t>(count % quanta);
  time.seconds = static_cast<std::int16_t>(totalSeconds % 60);
  time.minutes = static_cast<std::int16_t>((totalSeconds / 60) % 60);
  time.hours = static_cast<std::int16_t>(hours);
  // The fields hold the magnitude; this bit alone carries the sign, so frame -1 becomes one frame
  // with the mark set.
  if (negative) time.minutes = static_cast<std::int16_t>(time.minutes | kSMPTEMinutesNegativeBit);
  time.flags = kSMPTETimeValid;
  return time;
}

std::string CVNTimeCodeUtilities::timeCodeStringFromSMPTETime(const SMPTETime& time) {
  const bool negative = (time.minutes & kSMPTEMinutesNegativeBit) != 0;
  // The negative mark is a sign, not 128 minutes.
  const int minutes = negative ? time.minutes & ~kSMPTEMinutesNegativeBit : time.minutes;
  const bool dropFrame = time.type == kSMPTETimeType30Drop || time.type == kSMPTETimeType2997Drop;
  char text[64];
  std::snprintf(text, sizeof text, "%s%02i:%02i:%02i%s%02i", negative ? "-" : "", int{time.hours}, minutes,
                int{time.seconds}, dropFrame ? ";" : ":", int{time.frames});
  return text;
}

}  // namespace foundation
