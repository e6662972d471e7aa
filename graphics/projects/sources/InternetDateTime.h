#pragma once
// Dates of web feeds: RFC 822 ("Tue, 3 Jun 2008 11:05:30 GMT", RSS) and
// RFC 3339 ("2008-06-03T11:05:30.123+02:00", Atom and Dublin Core), read
// with one set of en_US_POSIX formatters in GMT shared by the process and
// used under one lock. A text that fits none of the patterns gives none and a
// line in the technical log. Any thread.

#include <optional>
#include <string_view>

#include "platform/plist/Value.h"

namespace graphics::projects {

enum class DateFormatHint { None = 0, RFC822 = 1, RFC3339 = 2 };

// RFC 3339 first with that hint, RFC 822 first otherwise; none for none.
std::optional<platform::Date> dateFromInternetDateTimeString(std::optional<std::string_view> text,
                                                             DateFormatHint hint);
std::optional<platform::Date> dateFromRFC822String(std::string_view text);
std::optional<platform::Date> dateFromRFC3339String(std::string_view text);

// Seconds since 1 January 2001 GMT, the epoch of stored feed dates.
double secondsSinceReferenceDate(platform::Date date);

}  // namespace graphics::projects
