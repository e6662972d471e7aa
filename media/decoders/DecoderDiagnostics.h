#pragma once
// The log and the error texts the decoders share.

#include <cstdio>
#include <string>

#include "foundation/log/CVNLogController.h"

namespace media::detail {

inline std::shared_ptr<foundation::CVNLogController> logController() {
  return foundation::CVNLogController::sharedLogController();
}

// A reason with one status code in it, from a printf-style format.
inline std::string formatted(const char* format, int value) {
  char text[160];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace media::detail
