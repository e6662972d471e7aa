/*
 * Walks a media folder, gives each file an ID derived from its place in the folder, and attaches a
 * probe to it. The walk gathers names, sizes and times; list then compares them with the folder's
 * last usable listing and probes only what differs. The mutex covers the walk and the probing, so
 * sequence numbers follow the order in which listings are made.
 */
#include "node-standin/media/FolderScanner.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "foundation/text/TextEncoding.h"
#include "node-standin/media/StableID.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// Looks at the last path component only, so files inside a hidden directory are kept out by not
// entering it.
bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

platform::Date toDate(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::time_point_cast<std::chrono::microseconds>(system);
}

// The files of the folder, sub-folders included, hidden names left out, by
// relative path, not yet probed.
void listFiles(const fs::path& folder, const std::string& folderUniqueID, FolderListing& listing) {
  std::error_code error;
  // Without the option to follow directory links, a linked folder is not entered, while a link to
  // a regular file is listed like the file.
  fs::recursive_directory_iterator walker(folder, fs::directory_options::skip_permission_denied, error);
  if (error) {
    listing.problems.push_back("Media folder " + folder.string() + ": cannot be read (" + error.message() + ")");
    return;
  }
  for (; !error && walker != fs::recursive_directory_iterator(); walker.increment(error)) {
    const fs::directory_entry& entry = *walker;
    std::error_code entryError;  // a file that vanishes or cannot be read is passed over
    if (isHidden(entry.path())) {
      // Otherwise the next increment would descend, and ".cache/a.mov" would be listed because
      // "a.mov" itself is not hidden.
      if (entry.is_directory(entryError)) walker.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(entryError)) continue;
    std::string relative = entry.path().lexically_relative(folder).generic_string();
    if (!foundation::isValidUTF8(relative)) {
      listing.problems.push_back("Media folder " + folder.string() + ": skipped a file whose name is not UTF-8");
      continue;
    }
    MediaItemRecord file;
    file.relativePath = std::move(relative);
    file.absolutePath = entry.path();
    file.fileSize = entry.file_size(entryError);
    file.modificationTime = entry.last_write_time(entryError);
    if (entryError) continue;
    // The same folder ID and relative path give the same ID in every listing, which is what
    // matches a file with its earlier record. A renamed file therefore counts as a new one.
    file.uniqueID = stableUniqueID(folderUniqueID + "/" + file.relativePath);
    file.modificationDate = toDate(file.modificationTime);
    listing.files.push_back(std::move(file));
  }
  if (error) {
    // A partial listing would report files as deleted that are still there.
    listing.problems.push_back("Media folder " + folder.string() + ": listing stopped (" + error.message() +
                               "), kept as it was");
    listing.usable = false;
  }
  std::sort(listing.files.begin(), listing.files.end(),
            [](const MediaItemRecord& a, const MediaItemRecord& b) { return a.relativePath < b.relativePath; });
}

}  // namespace

FolderScanner::FolderScanner(MediaProber prober) : prober_(std::move(prober)) {}

std::shared_ptr<const FolderListing> FolderScanner::list(const fs::path& path, const std::string& folderUniqueID) {
  const std::lock_guard lock(mutex_);
  auto listing = std::make_shared<FolderListing>();
  listing->folderUniqueID = folderUniqueID;
  listing->sequence = ++lastSequence_;
  listFiles(path, folderUniqueID, *listing);
  std::map<std::string_view, const MediaItemRecord*> before;
  if (const auto last = lastListings_.find(folderUniqueID); last != lastListings_.end()) {
    // The keys and pointers refer into the previous listing, so lastListings_ must go on holding
    // it until the probes are copied.
    for (const MediaItemRecord& file : last->second->files) before.emplace(file.uniqueID, &file);
  }
  for (MediaItemRecord& file : listing->files) {
    const auto known = before.find(file.uniqueID);
    if (known != before.end() && known->second->fileSize == file.fileSize &&
        known->second->modificationTime == file.modificationTime) {
      file.probe = known->second->probe;
    } else {
      file.probe = prober_(file.absolutePath);
    }
  }
  // An incomplete listing is returned but not remembered, so the next one can still reuse the
  // probes of the last usable listing.
  if (listing->usable) lastListings_[folderUniqueID] = listing;
  return listing;
}

}  // namespace standin
