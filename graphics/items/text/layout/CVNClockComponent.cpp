#include "graphics/items/text/layout/CVNClockComponent.h"

#include <chrono>
#include <cmath>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>

#include "platform/dispatch/Clock.h"
#include "platform/text/PreferredLanguages.h"

namespace graphics::items {
namespace {

std::string localeTimePattern(icu::DateFormat::EStyle style, const std::string& localeId) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(
      style, localeId.empty() ? icu::Locale::getDefault() : icu::Locale(localeId.c_str())));
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  // Also reached when ICU made no format at all, since the cast of a null pointer is null.
  if (simple == nullptr) return "HH:mm:ss";
  icu::UnicodeString pattern;
  std::string out;
  simple->toPattern(pattern).toUTF8String(out);
  return out;
}

// 24 September 2015, 11:22:22 in the current time zone.
platform::DateFormatter::TimePoint referenceDate() {
  auto parser = platform::DateFormatter::create("yyyy-MM-dd HH:mm:ss", "en_US_POSIX");
  if (parser.ok()) {
    auto date = parser.value().dateFromString("2015-09-24 11:22:22");
    if (date.ok()) return date.value();
  }
  // The same date and time taken as UTC, for when the parser can't be made or refuses the text.
  return platform::DateFormatter::TimePoint{std::chrono::seconds(1443093742)};
}

// "11:22:22" becomes "88:88:88". It steps by code point, so surrogate pairs stay whole, and
// u_isdigit also matches decimal digits of other scripts.
icu::UnicodeString withEightsForDigits(const std::string& text) {
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString out;
  for (std::int32_t i = 0; i < in.length();) {
    const UChar32 c = in.char32At(i);
    out.append(u_isdigit(c) ? UChar32{'8'} : c);
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

std::string CVNClockComponent::datePatternForToken(const icu::UnicodeString& token, const std::string& localeId) {
  if (token == icu::UnicodeString(u"<#ShortTime#>")) return localeTimePattern(icu::DateFormat::kShort, localeId);
  if (token == icu::UnicodeString(u"<#Time#>")) return localeTimePattern(icu::DateFormat::kMedium, localeId);
  // Five units of "<!DC:" and two of "!>" surround the pattern: "<!DC:HH:mm!>" has 12 units, so
  // the 5 from index 5 give "HH:mm". A shorter token gets an empty pattern.
  if (token.length() >= 7) {
    std::string pattern;
    token.tempSubString(5, token.length() - 7).toUTF8String(pattern);
    return pattern;
  }
  return {};
}

std::shared_ptr<CVNClockComponent> CVNClockComponent::clockComponentWithAttributedString(
    const CVNAttributedString& token) {
  const CVNTextAttributes attributes = token.attributesAtIndex(0);
  std::optional<platform::DateFormatter> formatter;
  auto made = platform::DateFormatter::create(datePatternForToken(token.string()));
  if (made.ok()) formatter.emplace(std::move(made.value()));
  // With no formatter the box is measured on the token's own text.
  const icu::UnicodeString reference =
      formatter ? withEightsForDigits(formatter->stringFromDate(referenceDate())) : token.string();
  // Plain new, because the private constructor is out of reach of std::make_shared.
  std::shared_ptr<CVNClockComponent> clock(new CVNClockComponent(CVNAttributedString(reference, attributes),
                                                                 token.string(), attributes, std::move(formatter)));
  clock->updateClockString();
  // The component owns the observer token, so a shared pointer in the callback could keep the
  // component alive through itself.
  std::weak_ptr<CVNClockComponent> weak = clock;
  clock->localeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kCurrentLocaleDidChangeNotification, nullptr, [weak](const platform::Notification&) {
        if (auto component = weak.lock()) component->localeDidChange();
      });
  return clock;
}

CVNClockComponent::CVNClockComponent(const CVNAttributedString& measured, icu::UnicodeString token,
                                     CVNTextAttributes attributes, std::optional<platform::DateFormatter> formatter)
    : CVNTextComponent(MeasureOnly{}, measured),
      token_(std::move(token)),
      attributes_(std::move(attributes)),
      formatter_(std::move(formatter)) {}

// Swaps only the formatter; string, stamp and measured box stay as they are. With no language, or
// a pattern refused for the new locale, the old formatter remains.
void CVNClockComponent::localeDidChange() {
  const std::vector<std::string> languages = platform::preferredLanguages();
  if (languages.empty()) return;
  auto made = platform::DateFormatter::create(datePatternForToken(token_, languages.front()), languages.front());
  if (!made.ok()) return;
  std::lock_guard guard(mutex_);
  formatter_.emplace(std::move(made.value()));
}

double CVNClockComponent::updateStringTimeStamp() const {
  std::lock_guard guard(mutex_);
  return stamp_;
}

void CVNClockComponent::updateClockString() {
  using namespace std::chrono;
  const auto now = platform::Clock::current().wallNow();
  const auto second = floor<seconds>(now);
  std::string text;
  {
    // Text and stamp come from the same whole second under one lock. Without a formatter the text
    // stays empty, but the stamp still moves on.
    std::lock_guard guard(mutex_);
    if (formatter_) text = formatter_->stringFromDate(time_point_cast<system_clock::duration>(second));
    stamp_ = static_cast<double>(second.time_since_epoch().count());
  }
  replaceString(CVNAttributedString::fromUTF8(text, attributes_));
}

void CVNClockComponent::prepareForTime(double) {
  using namespace std::chrono;
  const double now = std::chrono::duration<double>(platform::Clock::current().wallNow().time_since_epoch()).count();
  // With a stamp of 100, a time of 100.9 keeps the string and 101.0 redraws it. The absolute
  // difference lets a clock set back to 99.0 redraw too.
  if (std::fabs(now - updateStringTimeStamp()) >= 1.0) updateClockString();
}

}  // namespace graphics::items
