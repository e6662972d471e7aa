#include "graphics/projects/sources/InternetDateTime.h"

#include <algorithm>
#include <array>
#include <cctype>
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

// The shared formatters: one per pattern, so no pattern is set again for
// every date; used only under the lock.
class InternetDateTimeFormatter {
 public:
  static InternetDateTimeFormatter& shared() {
    // Never destroyed: feeds may still be parsed on pool threads at exit.
    static auto* formatter = new InternetDateTimeFormatter();
    return *formatter;
  }

  template <std::size_t N>
  std::optional<platform::Date> parse(const std::array<const char*, N>& patterns, std::string_view text) {
    std::lock_guard guard(mutex_);
    for (const char* pattern : patterns) {
      const platform::DateFormatter& formatter = formatterFor(pattern);
      auto date = formatter.dateFromString(text);
      if (date.ok()) return std::chrono::time_point_cast<std::chrono::microseconds>(*date);
    }
    return std::nullopt;
  }

 private:
  const platform::DateFormatter& formatterFor(const char* pattern) {
    for (auto& [known, formatter] : formatters_) {
      if (known == pattern) return formatter;
    }
    auto made = platform::DateFormatter::create(pattern, "en_US_POSIX", "GMT");
    formatters_.emplace_back(pattern, std::move(made.value()));  // the patterns are fixed and valid
    return formatters_.back().second;
  }

  std::mutex mutex_;
  std::vector<std::pair<const char*, platform::DateFormatter>> formatters_;  // guarded by mutex_
};

std::string uppercased(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return upper;
}

void logUnreadable(const char* format, std::string_view text) {
  foundation::CVNLogController::sharedLogController().logMessageWithLevel(2, false, format,
                                                                          std::string(text).c_str());
}

}  // namespace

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
  InternetDateTimeFormatter& formatter = InternetDateTimeFormatter::shared();
  std::optional<platform::Date> date = upper.find(',') != std::string::npos
                                           ? formatter.parse(kRFC822WithDay, upper)
                                           : formatter.parse(kRFC822WithoutDay, upper);
  if (!date) logUnreadable("Could not parse RFC822 date: \"%s\" Possible invalid format.", text);
  return date;
}

std::optional<platform::Date> dateFromRFC3339String(std::string_view text) {
  std::string upper = uppercased(text);
  for (std::size_t at = upper.find('Z'); at != std::string::npos; at = upper.find('Z', at + 5)) {
    upper.replace(at, 1, "-0000");
  }
  // The zone's colon ("+02:00") is one the patterns cannot read.
  if (upper.size() > 20) upper.erase(std::remove(upper.begin() + 20, upper.end(), ':'), upper.end());
  std::optional<platform::Date> date = InternetDateTimeFormatter::shared().parse(kRFC3339, upper);
  if (!date) logUnreadable("Could not parse RFC3339 date: \"%s\" Possible invalid format.", text);
  return date;
}

double secondsSinceReferenceDate(platform::Date date) {
  constexpr std::int64_t kReferenceDateMicroseconds = 978307200LL * 1000000;
  return static_cast<double>(date.time_since_epoch().count() - kReferenceDateMicroseconds) / 1e6;
}

}  // namespace graphics::projects
