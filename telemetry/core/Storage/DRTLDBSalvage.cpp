#include "telemetry/core/Storage/DRTLDBSalvage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

namespace telemetry::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderBytes = 100;
constexpr std::size_t kInHeaderPageCountOffset = 28;

// The path as a URI file name: everything but unreserved bytes and '/' escaped.
std::string uriFileName(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return uri;
}

// Read-only and immutable: no lock taken, no journal rolled back, so the file
// kept for the operator stays as it was found.
sqlite3* openUnchanged(const fs::path& file) {
  sqlite3* database = nullptr;
  const std::string uri = uriFileName(file) + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(database);
    return nullptr;
  }
  sqlite3_exec(database, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
  return database;
}

struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement(sqlite3* database, const std::string& sql) {
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &handle, nullptr) != SQLITE_OK) handle = nullptr;
  }
  ~Statement() { sqlite3_finalize(handle); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

// One table read in rowid order from any rowid on, through the table's own
// tree (never an index, which may be the damaged part).
class TableReader {
 public:
  TableReader(sqlite3* damaged, const std::string& table, const std::string& columns)
      : select_(damaged, "SELECT rowid, " + columns + " FROM \"" + table + "\" NOT INDEXED WHERE rowid >= ? ORDER BY rowid") {}
  bool ok() const { return select_.handle != nullptr; }
  sqlite3_stmt* statement() const { return select_.handle; }

  // SQLITE_ROW with the first row at or after `from`, SQLITE_DONE, or the error met.
  int seek(std::int64_t from) {
    sqlite3_reset(select_.handle);
    sqlite3_bind_int64(select_.handle, 1, from);
    return sqlite3_step(select_.handle);
  }
  bool readsFrom(std::int64_t from) {
    const int code = seek(from);
    return code == SQLITE_ROW || code == SQLITE_DONE;
  }

  // The lowest start after `unreadable` that reads again, found by doubling
  // the stride and then halving back, so a damaged run costs a few dozen seeks
  // whatever its length; none when nothing beyond reads.
  std::optional<std::int64_t> nextReadableStart(std::int64_t unreadable) {
    std::int64_t low = unreadable;
    std::int64_t high = 0;
    // From the lowest rowid on, the room exceeds any stride: the stride stops
    // doubling at 2^63 (it would wrap to 0 and probe the same rowid for ever)
    // and the last probe is the highest rowid.
    constexpr std::uint64_t kLargestStride = std::uint64_t{1} << 63;
    for (std::uint64_t stride = 1;; stride = stride < kLargestStride ? stride * 2 : stride) {
      const std::uint64_t room =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - static_cast<std::uint64_t>(low);
      if (room == 0) return std::nullopt;
      const auto probe = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + std::min(stride, room));
      if (readsFrom(probe)) {
        high = probe;
        break;
      }
      low = probe;
    }
    // The distance in unsigned words: from the lowest rowid on it exceeds the signed range.
    const auto distance = [](std::int64_t from, std::int64_t to) {
      return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
    };
    while (distance(low, high) > 1) {
      const auto middle = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + distance(low, high) / 2);
      (readsFrom(middle) ? high : low) = middle;
    }
    return high;
  }

 private:
  Statement select_;
};

std::optional<std::size_t> copyTable(sqlite3* damaged, sqlite3* fresh, const std::string& table,
                                     const DRTLColumnSchema& columns) {
  std::string names;
  std::string placeholders;
  for (const auto& [name, words] : columns) {
    names += (names.empty() ? "\"" : ", \"") + name + "\"";
    placeholders += placeholders.empty() ? "?" : ", ?";
  }
  TableReader reader(damaged, table, names);
  if (!reader.ok()) return std::nullopt;  // the schema itself does not read
  Statement insert(fresh, "INSERT OR IGNORE INTO \"" + table + "\" (" + names + ") VALUES (" + placeholders + ")");
  if (!insert.handle) return std::nullopt;

  std::size_t copied = 0;
  std::int64_t next = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    int code = reader.seek(next);
    while (code == SQLITE_ROW) {
      sqlite3_stmt* row = reader.statement();
      // A damaged tree can answer a row below the one asked for: damage too,
      // or the reading would go round the same rows for ever.
      if (sqlite3_column_int64(row, 0) < next) {
        code = SQLITE_CORRUPT;
        break;
      }
      for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        sqlite3_bind_value(insert.handle, i + 1, sqlite3_column_value(row, i + 1));
      }
      // A row that breaks a constraint of the schema is garbage, not a log.
      if (sqlite3_step(insert.handle) == SQLITE_DONE && sqlite3_changes(fresh) > 0) ++copied;
      sqlite3_reset(insert.handle);
      sqlite3_clear_bindings(insert.handle);
      const std::int64_t rowid = sqlite3_column_int64(row, 0);
      if (rowid == std::numeric_limits<std::int64_t>::max()) return copied;
      next = rowid + 1;
      code = sqlite3_step(row);
    }
    if (code == SQLITE_DONE) return copied;
    const std::optional<std::int64_t> resume = reader.nextReadableStart(next);
    if (!resume) return copied;
    next = *resume;
  }
}

