/*
 * Turns the text of a feed date into a point in time. Each public reader upper-cases the text and
 * hands it to a hand-written reader of the common forms; what that declines goes to the shared
 * formatters, pattern by pattern under one lock, and what those decline is logged. The combined
 * entry point runs both readers in the order its hint asks for and takes the first date found. A
 * text without a zone is read as GMT.
 */
#include "graphics/projects/sources/InternetDateTime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/CVNLogController.h"
#include "platform/text/DateFormatter.h"

namespace graphics::projects {
namespace {

constexpr std::array kRFC822WithDay = {"EEE, d MMM yyyy HH:mm:ss zzz", "EEE, d MMM yyyy HH:mm zzz",
                                       "EEE, d MMM yyyy HH:mm:ss", "EEE, d MMM yyyy HH:mm"};
constexpr std::array kRFC822WithoutDay = {"d MMM yyyy HH:mm:ss zzz", "d MMM yyyy HH:mm zzz", "d MMM yyyy HH:mm:ss",
                                          "d MMM yyyy HH:mm"};
constexpr std::array kRFC3339 = {"yyyy'-'MM'-'dd'T'HH':'mm':'ssZZZ", "yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSZZZ",
                                 "yyyy'-'MM'-'dd'T'HH':'mm':'ss"};

// No date of any pattern is longer or has a longer number; ICU's number
// reading fails hard (a division fault) on runs of some forty digits, which a
// hostile feed could send.
constexpr std::size_t kLongestDateText = 128;
constexpr std::size_t kLongestDateNumber = 9;

// Counts digits in a row and starts again at anything else: "20080603" passes with a run of 8, ten
// digits in a row fail, and so does a text of 129 characters.
bool isFitForFormatters(std::string_view text) {
  if (text.size() > kLongestDateText) return false;
  std::size_t run = 0;
  for (char c : text) {
    run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run > kLongestDateNumber) return false;
  }
  return true;
}

// The shared formatters: one per pattern, so no pattern is set again for
// every date; used only under the lock.
class InternetDateTimeFormatter {
 public:
  static InternetDateTimeFormatter& shared() {
    // Never destroyed: feeds may still be parsed on pool threads at exit.
    static auto* formatter = new InternetDateTimeFormatter();
    return *formatter;
  }

  // An unfit text is turned away before the lock is taken. The lock then covers the whole search,
  // since formatterFor() may add to the list.
  template <std::size_t N>
  std::optional<platform::Date> parse(const std::array<const char*, N>& patterns, std::string_view text) {
    if (!isFitForFormatters(text)) return std::nullopt;
    std::lock_guard guard(mutex_);
    for (const char* pattern : patterns) {
      const platform::DateFormatter& formatter = formatterFor(pattern);
      auto date = formatter.dateFromString(text);
      if (date.ok()) return std::chrono::time_point_cast<std::chrono::microseconds>(*date);
    }
    return std::nullopt;
  }

 private:
  // Call with mutex_ held. The reference is good only until the next call, as adding a formatter
  // may move the others in the vector; parse() is done with it before it asks again.
  const platform::DateFormatter& formatterFor(const char* pattern) {
    for (auto& [known, formatter] : formatters_) {
      // Compares addresses, not characters. That is enough because the patterns come from the
      // constant arrays above, whose pointers never change; the same text at another address would
      // just get a second formatter.
      if (known == pattern) return formatter;
    }
    auto made = platform::DateFormatter::create(pattern, "en_US_POSIX", "GMT");
    formatters_.emplace_back(pattern, std::move(made.value()));  // the patterns are fixed and valid
    return formatters_.back().second;
  }

  std::mutex mutex_;
  std::vector<std::pair<const char*, platform::DateFormatter>> formatters_;  // guarded by mutex_
};

// Lets the readers below match month names, "GMT", "T" and "Z" in either case. The cast to
// unsigned char is needed because toupper is undefined for other negative values.
std::string uppercased(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return upper;
}

// Reads the common forms of feed dates without the formatters, which spend
// most of a feed's parse on them. Each form read here is one the formatters
// read the same way; anything else (other zones, one-digit hours, other
// fractions) gives none and goes to the formatters.
class QuickDateReader {
 public:
  explicit QuickDateReader(std::string_view text) : text_(text) {}

