#pragma once
// The one way the support desk's collaborators note what they did or what
// failed: an info line in the application's diagnostics.
#include <string>

#include "platform/Diagnostics.h"

namespace support {

inline void logInfo(const std::string& message) { platform::reportDiagnostic(platform::DiagnosticLevel::Info, message); }

}  // namespace support
