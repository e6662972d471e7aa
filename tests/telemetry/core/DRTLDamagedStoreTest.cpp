// A damaged log store never silences telemetry: the file is kept aside, every
// row that still reads is copied into a fresh store and delivered, and logs
// enqueued afterwards are delivered too. The damage is made with dd on a store
// the project itself wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <map>
#include <set>

#include "CapturedLogs.h"
#include "TelemetryLogFixtures.h"
#include "TelemetryTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "telemetry/core/Channel/DRTLChannelGroupDefault.h"
#include "telemetry/core/Ingestion/DRTLHttpClient.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"

namespace telemetry::core {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::quoted;
using testing_support::runCommand;

constexpr int kRows = 60;
constexpr const char* kGroup = "Crashes";

// Asked for anew on each call. The optional is dereferenced unchecked, so a path must be
// available.
fs::path storeFile() { return *DRTLUtility::fullURLForPathComponent(std::string(kDRTLLogsFileName)); }

// Opened read-only so that looking at a damaged file cannot change it. Errors are dropped because
// they are expected here: whatever rows came out before one still count, and a file that cannot be
// read gives an empty text.
std::string sqlite(const fs::path& file, const std::string& sql) {
  return runCommand("sqlite3 -readonly " + quoted(file.string()) + " " + quoted(sql) + " 2>/dev/null");
}

// Pages of the store (1-based) holding what the query names.
std::vector<int> pages(const std::string& query) {
  // The query must print one whole number per line, as std::stoi throws on anything else.
  std::vector<int> found;
  std::istringstream lines(sqlite(storeFile(), query));
  for (std::string line; std::getline(lines, line);) found.push_back(std::stoi(line));
  return found;
}

// Pages count from 1 but dd counts blocks from 0, so page 3 is written at seek=2, byte 8192. The
// block size has to equal the store's page size, and conv=notrunc keeps the pages behind it.
void overwritePage(int page) {
  runCommand("dd if=/dev/urandom of=" + quoted(storeFile().string()) + " bs=4096 count=1 conv=notrunc seek=" +
             std::to_string(page - 1) + " 2>/dev/null");
}

// Rows the sqlite3 tool still reads, by the names the fixture gave them.
std::set<std::string> readableNames(const fs::path& file) {
  std::set<std::string> names;
  // NOT INDEXED forces a scan of the table itself. An index also holds the ids and could list rows
  // whose own pages are gone, or fail although the table is fine.
  std::istringstream ids(sqlite(file, "SELECT id FROM logs NOT INDEXED;"));
  // Ids start at 1 and the names at 0, so id 1 is "row0".
  for (std::string id; std::getline(ids, id);) names.insert("row" + std::to_string(std::stoi(id) - 1));
  return names;
}

std::vector<fs::path> keptAside() {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(storeFile().parent_path())) {
    const std::string name = entry.path().filename().string();
    // A journal lying beside a kept file shares its prefix and must not count as a second kept
    // file.
    if (name.starts_with(std::string(kDRTLLogsFileName) + ".corrupt-") && !name.ends_with("-journal")) {
      kept.push_back(entry.path());
    }
  }
  return kept;
}

class DRTLDamagedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRTLLogger::setCurrentLogLevel(DRTLLogLevelVerbose);
    std::error_code error;
    // remove_all is used because one case puts a folder where the file belongs. The error object
    // keeps a missing path from throwing.
    fs::remove_all(storeFile(), error);
    for (const fs::path& file : keptAside()) fs::remove_all(file, error);
  }
  void TearDown() override { SetUp(); }

  // Rows "row0".."row59", big enough to spread over many pages.
  static void fillStore() {
    // The store is local, so it is closed before the damage is done and no open connection still
    // holds good pages.
    DRTLLogDBStorage storage;
    for (int i = 0; i < kRows; ++i) {
      ASSERT_TRUE(storage.saveLog(testing_support::pipelineLog("row" + std::to_string(i), 900), kGroup, 1));
    }
  }

  platform::ManualClock clock_;
  // Declared after the clock it refers to, so it is destroyed first and never outlives that clock.
  platform::ScopedClockOverride override_{clock_};
  LogCapture capture_;
};

