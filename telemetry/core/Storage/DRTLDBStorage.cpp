/*
 * Keeps one SQLite connection open across queries and replaces the file when SQLite reports
 * corruption. The member queries go through executeQueryUsingBlock, which opens the connection on
 * demand, applies the size bound, runs the block and, on damage, repairs the file and may run the
 * block again. A repair puts the file aside, configures a fresh one and copies over the rows that
 * still read. initWithSchema comes first, because a repair configures the file anew from the
 * schema, version and file name it stores.
 */
#include "telemetry/core/Storage/DRTLDBStorage.h"

#include "platform/files/Files.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Storage/DRTLDBSalvage.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

// Only these two codes start a repair; others, such as SQLITE_BUSY or SQLITE_FULL, go back to the
// caller with the file left in place.
bool isCorruption(int result) { return result == SQLITE_NOTADB || result == SQLITE_CORRUPT; }

// A file that was there but cannot hold a database: a folder, or emptied
// (a store always has its schema, so an empty file lost everything it held).
bool isUnusable(const std::filesystem::path& file) {
  std::error_code error;
  // These overloads report through the error code and do not throw. A failed size query yields the
  // largest value rather than 0, so it is not taken for an emptied file.
  return !std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) == 0;
}

// Damage in any page, not only in those a start reads.
int quickCheck(sqlite3* database) {
  // An error of the query itself is passed on as it is, so a locked file is not mistaken for a
  // damaged one. The argument 1 ends the check at the first problem; a sound file answers with the
  // single text "ok", and no row or any other answer counts as corruption.
  int result = SQLITE_OK;
  const std::vector<DRTLStorageRow> rows = DRTLDBStorage::executeSelectionQuery("PRAGMA quick_check(1)", database,
                                                                                nullptr, &result);
  if (result != SQLITE_OK) return result;
  const std::string* verdict = rows.empty() || rows[0].empty() ? nullptr : rows[0][0].string();
  return verdict && *verdict == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
}

}  // namespace

DRTLDBStorage::~DRTLDBStorage() { closeConnection(); }

void DRTLDBStorage::initWithSchema(std::optional<DRTLSchema> schema, std::uint64_t version,
                                   const std::string& filename) {
  schema_ = std::move(schema);
  filename_ = filename;
  version_ = version;
  // The three members are set before this call because repairDatabase reads them.
  int result = configureDatabase(version, filename);
  if (isCorruption(result)) result = repairDatabase();
  if (result != SQLITE_OK) DRTLLogError(std::string("Failed to initialize database."));
}

int DRTLDBStorage::configureDatabase(std::uint64_t version, const std::string& filename) {
  closeConnection();
  // Asked before the file is created below, since the answer separates an old file, which is
  // checked and perhaps migrated, from a new one, which may rightly be empty.
  const bool existed = DRTLUtility::fileExistsForPathComponent(filename);
  dbFileURL_ = DRTLUtility::createFileAtPathComponent(filename, std::nullopt, false, false)
                   .value_or(DRTLUtility::dirAradedDirectoryURL() / filename);
  maxSizeInBytes_ = kDRTLDefaultMaxSizeInBytes;
  // Reported as corruption, so the caller takes the repair path instead of building a schema in
  // the emptied file.
  if (existed && isUnusable(dbFileURL_)) return SQLITE_NOTADB;
  int result = SQLITE_OK;
  sqlite3* database = openConnection(&result);
  if (!database) return result;
  // Until keepConnection takes it over, the connection belongs to this function, so each later
  // error exit closes it here.
  auto fail = [&](int code) {
    sqlite3_close_v2(database);
    return code;
  };
  pageSize_ = getPageSizeInOpenedDatabase(database, &result);
  if (result != SQLITE_OK) return fail(result);
  const std::uint64_t oldVersion = versionInOpenedDatabase(database, &result);
  if (result != SQLITE_OK) return fail(result);
  if (existed && (result = quickCheck(database)) != SQLITE_OK) return fail(result);
  if (schema_) {
    result = createTablesWithSchema(*schema_, database);
    if (result != SQLITE_OK) {
      DRTLLogError("Failed to create tables with schema with error \"" + std::to_string(result) + "\".");
      return fail(result);
    }
  }
  if (!existed) {
    DRTLLogInfo("Created \"" + filename + "\" database with " + std::to_string(version) + " version.");
    customizeDatabase(database);
  } else if (oldVersion < version) {
    DRTLLogInfo("Migrating \"" + filename + "\" database from version " + std::to_string(oldVersion) + " to " +
                std::to_string(version) + ".");
    // Runs once the schema's tables are there and before the new number is written: a start cut
    // short in between still finds the old number and migrates again. A file at version 2 opened
    // as 3 migrates from 2 and is then marked 3; opened as 1 it is not migrated and stays at 2.
    migrateDatabase(database, oldVersion);
  }
  enableAutoVacuumInOpenedDatabase(database);
  // A file written by a newer version keeps its number, so that version
  // still sees its own schema when it runs again.
  if (oldVersion <= version) setVersion(version, database);
  keepConnection(database);
  return SQLITE_OK;
}

