/*
 * Writes clip rows to an export folder of property lists and reads such a folder back into rows.
 * An export checks that the target is free or empty, makes the folders, then writes the infos
 * file, the version file and finally the clips, recording each path in a CreatedPaths so that a
 * failure can undo them. An import accepts the version file first and only then parses the clips,
 * converting them one by one and merging those that share a unique ID. Problems on the way are
 * logged and returned as errors that carry the path concerned.
 */
#include "nodes/catalogue/CatalogueExportFolder.h"

#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "foundation/log/CVNLogController.h"
#include "nodes/catalogue/CatalogueLogLevels.h"
#include "nodes/catalogue/CatalogueTransferErrors.h"
#include "nodes/catalogue/CatalogueVersionFiles.h"
#include "nodes/catalogue/ClipExportRecord.h"
#include "nodes/media/ClipInfoKeys.h"
#include "platform/files/Files.h"
#include "platform/plist/PropertyList.h"

namespace nodes {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Error;
using platform::Result;
using platform::Status;
using platform::Value;

void logProblem(const std::string& text) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(kProblemLevel, false, text);
}

Dictionary pathInfo(const fs::path& path) { return Dictionary{{kCatalogueTransferPathKey, Value(path.string())}}; }

// What one export made, removed again (newest first) when the export fails.
// Only removes what it recorded, and only when it is still an empty folder
// or a plain file.
class CreatedPaths {
 public:
  void add(fs::path path) { paths_.push_back(std::move(path)); }
  void removeAll() {
    // Folders are recorded before their contents, and fs::remove deletes a folder only when it is
    // empty, so the walk goes backwards to clear the contents first. An error on one path does not
    // keep the others from being tried.
    for (auto path = paths_.rbegin(); path != paths_.rend(); ++path) {
      std::error_code ec;
      fs::remove(*path, ec);  // a folder someone else filled stays
    }
    paths_.clear();
  }

 private:
  std::vector<fs::path> paths_;
};

// create_directory returns false without an error when the folder already exists. That counts as a
// failure here, so a folder is recorded for removal only if this call made it. logFormat is simply
// put before the path, not used as a printf format.
Status makeFolder(const fs::path& path, const char* logFormat, CreatedPaths& created) {
  std::error_code ec;
  if (fs::create_directory(path, ec) && !ec) {
    created.add(path);
    return {};
  }
  const std::string why = ec ? ec.message() : std::string("it already exists");
  logProblem(std::string(logFormat) + path.string() + " (" + why + ")");
  return Error(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ExportFolderUncreatable,
               "Cannot create the folder " + path.string() + ": " + why, pathInfo(path));
}

Status writeFile(const fs::path& path, const Value& contents, CreatedPaths& created) {
  Status written = platform::writePropertyListFile(path, contents);
  if (written.ok()) {
    created.add(path);
    return written;
  }
  logProblem("Cannot write the export file at: " + path.string() + " (" + written.error().localizedDescription + ")");
  return Error(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ExportWriteFailed,
               "Cannot write " + path.string() + ": " + written.error().localizedDescription, pathInfo(path));
}

// The export path must be free, or an empty folder of which only the
// contents will be ours.
Result<bool> exportFolderIsNew(const fs::path& folder) {
  // True means the path is free and the caller must create the folder; false means an empty folder
  // is there to be used. symlink_status does not follow links, so even a link to an empty folder
  // is refused.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  // Tested before ec, since a missing path may be reported through ec as well.
  if (status.type() == fs::file_type::not_found) return true;
  if (!ec && status.type() == fs::file_type::directory && fs::is_empty(folder, ec) && !ec) return false;
  const std::string why = ec ? ec.message() : std::string("something is already there");
  logProblem("Cannot create the export directory at: " + folder.string() + " (" + why + ")");
  return Error(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ExportPathOccupied,
               "The export folder " + folder.string() + " must not exist yet or be empty: " + why, pathInfo(folder));
}

Error importError(CatalogueTransferErrorCode code, const std::string& description, const fs::path& path) {
  return Error(kCatalogueTransferErrorDomain, code, description, pathInfo(path));
}

