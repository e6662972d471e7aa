// Save, load and deletion of logs in the log store.
#include <algorithm>
#include <limits>

#include "foundation/digests/GenerateUniqueID.h"
#include "platform/plist/Base64.h"
#include "telemetry/core/Logs/DRTLAbstractLog.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Logs/DRTLSharedSchemaLog.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

// Saves logs as base64 text in the "logs" table, hands them out in batches and deletes them. A
// save archives the log, inserts its row and, when the file is full, evicts rows of equal or lower
// priority; the decoded log may also be remembered in savedLogs_ so that a later load can skip
// decoding. A load records the row ids it hands out in batches_, and later loads pass over them
// until the batch is deleted or released. Because savedLogs_ mirrors rows, code that deletes rows
// or rolls back inserts also has to drop their entries there.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return text;
}

// Text used for log lines only; a value that is neither a string nor an integer shows as 0.
std::string valueText(const platform::Value& value) {
  if (const std::string* text = value.string()) return *text;
  return std::to_string(value.integerOr(0));
}

std::string quotedColumn(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

// Zero gives "()", which SQLite accepts as an empty list that matches no row.
std::string DRTLLogDBStorage::buildKeyFormatWithCount(std::size_t count) {
  std::string format = "(";
  for (std::size_t i = 0; i < count; ++i) format += i ? ",?" : "?";
  return format + ")";
}

// Archives and encrypts before touching the database, so a log that cannot be archived costs no
// statement. False means that the log is not stored; inside saveLogs a true result is provisional
// until the COMMIT.
bool DRTLLogDBStorage::saveLog(const std::shared_ptr<DRTLAbstractLog>& log, const std::string& groupId,
                               std::uint64_t flags) {
  if (!log) return false;
  const std::optional<std::string> archive = DRTLUtility::archiveKeyedData(log.get());
  if (!archive) return false;
  const std::string base64 =
      platform::base64Encode(reinterpret_cast<const std::uint8_t*>(archive->data()), archive->size());
  // Only the low byte of the flags is the priority: flags 0x102 are stored as priority 2.
  const auto priority = static_cast<std::int64_t>(flags & 0xFF);

  std::string query;
  DRTLStorageBindableArray values;
  // Values bind by position, so they must be added in the order of the column list in the query
  // chosen below; priority comes last in both.
  values.addString(groupId);
  values.addString(base64);
  const auto tokens = log->transmissionTargetTokens();
  const bool sharedSchema = dynamic_cast<const DRTLSharedSchemaLog*>(log.get()) != nullptr;
  std::optional<std::string> storedToken;
  if (sharedSchema) {
    std::optional<std::string> token;
    // The row has room for one token, so just the first of the set is stored.
    if (tokens && !tokens->empty()) token = *tokens->begin();
    if (token) storedToken = targetTokenEncrypter_.encryptString(*token);
    values.addString(storedToken);
    // The key is derived from the plain token, not the encrypted one, and it is what
    // loadLogsWithGroupId compares with the excluded keys.
    values.addString(DRTLUtility::targetKeyFromTargetToken(token));
    query = "INSERT INTO \"logs\" (\"groupId\", \"log\", \"targetToken\", \"targetKey\", \"priority\") "
            "VALUES (?, ?, ?, ?, ?)";
  } else {
    // Columns left out of the list, targetToken and targetKey, become NULL.
    query = "INSERT INTO \"logs\" (\"groupId\", \"log\", \"priority\") VALUES (?, ?, ?)";
  }
  values.addNumber(priority);

  // The block may run a second time after a repair, so it only reads the query and values prepared
  // above and can be repeated.
  const int result = executeQueryUsingBlock([&](sqlite3* database) {
    // The largest size the file may reach: 4096-byte pages with a limit of 2560 give 10485760
    // bytes.
    const auto capacity = static_cast<std::uint64_t>(pageSize() * getMaxPageCountInOpenedDatabase(database, statements()));
    // A log this big could never fit, as its row shares the file with SQLite's own pages. Without
    // this check the insert would evict every log it is allowed to before failing.
    if (base64.size() >= capacity) {
      DRTLLogError("Log is too large (" + std::to_string(base64.size()) +
                   " bytes) to store in database. Current maximum database size is " + std::to_string(capacity) +
                   " bytes.");
      return SQLITE_ERROR;
    }
    const int inserted = insertMakingRoom(database, query, values, priority);
    if (inserted == SQLITE_OK) {
      // Must be read before another insert on this connection replaces it.
      const auto id = sqlite3_last_insert_rowid(database);
      DRTLLogVerbose("Log is stored with id: '" + std::to_string(id) + "'");
      // Only a log its row gives back whole: the row keeps one token, and that
      // only for a Shared Schema log.
      const std::size_t tokenCount = tokens ? tokens->size() : 0;
      if (tokenCount == 0 || (sharedSchema && tokenCount == 1 && storedToken)) {
        savedLogs_.remember(id, base64, storedToken, log);
      }
    }
    return inserted;
  });
  return result == SQLITE_OK;
}

std::vector<bool> DRTLLogDBStorage::saveLogs(const std::vector<DRTLLogToSave>& logs, const std::string& groupId) {
  // A transaction per log costs more than the log itself: the journal is
  // written, synced and removed each time.
  if (logs.size() > 1 && executeNonSelectionQuery("BEGIN") == SQLITE_OK) {
    // Marks where the remembered logs end before the transaction, so that those added during it
    // can be dropped if it fails.
    const std::int64_t newestBefore = savedLogs_.newestId();
    savingTogether_ = true;
    // Stopping at the first failure matters: a full file may already have ended the transaction,
    // and later inserts would then commit by themselves and be saved again by the loop below.
    const bool allSaved = std::all_of(logs.begin(), logs.end(), [&](const DRTLLogToSave& entry) {
      return saveLog(entry.log, groupId, entry.flags);
    });
    // Cleared before the fallback, since logs saved one by one are allowed to evict others.
    savingTogether_ = false;
    if (allSaved && executeNonSelectionQuery("COMMIT") == SQLITE_OK) return std::vector<bool>(logs.size(), true);
    rollBackOpenTransaction();
    // Rolled-back row ids are given out again by later inserts, so an entry kept from the failed
    // transaction could stand under another log's id.
    savedLogs_.forgetAfter(newestBefore);
  }
  std::vector<bool> saved;
  // Starts over with the whole list, because the rollback also removed the logs that had gone in.
  // The answers stay in the order of the input.
  for (const DRTLLogToSave& entry : logs) saved.push_back(saveLog(entry.log, groupId, entry.flags));
  return saved;
}

void DRTLLogDBStorage::rollBackOpenTransaction() {
  executeQueryUsingBlock([this](sqlite3* database) {
    // SQLite may have rolled it back already (a full file does).
    return sqlite3_get_autocommit(database) ? SQLITE_OK
                                            : executeNonSelectionQuery("ROLLBACK", database, nullptr, statements());
  });
}

// Tries the plain insert first and evicts only on SQLITE_FULL. Each round fetches up to 32
// candidates, then deletes one and retries the insert until it succeeds, fails for another reason
// or the list runs out. If 32 deletions are not enough, the next round asks for more. Other errors
// from the first insert go back to the caller untouched.
int DRTLLogDBStorage::insertMakingRoom(sqlite3* database, const std::string& query,
                                       const DRTLStorageBindableArray& values, std::int64_t priority) {
  int result = executeNonSelectionQuery(query, database, &values, statements());
  if (result != SQLITE_FULL || savingTogether_) return result;

  // Evictions are undone when the new log still does not fit, so a refused
  // log never costs the logs it tried to displace.
  if (executeNonSelectionQuery("SAVEPOINT \"evict\"", database) != SQLITE_OK) return result;
  DRTLStorageBindableArray priorityValue;
  priorityValue.addNumber(priority);
  std::size_t deleted = 0;
  // Candidates come a few at a time: a full store may hold thousands of them.
  bool candidatesLeft = true;
  while (result == SQLITE_FULL && candidatesLeft) {
    int selectResult = SQLITE_OK;
    const std::vector<DRTLStorageRow> candidates = executeSelectionQuery(
        "SELECT \"id\" FROM \"logs\" WHERE \"priority\" <= ? ORDER BY \"priority\" ASC, \"id\" ASC LIMIT 32",
        database, &priorityValue, &selectResult);
    // An empty answer means that only logs of higher priority remain, which ends the search with
    // the result still SQLITE_FULL.
    candidatesLeft = !candidates.empty() && selectResult == SQLITE_OK;
    for (const DRTLStorageRow& row : candidates) {
      const platform::Value id = row.empty() ? platform::Value() : row.front();
      const int deletion = deleteLogsFromDBWithColumnValues({id}, "id", database);
      // Forgotten whether or not the deletion worked: losing an entry only means that the row is
      // decoded again when loaded.
      savedLogs_.forget(id.integerOr(0));
      if (deletion != SQLITE_OK) {
        result = deletion;
        candidatesLeft = false;
        break;
      }
      ++deleted;
      DRTLLogDebug("Deleted a log with id " + valueText(id) + " to store a new log.");
      // Retried after each single deletion, so no more logs are evicted than the new one needs.
      result = executeNonSelectionQuery(query, database, &values);
      if (result != SQLITE_FULL) break;
    }
  }
  if (result == SQLITE_OK) {
    // Releasing an outermost savepoint commits it, which makes the evictions and the new row
    // permanent together.
    executeNonSelectionQuery("RELEASE \"evict\"", database);
    if (deleted > 0) {
      DRTLLogDebug("Log storage was over capacity, " + std::to_string(deleted) +
                   " oldest log(s) with equal or lower priority deleted.");
    }
    return result;
  }
  executeNonSelectionQuery("ROLLBACK TO \"evict\"", database);
  executeNonSelectionQuery("RELEASE \"evict\"", database);
  if (result == SQLITE_FULL) {
    DRTLLogError(std::string("Storage is full and no logs with equal or lower priority exist; discarding the log."));
  }
  return result;
}

// Picks the group's logs that are not in an outstanding batch, highest priority first and oldest
// first within a priority, and passes them to the handler before returning. The return value says
// whether more logs were found than the limit allows. With no logs the handler gets an empty list
// and no batch id.
bool DRTLLogDBStorage::loadLogsWithGroupId(const std::string& groupId, std::size_t limit,
                                           const std::optional<std::vector<std::string>>& excludedTargetKeys,
                                           const LoadHandler& handler) {
  if (limit == 0) {
    // Nothing fits a batch of none; answering "more" would make a flush loop forever.
    if (handler) handler({}, std::nullopt);
    return false;
  }
  std::vector<std::int64_t> pendingIds;
  if (auto group = batches_.find(groupId); group != batches_.end()) {
    // Rows already handed out are still in the table, so their ids must be excluded or the same
    // logs would be delivered twice.
    for (const auto& [batchId, ids] : group->second) pendingIds.insert(pendingIds.end(), ids.begin(), ids.end());
  }
  std::string condition = "\"groupId\" = ?";
  DRTLStorageBindableArray values;
  values.addString(groupId);
  if (excludedTargetKeys && !excludedTargetKeys->empty()) {
    condition += " AND \"targetKey\" NOT IN " + buildKeyFormatWithCount(excludedTargetKeys->size());
    for (const std::string& key : *excludedTargetKeys) values.addString(key);
  }
  if (!pendingIds.empty()) {
    condition += " AND \"id\" NOT IN " + buildKeyFormatWithCount(pendingIds.size());
    // Values are added in the order in which their placeholders entered the condition: group,
    // excluded keys, pending ids.
    for (std::int64_t id : pendingIds) values.addNumber(id);
  }
  const std::size_t rowLimit = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  condition += " ORDER BY \"priority\" DESC, \"id\" ASC LIMIT " + std::to_string(rowLimit);

  std::vector<DRTLLogRow> rows = logsWithCondition(condition, &values);
  // The query asks for one row beyond the limit as a probe. With a limit of 50 it requests 51; if
  // 51 come back there are more, and the extra one is cut off and stays available for the next
  // load.
  const bool moreLogs = rows.size() > limit;
  if (moreLogs) rows.resize(limit);

  std::vector<std::int64_t> ids;
  std::vector<std::string> idTexts;
  DRTLLogArray logs;
  for (const DRTLLogRow& row : rows) {
    ids.push_back(row.values.at(idColumnIndex()).integerOr(0));
    idTexts.push_back(std::to_string(ids.back()));
    logs.push_back(row.log);
  }
  std::optional<std::string> batchId;
  if (!logs.empty()) {
    batchId = foundation::GenerateUniqueID::generateUniqueID();
    // Recorded before the handler runs, so the handler may already delete or release this batch.
    batches_[groupId][*batchId] = ids;
    DRTLLogVerbose("Load log(s) with id(s) '" + joined(idTexts, "','") + "' as batch Id:" + *batchId);
  }
  if (handler) handler(logs, batchId);
  return moreLogs;
}

// Finishes a batch by removing its rows for good. An unknown group or batch id is ignored, so a
// repeated call does nothing.
void DRTLLogDBStorage::deleteLogsWithBatchId(const std::string& batchId, const std::string& groupId) {
  auto group = batches_.find(groupId);
  if (group == batches_.end()) return;
  auto batch = group->second.find(batchId);
  if (batch == group->second.end()) return;
  // Copied first, because erasing the batch destroys its id list.
  std::vector<platform::Value> ids(batch->second.begin(), batch->second.end());
  group->second.erase(batch);
  if (group->second.empty()) batches_.erase(group);
  if (!ids.empty()) deleteLogsFromDBWithColumnValues(ids, "id");
}

// Gives up a batch without deleting anything; its rows become eligible for the next load of the
// group.
void DRTLLogDBStorage::releaseLogsWithBatchId(const std::string& batchId, const std::string& groupId) {
  auto group = batches_.find(groupId);
  if (group == batches_.end()) return;
  group->second.erase(batchId);
  if (group->second.empty()) batches_.erase(group);
}

DRTLLogArray DRTLLogDBStorage::deleteLogsWithGroupId(const std::string& groupId) {
  // The logs have to be read before the rows go, as they are the return value. Those in
  // outstanding batches are included.
  DRTLLogArray logs = logsFromDBWithGroupId(groupId);
  deleteLogsFromDBWithColumnValues({platform::Value(groupId)}, "groupId");
  // The group's batches now name deleted rows, so they are dropped as well.
  batches_.erase(groupId);
  return logs;
}

std::uint64_t DRTLLogDBStorage::countLogs() { return countEntriesForTable(kDRTLLogsTableName, std::nullopt, nullptr); }

std::uint64_t DRTLLogDBStorage::countLogsWithGroupId(const std::string& groupId) {
  DRTLStorageBindableArray values;
  values.addString(groupId);
  // Filters by group alone, so logs handed out in a batch and not yet deleted still count.
  return countEntriesForTable(kDRTLLogsTableName, std::string("\"groupId\" = ?"), &values);
}

DRTLLogArray DRTLLogDBStorage::logsFromDBWithGroupId(const std::string& groupId) {
  DRTLStorageBindableArray values;
  values.addString(groupId);
  DRTLLogArray logs;
  for (DRTLLogRow& row : logsWithCondition("\"groupId\" = ?", &values)) logs.push_back(std::move(row.log));
  return logs;
}

// Prefers the remembered object and decodes the stored text only when there is none. Decoding goes
// from base64 to the archive to the log, and a failure at any stage leaves log null. The column
// positions used here rely on SELECT * keeping the schema's order.
std::vector<DRTLLogRow> DRTLLogDBStorage::logsWithCondition(const std::string& condition,
                                                            const DRTLStorageBindableArray* values) {
  std::string query = "SELECT * FROM \"logs\"";
  if (!condition.empty()) query += " WHERE " + condition;
  std::vector<DRTLLogRow> result;
  // The rows are fully read before the loop starts, so deleting a row inside it does not disturb a
  // running SELECT.
  for (DRTLStorageRow& row : executeSelectionQuery(query, values)) {
    const std::int64_t id = row.at(idColumnIndex()).integerOr(0);
    // Points into the row, so it must not be used after the row is moved into the result.
    const std::string* token = row.at(targetTokenColumnIndex()).string();
    if (const std::string* text = row.at(logColumnIndex()).string()) {
      if (auto saved = savedLogs_.find(id, *text, token)) {
        result.push_back({std::move(row), std::move(saved)});
        continue;
      }
    }
    std::shared_ptr<DRTLAbstractLog> log;
    if (const std::string* text = row.at(logColumnIndex()).string()) {
      if (auto bytes = platform::base64Decode(*text)) {
        log = std::dynamic_pointer_cast<DRTLAbstractLog>(
            DRTLUtility::unarchiveKeyedData(std::string(bytes->begin(), bytes->end())));
      }
    }
    if (!log) {
      DRTLLogError("Deserialization failed for log with Id " + std::to_string(id));
      // Left in place, the row would fail again on each load that selects it.
      deleteLogFromDBWithId(id);
      continue;
    }
    if (token) {
      // A token that is empty or cannot be decrypted does not hold the log back; it is returned
      // without that token.
      if (token->empty()) {
        DRTLLogError("Unexpected empty target token for log with Id " + std::to_string(id) + ".");
      } else if (auto decrypted = targetTokenEncrypter_.decryptString(*token)) {
        log->addTransmissionTargetToken(*decrypted);
      } else {
        DRTLLogError("Failed to decrypt the target token for log with Id " + std::to_string(id) + ".");
      }
    }
    result.push_back({std::move(row), std::move(log)});
  }
  return result;
}

void DRTLLogDBStorage::deleteLogFromDBWithId(std::int64_t id) { deleteLogsFromDBWithColumnValues({platform::Value(id)}, "id"); }

void DRTLLogDBStorage::deleteLogsFromDBWithColumnValues(const std::vector<platform::Value>& values,
                                                        const std::string& columnName) {
  if (columnName == "id") {
    for (const platform::Value& id : values) savedLogs_.forget(id.integerOr(0));
  } else {
    // Deleting by another column does not tell which ids are affected, so all remembered logs are
    // dropped; they can still be decoded from their rows.
    savedLogs_.clear();
  }
  executeQueryUsingBlock([&](sqlite3* database) {
    return deleteLogsFromDBWithColumnValues(values, columnName, database, statements());
  });
}

// Uses only the connection it is given, which lets insertMakingRoom call it inside its savepoint.
// It leaves savedLogs_ alone, so the caller has to forget the deleted ids.
int DRTLLogDBStorage::deleteLogsFromDBWithColumnValues(const std::vector<platform::Value>& values,
                                                       const std::string& columnName, sqlite3* database,
                                                       DRTLStatementCache* statements) {
  std::vector<std::string> texts;
  DRTLStorageBindableArray bound;
  for (const platform::Value& value : values) {
    texts.push_back(valueText(value));
    // Strings are bound as text and everything else as an integer, with 0 standing in for a value
    // that is neither.
    if (const std::string* text = value.string()) {
      bound.addString(*text);
    } else {
      bound.addNumber(value.integerOr(0));
    }
  }
  const std::string trace = "Deletion of log(s) by " + columnName + " with value(s) '" + joined(texts, "','") + "'";
  // The query text depends on the column and the number of values, so a cached statement can be
  // reused only for the same column and count.
  const std::string query = "DELETE FROM \"logs\" WHERE " + quotedColumn(columnName) + " IN " +
                            buildKeyFormatWithCount(values.size());
  const int result = executeNonSelectionQuery(query, database, &bound, statements);
  if (result == SQLITE_OK) {
    DRTLLogVerbose(trace + " succeeded.");
  } else {
    DRTLLogError(trace + " failed.");
  }
  return result;
}

}  // namespace telemetry::core