int DRTLDBStorage::repairDatabase() {
  closeConnection();
  // Counted before anything can fail, so failed repairs use up the limit in executeQueryUsingBlock
  // too.
  ++repairs_;
  // SQLite finds a rollback journal by the database's name, so one left behind could be rolled
  // back into the fresh file.
  const platform::Result<std::filesystem::path> aside = platform::keepDamagedFileAside(dbFileURL_, {"-journal"});
  if (!aside.ok()) {
    // Telemetry must go on: without a place to keep the file, it goes.
    DRTLLogError(aside.error().localizedDescription);
    dropDatabase();
    return configureDatabase(version_, filename_);
  }
  // Must come before the salvage, which needs the new connection and the tables made here. The
  // repair succeeds even if no row can be copied.
  const int result = configureDatabase(version_, filename_);
  if (result != SQLITE_OK) return result;
  const std::size_t rows = schema_ ? salvageRows(*aside, dbFileURL_, database_, *schema_) : 0;
  DRTLLogWarning("Database file " + dbFileURL_.string() + " was damaged; it is kept as " + aside->string() + " and " +
                 std::to_string(rows) + " row(s) that could still be read were copied into a fresh file.");
  return SQLITE_OK;
}

sqlite3* DRTLDBStorage::openConnection(int* result) {
  sqlite3* database = openDatabaseAtFileURL(dbFileURL_, result);
  if (!database) return nullptr;
  sqlite3_busy_handler(database, &DRTLDBStorage::waitWhileLocked, this);
  // A journal emptied rather than deleted at each commit: creating and
  // removing it cost more system calls than the transaction's own writes.
  // Still a rollback journal, so the file alone holds the logs.
  querySingleValue("PRAGMA journal_mode = TRUNCATE", database);
  return database;
}

// Without it a reader of the file (another process, the sqlite3 tool) makes a
// delivered batch's deletion fail at once, and its logs are sent again.
int DRTLDBStorage::waitWhileLocked(void* storage, int attempt) {
  auto* self = static_cast<DRTLDBStorage*>(storage);
  const platform::Clock::TimePoint now = platform::Clock::current().now();
  // SQLite counts the calls for one lock from 0, so 0 marks a new wait and restarts the time.
  if (attempt == 0) {
    self->lockedSince_ = now;
    DRTLLogDebug("Database file " + self->dbFileURL_.filename().string() +
                 " is locked by another connection; waiting up to " + std::to_string(kDRTLDBBusyWaitLimit.count()) +
                 " s.");
  }
  // Measured by the clock rather than by attempts, as a sleep can last longer than asked.
  // Returning 0 makes the waiting statement fail with SQLITE_BUSY; 1 lets SQLite try again.
  if (now - self->lockedSince_ >= kDRTLDBBusyWaitLimit) return 0;
  sqlite3_sleep(1);  // the other connection's turn
  return 1;
}

