/*
 * Reads, compares and writes the small property lists that each hold one "version" value. The
 * public methods pick a path and go through shared helpers: readVersionValue opens and checks the
 * file, readIntegerVersion turns its value into an integer, and writeVersion replaces the file. A
 * check writes a missing file and answers true, compares a readable one, and hands back an error
 * for one it cannot make sense of, leaving that file as it is. No value is cached, so each call
 * goes to the disk again.
 */
#include "nodes/catalogue/CatalogueVersionFiles.h"

#include <cmath>
#include <system_error>
#include <utility>

#include "nodes/catalogue/CatalogueTransferErrors.h"
#include "platform/files/Files.h"
#include "platform/plist/PropertyList.h"
#include "platform/plist/Value.h"

namespace nodes {
namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;
using platform::Status;
using platform::Value;

Error unreadable(const fs::path& path, const std::string& why) {
  return Error(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::VersionFileUnreadable,
               "The version file " + path.string() + " cannot be read: " + why,
               platform::Dictionary{{kCatalogueTransferPathKey, Value(path.string())}});
}

// The "version" value of the file: nullopt when the file is missing, a none
// value when the dictionary has no "version".
Result<std::optional<Value>> readVersionValue(const fs::path& path) {
  std::error_code ec;
  // The link itself is looked at, not its target. A link that leads nowhere therefore counts as an
  // existing file, fails to be read and gives an error, where "missing" would let a check write a
  // new file.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    // A missing file can show as not_found with or without an error code set. Other failures, such
    // as a folder that may not be searched, are errors, since a file could still be there.
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::optional<Value>();
    return unreadable(path, ec.message());
  }
  Result<std::string> bytes = platform::readFile(path, kMaxVersionFileBytes);
  if (!bytes.ok()) return unreadable(path, bytes.error().localizedDescription);
  Result<Value> plist = platform::readPropertyList(*bytes);
  if (!plist.ok()) return unreadable(path, plist.error().localizedDescription);
  if (!plist->isDictionary())
    return unreadable(path, std::string("expected a dictionary, found ") + typeName(plist->type()));
  return std::optional<Value>((*plist)[catalogue::kVersionKey]);
}

Result<std::optional<std::int64_t>> readIntegerVersion(const fs::path& path) {
  Result<std::optional<Value>> value = readVersionValue(path);
  if (!value.ok()) return value.error();
  // No file stays nullopt, apart from the 0 of a file without "version": checkIntegerVersion
  // writes the file in the first case and compares in the second.
  if (!value->has_value()) return std::optional<std::int64_t>();
  const Value& version = **value;
  if (version.isNone()) return std::optional<std::int64_t>(0);  // no number reads as 0
  if (version.isInteger()) return std::optional<std::int64_t>(*version.integer());
  // A real is taken when it stands for an integer: 100.0 gives 100. The limit of 9.0e18 lies below
  // the largest 64-bit integer, about 9.22e18, so the cast cannot overflow. Text such as "100"
  // falls through to the error.
  if (version.isReal()) {
    const double real = *version.real();
    // Only a whole number within range is a version; 101.5 is not.
    if (std::isfinite(real) && real == std::trunc(real) && std::fabs(real) < 9.0e18)
      return std::optional<std::int64_t>(static_cast<std::int64_t>(real));
  }
  return unreadable(path, std::string("\"version\" is not a whole number (") + version.describe() + ")");
}

Status writeVersion(const fs::path& path, Value version) {
  // The file is replaced by a dictionary with this one key; other keys it held are gone
  // afterwards.
  Status written =
      platform::writePropertyListFile(path, Value(platform::Dictionary{{catalogue::kVersionKey, std::move(version)}}));
  if (written.ok()) return written;
  return Error(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::VersionFileUnwritable,
               "The version file " + path.string() + " cannot be written: " + written.error().localizedDescription,
               platform::Dictionary{{kCatalogueTransferPathKey, Value(path.string())}});
}

