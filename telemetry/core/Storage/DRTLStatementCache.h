#pragma once
// DRTLStatementCache: statements prepared once on the store's kept
// connection and reset for every later use of the same SQL, so a batch of
// inserts does not parse its statement fifty times. Bound to one connection:
// asked for another one it holds nothing, and the caller prepares as usual.
// A statement is taken out while it runs, so a nested use of the same SQL
// prepares its own. Lives on: the channel group queue; not thread-safe.

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <unordered_map>

namespace telemetry::core {

// Enough for the store's fixed statements and a few IN lists of varying length.
inline constexpr std::size_t kDRTLCachedStatementsLimit = 32;

class DRTLStatementCache {
 public:
  DRTLStatementCache() = default;
  ~DRTLStatementCache() { finalizeAll(); }
  DRTLStatementCache(const DRTLStatementCache&) = delete;
  DRTLStatementCache& operator=(const DRTLStatementCache&) = delete;

  // Finalizes what is held and serves `database` from now on (none: nothing).
  void bind(sqlite3* database);
  // The idle statement of `query` on `database`, taken out of the cache; none
  // when there is none, or the cache serves another connection.
  sqlite3_stmt* take(const std::string& query, sqlite3* database);
  // Hands a statement that ran back: reset and its values unbound, so it holds
  // no lock or copy between uses. False when the cache does not keep it (another
  // connection); the caller then finalizes it. Never keeps more than the limit.
  bool giveBack(const std::string& query, sqlite3* database, sqlite3_stmt* statement);
  std::size_t size() const { return statements_.size(); }

 private:
  void finalizeAll();

  sqlite3* database_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace telemetry::core