// The AUTOINCREMENT counter goes on from where the damaged file had it, so a
// lost row's id is never given to a new row (a batch in flight may name it).
void carryCounter(sqlite3* damaged, sqlite3* fresh, const std::string& table) {
  Statement read(damaged, "SELECT seq FROM sqlite_sequence WHERE name = ?");
  if (!read.handle) return;
  sqlite3_bind_text(read.handle, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(read.handle) != SQLITE_ROW) return;
  const std::int64_t counter = sqlite3_column_int64(read.handle, 0);
  for (const char* sql : {"UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = ?2",
                          "INSERT INTO sqlite_sequence (seq, name) VALUES (?1, ?2)"}) {
    Statement write(fresh, sql);
    if (!write.handle) return;
    sqlite3_bind_int64(write.handle, 1, counter);
    sqlite3_bind_text(write.handle, 2, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(write.handle) == SQLITE_DONE && sqlite3_changes(fresh) > 0) return;
  }
}

// Every table of the schema; nullopt when even the list of tables is unreadable.
std::optional<std::size_t> copyTables(const fs::path& file, sqlite3* fresh, const DRTLSchema& schema) {
  sqlite3* damaged = openUnchanged(file);
  if (!damaged) return std::nullopt;
  std::optional<std::size_t> copied;
  for (const auto& [table, columns] : schema) {
    if (auto rows = copyTable(damaged, fresh, table, columns)) copied = copied.value_or(0) + *rows;
    carryCounter(damaged, fresh, table);
  }
  sqlite3_close_v2(damaged);
  return copied;
}

std::optional<std::string> readHeader(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string header(kHeaderBytes, '\0');
  if (!in.read(header.data(), static_cast<std::streamsize>(header.size()))) return std::nullopt;
  return header;
}

// A copy of the damaged file under the fresh file's header, with the page
// count left to the file's size: the pages past the header still hold the
// list of tables and the rows.
std::optional<fs::path> copyWithFreshHeader(const fs::path& damaged, const fs::path& freshFile) {
  std::optional<std::string> header = readHeader(freshFile);
  std::error_code error;
  if (!header || !fs::is_regular_file(damaged, error) || fs::file_size(damaged, error) <= kHeaderBytes) {
    return std::nullopt;
  }
  header->replace(kInHeaderPageCountOffset, 4, 4, '\0');
  fs::path copy = damaged;
  copy += ".salvage";
  if (!fs::copy_file(damaged, copy, fs::copy_options::overwrite_existing, error)) return std::nullopt;
  std::fstream out(copy, std::ios::binary | std::ios::in | std::ios::out);
  if (!out.write(header->data(), static_cast<std::streamsize>(header->size()))) {
    fs::remove(copy, error);
    return std::nullopt;
  }
  return copy;
}

}  // namespace

std::size_t salvageRows(const fs::path& damaged, const fs::path& freshFile, sqlite3* fresh,
                        const DRTLSchema& schema) {
  if (sqlite3_exec(fresh, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
  std::optional<std::size_t> copied = copyTables(damaged, fresh, schema);
  if (!copied) {
    if (const std::optional<fs::path> copy = copyWithFreshHeader(damaged, freshFile)) {
      copied = copyTables(*copy, fresh, schema);
      std::error_code error;
      fs::remove(*copy, error);
    }
  }
  if (sqlite3_exec(fresh, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(fresh, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
  }
  return copied.value_or(0);
}

}  // namespace telemetry::core
