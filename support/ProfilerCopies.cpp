/*
 * Copies the files the support desk needs into the support folder and picks logs by the time they
 * were written. The public methods choose sources and target names, and the copying goes through
 * copyItem(), which refuses an existing target and reports failure without throwing. Most failures
 * are logged or passed over so that the collection goes on; only a failed system log copy alerts
 * the user. Both log methods take their dates from systemLogWindow(), so occuredDate must be set
 * first.
 */
#include <algorithm>
#include <system_error>

#include "support/Profiler.h"
#include "support/SupportLog.h"

namespace fs = std::filesystem;

namespace support {

namespace {
std::vector<fs::path> regularFilesBelow(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code error;
  // A root that is missing or cannot be opened gives an empty list, and an error further down ends
  // the walk with the files found so far.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  return files;
}
}  // namespace

bool Profiler::copyItem(const fs::path& source, const fs::path& target, std::string* errorText) {
  std::error_code error;
  // symlink_status looks at the link itself, so even a dangling link at the target counts as
  // existing and is left alone.
  if (fs::exists(fs::symlink_status(target, error))) {
    error = std::make_error_code(std::errc::file_exists);
  } else {
    // Links are copied as links, so a copied tree does not pull in what they point to.
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  }
  if (error && errorText) *errorText = source.string() + ": " + error.message();
  return !error;
}

void Profiler::copyIntoFolder(const std::vector<fs::path>& sources, const fs::path& target) {
  // Returning first avoids an empty subfolder when the customer chose no files.
  if (sources.empty()) return;
  std::error_code error;
  fs::create_directories(target, error);
  // Only the last path component is kept, so of a/log.txt and b/log.txt the first is copied and
  // the second refused. A failure does not stop the remaining sources.
  for (const auto& source : sources) copyItem(source, target / source.filename());
}

void Profiler::copyFlattened(const std::vector<fs::path>& roots, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  for (const auto& root : roots) {
    // Subfolders are dropped: root/x/app.crash lands as target/app.crash. When names collide, the
    // file met first stays, because copyItem refuses the second.
    for (const auto& file : regularFilesBelow(root)) copyItem(file, target / file.filename());
  }
}

void Profiler::copyFilesInvolvedAtPath(const fs::path& folder) { copyIntoFolder(filesInvolved, folder / "Files Involved"); }

void Profiler::copySupportFilesAtPath(const fs::path& folder) { copyIntoFolder(supportFilesPath, folder / "Support Files"); }

void Profiler::copyApplicationSpecificFilesFolderToPath(const fs::path& folder) {
  copyItem(sources_.applicationSupportFolder / applicationName_, folder / applicationName_);
}

void Profiler::copyStreamDeckFolderToPath(const fs::path& folder) {
  copyItem(sources_.applicationSupportFolder / "StreamDeck", folder / "StreamDeck");
}

void Profiler::copyStreamingPresetsFolderToPath(const fs::path& folder) {
  copyItem(sources_.applicationSupportFolder / "Streaming Presets", folder / "Streaming Presets");
}

void Profiler::copyUserCorvanePreferencesFolderToPath(const fs::path& folder) {
  fs::path target = folder / "User Preferences";
  std::error_code error;
  fs::create_directories(target, error);
  for (fs::directory_iterator it(sources_.userPreferencesFolder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // Files and folders directly below the preferences folder are matched by this prefix; a
    // matching folder is copied whole.
    if (name.starts_with("com.dirarovazovo")) copyItem(it->path(), target / name);
  }
}

void Profiler::copyVideoDevicesPath(const fs::path& folder) {
  fs::path source = sources_.userPreferencesFolder / "com.aja.devicesettings";
  std::error_code error;
  // A machine without this item is normal and gives no log entry, so the error text below stands
  // for a copy that really failed.
  if (!fs::exists(source, error)) return;
  std::string text;
  if (!copyItem(source, folder / "com.aja.devicesettings", &text))
    logInfo("Contact Corvane Support: AJA Device Settings: Error: " + text);
}

void Profiler::copyAjaDeviceSettingsAtPath(const fs::path& folder) {
  fs::path source = sources_.userPreferencesFolder / "com.aja.devicesettings.plist";
  std::string text;
  // There is no existence test here, so a missing file is logged as an error too.
  if (!copyItem(source, folder / source.filename(), &text)) logInfo("Contact Corvane Support: Copy AJA Preferences: " + text);
}

void Profiler::copyBMDDeviceSettingsAtPath(const fs::path& folder) {
  fs::path source = sources_.localPreferencesFolder / "com.blackmagic-design.desktopvideo.prefspanel.plist";
  std::string text;
  if (!copyItem(source, folder / source.filename(), &text))
    logInfo("Contact Corvane Support: Copy BMD Preferences: Error: " + text);
}

void Profiler::copyCrashLogToPath(const fs::path& folder) {
  copyFlattened(sources_.crashReportFolders, folder / "Diagnostic Reports");
}

std::vector<fs::path> Profiler::technicalLogFilesForOccuredDate() const {
  std::vector<fs::path> files;
  // An empty path means there is no technical log folder to search.
  if (sources_.technicalLogFolder.empty()) return files;
  auto [start, end] = systemLogWindow();
  std::error_code error;
  for (fs::directory_iterator it(sources_.technicalLogFolder, error), last; !error && it != last; it.increment(error)) {
    // Kept apart from the walk's own error, so one unreadable entry is skipped without ending the
    // loop.
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    auto modified = fs::last_write_time(it->path(), fileError);
    if (fileError) continue;
    // File times run on their own clock; they are converted to system time and to its tick length
    // so that they compare with the window.
    auto date = std::chrono::time_point_cast<Date::duration>(std::chrono::file_clock::to_sys(modified));
    if (dateIsBetween(date, start, end)) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting gives the same list on each call.
  std::sort(files.begin(), files.end());
  return files;
}

void Profiler::copySystemLogsToPath(const fs::path& folder) {
  // Oldest rotations first, the live log last.
  std::vector<fs::path> candidates;
  for (const char* suffix : {".gz", ""}) {
    // Gives syslog.8.gz down to syslog.1.gz, then syslog.8 down to syslog.1. Names that do not
    // exist drop out below, when their time cannot be read.
    for (int n = 8; n >= 1; --n) candidates.push_back(sources_.systemLogFolder / ("syslog." + std::to_string(n) + suffix));
  }
  candidates.push_back(sources_.systemLogFolder / "syslog");
  auto [start, end] = systemLogWindow();
  for (const auto& candidate : candidates) {
    std::error_code error;
    auto modified = fs::last_write_time(candidate, error);
    if (error) continue;
    auto modifiedDate = std::chrono::file_clock::to_sys(modified);
    if (!dateIsBetween(std::chrono::time_point_cast<Date::duration>(modifiedDate), start, end)) continue;
    // Reading a file's time needs no right to read its content, so missing privileges show up
    // here. The first failure ends the copying, which keeps the alert and its warning to one per
    // call.
    if (!copyItem(candidate, folder / candidate.filename())) {
      showErrorRetrievingFilesAlert();
      return;
    }
  }
}

}  // namespace support
