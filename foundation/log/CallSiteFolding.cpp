/*
 * logFoldedLine asks the shared table before it formats anything, so a folded call costs one
 * locked lookup and does not reach the log.
 */
#include "foundation/log/CallSiteFolding.h"

#include <cstdarg>
#include <utility>

#include "foundation/log/CVNLogController.h"

namespace foundation {

CallSiteFolding& CallSiteFolding::shared() {
  static CallSiteFolding& folding = *new CallSiteFolding();  // lines may come while the process exits
  return folding;
}

std::optional<std::uint64_t> CallSiteFolding::admit(const char* site) {
  const platform::Clock::TimePoint now = platform::Clock::current().now();
  std::lock_guard guard(mutex_);
  // The key is the pointer, not the text, so a format must keep its address and contents for as
  // long as the process runs.
  const auto [entry, added] = sites_.try_emplace(site);
  Site& known = entry->second;
  if (!added && now - known.lastWritten < std::chrono::seconds(1)) {
    ++known.folded;
    return std::nullopt;
  }
  // Only a written line moves the time, so a steady stream still gets through: calls at 0, 0.4 and
  // 1.1 s return 0, nullopt and 1.
  known.lastWritten = now;
  return std::exchange(known.folded, 0);
}

std::string CallSiteFolding::foldedLine(std::uint64_t count) {
  return "--- " + std::to_string(count) + " similar line" + (count == 1 ? "" : "s") + " folded ---";
}

void logFoldedLine(std::uint32_t level, bool show, const char* format, ...) {
  const std::optional<std::uint64_t> folded = CallSiteFolding::shared().admit(format);
  if (!folded) return;
  const auto log = CVNLogController::sharedLogController();
  if (*folded > 0) log->logMessageWithLevel(level, false, CallSiteFolding::foldedLine(*folded));
  va_list arguments;
  va_start(arguments, format);
  log->logMessageWithLevelV(level, show, format, arguments);
  va_end(arguments);
}

}  // namespace foundation
