/*
 * Formats and parses dates through an ICU SimpleDateFormat, and works out civil dates and day
 * starts with an ICU Gregorian calendar. create() resolves the locale and zone, checks the pattern
 * and fills an Impl; both stringFromDate overloads then convert to ICU milliseconds and share
 * format(), while parsing returns through fromUDate(). The mutex guards the ICU formatter alone.
 * The calendar helpers build a new calendar for each call and use no formatter. An empty zone id
 * takes a copy of the process default, so replacing that default later leaves existing formatters
 * unchanged.
 */
#include "platform/text/DateFormatter.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "platform/text/IcuUtf8.h"

namespace platform {
namespace {

using TimePoint = DateFormatter::TimePoint;
using Milliseconds = std::chrono::duration<double, std::milli>;

Error dateError(DateFormatterErrorCode code, std::string reason) {
  return Error(kDateFormatterErrorDomain, code, std::move(reason));
}

// Appends ICU's symbolic status name, such as U_ILLEGAL_ARGUMENT_ERROR, to the message.
Error icuError(DateFormatterErrorCode code, const std::string& what, UErrorCode status) {
  return dateError(code, what + " (" + u_errorName(status) + ")");
}

// ICU counts time in milliseconds as a double. Rounding toward the past keeps
// "23:59:59.999" from becoming the next day.
template <typename Duration>
UDate toUDate(std::chrono::sys_time<Duration> date) {
  // floor also holds before 1970: one microsecond before the epoch becomes -1 ms, where a
  // truncating cast would give 0.
  return static_cast<UDate>(
      std::chrono::floor<std::chrono::milliseconds>(date).time_since_epoch().count());
}

// ICU accepts years far outside what a system_clock time point can hold.
Result<TimePoint> fromUDate(UDate ms) {
  constexpr double kMinMs = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::min().time_since_epoch()).count());
  constexpr double kMaxMs = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::max().time_since_epoch()).count());
  // NaN would pass both comparisons, so isfinite has to come first. Values equal to a bound are
  // refused too, because the bounds were themselves cut to milliseconds and converted to double.
  // Past this check, the conversion to the clock's finer ticks below cannot overflow.
  if (!std::isfinite(ms) || ms <= kMinMs || ms >= kMaxMs) {
    return dateError(DateFormatterErrorCode::ParseFailed, "date is outside the representable range");
  }
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(ms)))));
}

// The caller owns the returned zone. An id that ICU does not know is an error here, since carrying
// on with the "unknown" zone would silently give wrong local times.
Result<std::unique_ptr<icu::TimeZone>> makeTimeZone(std::string_view id) {
  // The process default is taken as it is, without the check for the unknown zone.
  if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
  std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), id.size()))));
  // Unknown ids come back as the "unknown" zone rather than as an error.
  if (!zone || *zone == icu::TimeZone::getUnknown()) {
    return dateError(DateFormatterErrorCode::UnknownTimeZone, "unknown time zone '" + std::string(id) + "'");
  }
  return zone;
}

// A Gregorian calendar in `id`'s zone, independent of the current locale's
// calendar system: file names and rotation use the civil date.
Result<std::unique_ptr<icu::Calendar>> makeGregorianCalendar(std::string_view id) {
  auto zone = makeTimeZone(id);
  if (!zone) return zone.error();
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the zone, so the unique_ptr must release it or it would be deleted twice.
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone->release(), icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return icuError(DateFormatterErrorCode::FormattingFailed, "cannot create a calendar", status);
  // The start of a day is the first instant that exists on it, whether the
  // zone skips or repeats its midnight.
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  // If clocks go back from 01:00 to 00:00, that midnight occurs twice and the earlier one starts
  // the day. ICU's default would pick the later one.
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return std::unique_ptr<icu::Calendar>(std::move(calendar));
}