  // [EEE, ]d MMM yyyy HH:mm[:ss][ GMT| +hhmm| -hhmm], upper case.
  std::optional<platform::Date> rfc822() {
    // A comma in fourth place marks a weekday. It must be a known name, but its value is dropped
    // and not held against the date.
    if (text_.size() > 4 && text_[3] == ',') {
      if (!name({"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"}) || !literal(", ")) return std::nullopt;
    }
    int day = 0;
    if (!number(1, 2, day) || !literal(" ")) return std::nullopt;
    const std::optional<int> month = name({"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"});
    int year = 0;
    if (!month || !literal(" ") || !number(4, 4, year) || !literal(" ")) return std::nullopt;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!number(2, 2, hour) || !literal(":") || !number(2, 2, minute)) return std::nullopt;
    if (literal(":") && !number(2, 2, second)) return std::nullopt;
    int offsetMinutes = 0;
    if (!atEnd()) {
      if (!literal(" ")) return std::nullopt;
      if (!literal("GMT") && !offset(offsetMinutes)) return std::nullopt;
    }
    if (!atEnd()) return std::nullopt;
    return date(year, *month + 1, day, hour, minute, second, 0, offsetMinutes);
  }

  // yyyy-MM-ddTHH:mm:ss[.SSS±hhmm|±hhmm], as the RFC 3339 reader has rewritten it.
  std::optional<platform::Date> rfc3339() {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!number(4, 4, year) || !literal("-") || !number(2, 2, month) || !literal("-") || !number(2, 2, day) ||
        !literal("T") || !number(2, 2, hour) || !literal(":") || !number(2, 2, minute) || !literal(":") ||
        !number(2, 2, second)) {
      return std::nullopt;
    }
    int milliseconds = 0;
    int offsetMinutes = 0;
    if (!atEnd()) {
      const bool fraction = literal(".");
      // Only a fraction of exactly three digits is taken, and an offset must follow it:
      // ".123+0200" is read here, ".5+0200" is left to the formatters.
      if (fraction && !number(3, 3, milliseconds)) return std::nullopt;
      if (!offset(offsetMinutes) || !atEnd()) return std::nullopt;
    }
    return date(year, month, day, hour, minute, second, milliseconds, offsetMinutes);
  }

 private:
  bool atEnd() const { return at_ == text_.size(); }

  // Steps over `expected` only when it matches, so callers can try one literal after another from
  // the same place. at_ never passes the end, which keeps substr() from throwing.
  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  // Takes up to `most` digits and fails when another digit follows: with 1 to 2 digits asked for,
  // "3 " gives 3 but "200" fails. at_ may have moved even on failure, so a caller must then give
  // up.
  bool number(std::size_t fewest, std::size_t most, int& value) {
    std::size_t digits = 0;
    value = 0;
    while (digits < most && at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      value = value * 10 + (text_[at_++] - '0');
      ++digits;
    }
    return digits >= fewest && (at_ == text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_])));
  }

  // The index counts from 0, so "JUN" gives 5 and rfc822() adds 1 for the month.
  std::optional<int> name(std::initializer_list<std::string_view> names) {
    int index = 0;
    for (std::string_view candidate : names) {
      if (literal(candidate)) return index;
      ++index;
    }
    return std::nullopt;
  }

  // ±hhmm as minutes east of GMT.
  bool offset(int& minutes) {
    if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) return false;
    const int sign = text_[at_++] == '-' ? -1 : 1;
    int hours = 0;
    int mins = 0;
    if (text_.size() - at_ < 4 || !std::isdigit(static_cast<unsigned char>(text_[at_])) ||
        !std::isdigit(static_cast<unsigned char>(text_[at_ + 1])) ||
        !std::isdigit(static_cast<unsigned char>(text_[at_ + 2])) ||
        !std::isdigit(static_cast<unsigned char>(text_[at_ + 3]))) {
      return false;
    }
    hours = (text_[at_] - '0') * 10 + (text_[at_ + 1] - '0');
    mins = (text_[at_ + 2] - '0') * 10 + (text_[at_ + 3] - '0');
    at_ += 4;
    if (hours > 23 || mins > 59) return false;
    // "-0530" gives -330, "-0000" gives 0.
    minutes = sign * (hours * 60 + mins);
    return true;
  }

  static std::optional<platform::Date> date(int year, int month, int day, int hour, int minute, int second,
                                            int milliseconds, int offsetMinutes) {
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    // ok() declines days such as 31 February and month 0; a leap second (60) is declined too. The
    // caller then tries the formatters.
    if (!ymd.ok() || year < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // Local time east of GMT is ahead, so the offset is taken away: 11:05:30 at +0200 becomes
    // 09:05:30 GMT.
    return platform::Date(std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                          std::chrono::seconds(second) + std::chrono::milliseconds(milliseconds) -
                          std::chrono::minutes(offsetMinutes));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void logUnreadable(const char* format, std::string_view text) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(2, false, format, std::string(text).c_str());
}

}  // namespace