TEST_F(DRTLDamagedStoreTest, WhatStillReadsIsDeliveredAfterStartAndNewLogsFollow) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool everyRow;  // the damage leaves every row readable to the repair
  };
  const Case cases[] = {
      {"over the header",
       [] { runCommand("dd if=/dev/urandom of=" + quoted(storeFile().string()) + " bs=100 count=1 conv=notrunc 2>/dev/null"); },
       true},
      {"over an index page",
       [] {
         // The index only repeats what the table holds, so losing its page costs no row.
         for (int page : pages("SELECT rootpage FROM sqlite_master WHERE name = 'ix_logs_priority';")) overwritePage(page);
       },
       true},
      {"over half the log pages",
       [] {
         // Leaf pages hold the rows themselves; inner pages only lead to them.
         const std::vector<int> leaves =
             pages("SELECT pageno FROM dbstat WHERE name = 'logs' AND pagetype = 'leaf' ORDER BY pageno;");
         ASSERT_GT(leaves.size(), 8u);
         // Takes every second leaf, starting with the first, so readable and unreadable ranges
         // alternate and a copy that stops at the first bad page would miss rows.
         for (std::size_t i = 0; i < leaves.size(); i += 2) overwritePage(leaves[i]);
       },
       false},
      // Nothing reads from any rowid: the search for a readable start ends at the highest one.
      {"over the log table's root page",
       [] { for (int page : pages("SELECT rootpage FROM sqlite_master WHERE name = 'logs';")) overwritePage(page); },
       false},
      {"truncated to half", [] { fs::resize_file(storeFile(), fs::file_size(storeFile()) / 2); }, false},
      {"a zero-length file", [] { fs::resize_file(storeFile(), 0); }, false},
      {"not a database at all",
       [] { runCommand("head -c 8192 /dev/urandom > " + quoted(storeFile().string())); },
       false},
      {"a folder in its place",
       [] {
         fs::remove(storeFile());
         fs::create_directory(storeFile());
       },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The framework runs SetUp once per test, not per case. Calling it here removes the store and
    // the files kept aside by the case before, on which the expected count of one relies.
    SetUp();
    fillStore();
    test.damage();
    // Has to be read before the channel group starts, since the repair moves the damaged file
    // away. A folder has no rows to ask for.
    const std::set<std::string> readable = fs::is_regular_file(storeFile()) ? readableNames(storeFile())
                                                                           : std::set<std::string>{};
    // A capture per case, so that the single warning expected below is this case's own.
    LogCapture capture;
    DRTLLogger::setCurrentLogLevel(DRTLLogLevelVerbose);

    ::testing_support::HttpCaptureServer server;
    auto group = DRTLChannelGroupDefault::create(DRTLHttpClient::create(4, nullptr), "install-1", server.baseUrl());
    auto unit = group->addChannelUnitWithConfiguration(DRTLChannelUnitConfiguration::defaultConfiguration(kGroup));
    // These logs are enqueued before the app secret is set, so they meet the repaired store at the
    // same start as the old rows.
    for (const char* name : {"after0", "after1"}) unit->enqueueItem(testing_support::pipelineLog(name), 1);
    group->setAppSecret("secret");
    // An empty block run in sync returns once the work queued before it is done. Only then may the
    // manual clock jump, or a timer not yet set would miss the three seconds.
    ASSERT_TRUE(group->logsDispatchQueue()->sync([] {}, std::chrono::seconds(10)));
    clock_.advance(std::chrono::seconds(3));

    // A multiset keeps repeated names, which a set would hide; the check for double delivery needs
    // them.
    std::multiset<std::string> delivered;
    std::set<std::string> expected = readable;
    expected.insert({"after0", "after1"});
    // The tool cannot serve as the measure here: with the header overwritten it reads nothing,
    // although the repair must still bring back all 60 rows.
    if (test.everyRow) {
      for (int i = 0; i < kRows; ++i) expected.insert("row" + std::to_string(i));
    }
    const bool arrived = ::testing_support::waitForCondition(
        [&] {
          // Each poll reads all requests captured so far, so the result is rebuilt; adding to it
          // would make duplicates that were never sent.
          delivered.clear();
          for (const auto& log : testing_support::capturedLogs(server)) delivered.insert(log.at("properties").at("name"));
          // Both containers are sorted, as std::includes needs. Rows beyond the expected ones are
          // allowed, because the repair may save more than the tool can read.
          return std::includes(delivered.begin(), delivered.end(), expected.begin(), expected.end());
        },
        "the readable rows and the new logs");
    EXPECT_TRUE(arrived) << delivered.size() << " delivered, " << expected.size() << " expected";
    for (const std::string& name : delivered) EXPECT_EQ(delivered.count(name), 1u) << name;
    EXPECT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(capture.count(DRTLLogLevelWarning, "was damaged; it is kept as"), 1);
    // Lets the work still queued finish before the group and the server go out of scope.
    group->logsDispatchQueue()->sync([] {}, std::chrono::seconds(10));
  }
}