sqlite3* DRTLDBStorage::connection(int* result) {
  *result = SQLITE_OK;
  // A failed open leaves the member null, so the next use tries to open again.
  if (!database_) keepConnection(openConnection(result));
  if (!database_) return nullptr;
  // Read again when configuration never got it (a failed first open): the
  // bound divides by it.
  if (pageSize_ <= 0) pageSize_ = getPageSizeInOpenedDatabase(database_);
  return database_;
}

int DRTLDBStorage::applySizeBound(sqlite3* database) {
  // keepConnection clears the applied value, so a new connection gets the bound before its first
  // block and later blocks skip the call. The division rounds down: 10000 bytes with 4096-byte
  // pages allow 2 pages. After a failure the value stays unset or old, and the next block tries
  // again.
  if (appliedMaxSizeInBytes_ == maxSizeInBytes_ || pageSize_ <= 0) return SQLITE_OK;
  const int result = setMaxPageCount(maxSizeInBytes_ / pageSize_, database);
  if (result == SQLITE_OK) appliedMaxSizeInBytes_ = maxSizeInBytes_;
  return result;
}

void DRTLDBStorage::keepConnection(sqlite3* database) {
  database_ = database;
  // The kept statements belong to one connection, so they and the applied bound change together
  // with it.
  statements_.bind(database);
  appliedMaxSizeInBytes_.reset();
}

void DRTLDBStorage::closeConnection() {
  sqlite3* database = database_;
  keepConnection(nullptr);  // finalizes the kept statements first: they hold the connection open
  if (database) sqlite3_close_v2(database);
}

int DRTLDBStorage::executeQueryUsingBlock(const QueryBlock& block) {
  // A transaction the caller opened goes with the damaged file: the caller
  // sees the failure and does its work again.
  const bool inTransaction = database_ && !sqlite3_get_autocommit(database_);
  const int result = runQueryBlock(block);
  // The limit keeps a file that is damaged again and again from being rebuilt without end.
  if (!isCorruption(result) || repairs_ >= kDRTLDBMaxRepairs) return result;
  if (repairDatabase() != SQLITE_OK || inTransaction) return result;
  // The block can run twice, so it must set its results afresh and not add to those of the first
  // run. Damage met in this second run goes straight to the caller.
  return runQueryBlock(block);
}

int DRTLDBStorage::runQueryBlock(const QueryBlock& block) {
  int result = SQLITE_OK;
  sqlite3* database = connection(&result);
  if (!database) return result;
  const int bound = applySizeBound(database);
  // Damage skips the block and goes to the repair; any other failure is only logged, and the block
  // still runs.
  if (isCorruption(bound)) return bound;
  if (bound != SQLITE_OK) DRTLLogError(std::string("Failed to open database with specified maximum size constraint."));
  return block(database);
}

int DRTLDBStorage::executeNonSelectionQuery(const std::string& query, const DRTLStorageBindableArray* values) {
  return executeQueryUsingBlock(
      [&](sqlite3* database) { return executeNonSelectionQuery(query, database, values, &statements_); });
}

std::vector<DRTLStorageRow> DRTLDBStorage::executeSelectionQuery(const std::string& query,
                                                                 const DRTLStorageBindableArray* values) {
  std::vector<DRTLStorageRow> rows;
  executeQueryUsingBlock([&](sqlite3* database) {
    int result = SQLITE_OK;
    rows = executeSelectionQuery(query, database, values, &result, &statements_);
    return result;
  });
  return rows;
}

std::uint64_t DRTLDBStorage::countEntriesForTable(const std::string& table, const std::optional<std::string>& condition,
                                                  const DRTLStorageBindableArray* values) {
  std::string query = "SELECT COUNT(*) FROM \"" + table + "\" ";
  // The condition is SQL text without the WHERE; its placeholders are filled from the values.
  if (condition && !condition->empty()) query += "WHERE " + *condition;
  std::vector<DRTLStorageRow> rows = executeSelectionQuery(query, values);
  // COUNT(*) gives one row even for an empty table, so no row means the query failed, which is
  // reported as 0 too.
  if (rows.empty() || rows[0].empty()) return 0;
  return static_cast<std::uint64_t>(rows[0][0].integerOr(0));
}

