#pragma once

// The engine's files log through the process-wide controller often enough to
// want one short way to reach it.

#include "foundation/log/CVNLogController.h"

namespace engine {

inline std::shared_ptr<foundation::CVNLogController> engineLog() {
  return foundation::CVNLogController::sharedLogController();
}

}  // namespace engine
