#pragma once
// MediaFolderIndex: one media folder of the node, the real directory given on
// the command line. It lists the files in it (sub-folders included, hidden
// names skipped), probes each new or changed file once, and keeps a journal
// of changes under growing change numbers so that clients can ask what
// changed since the number they saw last.
//
// IDs are derived from the folder's absolute path and each file's path
// inside it, so they stay the same across restarts. A file whose path is not
// valid UTF-8 cannot travel in a property list and is skipped with a log
// line; a file that cannot be played is kept and reported invalid, and so is
// a still that a decode later finds it cannot show.
//
// Change types are the clients' words: "mediaItemChangeTypeAdded",
// "mediaItemChangeTypeDeleted", and, for a file that changed on disk,
// "mediaItemChangeTypeBecameValid" or "mediaItemChangeTypeBecameInvalid" by
// its new state, so that clients fetch its information again.
//
// The files are listed and probed elsewhere (FolderScanner, off the thread
// that answers clients); the index takes each listing as a whole (apply).
//
// Owned by the media library; not thread-safe (server thread only). The
// journal is kept for the life of the process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "node-standin/media/MediaProbe.h"
#include "platform/plist/Value.h"

namespace standin {

using LogFunction = std::function<void(const std::string& message)>;
using MediaProber = std::function<MediaProbe(const std::filesystem::path& path)>;

struct MediaItemRecord {
  std::string uniqueID;
  std::string relativePath;  // inside the folder, "/" separated
  std::filesystem::path absolutePath;
  std::uintmax_t fileSize = 0;
  std::filesystem::file_time_type modificationTime;
  platform::Date modificationDate;
  MediaProbe probe;
  bool saidShownInPart = false;  // a thumbnail showed it only in part, and the log said so
};

enum class MediaItemChangeType { Added = 1, Deleted = 2, BecameValid = 3, BecameInvalid = 4 };
std::string_view changeTypeName(MediaItemChangeType type);

// One listing of a folder (FolderScanner): every file found, probed.
struct FolderListing {
  std::string folderUniqueID;
  std::uint64_t sequence = 0;            // a later listing has a larger one
  bool usable = true;                    // false when it broke off half way: it changes nothing
  std::vector<MediaItemRecord> files;    // by relative path
  std::vector<std::string> problems;     // for the log
};

struct MediaItemChange {
  std::uint64_t changeNumber = 0;
  std::string mediaItemUniqueID;
  MediaItemChangeType type = MediaItemChangeType::Added;
};

class MediaFolderIndex {
 public:
  // Change numbers of this folder start after `firstChangeNumber`.
  MediaFolderIndex(std::filesystem::path absolutePath, std::uint64_t firstChangeNumber);

  const std::string& uniqueID() const { return uniqueID_; }
  const std::filesystem::path& path() const { return path_; }
  std::string pathText() const { return path_.string(); }
  std::uint64_t lastChangeNumber() const { return lastChangeNumber_; }

  // Takes a new listing of the folder and journals what changed; a listing
  // older than one taken before is left out. A folder that could not be
  // opened counts as empty (its files are reported deleted); a listing that
  // broke off half way changes nothing. Both are logged, as are files that
  // cannot be played, when they come or change.
  void apply(const FolderListing& listing, const LogFunction& log);

  // A file that a decode after its listing found it cannot show (a still's
  // thumbnail refused for good): listed invalid with `reason` from now on,
  // journalled and logged, as long as it is the file `asListed` was (same size
  // and time) and still listed valid; false when nothing changed.
  bool markUnshowable(const MediaItemRecord& asListed, const std::string& reason, const LogFunction& log);
  // A still a thumbnail showed only in part (its data ends early): true the first time for the file
  // `asListed` was (same size and time), so that the log says it once per file and date, not at every
  // thumbnail.
  bool noteShownInPart(const MediaItemRecord& asListed);

  const std::map<std::string, MediaItemRecord>& items() const { return items_; }  // by unique ID
  const MediaItemRecord* item(std::string_view uniqueID) const;
  const MediaItemRecord* itemAtAbsolutePath(std::string_view absolutePath) const;
  // Changes with a number above `changeNumber`, oldest first.
  std::vector<MediaItemChange> changesSince(std::uint64_t changeNumber) const;

 private:
  void journal(const std::string& uniqueID, MediaItemChangeType type);
  void logUnplayable(const MediaItemRecord& file, const LogFunction& log) const;

  std::filesystem::path path_;
  std::string uniqueID_;
  std::uint64_t lastChangeNumber_;
  std::uint64_t lastListing_ = 0;
  std::map<std::string, MediaItemRecord> items_;
  std::vector<MediaItemChange> changes_;
};

}  // namespace standin
