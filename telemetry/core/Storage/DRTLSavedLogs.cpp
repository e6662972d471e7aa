/*
 * Keeps a bounded map of saved logs keyed by row id, and serves a log back only while the archive
 * and token texts match what was written.
 */
#include "telemetry/core/Storage/DRTLSavedLogs.h"

namespace telemetry::core {

void DRTLSavedLogs::remember(std::int64_t id, std::string archive, std::optional<std::string> token,
                             std::shared_ptr<DRTLAbstractLog> log) {
  // An id saved again replaces its entry; trimming then starts from the lowest id.
  logs_[id] = {std::move(archive), std::move(token), std::move(log)};
  while (logs_.size() > kDRTLSavedLogsKept) logs_.erase(logs_.begin());
}

std::shared_ptr<DRTLAbstractLog> DRTLSavedLogs::find(std::int64_t id, const std::string& archive,
                                                     const std::string* token) const {
  const auto entry = logs_.find(id);
  if (entry == logs_.end() || entry->second.archive != archive) return nullptr;
  // An empty token differs from none.
  const bool sameToken = token ? entry->second.token == *token : !entry->second.token;
  return sameToken ? entry->second.log : nullptr;
}

}  // namespace telemetry::core
