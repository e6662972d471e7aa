/*
 * Installs a process-wide handler that appends each diagnostic to a list, which the readers search
 * or copy under the same mutex.
 */
#include "tests/common/CapturedDiagnostics.h"

#include <algorithm>

namespace testing_support {

CapturedDiagnostics::CapturedDiagnostics() {
  // The handler holds its own reference to the state and never touches this object, so a late call
  // stays valid.
  platform::setDiagnosticHandler([state = state_](platform::DiagnosticLevel, const std::string& message) {
    std::lock_guard guard(state->mutex);
    state->messages.push_back(message);
  });
}

CapturedDiagnostics::~CapturedDiagnostics() { platform::setDiagnosticHandler({}); }

std::vector<std::string> CapturedDiagnostics::messages() const {
  std::lock_guard guard(state_->mutex);
  return state_->messages;
}

std::size_t CapturedDiagnostics::count(std::string_view text) const {
  std::lock_guard guard(state_->mutex);
  return std::count_if(state_->messages.begin(), state_->messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

}  // namespace testing_support