Result<std::int64_t> readClipsVersion(const fs::path& clipsFolder) {
  const fs::path path = clipsFolder / kExportClipsVersionFileName;
  Result<std::string> bytes = platform::readFile(path, kMaxVersionFileBytes);
  // A read failure is carried over into version, so the message below has one place to take its
  // reason from.
  Result<Value> version = bytes.ok() ? platform::readPropertyList(*bytes) : Result<Value>(bytes.error());
  const std::optional<std::int64_t> number = version.ok() && (*version)[kExportVersionKey].isInteger()
                                                 ? (*version)[kExportVersionKey].integer()
                                                 : std::nullopt;
  if (!number) {
    logProblem("Cannot find the Clips version file in folder: " + clipsFolder.string());
    const std::string why =
        version.ok() ? std::string("it holds no whole \"version\" number") : version.error().localizedDescription;
    return importError(CatalogueTransferErrorCode::ImportVersionMissing,
                       "The export's version file " + path.string() + " cannot be read: " + why, path);
  }
  // The match must be exact: an older export is refused just as a newer one is.
  if (*number != kClipsExportVersion) {
    logProblem("Incorrect Clips version number: " + std::to_string(*number));
    return importError(CatalogueTransferErrorCode::ImportVersionUnsupported,
                       "The export is of version " + std::to_string(*number) + "; only version " +
                           std::to_string(kClipsExportVersion) + " can be imported",
                       path);
  }
  return *number;
}

// importVersion100Clips: every clip of "clips.plist", checked.
Result<std::vector<Dictionary>> importVersion100Clips(const fs::path& clipsFolder) {
  const fs::path path = clipsFolder / kExportClipsFileName;
  Result<std::string> bytes = platform::readFile(path, kMaxClipsFileBytes);
  if (!bytes.ok()) {
    logProblem("Cannot find the clips.plist file at path: " + path.string());
    return importError(CatalogueTransferErrorCode::ImportClipsMalformed,
                       "Cannot read " + path.string() + ": " + bytes.error().localizedDescription, path);
  }
  return readExportClips(*bytes, path);
}

}  // namespace

// All or nothing: the first clip that cannot be converted ends the import with its error, and no
// rows are returned.
Result<std::vector<Dictionary>> readExportClips(std::string_view bytes, const fs::path& path) {
  Result<Value> clips = platform::readPropertyList(bytes);
  if (!clips.ok() || !clips->isArray()) {
    logProblem("Cannot find the clips.plist file at path: " + path.string());
    const std::string why = clips.ok() ? std::string("it is not an array") : clips.error().localizedDescription;
    return importError(CatalogueTransferErrorCode::ImportClipsMalformed, "Cannot read " + path.string() + ": " + why,
                       path);
  }

  std::vector<Dictionary> rows;
  std::map<std::string, std::size_t, std::less<>> rowByUniqueID;
  const platform::Array& array = *clips->array();
  for (std::size_t index = 0; index < array.size(); ++index) {
    Result<Dictionary> row = array[index].isDictionary()
                                 ? clipRowFromExportDictionary(*array[index].dictionary())
                                 : Result<Dictionary>(importError(CatalogueTransferErrorCode::ImportClipsMalformed,
                                                                  "a clip is not a dictionary", path));
    if (!row.ok()) {
      // Keeps the converter's domain and code and adds where it happened. The index counts from 0,
      // so the first clip is reported as "Clip 0".
      Error error = row.error();
      error.localizedDescription =
          "Clip " + std::to_string(index) + " of " + path.string() + ": " + error.localizedDescription;
      error.userInfo[kCatalogueTransferClipIndexKey] = Value(static_cast<std::int64_t>(index));
      error.userInfo[kCatalogueTransferPathKey] = Value(path.string());
      logProblem("Failed importing clip... (" + error.localizedDescription + ")");
      return error;
    }
    // Depends on clipRowFromExportDictionary putting a string under kUniqueID in each row it
    // accepts; the pointer is not tested here.
    const std::string uniqueID = *(*row)[clipinfo::kUniqueID].string();
    // rows.size() is the position the row takes if its ID is new. With the IDs A, B, A, the third
    // clip finds A at position 0 and replaces that row, leaving two rows in the order A, B.
    auto [existing, added] = rowByUniqueID.emplace(uniqueID, rows.size());
    if (added) {
      rows.push_back(std::move(*row));
    } else {
      rows[existing->second] = std::move(*row);  // one row per clip: the later one wins
    }
  }
  return rows;
}

