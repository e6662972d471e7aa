#pragma once

// The renderer's lines go to the process-wide log at the level given, not
// shown to the user.

#include <cstdint>
#include <string>

#include "foundation/log/CVNLogController.h"

namespace graphics::projects::render {

inline void logLine(std::uint32_t level, const std::string& message) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(level, false, message);
}

}  // namespace graphics::projects::render
