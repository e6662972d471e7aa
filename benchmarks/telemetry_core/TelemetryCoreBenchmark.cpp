// Inserts through the kept connection of the telemetry store against a bare
// sqlite3_step loop and against opening a connection per statement; gzip of a
// request body against the gzip tool.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/plist/Base64.h"
#include "telemetry/core/Utility/DRTLCompression.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "ScratchFolder.h"

namespace {

using telemetry::core::DRTLDBStorage;
using telemetry::core::DRTLLogDBStorage;
using telemetry::core::DRTLStorageBindableArray;
using telemetry_bench::scratchFolder;

// Measures single-row inserts in three ways and gzip compression in two. The insert benchmarks
// share one SQL text and one row content, a Base64 string made from 700 patterned bytes, and each
// begins with a newly created store, so they differ only in how the connection and statement are
// handled. The compression benchmarks work on one generated JSON body of about 64 KiB and report
// the compressed size beside the time.
std::string base64Row(int seed) {
  std::vector<std::uint8_t> bytes(700);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return platform::base64Encode(bytes);
}

constexpr const char* kInsert = "INSERT INTO \"logs\" (\"groupId\", \"log\", \"targetToken\", \"targetKey\", \"priority\") "
                                "VALUES (?, ?, ?, ?, ?)";

// The values must follow the order of the placeholders in kInsert. The two empty optionals take
// the places where the bare loop binds NULL.
DRTLStorageBindableArray rowValues(const std::string& log) {
  DRTLStorageBindableArray values;
  values.addString("Analytics");
  values.addString(log);
  values.addString(std::nullopt);
  values.addString(std::nullopt);
  values.addNumber(1);
  return values;
}

// The scratch folder comes first so that the deletion and the new store both work there. The
// library may call a benchmark several times while it settles the iteration count, and each call
// then starts from an empty table.
std::unique_ptr<DRTLLogDBStorage> freshStore() {
  scratchFolder();
  telemetry::core::DRTLUtility::deleteItemForPathComponent("Logs.sqlite");
  return std::make_unique<DRTLLogDBStorage>();
}

void BM_StoreInsertKeptConnection(benchmark::State& state) {
  auto store = freshStore();
  const std::string log = base64Row(1);
  for (auto _ : state) {
    // The values are rebuilt for each insert, so their cost is part of the measured time.
    DRTLStorageBindableArray values = rowValues(log);
    benchmark::DoNotOptimize(store->executeNonSelectionQuery(kInsert, &values));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreInsertKeptConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareSqliteStepLoop(benchmark::State& state) {
  // Opening the store first creates the file and the logs table that this loop writes to through
  // its own connection.
  auto store = freshStore();
  sqlite3* database = nullptr;
  sqlite3_open_v2(store->dbFileURL().c_str(), &database, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(database, kInsert, -1, &statement, nullptr);
  const std::string log = base64Row(1);
  for (auto _ : state) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the loop pays for a copy on each
    // insert.
    sqlite3_bind_text(statement, 1, "Analytics", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, log.c_str(), static_cast<int>(log.size()), SQLITE_TRANSIENT);
    sqlite3_bind_null(statement, 3);
    sqlite3_bind_null(statement, 4);
    sqlite3_bind_int64(statement, 5, 1);
    benchmark::DoNotOptimize(sqlite3_step(statement));
    // A stepped statement has to be reset before it can be bound again; without this the next
    // binds would fail with SQLITE_MISUSE.
    sqlite3_reset(statement);
  }
  // The statement goes first, since sqlite3_close refuses with SQLITE_BUSY while one is still
  // open.
  sqlite3_finalize(statement);
  sqlite3_close(database);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSqliteStepLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A connection per statement, bounded each time, as a store without a kept
// connection would do.
void BM_StoreInsertOpenPerOperation(benchmark::State& state) {
  auto store = freshStore();
  const std::string log = base64Row(1);
  for (auto _ : state) {
    sqlite3* database = DRTLDBStorage::openDatabaseAtFileURL(store->dbFileURL(), nullptr);
    // SQLite's page limit belongs to a connection, not to the file, so it is set after each open.
    // A 10 MiB limit with 4096-byte pages would give 2560.
    DRTLDBStorage::setMaxPageCount(store->maxSizeInBytes() / store->pageSize(), database);
    DRTLStorageBindableArray values = rowValues(log);
    benchmark::DoNotOptimize(DRTLDBStorage::executeNonSelectionQuery(kInsert, database, &values));
    sqlite3_close_v2(database);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreInsertOpenPerOperation)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::string jsonBody() {
  std::string body = "{\"logs\":[";
  // Stops at the first entry that reaches 64 KiB, so the body may run over by part of an entry.
  // The i % 90 + 10 term stays between 10 and 99, which keeps the milliseconds at three digits.
  for (int i = 0; body.size() < 64 * 1024; ++i) {
    body += "{\"type\":\"event\",\"timestamp\":\"2021-03-04T05:06:07.0" + std::to_string(i % 90 + 10) +
            "Z\",\"sid\":\"" + std::to_string(i * 7919) + "\",\"name\":\"clip" + std::to_string(i % 13) +
            "\",\"device\":{\"sdkName\":\"diraraded.linux\",\"osVersion\":\"12.0.0\",\"locale\":\"en_US\"}},";
  }
  // Replaces the comma after the last entry with the closing bracket. The loop has added at least
  // one entry, so a comma is there.
  body.back() = ']';
  return body + "}";
}

void BM_CompressData64KiB(benchmark::State& state) {
  const std::string body = jsonBody();
  std::size_t size = 0;
  for (auto _ : state) {
    auto compressed = telemetry::core::DRTLCompression::compressData(body);
    size = compressed->size();
    benchmark::DoNotOptimize(compressed);
  }
  state.counters["bytes"] = static_cast<double>(size);
  // Throughput counts the uncompressed input, here and for the tool.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_CompressData64KiB)->Unit(benchmark::kMicrosecond);

// The gzip tool on the same bytes; the time includes starting the process.
void BM_GzipToolSameBody(benchmark::State& state) {
  const std::string body = jsonBody();
  const auto input = scratchFolder() / "body.json";
  std::ofstream(input, std::ios::binary) << body;
  // The -n option leaves the file name and time out of the gzip header, so they do not add to the
  // compared size.
  const std::string command = "gzip -6 -n -c '" + input.string() + "'";
  std::size_t size = 0;
  for (auto _ : state) {
    // Starts again from 0 each round, so the counter holds one output and not the sum; if the pipe
    // cannot be opened it stays 0.
    size = 0;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[65536];
      std::size_t read = 0;
      while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) size += read;
      // pclose waits for the process to end, so its exit is timed too.
      pclose(pipe);
    }
  }
  auto ours = telemetry::core::DRTLCompression::compressData(body);
  state.counters["bytes"] = static_cast<double>(size);
  // A ratio below 1 means the library's output is smaller; 0 means the tool gave no output.
  state.counters["size_ratio_ours_to_gzip"] = size ? static_cast<double>(ours->size()) / static_cast<double>(size) : 0;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_GzipToolSameBody)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