bool DRTLDBStorage::createTable(const std::string& table, const DRTLColumnSchema& columns) {
  const int result = executeQueryUsingBlock([&](sqlite3* database) {
    // Checked inside the block, so a run after a repair looks at the fresh file. A table already
    // there counts as success, and its columns are not compared.
    if (tableExists(table, database)) return SQLITE_OK;
    return executeNonSelectionQuery("CREATE TABLE \"" + table + "\" (" + columnsQueryFromColumnsSchema(columns) + ");",
                                    database);
  });
  if (result == SQLITE_OK) {
    DRTLLogVerbose("Table " + table + " has been created");
  } else {
    DRTLLogError("Failed to create table " + table);
  }
  return result == SQLITE_OK;
}

bool DRTLDBStorage::dropTable(const std::string& table) {
  const int result = executeQueryUsingBlock([&](sqlite3* database) {
    // A missing table counts as success, so dropping twice is harmless.
    if (!tableExists(table, database)) return SQLITE_OK;
    return executeNonSelectionQuery("DROP TABLE \"" + table + "\";", database);
  });
  if (result == SQLITE_OK) {
    DRTLLogVerbose("Table " + table + " has been deleted");
  } else {
    DRTLLogError("Failed to delete table " + table);
  }
  return result == SQLITE_OK;
}

void DRTLDBStorage::dropDatabase() {
  closeConnection();
  if (DRTLUtility::deleteFileAtURL(dbFileURL_)) {
    DRTLLogVerbose("Database file://" + dbFileURL_.string() + " has been deleted.");
  } else {
    DRTLLogError(std::string("Failed to delete database."));
  }
}

void DRTLDBStorage::setMaxStorageSize(std::int64_t sizeInBytes, const std::function<void(bool)>& completionHandler) {
  int result = SQLITE_OK;
  sqlite3* database = connection(&result);
  if (!database || pageSize_ <= 0) return;
  const std::int64_t pageCount = getPageCountInOpenedDatabase(database);
  DRTLLogDebug("Found " + std::to_string(pageCount) + " pages in the database.");
  // Rounded up to whole pages: 10000 bytes with 4096-byte pages give 2 + 1 = 3 pages, or 12288
  // bytes.
  const std::int64_t requested = sizeInBytes / pageSize_ + (sizeInBytes % pageSize_ ? 1 : 0);
  const std::string size = std::to_string(sizeInBytes);
  bool accepted = false;
  // A limit equal to the present page count is still accepted; only a smaller one is refused.
  if (pageCount > requested) {
    DRTLLogWarning("Cannot change database size to " + size +
                   " bytes as it would cause a loss of data. Maximum database size will not be changed.");
  } else if (int code = setMaxPageCount(requested, database); code != SQLITE_OK) {
    DRTLLogError("Could not change maximum database size to " + size + " bytes. SQLite error code: " +
                 std::to_string(code));
  } else {
    // Read back because SQLite can keep another limit without reporting an error.
    const std::int64_t maxPageCount = getMaxPageCountInOpenedDatabase(database);
    const std::int64_t effective = pageSize_ * maxPageCount;
    if (maxPageCount == requested) {
      if (effective == sizeInBytes) {
        DRTLLogInfo("Changed maximum database size to " + size + " bytes.");
      } else {
        DRTLLogInfo("Changed maximum database size to " + std::to_string(effective) + " bytes (next multiple of 4KiB).");
      }
      // The rounded size is stored, a whole number of pages, so the division in applySizeBound
      // gives the same page count on a later connection.
      maxSizeInBytes_ = effective;
      appliedMaxSizeInBytes_ = effective;
      accepted = true;
    } else {
      DRTLLogError("Could not change maximum database size to " + size + " bytes, current maximum size is " +
                   std::to_string(effective) + " bytes.");
      appliedMaxSizeInBytes_.reset();  // the bound of maxSizeInBytes is put back on the next use
    }
  }
  if (completionHandler) completionHandler(accepted);
}

}  // namespace telemetry::core
