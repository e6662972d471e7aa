#pragma once

// The items' problems go to the process-wide log at the problem level, not
// shown to the user.

#include <string>

#include "foundation/log/CVNLogController.h"

namespace graphics::items {

inline void logProblem(const std::string& message) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(1, false, message);
}

}  // namespace graphics::items
