#pragma once
// The user's preferred languages, most preferred first, and the notification
// posted on NotificationCenter::defaultCenter() when the current locale
// changes (what locale-following formatters, such as text clocks, listen for).

#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kCurrentLocaleDidChangeNotification = "CurrentLocaleDidChange";

// LANGUAGE's colon-separated list when set ("de_DE:en"), else the current
// locale's identifier ("en_US"); "C" and "POSIX" stand for no preference.
std::vector<std::string> preferredLanguages();

}  // namespace platform