// `expected` is what a stored version is compared with, `writtenWhenMissing` what a new file gets.
// When the file is missing, `expected` plays no part: the answer is true once the write succeeds.
// A file that holds 100 answers true for 100 and false for 101.
Result<bool> checkIntegerVersion(const fs::path& path, std::int64_t expected, std::int64_t writtenWhenMissing) {
  Result<std::optional<std::int64_t>> stored = readIntegerVersion(path);
  if (!stored.ok()) return stored.error();
  if (!stored->has_value()) {
    Status written = writeVersion(path, Value(writtenWhenMissing));
    if (!written.ok()) return written.error();
    return true;
  }
  return **stored == expected;
}

}  // namespace

CatalogueVersionFiles::CatalogueVersionFiles(std::filesystem::path versionsFolder, std::string applicationVersion)
    : versionsFolder_(std::move(versionsFolder)), applicationVersion_(std::move(applicationVersion)) {}

std::filesystem::path CatalogueVersionFiles::mediaDatabaseVersionPath() const {
  return versionsFolder_ / catalogue::kMediaDatabaseVersionFileName;
}
std::filesystem::path CatalogueVersionFiles::managerVersionPath() const {
  return versionsFolder_ / kManagerVersionFileName;
}
std::filesystem::path CatalogueVersionFiles::scheduleDatabaseVersionPath() const {
  return versionsFolder_ / kScheduleDatabaseVersionFileName;
}

Result<std::optional<std::int64_t>> CatalogueVersionFiles::storedMediaDatabaseVersion() const {
  return readIntegerVersion(mediaDatabaseVersionPath());
}

Result<std::optional<std::string>> CatalogueVersionFiles::storedManagerVersion() const {
  const fs::path path = managerVersionPath();
  Result<std::optional<Value>> value = readVersionValue(path);
  if (!value.ok()) return value.error();
  // Both a missing file and a dictionary without "version" end up as nullopt here;
  // checkManagerDatabaseVersion has to tell them apart itself.
  if (!value->has_value() || (*value)->isNone()) return std::optional<std::string>();
  if (const std::string* text = (*value)->string()) return std::optional<std::string>(*text);
  return unreadable(path, std::string("\"version\" is not text (") + (*value)->describe() + ")");
}

Result<std::optional<std::int64_t>> CatalogueVersionFiles::storedScheduleDatabaseVersion() const {
  return readIntegerVersion(scheduleDatabaseVersionPath());
}

Result<bool> CatalogueVersionFiles::checkMediaDatabaseVersion(std::int64_t version) {
  return checkIntegerVersion(mediaDatabaseVersionPath(), version, catalogue::kMediaDatabaseVersion);
}

// Overwrites whatever is stored without reading it first, unlike the checks.
Status CatalogueVersionFiles::saveMediaDatabaseVersion(std::int64_t version) {
  return writeVersion(mediaDatabaseVersionPath(), Value(version));
}

Result<bool> CatalogueVersionFiles::checkManagerDatabaseVersion() {
  Result<std::optional<std::string>> stored = storedManagerVersion();
  if (!stored.ok()) return stored.error();
  // The nullopt from storedManagerVersion does not say whether the file is missing, so the path is
  // looked at again. A file without "version" is not rewritten here; it falls through to the
  // comparison and answers false.
  if (!fs::exists(managerVersionPath())) {
    Status written = saveManagerVersion();
    if (!written.ok()) return written.error();
    return true;
  }
  return stored->has_value() && **stored == applicationVersion_;
}

// Stores the version given to the constructor, the same one the check compares with.
Status CatalogueVersionFiles::saveManagerVersion() {
  return writeVersion(managerVersionPath(), Value(applicationVersion_));
}

Result<bool> CatalogueVersionFiles::checkScheduleDatabaseVersion(std::int64_t version) {
  return checkIntegerVersion(scheduleDatabaseVersionPath(), version, kScheduleDatabaseVersion);
}

Status CatalogueVersionFiles::saveScheduleDatabaseVersion(std::int64_t version) {
  return writeVersion(scheduleDatabaseVersionPath(), Value(version));
}

}  // namespace nodes
