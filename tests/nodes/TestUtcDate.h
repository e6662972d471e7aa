#pragma once
// A date given by its UTC calendar fields, for tests that format or compare dates.

#include <chrono>

#include "platform/plist/Value.h"

namespace nodes {

inline platform::Date utc(int year, int month, int day, int hour, int minute) {
  const std::chrono::sys_days days{std::chrono::year{year} / month / day};
  return platform::Date(days + std::chrono::hours{hour} + std::chrono::minutes{minute});
}

}  // namespace nodes