// Uses the same constant that readClipsVersion compares with, so changing it also makes the import
// refuse folders exported before the change.
Dictionary clipsModelVersionDictionary() { return Dictionary{{kExportVersionKey, Value(kClipsExportVersion)}}; }

// Keeps the order of the rows. Four clips report 25, 50, 75 and 100 percent; with no clips the
// loop is skipped, so nothing is divided by a zero count.
platform::Array exportClips(const std::vector<Dictionary>& clipRows, const ExportProgressHandler& progress) {
  platform::Array clips;
  clips.reserve(clipRows.size());
  const double count = static_cast<double>(clipRows.size());
  for (std::size_t i = 0; i < clipRows.size(); ++i) {
    clips.emplace_back(exportDictionaryFromClipRow(clipRows[i]));
    if (progress) progress(static_cast<double>(i + 1) / count * 100.0, false);
  }
  return clips;
}

// CreatedPaths does not clean up when it goes out of scope, so any failure after something was
// made has to return through failed. If the clips file cannot be written, the version file, the
// infos file, the clips folder and then the export folder are removed, the last only if this call
// made it.
Status exportAllDataToFolder(const fs::path& folder, const std::vector<Dictionary>& clipRows,
                             platform::Date creationDate, const ExportProgressHandler& progress) {
  CreatedPaths created;
  auto failed = [&](Status status) {
    created.removeAll();
    return status;
  };

  Result<bool> isNew = exportFolderIsNew(folder);
  if (!isNew.ok()) return isNew.error();
  if (*isNew) {
    if (Status made = makeFolder(folder, "Cannot create the export directory at: ", created); !made.ok()) return made;
  }
  const fs::path clipsFolder = folder / kExportClipsFolderName;
  if (Status made = makeFolder(clipsFolder, "Cannot create the Clips export directory at: ", created); !made.ok())
    return failed(made);
  if (Status written = writeFile(folder / kExportInfosFileName,
                                 Value(Dictionary{{kExportCreationDateKey, Value(creationDate)}}), created);
      !written.ok())
    return failed(written);
  if (Status written =
          writeFile(clipsFolder / kExportClipsVersionFileName, Value(clipsModelVersionDictionary()), created);
      !written.ok())
    return failed(written);

  // The handler gets 0 before the conversion, one percentage per clip during it, and 0 with true
  // ahead of the final write, which reports no percentages.
  if (progress) progress(0.0, false);
  platform::Array clips = exportClips(clipRows, progress);
  if (progress) progress(0.0, true);

  if (Status written = writeFile(clipsFolder / kExportClipsFileName, Value(std::move(clips)), created); !written.ok())
    return failed(written);
  return {};
}

// A file that cannot be read and one that holds no dictionary both give nullopt, without a log
// entry here. readExportFolder does not consult the infos, so an import can succeed without them.
std::optional<Dictionary> exportInfosFromFolder(const fs::path& folder) {
  Result<Value> infos = platform::readPropertyListFile(folder / kExportInfosFileName);
  if (!infos.ok() || !infos->isDictionary()) return std::nullopt;
  return *infos->dictionary();
}

// The version comes first so that clips in a layout this code does not know are not parsed at all.
Result<std::vector<Dictionary>> readExportFolder(const fs::path& folder) {
  const fs::path clipsFolder = folder / kExportClipsFolderName;
  Result<std::int64_t> version = readClipsVersion(clipsFolder);
  if (!version.ok()) return version.error();
  return importVersion100Clips(clipsFolder);
}

}  // namespace nodes
