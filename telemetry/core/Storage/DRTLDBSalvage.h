#pragma once
// Copies what can still be read of a damaged database file into a fresh one:
// the rows of each table of the schema, row by row in rowid order, keeping
// their ids and skipping each row (or run of rows) that cannot be read. A file
// whose header no longer opens is read once more through a copy carrying the
// fresh file's header. The damaged file itself is never changed.

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>

#include "telemetry/core/Storage/DRTLDBStorage.h"

namespace telemetry::core {

// Rows copied, in one transaction on `fresh`; 0 when nothing could be read.
std::size_t salvageRows(const std::filesystem::path& damaged, const std::filesystem::path& freshFile,
                        sqlite3* fresh, const DRTLSchema& schema);

}  // namespace telemetry::core