// The order matters for the log as well: the reader tried first writes its line on failure even
// when the second one then finds a date.
std::optional<platform::Date> dateFromInternetDateTimeString(std::optional<std::string_view> text,
                                                             DateFormatHint hint) {
  if (!text) return std::nullopt;
  if (hint == DateFormatHint::RFC3339) {
    if (auto date = dateFromRFC3339String(*text)) return date;
    return dateFromRFC822String(*text);
  }
  if (auto date = dateFromRFC822String(*text)) return date;
  return dateFromRFC3339String(*text);
}

std::optional<platform::Date> dateFromRFC822String(std::string_view text) {
  const std::string upper = uppercased(text);
  if (auto date = QuickDateReader(upper).rfc822()) return date;
  InternetDateTimeFormatter& formatter = InternetDateTimeFormatter::shared();
  std::optional<platform::Date> date = upper.find(',') != std::string::npos
                                           ? formatter.parse(kRFC822WithDay, upper)
                                           : formatter.parse(kRFC822WithoutDay, upper);
  if (!date) logUnreadable("Could not parse RFC822 date: \"%s\" Possible invalid format.", text);
  return date;
}

// Example: "2008-06-03T11:05:30.123+02:00" becomes "2008-06-03T11:05:30.123+0200". Date and time
// fill places 0 to 18 and the sign or point follows at 19, so dropping colons from 20 on spares
// those of the time.
std::optional<platform::Date> dateFromRFC3339String(std::string_view text) {
  std::string upper = uppercased(text);
  // "Z" becomes "-0000", five characters, hence the step of 5 past it.
  for (std::size_t at = upper.find('Z'); at != std::string::npos; at = upper.find('Z', at + 5)) {
    upper.replace(at, 1, "-0000");
  }
  // The zone's colon ("+02:00") is one the patterns cannot read.
  if (upper.size() > 20) upper.erase(std::remove(upper.begin() + 20, upper.end(), ':'), upper.end());
  if (auto date = QuickDateReader(upper).rfc3339()) return date;
  std::optional<platform::Date> date = InternetDateTimeFormatter::shared().parse(kRFC3339, upper);
  if (!date) logUnreadable("Could not parse RFC3339 date: \"%s\" Possible invalid format.", text);
  return date;
}

double secondsSinceReferenceDate(platform::Date date) {
  // Subtracted in microseconds, before the division turns them into seconds. Dates before 2001
  // come out negative; midnight GMT of 2 January 2001 gives 86400.
  constexpr std::int64_t kReferenceDateMicroseconds = 978307200LL * 1000000;
  return static_cast<double>(date.time_since_epoch().count() - kReferenceDateMicroseconds) / 1e6;
}

}  // namespace graphics::projects
