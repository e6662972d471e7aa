/*
 * Keeps the SDK's files under one per-application directory and reports file errors as empty
 * optionals or false. Callers mostly pass path components, which fullURLForPathComponent joins to
 * the directory that dirAradedDirectoryURL creates on first use. That first use takes fileMutex,
 * which is not recursive, so the methods here resolve a path before they lock.
 */
#include <mutex>
#include <system_error>

#include "platform/application/Bundle.h"
#include "platform/files/Files.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace fs = std::filesystem;
namespace {

// Held by every operation that touches the file system.
std::mutex& fileMutex() {
  static std::mutex mutex;
  return mutex;
}

fs::path sdkDirectory() {
  fs::path folder = platform::userApplicationSupportFolder();
  if (auto bundle = platform::Bundle::main(); bundle && !bundle->bundleIdentifier().empty()) {
    folder /= bundle->bundleIdentifier();
  }
  return folder / "TelemetryCore";
}

}  // namespace

// The static initialiser runs once, even when threads race. A failed creation is only logged, and
// the path is returned all the same.
fs::path DRTLUtility::dirAradedDirectoryURL() {
  // Never destroyed: workers reach it during exit.
  static const fs::path& directory = *new fs::path([] {
    fs::path made = sdkDirectory();
    std::lock_guard lock(fileMutex());
    std::error_code error;
    fs::create_directories(made, error);
    if (error) DRTLLogError("Couldn't create directory at " + made.string() + ": " + error.message());
    return made;
  }());
  return directory;
}

// An empty component yields the SDK directory itself, a case that contentsOfDirectory turns away.
std::optional<fs::path> DRTLUtility::fullURLForPathComponent(const std::optional<std::string>& component) {
  if (!component) return std::nullopt;
  return dirAradedDirectoryURL() / *component;
}

// A returned path means that the file is there, not that data was written: without forceOverwrite
// an existing entry is left untouched. Null data creates an empty file.
std::optional<fs::path> DRTLUtility::createFileAtPathComponent(const std::optional<std::string>& component,
                                                               const std::optional<std::string>& data,
                                                               bool atomically, bool forceOverwrite) {
  if (!component) return std::nullopt;
  const fs::path url = *fullURLForPathComponent(component);
  std::lock_guard lock(fileMutex());
  std::error_code error;
  if (!forceOverwrite && fs::exists(fs::symlink_status(url, error))) return url;
  fs::create_directories(url.parent_path(), error);
  bool written = false;
  if (atomically) {
    written = platform::writeFileAtomically(url, data.value_or(std::string())).ok();
  } else if (FILE* file = std::fopen(url.c_str(), "wb")) {
    const std::string& bytes = data ? *data : std::string();
    written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it can also report a
    // failed flush that fwrite did not see.
    written = std::fclose(file) == 0 && written;
  }
  if (!written) {
    DRTLLogError("Couldn't create new file at path " + url.string());
    return std::nullopt;
  }
  return url;
}

// Takes no lock, because createDirectoryForPathComponent calls it with fileMutex held. A directory
// that already exists counts as success.
bool DRTLUtility::createDirectoryAtURL(const std::optional<fs::path>& url) {
  if (!url) return false;
  std::error_code error;
  fs::create_directories(*url, error);
  if (error) {
    DRTLLogError("Couldn't create directory at " + url->string() + ": " + error.message());
    return false;
  }
  // Nothing here is backed up, so "excluded from backup" needs no marking.
  return true;
}

std::optional<fs::path> DRTLUtility::createDirectoryForPathComponent(const std::optional<std::string>& component) {
  if (!component) return std::nullopt;
  const fs::path url = *fullURLForPathComponent(component);
  std::lock_guard lock(fileMutex());
  if (!createDirectoryAtURL(url)) return std::nullopt;
  return url;
}

// Removes a directory with all its contents; a path that does not exist is no error and gives
// true.
bool DRTLUtility::deleteFileAtURL(const std::optional<fs::path>& url) {
  if (!url) return false;
  std::lock_guard lock(fileMutex());
  std::error_code error;
  fs::remove_all(*url, error);
  if (error) {
    DRTLLogDebug("Couldn't remove item at " + url->string() + ": " + error.message());
    return false;
  }
  return true;
}

bool DRTLUtility::deleteItemForPathComponent(const std::optional<std::string>& component) {
  if (!component) return false;
  return deleteFileAtURL(fullURLForPathComponent(component));
}

// True for directories and links as well as files; a status that cannot be read counts as absent.
bool DRTLUtility::fileExistsForPathComponent(const std::optional<std::string>& component) {
  if (!component) return false;
  std::error_code error;
  return fs::exists(fs::symlink_status(*fullURLForPathComponent(component), error));
}

std::optional<std::string> DRTLUtility::loadDataForPathComponent(const std::optional<std::string>& component) {
  if (!component) return std::nullopt;
  const fs::path url = *fullURLForPathComponent(component);
  std::lock_guard lock(fileMutex());
  platform::Result<std::string> bytes = platform::readFile(url);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::vector<fs::path>> DRTLUtility::contentsOfDirectory(const std::optional<std::string>& component) {
  if (!component || component->empty()) return std::nullopt;
  const fs::path url = *fullURLForPathComponent(component);
  std::lock_guard lock(fileMutex());
  std::error_code error;
  std::vector<fs::path> entries;
  // A failed increment ends the loop with error set, so a listing cut short is discarded below
  // rather than returned as complete. The order is unspecified and subdirectories are not entered.
  for (fs::directory_iterator it(url, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) {
    DRTLLogDebug("Couldn't get files in the directory \"" + *component + "\": " + error.message());
    return std::nullopt;
  }
  return entries;
}

}  // namespace telemetry::core
