#include "telemetry/core/Storage/DRTLStatementCache.h"

namespace telemetry::core {

void DRTLStatementCache::bind(sqlite3* database) {
  finalizeAll();
  database_ = database;
}

sqlite3_stmt* DRTLStatementCache::take(const std::string& query, sqlite3* database) {
  if (!database || database != database_) return nullptr;
  auto found = statements_.find(query);
  if (found == statements_.end()) return nullptr;
  sqlite3_stmt* statement = found->second;
  statements_.erase(found);
  return statement;
}

bool DRTLStatementCache::giveBack(const std::string& query, sqlite3* database, sqlite3_stmt* statement) {
  if (!statement || !database || database != database_ || statements_.contains(query)) return false;
  // The step's own code was reported already; reset repeats it.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  // Statements with IN lists of many lengths would pile up: start afresh.
  if (statements_.size() >= kDRTLCachedStatementsLimit) finalizeAll();
  statements_.emplace(query, statement);
  return true;
}

void DRTLStatementCache::finalizeAll() {
  for (auto& [query, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
}

}  // namespace telemetry::core
