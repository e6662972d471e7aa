/*
 * Checks that prepared SQLite statements are reused on one connection and that the cache neither
 * blocks other connections nor grows without limit. The cache is bound to kept_, while other_
 * opens the same file and shows what a second user of the database would meet. Queries go through
 * DRTLDBStorage::executeQuery with the cache passed in, and the tests compare the addresses of the
 * statements used.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "telemetry/core/Storage/DRTLDBStorage.h"
#include "telemetry/core/Storage/DRTLStatementCache.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

// Two connections to one file with a table of three rows.
class DRTLStatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRTLUtility::deleteItemForPathComponent("statements.sqlite");
    path_ = DRTLUtility::dirAradedDirectoryURL() / "statements.sqlite";
    std::filesystem::create_directories(path_.parent_path());
    kept_ = DRTLDBStorage::openDatabaseAtFileURL(path_, nullptr);
    other_ = DRTLDBStorage::openDatabaseAtFileURL(path_, nullptr);
    ASSERT_TRUE(kept_ && other_);
    ASSERT_EQ(DRTLDBStorage::executeNonSelectionQuery("CREATE TABLE items (id INTEGER PRIMARY KEY)", kept_), SQLITE_OK);
    ASSERT_EQ(DRTLDBStorage::executeNonSelectionQuery("INSERT INTO items VALUES (1), (2), (3)", kept_), SQLITE_OK);
    cache_.bind(kept_);
  }
  void TearDown() override {
    // Unbinding comes before the close, because the cache would otherwise still hold statements on
    // this connection.
    cache_.bind(nullptr);
    // sqlite3_close (not _v2) refuses a connection that still has statements.
    EXPECT_EQ(sqlite3_close(kept_), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(other_), SQLITE_OK);
  }

  // Runs the query through the cache; the statement it ran on.
  sqlite3_stmt* run(const std::string& query, sqlite3* database, int steps = -1) {
    sqlite3_stmt* used = nullptr;
    DRTLDBStorage::executeQuery(query, database, nullptr, [&](sqlite3_stmt* statement) {
      used = statement;
      // With steps at -1 the counter never matches, so rows are read to the end. With 1 the loop
      // stops after one row and leaves the statement midway.
      for (int i = 0; i != steps && sqlite3_step(statement) == SQLITE_ROW; ++i) {
      }
      return SQLITE_OK;
    }, &cache_);
    // The address serves for comparison only, since the statement may already be finalized when
    // this returns.
    return used;
  }

  std::filesystem::path path_;
  sqlite3* kept_ = nullptr;
  sqlite3* other_ = nullptr;
  DRTLStatementCache cache_;
};

TEST_F(DRTLStatementCacheTest, SameQueryReusesItsStatementOnlyOnTheKeptConnection) {
  sqlite3_stmt* first = run("SELECT id FROM items", kept_);
  EXPECT_EQ(run("SELECT id FROM items", kept_), first);
  EXPECT_NE(run("SELECT id FROM items WHERE id > 1", kept_), first);
  EXPECT_EQ(cache_.size(), 2u);

  run("SELECT id FROM items", other_);  // prepared and finalized there
  EXPECT_EQ(cache_.size(), 2u);
  // Asked for the statement after null, SQLite returns the first one of the connection, so null
  // means that none is left there.
  EXPECT_EQ(sqlite3_next_stmt(other_, nullptr), nullptr);
}

TEST_F(DRTLStatementCacheTest, StatementLeftMidwayIsResetSoItHoldsNoLock) {
  run("SELECT id FROM items", kept_, 1);  // one row of three read, then handed back
  // In rollback-journal mode a half-read SELECT holds a shared lock, and this would fail with
  // SQLITE_BUSY if the statement had not been reset.
  EXPECT_EQ(DRTLDBStorage::executeNonSelectionQuery("BEGIN EXCLUSIVE", other_), SQLITE_OK);
  EXPECT_EQ(DRTLDBStorage::executeNonSelectionQuery("COMMIT", other_), SQLITE_OK);
}

TEST_F(DRTLStatementCacheTest, NestedUseOfTheSameQueryGetsItsOwnStatement) {
  std::set<sqlite3_stmt*> used;
  DRTLDBStorage::executeQuery("SELECT id FROM items", kept_, nullptr, [&](sqlite3_stmt* outer) {
    used.insert(outer);
    // The outer statement is still in use, so sharing it would disturb its position. The inner run
    // gets a second one, and only one of the two remains in the cache.
    used.insert(run("SELECT id FROM items", kept_));
    return SQLITE_OK;
  }, &cache_);
  EXPECT_EQ(used.size(), 2u);
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(DRTLStatementCacheTest, DistinctQueriesNeverPileUpPastTheLimit) {
  // The number is part of the query text, so each turn is a new query. The size is checked after
  // each one, so passing the limit even for a moment would show.
  for (std::size_t i = 0; i < 3 * kDRTLCachedStatementsLimit; ++i) {
    run("SELECT id FROM items WHERE id > " + std::to_string(i), kept_);
    ASSERT_LE(cache_.size(), kDRTLCachedStatementsLimit);
  }
}

}  // namespace
}  // namespace telemetry::core