TEST_F(DRTLDamagedStoreTest, DamageMetWhileRunningIsRepairedAndTheOperationCompletes) {
  fillStore();
  DRTLLogDBStorage storage;
  std::optional<std::string> firstBatch;
  std::set<std::string> inFlight;
  // Loads a first batch of 10 and keeps its id. The batch stays undeleted while the file is
  // damaged, as if its delivery were still under way.
  storage.loadLogsWithGroupId(kGroup, 10, std::nullopt, [&](const DRTLLogArray& logs, const std::optional<std::string>& id) {
    firstBatch = id;
    for (const auto& log : logs) inFlight.insert(testing_support::logName(log));
  });
  ASSERT_TRUE(firstBatch);

  const std::vector<int> leaves =
      pages("SELECT pageno FROM dbstat WHERE name = 'logs' AND pagetype = 'leaf' ORDER BY pageno;");
  ASSERT_GT(leaves.size(), 8u);
  // Starts at the middle leaf, so the oldest rows, which are in flight, stay intact. With 20
  // leaves the indexes 10, 13, 16 and 19 are hit.
  for (std::size_t i = leaves.size() / 2; i < leaves.size(); i += 3) overwritePage(leaves[i]);
  // Another writer's mark, so the kept connection reads the pages again.
  runCommand("printf '\\377\\377\\377\\377' | dd of=" + quoted(storeFile().string()) +
             " bs=1 seek=24 count=4 conv=notrunc 2>/dev/null");
  std::set<std::string> readable = readableNames(storeFile());
  // Proves that the damage really cost rows; otherwise the rest of the test would pass without any
  // repair.
  ASSERT_LT(readable.size(), static_cast<std::size_t>(kRows));
  // Logs of a batch not yet deleted are not handed out again, so they cannot be expected from the
  // next load.
  for (const std::string& name : inFlight) readable.erase(name);

  // The read that meets the damage gives every row still readable (but those
  // in flight), not a part.
  std::set<std::string> loaded;
  // The limit is far above the 60 rows, so one load has to return everything that is left.
  storage.loadLogsWithGroupId(kGroup, 1000, std::nullopt, [&](const DRTLLogArray& logs, const std::optional<std::string>&) {
    for (const auto& log : logs) loaded.insert(testing_support::logName(log));
  });
  EXPECT_TRUE(std::includes(loaded.begin(), loaded.end(), readable.begin(), readable.end()))
      << loaded.size() << " loaded, " << readable.size() << " readable";
  EXPECT_EQ(keptAside().size(), 1u);
  EXPECT_EQ(capture_.count(DRTLLogLevelWarning, "was damaged; it is kept as"), 1);

  // A batch loaded before the damage is still deleted once delivered, and the
  // fresh store takes new logs after the salvaged ones.
  storage.deleteLogsWithBatchId(*firstBatch, kGroup);
  EXPECT_TRUE(storage.saveLog(testing_support::pipelineLog("after"), kGroup, 1));
  // The smallest id is above 10 only if the first batch was deleted from the fresh store, which
  // needs the copied rows to keep their ids and the batch id to stay valid. The largest is above
  // 60 only if the new log did not reuse an old number.
  const std::string ids = sqlite(storeFile(), "SELECT min(id) > 10, max(id) > 60 FROM logs;");
  EXPECT_EQ(ids, "1|1\n");
  EXPECT_EQ(sqlite(storeFile(), "PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
}  // namespace telemetry::core