// The formatter silently drops pattern letters it does not know and accepts an
// unterminated quote; a typo there would lose fields from every log line, so
// such patterns are refused up front.
bool isValidPattern(const icu::UnicodeString& pattern) {
  // The letters come from ICU itself, so the check follows the library in use.
  const icu::UnicodeString known(icu::DateFormatSymbols::getPatternUChars());
  // Letters inside quotes are literal text and are not checked: "y-MM-dd'T'HH" passes, while the
  // same pattern without the quotes is refused because of the T.
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern.charAt(i);
    if (c == u'\'') {
      if (i + 1 < pattern.length() && pattern.charAt(i + 1) == u'\'') {
        ++i;  // '' is a literal quote, inside or outside quoted text
      } else {
        quoted = !quoted;
      }
    } else if (!quoted && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) && known.indexOf(c) < 0) {
      return false;
    }
  }
  // Still being inside quotes at the end means that a quote was never closed, as in "HH 'h".
  return !quoted;
}

}  // namespace

// The strings are written in create() before the formatter is handed out and never afterwards, so
// the getters return references to them without taking the mutex.
struct DateFormatter::Impl {
  std::mutex mutex;
  std::unique_ptr<icu::SimpleDateFormat> format;  // guarded by mutex
  std::string pattern;
  std::string localeId;
  std::string timeZoneId;
};

// A moved-from formatter has a null impl_, which the other methods dereference unchecked; it may
// only be assigned to or destroyed. These members are defined here because Impl is incomplete in
// the header.
DateFormatter::DateFormatter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;
DateFormatter::~DateFormatter() = default;

// Checks run in the order locale, zone, pattern, and the first failure is the one reported.
Result<DateFormatter> DateFormatter::create(std::string_view pattern, std::string_view localeId,
                                            std::string_view timeZoneId) {
  // ICU needs a null-terminated id, which a string_view does not promise, hence the temporary
  // string.
  icu::Locale locale = localeId.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(localeId).c_str());
  // This catches malformed ids only. A well-formed id without its own ICU data goes on and gets
  // ICU's fallback data.
  if (locale.isBogus()) {
    return dateError(DateFormatterErrorCode::UnknownLocale, "malformed locale id '" + std::string(localeId) + "'");
  }
  auto zone = makeTimeZone(timeZoneId);
  if (!zone) return zone.error();

  const icu::UnicodeString icuPattern = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size()));
  if (!isValidPattern(icuPattern)) {
    return dateError(DateFormatterErrorCode::InvalidPattern, "invalid date pattern '" + std::string(pattern) + "'");
  }
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(icuPattern, locale, status);
  if (U_FAILURE(status)) {
    return icuError(DateFormatterErrorCode::InvalidPattern, "invalid date pattern '" + std::string(pattern) + "'",
                    status);
  }
  // Read the id before the zone is released to the formatter on the line below. Taking it from the
  // zone object, not from the argument, gives a real name even when timeZoneId is empty.
  icu::UnicodeString zoneId;
  (*zone)->getID(zoneId);
  format->adoptTimeZone(zone->release());
  // Strict parsing: "2024-02-30" or trailing text is an error, not a guess.
  format->setLenient(false);

  auto impl = std::make_unique<Impl>();
  impl->format = std::move(format);
  impl->pattern = std::string(pattern);
  impl->localeId = locale.getName();
  impl->timeZoneId = detail::toUtf8(zoneId);
  return DateFormatter(std::move(impl));
}

std::string DateFormatter::stringFromDate(TimePoint date) const { return format(toUDate(date)); }

std::string DateFormatter::stringFromDate(WideTimePoint date) const { return format(toUDate(date)); }

std::string DateFormatter::format(double udate) const {
  icu::UnicodeString out;
  {
    std::lock_guard guard(impl_->mutex);
    icu::FieldPosition position;
    UErrorCode status = U_ZERO_ERROR;
    impl_->format->format(udate, out, position, status);
    // The pattern was checked in create(); a failure here leaves "".
    if (U_FAILURE(status)) return {};
  }
  // The conversion to UTF-8 works on a local string and so stays outside the lock.
  return detail::toUtf8(out);
}

