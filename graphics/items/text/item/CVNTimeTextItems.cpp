/*
 * Gives two kinds of text item a text that follows the wall clock, by two routes. The digital
 * clock wraps its pattern in a token and passes that to setText, so nothing here runs again until
 * the pattern changes. The timer does the work itself: prepareForTime decides whether a new look
 * is due, updateTimerString computes the string, and the main queue sets it. The base class reads
 * its XML first, which the clock depends on because its pattern sits inside the saved text.
 */
#include "graphics/items/text/item/CVNTimeTextItems.h"

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>

#include <pugixml.hpp>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/text/layout/CVNClockComponent.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/DateFormatter.h"

namespace graphics::items {
namespace {

constexpr const char* kDateTokenStart = "<!DC:";
constexpr const char* kDateTokenEnd = "!>";

std::string mediumTimePattern() { return CVNClockComponent::datePatternForToken(icu::UnicodeString(u"<#Time#>")); }

struct TimerToken {
  const char* token;
  UCalendarDateFields field;
  const char* form;
};
// Tokens differ by case: "#m" is months, "#M" is minutes. The rows must stay sorted from the
// largest unit to the smallest, because timerStringAtDate carries what one row leaves over into
// the next.
constexpr std::array<TimerToken, 6> kTimerTokens{{{"#Y", UCAL_YEAR, "%" PRId32},
                                                  {"#m", UCAL_MONTH, "%" PRId32},
                                                  {"#D", UCAL_DATE, "%02" PRId32},
                                                  {"#H", UCAL_HOUR_OF_DAY, "%02" PRId32},
                                                  {"#M", UCAL_MINUTE, "%02" PRId32},
                                                  {"#S", UCAL_SECOND, "%02" PRId32}}};

void replaceAll(std::string& text, const std::string& token, const std::string& value) {
  // The search goes on behind the inserted value, so a value is not itself scanned for the token.
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

double milliseconds(CVNTimerItem::Date date) {
  // Floor rounds down on both sides of 1970, where a plain cast would round towards zero: -0.5 ms
  // becomes -1, not 0.
  return static_cast<double>(std::chrono::floor<std::chrono::milliseconds>(date).time_since_epoch().count());
}

platform::Result<platform::DateFormatter> isoFormatter() {
  // Saving and reading the target date share this formatter, so both sides agree on the form, down
  // to milliseconds. The quoted 'Z' is literal text; the fixed UTC zone is what makes it true.
  return platform::DateFormatter::create("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", "en_US_POSIX", "UTC");
}

}  // namespace

// Digital clock.

void CVNCGDigitalClockItem::init() {
  CVNCGTextItem::init();
  static std::once_flag once;
  // Registered once per process, however many clocks are made, and before the read below, which
  // falls back to the same pattern.
  std::call_once(once, [] { registerDefaultValue(platform::Value(mediumTimePattern()), "CVNDigitalClockFormat"); });
  setFormat(defaultValueForKey("CVNDigitalClockFormat").stringOr(mediumTimePattern()));
}

std::string CVNCGDigitalClockItem::format() const {
  std::lock_guard guard(itemPropertyLock());
  return format_;
}

void CVNCGDigitalClockItem::setFormat(const std::string& format) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (format == format_) return;
    format_ = format;
  }
  // Called after the guard's scope has ended, so setText does its work without this function
  // holding the lock.
  setText(kDateTokenStart + format + kDateTokenEnd);
}

std::optional<platform::Error> CVNCGDigitalClockItem::initWithXMLElement(const pugi::xml_node& element,
                                                                        ItemProject* project) {
  if (auto error = CVNCGTextItem::initWithXMLElement(element, project)) return error;
  const std::string saved = text();
  const std::string start = kDateTokenStart;
  const std::string end = kDateTokenEnd;
  // The length check comes first so that the subtractions cannot wrap. From "<!DC:HH:mm!>", 12
  // characters, the 5 in front and the 2 behind come off and "HH:mm" is left. It goes straight
  // into format_, since the text already holds the token.
  if (saved.size() >= start.size() + end.size() && saved.compare(0, start.size(), start) == 0 &&
      saved.compare(saved.size() - end.size(), end.size(), end) == 0) {
    std::lock_guard guard(itemPropertyLock());
    format_ = saved.substr(start.size(), saved.size() - start.size() - end.size());
  } else {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        2, false, "GRV: CGItem: Digital clock text is not a date token; the default format stays");
  }
  return std::nullopt;
}

// Timer.

void CVNTimerItem::init() {
  CVNCGTextItem::init();
  std::lock_guard guard(itemPropertyLock());
  // A new timer counts towards ten minutes from now until a date is set or read.
  date_ = platform::Clock::current().wallNow() + std::chrono::seconds(600);
}

std::uint64_t CVNTimerItem::type() const {
  std::lock_guard guard(itemPropertyLock());
  return type_;
}

// Leaves lastUpdate_ alone, as setTimerDuration does, because the string is worked out from the
// date and the format only.
void CVNTimerItem::setType(std::uint64_t type) {
  std::lock_guard guard(itemPropertyLock());
  type_ = type;
}

