#pragma once
// Small helpers shared by the crash service's files.

#include <chrono>

#include "platform/dispatch/Clock.h"
#include "platform/plist/Value.h"

namespace telemetry::crashes::detail {

inline platform::Date wallDate() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(platform::Clock::current().wallNow());
}

}  // namespace telemetry::crashes::detail