Result<DateFormatter::TimePoint> DateFormatter::dateFromString(std::string_view text) const {
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  icu::ParsePosition position(0);
  UDate parsed;
  {
    std::lock_guard guard(impl_->mutex);
    // A failed parse returns 0, which is also the valid date 1970-01-01 UTC, so success has to be
    // judged from position and not from the value.
    parsed = impl_->format->parse(input, position);
  }
  // Three ways to fail: ICU reports an error, nothing was consumed (as for empty text), or parsing
  // stopped early. With "y-MM-dd", the text "2024-02-10x" stops at index 10 of 11. The reported
  // position counts UTF-16 units from 0, not UTF-8 bytes.
  if (position.getErrorIndex() >= 0 || position.getIndex() == 0 || position.getIndex() != input.length()) {
    const int at = position.getErrorIndex() >= 0 ? position.getErrorIndex() : position.getIndex();
    return dateError(DateFormatterErrorCode::ParseFailed, "'" + std::string(text) + "' does not match pattern '" +
                                                              impl_->pattern + "' (at character " +
                                                              std::to_string(at) + ")");
  }
  // Text that matches the pattern can still fail here if its year lies outside what TimePoint can
  // hold.
  return fromUDate(parsed);
}

const std::string& DateFormatter::dateFormat() const { return impl_->pattern; }
const std::string& DateFormatter::localeIdentifier() const { return impl_->localeId; }
const std::string& DateFormatter::timeZoneIdentifier() const { return impl_->timeZoneId; }

Result<std::chrono::year_month_day> calendarDate(DateFormatter::TimePoint date, std::string_view timeZoneId) {
  auto calendar = makeGregorianCalendar(timeZoneId);
  if (!calendar) return calendar.error();
  icu::Calendar& cal = **calendar;
  UErrorCode status = U_ZERO_ERROR;
  // ICU calls do nothing once status holds a failure, so a single check after the last call covers
  // them all.
  cal.setTime(toUDate(date), status);
  // The extended year runs through 0 into negative numbers, as std::chrono::year does (1 BC is 0),
  // so no era has to be read.
  const int year = cal.get(UCAL_EXTENDED_YEAR, status);
  const int month = cal.get(UCAL_MONTH, status) + 1;  // ICU months count from 0
  const int day = cal.get(UCAL_DATE, status);
  if (U_FAILURE(status)) return icuError(DateFormatterErrorCode::FormattingFailed, "cannot compute the date", status);
  return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day)));
}

Result<DateFormatter::TimePoint> startOfNextDay(DateFormatter::TimePoint date, std::string_view timeZoneId) {
  auto calendar = makeGregorianCalendar(timeZoneId);
  if (!calendar) return calendar.error();
  icu::Calendar& cal = **calendar;
  UErrorCode status = U_ZERO_ERROR;
  cal.setTime(toUDate(date), status);
  // Adds a calendar day, not 24 hours, so daylight-saving changes and month ends come out right:
  // January 31, 15:20 becomes February 1, 15:20, and the lines below then reset the time to 00:00.
  cal.add(UCAL_DATE, 1, status);
  cal.set(UCAL_HOUR_OF_DAY, 0);
  cal.set(UCAL_MINUTE, 0);
  cal.set(UCAL_SECOND, 0);
  cal.set(UCAL_MILLISECOND, 0);
  // The fields set above are resolved to an instant here; this is where the options for skipped
  // and repeated wall times take effect.
  const UDate next = cal.getTime(status);
  if (U_FAILURE(status)) {
    return icuError(DateFormatterErrorCode::FormattingFailed, "cannot compute the next midnight", status);
  }
  return fromUDate(next);
}

std::string currentTimeZoneIdentifier() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  return detail::toUtf8(id);
}

Status setCurrentTimeZoneForTesting(std::string_view timeZoneId) {
  if (timeZoneId.empty()) {
    // Asks the host again. makeTimeZone("") would return the current default, which may be the
    // very override that is to be undone.
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    return Status::success();
  }
  auto zone = makeTimeZone(timeZoneId);
  if (!zone) return zone.error();
  // ICU takes ownership of the zone. An unknown id has already returned above, leaving the current
  // default in place.
  icu::TimeZone::adoptDefault(zone->release());
  return Status::success();
}

}  // namespace platform
