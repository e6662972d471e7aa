/*
 * Converts between seconds and timecode text for display and for typed entry. Parsing goes through
 * splitFields, with strict full times left-aligned by timeFields and short entries right-aligned
 * by entryFields. Both parsers divide frames by the actual rate, while formatting leaves frame
 * counting and drop-frame numbering to CVNTimeCodeUtility and then splits the count by the nominal
 * rate. objectValueForEntry also records whether the entry was relative, which stays in the
 * formatter after the call.
 */
#include "nodes/playlist/CVNTimeFormatter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/timecode/CVNTimeCodeUtility.h"

namespace nodes {
namespace {

using foundation::CVNTimeCodeUtility;

// Frames in one timecode second (30 at 29.97); at least 1.
std::int64_t nominalRate(double rate) {
  // Rounds up, so 29.97 gives 30 and 23.976 gives 24. The rate must be positive and not NaN, as
  // the callers ensure; the result is then never zero and can be divided by.
  const double nominal = std::ceil(rate);
  // Far beyond any video rate; keeps the conversion defined.
  constexpr double kLimit = 1e15;
  return nominal >= kLimit ? static_cast<std::int64_t>(kLimit) : static_cast<std::int64_t>(nominal);
}

// A rate that can carry frames, else none.
std::optional<double> frameRate(double rate) {
  if (std::isfinite(rate) && rate > 0.0) return rate;
  return std::nullopt;
}

// Splits up to four numbers separated by ":" (and ";" where `semicolonAt`
// allows it: before the third field, or anywhere); none when a field is
// empty, not all digits, or too long to be a time.
enum class Semicolon { BeforeFrames = 1, Anywhere = 2 };
std::optional<std::array<std::int64_t, 4>> splitFields(std::string_view text, Semicolon semicolonAt, std::size_t& count) {
  constexpr std::size_t kMostDigits = 12;
  std::array<std::int64_t, 4> fields{};
  count = 0;
  while (true) {
    // While the third field is being cut, count is 2, so "01:02:03;04" splits at the semicolon but
    // "01;02:03" is refused.
    const bool semicolon = semicolonAt == Semicolon::Anywhere || count == 2;
    const std::size_t end = semicolon ? text.find_first_of(":;") : text.find(':');
    const std::string_view field = text.substr(0, end);
    // The count test stops a fifth field before it is written past the array. A trailing separator
    // leaves an empty field and is refused too. Twelve digits always fit in 64 bits.
    if (field.empty() || field.size() > kMostDigits || count == fields.size()) return std::nullopt;
    const auto [rest, error] = std::from_chars(field.data(), field.data() + field.size(), fields[count]);
    // from_chars stops at the first character it cannot use, so "12a" converts to 12 but is
    // refused for the part left over.
    if (error != std::errc() || rest != field.data() + field.size()) return std::nullopt;
    ++count;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fields;
}

// "A:B:C" or "A:B:C:D" / "A:B:C;D".
std::optional<std::array<std::int64_t, 4>> timeFields(std::string_view text, std::size_t& count) {
  const auto fields = splitFields(text, Semicolon::BeforeFrames, count);
  // With three fields the fourth stays 0, so "01:02:03" means frame 0.
  if (!fields || count < 3) return std::nullopt;
  return fields;
}

// Fields of a short entry time, right-aligned into hours, minutes, seconds, frames.
std::optional<std::array<std::int64_t, 4>> entryFields(std::string_view text) {
  std::size_t count = 0;
  const auto parsed = splitFields(text, Semicolon::Anywhere, count);
  if (!parsed) return std::nullopt;
  std::array<std::int64_t, 4> fields{};
  // "1:12" parses as {1, 12, 0, 0} with count 2 and becomes {0, 0, 1, 12}: one second and twelve
  // frames.
  std::copy(parsed->begin(), parsed->begin() + static_cast<std::ptrdiff_t>(count),
            fields.end() - static_cast<std::ptrdiff_t>(count));
  return fields;
}

}  // namespace

// Fields may exceed their usual range: at 25 frames per second "90" is 90 frames, or 3.6 seconds.
// A refused entry returns before enteredValueIsSigned_ is touched, so the flag still describes the
// last accepted one.
std::optional<double> CVNTimeFormatter::objectValueForEntry(std::string_view text) {
  const char lead = text.empty() ? '\0' : text.front();
  const bool relative = lead == '+' || lead == '-';
  if (relative || lead == '=') text.remove_prefix(1);
  const auto fields = entryFields(text);
  if (!fields) return std::nullopt;
  const auto [hours, minutes, wholeSeconds, frames] = *fields;
  const std::optional<double> rate = frameRate(framesPerSeconds_);
  double seconds = static_cast<double>(hours) * 3600.0 + static_cast<double>(minutes) * 60.0 +
                   static_cast<double>(wholeSeconds) + (rate ? static_cast<double>(frames) / *rate : 0.0);
  enteredValueIsSigned_ = relative;
  // A relative entry is a distance, so neither the offset nor the limits apply: "-1:12" at 25
  // gives -1.48.
  if (relative) return lead == '-' ? -seconds : seconds;
  // Typed positions include the display offset: with an offset of 25 frames at 25, "1:12" means
  // 1.48 - 1 = 0.48 seconds.
  if (rate) seconds -= static_cast<double>(offsetInFrames_) / *rate;
  seconds = std::max(seconds, 0.0);
  return maximum_ ? std::min(seconds, *maximum_) : seconds;
}

// Checks text while it is being typed, so unfinished input such as "", "+" or "1:" passes although
// objectValueForEntry would refuse it.
bool CVNTimeFormatter::isPartialEntryValid(std::string_view text) {
  if (!text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::size_t separators = 0;
  for (const char c : text) {
    if (c == ':' || c == ';') {
      if (++separators > 3) return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

std::optional<double> CVNTimeFormatter::doubleValueFromString(std::string_view text, bool usingOffset,
                                                              bool invertOffset) const {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t count = 0;
  const auto fields = timeFields(text, count);
  if (!fields) return std::nullopt;
  const auto [hours, minutes, wholeSeconds, frames] = *fields;
  if (minutes >= 60 || wholeSeconds >= 60) return std::nullopt;
  const std::optional<double> rate = frameRate(framesPerSeconds_);
  // Frames count from 0, so at 29.97 frame 29 is accepted and 30 is not. Without a usable rate the
  // frames are neither checked nor counted.
  if (rate && frames >= nominalRate(*rate)) return std::nullopt;
  double seconds = static_cast<double>(hours) * 3600.0 + static_cast<double>(minutes) * 60.0 +
                   static_cast<double>(wholeSeconds) + (rate ? static_cast<double>(frames) / *rate : 0.0);
  // The sign is applied before the offset: at 25 with an offset of 50 frames, "-00:00:02:12" gives
  // -2.48 + 2 = -0.48.
  if (negative) seconds = -seconds;
  if (usingOffset && rate) {
    const double offset = static_cast<double>(offsetInFrames_) / *rate;
    seconds += invertOffset ? -offset : offset;
  }
  return seconds;
}

std::string CVNTimeFormatter::stringForObjectValue(double seconds) const {
  const bool withFrames = format_ != kTimeFormatHoursMinutesSeconds;
  if (!std::isfinite(seconds)) return withFrames ? "--:--:--:--" : "--:--:--";

  // A rate that cannot carry frames counts whole seconds.
  const double rate = std::isfinite(framesPerSeconds_) && framesPerSeconds_ > 0.0 ? framesPerSeconds_ : 1.0;
  const bool dropFrame = dropFrame_ && CVNTimeCodeUtility::dropFrameAvailableForRate(
                                           CVNTimeCodeUtility::videoRateTypeWithDouble(rate, false));

  // Works on the magnitude and adds the sign as text, so negative times split into fields just
  // like positive ones.
  const double magnitude = std::fabs(seconds);
  const std::int64_t frameNumber = CVNTimeCodeUtility::frameNumberWithDurationInSeconds(magnitude, rate, dropFrame);
  const std::int64_t count = CVNTimeCodeUtility::modifiedFrameNumberWithFrameNumber(frameNumber, rate, dropFrame);
  const std::int64_t nominal = nominalRate(rate);
  // A count of 1537 at 25 is 61 seconds and 12 frames, printed as 00:01:01:12.
  const std::int64_t totalSeconds = count / nominal;
  // A magnitude that prints as zero gets no sign.
  const char* sign = seconds < 0.0 && (withFrames ? count : totalSeconds) > 0 ? "-" : "";

  char text[128];
  // Hours do not wrap at 24, and from 100 on they simply take more digits.
  const long long hours = totalSeconds / 3600;
  const long long minutes = (totalSeconds / 60) % 60;
  const long long wholeSeconds = totalSeconds % 60;
  if (withFrames) {
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld%c%02lld", sign, hours, minutes, wholeSeconds,
                  dropFrame ? ';' : ':', static_cast<long long>(count % nominal));
  } else {
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", sign, hours, minutes, wholeSeconds);
  }
  return text;
}

std::optional<std::string> CVNTimeFormatter::stringForObjectValue(const platform::Value& object) const {
  if (!object.isNumber() && !object.isBoolean()) return std::nullopt;
  return stringForObjectValue(object.realOr(0.0));
}

}  // namespace nodes