CVNTimerItem::Date CVNTimerItem::date() const {
  std::lock_guard guard(itemPropertyLock());
  return date_;
}

void CVNTimerItem::setDate(Date date) {
  std::lock_guard guard(itemPropertyLock());
  date_ = date;
  // With no last update, the next prepareForTime recomputes at once instead of waiting out the
  // second.
  lastUpdate_.reset();
}

double CVNTimerItem::timerDuration() const {
  std::lock_guard guard(itemPropertyLock());
  return duration_;
}

void CVNTimerItem::setTimerDuration(double seconds) {
  std::lock_guard guard(itemPropertyLock());
  duration_ = seconds;
}

std::string CVNTimerItem::format() const {
  std::lock_guard guard(itemPropertyLock());
  return format_;
}

void CVNTimerItem::setFormat(const std::string& format) {
  std::lock_guard guard(itemPropertyLock());
  format_ = format;
  lastUpdate_.reset();
}

std::string CVNTimerItem::timerStringAtDate(Date now) const {
  std::string result = format();
  const Date target = date();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status)) return result;
  calendar->setTime(milliseconds(now), status);
  for (const TimerToken& token : kTimerTokens) {
    // A unit missing from the format is not taken off, so its time falls to the smaller ones. With
    // 2 h 5 min 9 s to go, "#H:#M:#S" gives 02:05:09 and "#M:#S" gives 125:09.
    if (result.find(token.token) == std::string::npos) continue;
    // Larger units first: each difference moves the calendar on by that much.
    const std::int32_t value = calendar->fieldDifference(milliseconds(target), token.field, status);
    if (U_FAILURE(status)) return result;
    char text[16];
    std::snprintf(text, sizeof text, token.form, value);
    replaceAll(result, token.token, text);
  }
  return result;
}

void CVNTimerItem::updateTimerString() {
  const Date now = platform::Clock::current().wallNow();
  const std::string shown = timerStringAtDate(now);
  // Returns without stamping lastUpdate_, so once a second has passed, each prepareForTime looks
  // again until the string changes.
  if (shown == text()) return;
  {
    std::lock_guard guard(itemPropertyLock());
    // Stamped before the main queue has run: text() still returns the old string until then, and
    // the stamp keeps the following frames from queuing the same change.
    lastUpdate_ = now;
  }
  // The queued block holds no ownership; if the item is gone by the time it runs, it does nothing.
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, shown] {
    if (auto self = std::static_pointer_cast<CVNTimerItem>(weak.lock())) self->setText(shown);
  });
}

void CVNTimerItem::prepareForTime(double time) {
  CVNCGTextItem::prepareForTime(time);
  std::optional<Date> last;
  {
    std::lock_guard guard(itemPropertyLock());
    last = lastUpdate_;
  }
  const auto away = platform::Clock::current().wallNow() - last.value_or(Date{});
  // The wall clock decides, not `time`. Taking the absolute distance means that a clock set back
  // by a second or more also triggers an update, rather than freezing the timer until the old
  // moment is reached again.
  if (!last || std::chrono::abs(away) >= std::chrono::seconds(1)) updateTimerString();
}

void CVNTimerItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGTextItem::writeXMLChildren(element);
  element.append_child("timerFormat").text().set(format().c_str());
  // Without a formatter the element is left out, and a reader that finds no targetDate keeps the
  // date it has.
  if (auto formatter = isoFormatter(); formatter.ok()) {
    element.append_child("targetDate").text().set(formatter.value().stringFromDate(date()).c_str());
  }
  char number[64];
  std::snprintf(number, sizeof number, "%" PRIu64, type());
  element.append_child("timerType").text().set(number);
  std::snprintf(number, sizeof number, "%f", timerDuration());
  element.append_child("timerDuration").text().set(number);
}

std::optional<platform::Error> CVNTimerItem::initWithXMLElement(const pugi::xml_node& element, ItemProject* project) {
  if (auto error = CVNCGTextItem::initWithXMLElement(element, project)) return error;
  if (pugi::xml_node format = element.child("timerFormat")) setFormat(format.text().get());
  if (pugi::xml_node target = element.child("targetDate")) {
    auto formatter = isoFormatter();
    auto parsed = formatter.ok() ? formatter.value().dateFromString(target.text().get())
                                 : platform::Result<Date>(formatter.error());
    // A bad date is logged and not returned as an error, so the rest of the item still loads.
    if (parsed.ok()) {
      setDate(parsed.value());
    } else {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          1, false, std::string("GRV: CGItem: Timer target date unreadable: ") + target.text().get());
    }
  }
  if (pugi::xml_node type = element.child("timerType")) setType(std::strtoull(type.text().get(), nullptr, 10));
  if (pugi::xml_node duration = element.child("timerDuration")) {
    const double seconds = std::strtod(duration.text().get(), nullptr);
    // strtod accepts "inf" and "nan" and returns infinity for a number too large; those leave the
    // duration as it was.
    if (std::isfinite(seconds)) setTimerDuration(seconds);
  }
  return std::nullopt;
}

}  // namespace graphics::items
