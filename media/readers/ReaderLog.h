#pragma once

#include <cstdint>

#include <optional>

#include "foundation/log/CVNLogController.h"
#include "foundation/log/CallSiteFolding.h"

namespace media {

// A reader's line in the technical log; `show` also puts it before the operator.
void logReaderLine(std::uint32_t level, bool show, const char* format, auto... arguments) {
  // Without arguments the line is text, never a format.
  if constexpr (sizeof...(arguments) == 0) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(level, show, "%s", format);
  } else {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(level, show, format, arguments...);
  }
}

// A reader's line in the technical log, never shown to the operator. These
// come packet by packet, so each call site writes at most one a second.
void logLine(std::uint32_t level, const char* format, auto... arguments) {
  const std::optional<std::uint64_t> folded = foundation::CallSiteFolding::shared().admit(format);
  if (!folded) return;
  if (*folded > 0) logReaderLine(level, false, foundation::CallSiteFolding::foldedLine(*folded).c_str());
  logReaderLine(level, false, format, arguments...);
}

}  // namespace media
