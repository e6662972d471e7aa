/*
 * Exercises the SQLite storage base class and the log store built on it. A small subclass counts
 * which hook runs when a file is created, migrated or reopened, and the sqlite3 command reads the
 * file from outside to confirm what was really written. Other tests cover the size bound, the
 * types of bound and selected values, and the SQL made from a schema. The files live at fixed
 * paths, so they are deleted before each test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TelemetryTestSupport.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

using testing_support::LogCapture;
using testing_support::quoted;

// Errors are merged into the output, so a failing statement shows up as a text mismatch in the
// caller's comparison.
std::string sqliteTool(const std::filesystem::path& file, const std::string& sql) {
  return testing_support::runCommand("sqlite3 " + quoted(file.string()) + " " + quoted(sql) + " 2>&1");
}

// A store with one table that counts its hook calls.
class CountingStorage : public DRTLDBStorage {
 public:
  // The opening runs from this constructor's body, not from the base constructor. By then the
  // overrides below are in effect and the two counters are initialised, so hook calls made while
  // opening are recorded.
  CountingStorage(const std::string& filename, std::uint64_t version) {
    initWithSchema(DRTLSchema{{"items", {{"id", {"INTEGER", "PRIMARY KEY"}}, {"value", {"TEXT"}}}}}, version, filename);
  }
  int customized = 0;
  std::vector<std::uint64_t> migratedFrom;

 protected:
  void customizeDatabase(sqlite3*) override { ++customized; }
  void migrateDatabase(sqlite3*, std::uint64_t fromVersion) override { migratedFrom.push_back(fromVersion); }
};

class DRTLDBStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRTLLogger::setCurrentLogLevel(DRTLLogLevelVerbose);
    // Both names are removed because the paths do not change between runs; a file left over would
    // be reopened or migrated instead of created.
    for (const char* name : {"Logs.sqlite", "items.sqlite"}) DRTLUtility::deleteItemForPathComponent(name);
  }
  std::filesystem::path file(const std::string& name) { return *DRTLUtility::fullURLForPathComponent(name); }

  LogCapture capture_;
};

TEST_F(DRTLDBStorageTest, FreshFileIsCustomisedOnceAndReopenedQuietly) {
  {
    // The inner block closes this store before the tool reads the file and before the second store
    // opens it.
    CountingStorage storage("items.sqlite", 5);
    EXPECT_EQ(storage.customized, 1);
    EXPECT_TRUE(storage.migratedFrom.empty());
    EXPECT_EQ(storage.pageSize(), 4096);
    EXPECT_EQ(storage.maxSizeInBytes(), kDRTLDefaultMaxSizeInBytes);
  }
  EXPECT_EQ(sqliteTool(file("items.sqlite"), "PRAGMA user_version; PRAGMA auto_vacuum;"), "5\n1\n");
  EXPECT_EQ(capture_.count(DRTLLogLevelInfo, "Created \"items.sqlite\" database with 5 version."), 1);
  EXPECT_EQ(capture_.count(DRTLLogLevelDebug, "Vacuuming database and enabling auto_vacuum"), 1);

  CountingStorage again("items.sqlite", 5);
  EXPECT_EQ(again.customized, 0);
  EXPECT_TRUE(again.migratedFrom.empty());
  // The count covers the whole test, so a total of 1 means that reopening did not vacuum again.
  EXPECT_EQ(capture_.count(DRTLLogLevelDebug, "Vacuuming database"), 1);
}

TEST_F(DRTLDBStorageTest, OlderVersionMigratesAndNewerVersionIsKept) {
  // Builds a file at version 3 with the tool alone, so the store meets a table it did not create.
  sqliteTool(file("items.sqlite"), "CREATE TABLE items (id INTEGER); PRAGMA user_version = 3;");
  {
    CountingStorage storage("items.sqlite", 5);
    EXPECT_EQ(storage.migratedFrom, (std::vector<std::uint64_t>{3}));
    // A migrated file is not a new one: exactly one of the two hooks runs.
    EXPECT_EQ(storage.customized, 0);
  }
  EXPECT_EQ(capture_.count(DRTLLogLevelInfo, "Migrating \"items.sqlite\" database from version 3 to 5."), 1);
  EXPECT_EQ(sqliteTool(file("items.sqlite"), "PRAGMA user_version;"), "5\n");

  sqliteTool(file("items.sqlite"), "PRAGMA user_version = 6;");
  CountingStorage newer("items.sqlite", 5);
  EXPECT_TRUE(newer.migratedFrom.empty());
  // A file from a newer schema is opened without migrating, and its version 6 must not be lowered
  // to 5.
  EXPECT_EQ(sqliteTool(file("items.sqlite"), "PRAGMA user_version;"), "6\n");
}

TEST_F(DRTLDBStorageTest, LogStoreSchemaAndMigrationByDropping) {
  // The old table has a different column and one row. Afterwards the new columns are there and the
  // row count is 0, so the table was replaced and not altered.
  sqliteTool(file("Logs.sqlite"), "CREATE TABLE logs (old TEXT); INSERT INTO logs VALUES ('x'); PRAGMA user_version = 4;");
  { DRTLLogDBStorage storage; }
  const auto logs = file("Logs.sqlite");
  EXPECT_EQ(sqliteTool(logs, "SELECT sql FROM sqlite_master WHERE name = 'logs';"),
            "CREATE TABLE \"logs\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"groupId\" TEXT NOT NULL, "
            "\"log\" TEXT NOT NULL, \"targetToken\" TEXT, \"targetKey\" TEXT, \"priority\" INTEGER)\n");
  EXPECT_EQ(sqliteTool(logs, "SELECT sql FROM sqlite_master WHERE name = 'ix_logs_priority';"),
            "CREATE INDEX \"ix_logs_priority\" ON \"logs\" (\"priority\")\n");
  EXPECT_EQ(sqliteTool(logs, "SELECT COUNT(*) FROM logs; PRAGMA user_version;"), "0\n5\n");

  DRTLLogDBStorage storage;
  // Positions count from 0 in schema order: id 0, groupId 1, log 2, targetToken 3. They must also
  // be right on a file that already existed, as here.
  EXPECT_EQ(storage.logColumnIndex(), 2u);
  EXPECT_EQ(storage.targetTokenColumnIndex(), 3u);
}

TEST_F(DRTLDBStorageTest, SizeIsTakenUpToWholePagesAndRefusedBelowTheUsedPages) {
  CountingStorage storage("items.sqlite", 1);
  std::vector<std::pair<std::int64_t, bool>> outcomes;
  // The size is copied into the callback while the outcomes are held by reference, so each answer
  // is stored with the size it belongs to.
  auto record = [&](std::int64_t size) {
    storage.setMaxStorageSize(size, [&, size](bool accepted) { outcomes.emplace_back(size, accepted); });
  };
  record(20000);
  // 20000 bytes are 4.88 pages of 4096, taken up to 5 pages or 20480 bytes; SQLite's own page
  // limit must agree.
  EXPECT_EQ(storage.maxSizeInBytes(), 20480);
  EXPECT_EQ(storage.executeSelectionQuery("PRAGMA max_page_count")[0][0], platform::Value(5));
  EXPECT_TRUE(capture_.contains(DRTLLogLevelInfo, "Changed maximum database size to 20480 bytes (next multiple of 4KiB)."));
  // 24576 is exactly 6 pages, so nothing is rounded and the message leaves out the note about the
  // next multiple.
  record(24576);
  EXPECT_TRUE(capture_.contains(DRTLLogLevelInfo, "Changed maximum database size to 24576 bytes."));

  // Filling the file up to its bound: a write then fails as full.
  int result = SQLITE_OK;
  // Each value is 2000 characters of hex, so a page holds two at most and six pages are full long
  // before 100 inserts. The limit only stops the loop if the bound is not enforced.
  for (int i = 0; i < 100 && result == SQLITE_OK; ++i) {
    result = storage.executeNonSelectionQuery("INSERT INTO items (value) VALUES (hex(randomblob(1000)))");
  }
  EXPECT_EQ(result, SQLITE_FULL);
  record(4096);
  EXPECT_TRUE(capture_.contains(DRTLLogLevelWarning, "Cannot change database size to 4096 bytes as it would cause a loss"));
  // One page is less than the file already uses, so the request is refused and the earlier bound
  // stays.
  EXPECT_EQ(storage.maxSizeInBytes(), 24576);
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::int64_t, bool>>{{20000, true}, {24576, true}, {4096, false}}));
}

TEST_F(DRTLDBStorageTest, ColumnValuesByType) {
  CountingStorage storage("items.sqlite", 1);
  // 2 to the power of 40 does not fit in 32 bits, so a value cut to an int when bound or read
  // would not match.
  const std::int64_t big = 1LL << 40;
  DRTLStorageBindableArray values;
  values.addNumber(big);
  values.addString(std::nullopt);
  EXPECT_EQ(storage.executeNonSelectionQuery("INSERT INTO items (id, value) VALUES (?, ?)", &values), SQLITE_OK);
  auto rows = storage.executeSelectionQuery("SELECT id, value, 'text', 1.5 FROM items");
  ASSERT_EQ(rows.size(), 1u);
  // The NULL and the 1.5 both come back as an empty value, but only the floating point column logs
  // an error, as SQLite's type 2. Column index 3 counts from 0.
  EXPECT_EQ(rows[0], (DRTLStorageRow{platform::Value(big), platform::Value(), platform::Value("text"), platform::Value()}));
  EXPECT_TRUE(capture_.contains(DRTLLogLevelError, "Could not retrieve column value at index 3 from statement: unknown type 2."));
  DRTLStorageBindableArray id;
  id.addNumber(big);
  EXPECT_EQ(storage.countEntriesForTable("items", "id = ?", &id), 1u);
}

TEST_F(DRTLDBStorageTest, BindingFailureNamesItsPosition) {
  CountingStorage storage("items.sqlite", 1);
  DRTLStorageBindableArray values;
  values.addNumber(1);
  values.addString("a");
  values.addString("b");
  // Two placeholders get three values. The third bind fails with SQLITE_RANGE, which is 25, and
  // the call returns that code. The position in the message counts from 1, unlike column indexes.
  EXPECT_EQ(storage.executeNonSelectionQuery("INSERT INTO items (id, value) VALUES (?, ?)", &values), SQLITE_RANGE);
  EXPECT_TRUE(capture_.contains(DRTLLogLevelError, "Binding query parameter 3 failed with error: 25."));
}

TEST_F(DRTLDBStorageTest, TablesAndColumnIndexes) {
  CountingStorage storage("items.sqlite", 1);
  EXPECT_TRUE(storage.createTable("extra", {{"a", {"TEXT"}}}));
  EXPECT_TRUE(storage.dropTable("extra"));
  // Dropping a table that is already gone counts as success.
  EXPECT_TRUE(storage.dropTable("extra"));
  EXPECT_EQ(DRTLDBStorage::columnsQueryFromColumnsSchema({{"id", {"INTEGER", "PRIMARY KEY"}}, {"b", {"TEXT"}}}),
            "\"id\" INTEGER PRIMARY KEY, \"b\" TEXT");
  auto indexes = DRTLDBStorage::columnsIndexes(DRTLLogDBStorage::logsSchema());
  // The index follows from the order of the schema, where priority is the sixth column, so moving
  // a column changes it.
  EXPECT_EQ(indexes["logs"]["priority"], 5u);
}

}  // namespace
}  // namespace telemetry::core
