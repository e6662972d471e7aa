#pragma once
// The lines the node link writes to the system log, at the two levels it uses.

#include <string>

#include "platform/Diagnostics.h"

namespace nodes {

inline void systemLogWarning(const std::string& message) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning, message);
}

inline void systemLogInfo(const std::string& message) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, message);
}

}  // namespace nodes
