#pragma once
// DRTLSavedLogs: the logs the log store saved lately, with the texts it wrote
// for them. A loaded row whose texts are still those hands on the saved object
// instead of decoding its archive again: a batch is usually loaded right after
// its logs were saved. Rows changed since (by another connection) decode as
// usual. Bounded: the oldest entries go first. Lives on: the channel group queue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace telemetry::core {

class DRTLAbstractLog;

inline constexpr std::size_t kDRTLSavedLogsKept = 512;

class DRTLSavedLogs {
 public:
  // `token` is the stored (encrypted) target token text, none for NULL.
  void remember(std::int64_t id, std::string archive, std::optional<std::string> token,
                std::shared_ptr<DRTLAbstractLog> log);
  // The saved log of that row when the row's texts are the ones written.
  std::shared_ptr<DRTLAbstractLog> find(std::int64_t id, const std::string& archive,
                                        const std::string* token) const;
  void forget(std::int64_t id) { logs_.erase(id); }
  // Drops the entries of ids above `id` (rows of an undone transaction, whose
  // ids SQLite hands out again).
  void forgetAfter(std::int64_t id) { logs_.erase(logs_.upper_bound(id), logs_.end()); }
  void clear() { logs_.clear(); }
  // The highest id held, 0 when none.
  std::int64_t newestId() const { return logs_.empty() ? 0 : logs_.rbegin()->first; }

 private:
  struct Entry {
    std::string archive;
    std::optional<std::string> token;
    std::shared_ptr<DRTLAbstractLog> log;
  };
  std::map<std::int64_t, Entry> logs_;
};

}  // namespace telemetry::core
