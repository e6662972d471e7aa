// Repairing a damaged 50 MiB log store: the store's own start on the damaged
// file (kept aside, readable rows copied into a fresh file) against the
// sqlite3 tool's ".recover" and ".dump" piped into a fresh database, on the
// same file in the same run. Each reports the rows it got back ("rows").

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ScratchFolder.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace {

namespace fs = std::filesystem;
using telemetry::core::DRTLLogDBStorage;
using telemetry_bench::scratchFolder;

// Compares ways of getting rows back from a damaged log store. The damaged file is made on first
// use and kept in the scratch folder as a master that the benchmarks only read: the store's
// benchmark starts on a fresh copy of it each time, while the tool pipelines read it directly and
// write to another database. The number of rows before the damage is a global set while the master
// is made, so it has meaning only after damagedStore has run.
constexpr std::int64_t kStoreBytes = 50ll << 20;
constexpr int kPageSize = 4096;
constexpr int kDamageEveryPages = 97;  // one page in 97, past the first ten, overwritten with noise

std::int64_t rowsWritten = 0;  // before the damage

// The damaged file, made once: the store filled to 50 MiB, then noise over
// scattered pages.
const fs::path& damagedStore() {
  static const fs::path damaged = [] {
    scratchFolder();
    {
      // The block ends the store's life before its file is renamed and overwritten below.
      DRTLLogDBStorage store;
      // The limit lies 8 MiB above the target, so the last batch, about 1 MB of text, can
      // overshoot 50 MiB without meeting it.
      store.setMaxStorageSize(kStoreBytes + (8 << 20), nullptr);
      // A transaction is open whenever the loop tests the size; each batch of 1000 rows is
      // committed and a new one begun. The commit after the loop closes the last, empty one.
      store.executeNonSelectionQuery("BEGIN");
      while (fs::file_size(store.dbFileURL()) < static_cast<std::uintmax_t>(kStoreBytes)) {
        for (int i = 0; i < 1000; ++i) {
          store.executeNonSelectionQuery(
              "INSERT INTO \"logs\" (\"groupId\", \"log\", \"priority\") VALUES ('Analytics', hex(randomblob(500)), 1)");
        }
        store.executeNonSelectionQuery("COMMIT");
        store.executeNonSelectionQuery("BEGIN");
      }
      store.executeNonSelectionQuery("COMMIT");
      rowsWritten = static_cast<std::int64_t>(store.countLogs());
    }
    const fs::path file = telemetry::core::DRTLUtility::dirAradedDirectoryURL() / "Logs.sqlite";
    const fs::path kept = scratchFolder() / "damaged.db";
    fs::rename(file, kept);
    // Opening with both in and out keeps the existing contents; out alone would truncate the file.
    std::fstream out(kept, std::ios::binary | std::ios::in | std::ios::out);
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(76);
    std::string noise(kPageSize, '\0');
    const std::uintmax_t pages = fs::file_size(kept) / kPageSize;
    // Pages count from zero, so 10, 107, 204 and so on are hit. A file of exactly 50 MiB has 12800
    // pages, of which 132 are overwritten.
    for (std::uintmax_t page = 10; page < pages; page += kDamageEveryPages) {
      for (char& byte : noise) byte = static_cast<char>(random());
      out.seekp(static_cast<std::streamoff>(page * kPageSize));
      out.write(noise.data(), kPageSize);
    }
    return kept;
  }();
  return damaged;
}

// Gives 0 when the file cannot be opened or has no readable logs table, so a failed recovery shows
// as no rows.
std::int64_t rowsIn(const fs::path& file) {
  sqlite3* database = nullptr;
  std::int64_t rows = 0;
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(database, "SELECT count(*) FROM logs", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  // SQLite usually hands out a handle even when opening fails, so the close is outside the
  // condition; closing null does nothing.
  sqlite3_close_v2(database);
  return rows;
}

void BM_StoreRepairsTheDamagedFileAtStart(benchmark::State& state) {
  // Fetched before the store's path is asked for, because making it sets up the scratch folder and
  // XDG_DATA_HOME.
  const fs::path damaged = damagedStore();
  const fs::path file = telemetry::core::DRTLUtility::dirAradedDirectoryURL() / "Logs.sqlite";
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Clears what the previous round left behind, including the file set aside, so each start
    // meets only the damaged copy. This and the copying are not timed.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) fs::remove_all(entry.path());
    fs::copy_file(damaged, file);
    state.ResumeTiming();
    DRTLLogDBStorage store;
    rows = static_cast<std::int64_t>(store.countLogs());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["of"] = static_cast<double>(rowsWritten);
}
BENCHMARK(BM_StoreRepairsTheDamagedFileAtStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Counts the rows of the last round only, after the timing. The shell reports a missing tool
// through its exit status, not as -1, so that case ends with 0 rows.
void toolPipeline(benchmark::State& state, const char* command) {
  const fs::path damaged = damagedStore();
  const fs::path fresh = scratchFolder() / "fresh.db";
  const std::string line = "sqlite3 '" + damaged.string() + "' " + command + " 2>/dev/null | sqlite3 '" +
                           fresh.string() + "' 2>/dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    // The output must be gone before each round, or the piped statements would run into the tables
    // of the previous one.
    fs::remove(fresh);
    state.ResumeTiming();
    if (std::system(line.c_str()) == -1) state.SkipWithError("no shell");
  }
  state.counters["rows"] = static_cast<double>(rowsIn(fresh));
}

void BM_SqliteToolRecoverIntoAFreshFile(benchmark::State& state) { toolPipeline(state, ".recover"); }
BENCHMARK(BM_SqliteToolRecoverIntoAFreshFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SqliteToolDumpIntoAFreshFile(benchmark::State& state) { toolPipeline(state, ".dump"); }
BENCHMARK(BM_SqliteToolDumpIntoAFreshFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
