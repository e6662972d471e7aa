// Reading and writing the playlist document's file.

#include <system_error>

#include "foundation/log/CVNLogController.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "nodes/playlist/PlaylistDocumentErrors.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/files/Files.h"

namespace nodes {
namespace {

using platform::Error;

// Turns the document into file data and back, reporting failures as errors of the playlist
// document domain. Both read calls end in readContents, which parses first, then lets
// applyContents replace the document's state, and finally clears the undo history and records what
// was left out. Writing goes through writeToURL, which asks for confirmation where a lossy read
// would be overwritten, renews the identities for Save As, builds the data with dataOfType and
// writes it. fileURL_ and readLosses_ link the two directions: a read sets them and a later save
// consults them.
Error documentError(PlaylistDocumentErrorCode code, std::string description,
                    const std::optional<std::filesystem::path>& path, platform::Dictionary userInfo = {}) {
  // Replaces a path already in userInfo: writeToURL passes on the dictionary of the earlier read
  // error, and the new error must name the save target.
  if (path) userInfo.insert_or_assign(kPlaylistDocumentPathKey, path->string());
  return Error(kPlaylistDocumentErrorDomain, code, std::move(description), std::move(userInfo));
}

Error wrongType(std::string_view typeName, const std::optional<std::filesystem::path>& path) {
  return documentError(PlaylistDocumentErrorCode::WrongDocumentType,
                       "A playlist document cannot be of type \"" + std::string(typeName) + "\"", path);
}

bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // Links to one file count as the same file here. When this gives no match, for instance because
  // a file does not exist, the resolved paths are compared, so "/x/a/../b" still matches "/x/b".
  if (std::filesystem::equivalent(a, b, error)) return true;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

std::string VideoPlaylistDocument::logName() const {
  return fileURL_ ? fileURL_->filename().string() : "playlist " + uniqueID();
}

PlaylistDocumentSettings VideoPlaylistDocument::currentSettings() {
  if (delegate_) {
    // Done before the lock is taken below: setWindowFrame locks the same mutex, and the window may
    // call back into the document.
    if (std::optional<WindowFrame> frame = delegate_->windowFrame()) setWindowFrame(*frame);
  }
  // One lock over all the copies, so the settings written belong to a single moment.
  std::lock_guard guard(lock_);
  PlaylistDocumentSettings s;
  s.loop = state_.loop;
  s.chain = state_.chain;
  s.cueMode = state_.cueMode;
  s.abRoll = state_.abRoll;
  s.absoluteStartTime = state_.absoluteStartTime;
  // Without a window the frame last read is kept rather than written as zeros.
  s.windowFrame = state_.windowFrame;
  s.nodeAName = state_.nodeAName;
  s.nodeBName = state_.nodeBName;
  s.nodeAUniqueID = state_.nodeAUniqueID;
  s.nodeBUniqueID = state_.nodeBUniqueID;
  s.playlistUniqueID = state_.uniqueID;
  return s;
}

platform::Dictionary VideoPlaylistDocument::settingsDictionary() { return currentSettings().dictionary(); }

platform::Result<std::string> VideoPlaylistDocument::dataOfType(std::string_view typeName) {
  if (typeName != kVideoPlaylistDocumentType) return wrongType(typeName, fileURL_);
  const PlaylistDocumentSettings settings = currentSettings();
  platform::Result<std::string> data = writePlaylistFile(settings, playlist());
  if (!data.ok()) {
    return documentError(PlaylistDocumentErrorCode::WriteFailed,
                         "The playlist cannot be written: " + data.error().localizedDescription, fileURL_);
  }
  return data;
}

platform::Status VideoPlaylistDocument::readFromData(std::string_view data, std::string_view typeName) {
  return readContents(data, typeName, std::nullopt);
}

platform::Status VideoPlaylistDocument::readFromURL(const std::filesystem::path& path, std::string_view typeName) {
  // Checked before the disk is touched; readContents checks again because readFromData reaches it
  // directly.
  if (typeName != kVideoPlaylistDocumentType) return wrongType(typeName, path);
  platform::Result<std::string> data = platform::readFile(path, kMaxPlaylistFileBytes);
  if (!data.ok()) {
    return documentError(PlaylistDocumentErrorCode::Unreadable,
                         "The playlist cannot be opened: " + data.error().localizedDescription, path);
  }
  return readContents(*data, typeName, path);
}

platform::Status VideoPlaylistDocument::readContents(std::string_view data, std::string_view typeName,
                                                     const std::optional<std::filesystem::path>& path) {
  if (typeName != kVideoPlaylistDocumentType) return wrongType(typeName, path);
  platform::Result<PlaylistFileContents> contents = readPlaylistFile(data);
  // Up to here the document is untouched, which is what lets a failed read leave it as it was.
  if (!contents.ok()) {
    return documentError(PlaylistDocumentErrorCode::Unreadable,
                         "The playlist cannot be read: " + contents.error().localizedDescription, path);
  }
  // Set before the log lines below, so that logName() gives the name of the file just read. A read
  // from plain data leaves fileURL_ alone.
  if (path) fileURL_ = *path;
  applyContents(*contents);
  // Old steps would act on the new rows: undoing an earlier deletion would insert a row of the
  // former playlist into this one.
  undoManager_.removeAllActions();
  updateChangeCount(DocumentChange::Cleared);

  const auto log = foundation::CVNLogController::sharedLogController();
  for (const std::string& repair : contents->repaired) {
    log->logMessageWithLevel(2, false, "VideoPlaylistDocument '" + logName() + "': " + repair);
  }
  readLosses_.reset();
  // Must be asked after applyContents, which can itself add an entry to `skipped` for an older
  // playlist. The read still succeeds with losses; callers learn of them through readLosses().
  if (contents->hasLosses()) {
    const std::string parts = joined(contents->skipped);
    platform::Array skipped(contents->skipped.begin(), contents->skipped.end());
    readLosses_ =
        documentError(PlaylistDocumentErrorCode::ReadWithLosses, "The playlist was read with parts left out: " + parts,
                      path, platform::Dictionary{{kPlaylistDocumentSkippedKey, platform::Value(std::move(skipped))}});
    log->logMessageWithLevel(1, true, "VideoPlaylistDocument '" + logName() + "': read with parts left out: " + parts);
  }
  return platform::Status::success();
}

void VideoPlaylistDocument::applyContents(PlaylistFileContents& contents) {
  const PlaylistDocumentSettings& s = contents.settings;
  setNeedDefaultValues(false);
  // Emptied first, so that the mode setters below do not mark the document changed.
  setPlaylist({});
  // A mode or start time the file does not give keeps the value the document had before the read.
  if (s.loop) setLoop(*s.loop);
  if (s.absoluteStartTime) setAbsoluteStartTime(*s.absoluteStartTime);
  if (s.chain) setChain(*s.chain);
  if (s.cueMode) setCueMode(*s.cueMode);
  if (s.abRoll) setAbRoll(*s.abRoll);
  // Unlike the modes, node names and IDs are taken even when absent, so those of the previous
  // contents do not linger.
  setNodeAName(s.nodeAName);
  setNodeAUniqueID(s.nodeAUniqueID);
  setNodeBUniqueID(s.nodeBUniqueID);
  setNodeBName(s.nodeBName);
  // An empty ID counts as missing, and the document gets a fresh one in memory; the file keeps its
  // own until the next save.
  const bool hasUniqueID = s.playlistUniqueID && !s.playlistUniqueID->empty();
  setUniqueID(hasUniqueID ? *s.playlistUniqueID : foundation::GenerateUniqueID::generateUniqueID());

  if (contents.isLegacy) {
    const platform::Value nodeA = platform::UserDefaults::standard().objectForKey(kDefaultNodeAUniqueIDKey);
    // Overrides the node A set above; a default that is missing or not a string leaves the
    // playlist without a node A.
    setNodeAUniqueID(nodeA.string() ? std::optional<std::string>(*nodeA.string()) : std::nullopt);
    std::optional<Rows> converted;
    if (dataSource_)
      converted = dataSource_->playlistItemsArrayFromDict(contents.legacyRoot, nodeAUniqueID().value_or(""));
    // An empty list still counts as converted. Only no value at all, as when there is no data
    // source, is reported as a loss, and the playlist then stays empty.
    if (converted) {
      setPlaylist(std::move(*converted));
    } else {
      contents.skipped.push_back(
          "the rows of this older playlist could not be converted by the clip catalogue and are left out");
    }
  } else {
    setPlaylist(std::move(contents.items));
  }
  // Legacy rows too get their start times: without them the window shows stale ones.
  updatePlaylistMovieAndStartTimes();
  if (s.windowFrame) setWindowFrame(*s.windowFrame);
}

bool VideoPlaylistDocument::saveNeedsConfirmation(const std::filesystem::path& target) const {
  // Without a fileURL_ the origin of the lossy data is unknown, so any target needs confirmation.
  // With one, saving to a different file does not.
  return readLosses_ && (!fileURL_ || isSameFile(target, *fileURL_));
}

platform::Status VideoPlaylistDocument::writeToURL(const std::filesystem::path& path, std::string_view typeName,
                                                   SaveOperation operation, SaveConfirmation confirmation) {
  if (typeName != kVideoPlaylistDocumentType) return wrongType(typeName, path);
  if (confirmation != SaveConfirmation::Confirmed && saveNeedsConfirmation(path)) {
    platform::Dictionary userInfo = readLosses_->userInfo;
    return documentError(
        PlaylistDocumentErrorCode::SaveNeedsConfirmation,
        "The playlist was read with parts left out; saving it over \"" + path.string() + "\" loses them for good", path,
        std::move(userInfo));
  }

  // Save As: new identities, kept only when the file is written.
  const std::string oldUniqueID = uniqueID();
  // A copy of the row pointers, so that index i here and in oldPlaybackUniqueIDs means the same
  // row when the IDs are put back.
  const Rows rows = playlist();
  std::vector<std::optional<std::string>> oldPlaybackUniqueIDs;
  if (operation == SaveOperation::SaveAs) {
    // The IDs must change before dataOfType runs, because it writes the live document. A playlist
    // of three rows gets four new IDs: its own and one for each row.
    setUniqueID(foundation::GenerateUniqueID::generateUniqueID());
    for (const auto& row : rows) {
      oldPlaybackUniqueIDs.push_back(row->playbackUniqueID());
      row->setPlaybackUniqueID(foundation::GenerateUniqueID::generateUniqueID());
    }
  }
  auto restoreIdentities = [&] {
    if (operation != SaveOperation::SaveAs) return;
    setUniqueID(oldUniqueID);
    // The old IDs are optional, so a row that had none goes back to having none.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i]->setPlaybackUniqueID(oldPlaybackUniqueIDs[i]);
  };

  platform::Result<std::string> data = dataOfType(typeName);
  if (!data.ok()) {
    restoreIdentities();
    // Returned as it is, since dataOfType has already wrapped the cause in a document error.
    return data.error();
  }
  if (platform::Status written = platform::writeFileAtomically(path, *data); !written.ok()) {
    restoreIdentities();
    return documentError(PlaylistDocumentErrorCode::WriteFailed,
                         "The playlist cannot be saved: " + written.error().localizedDescription, path);
  }
  // Reached only after a successful write, so a failed Save As leaves the document tied to its
  // earlier file.
  fileURL_ = path;
  // The file now holds what the document holds, so later saves over it have nothing further to
  // lose and need no confirmation.
  readLosses_.reset();
  updateChangeCount(DocumentChange::Cleared);
  return platform::Status::success();
}

}  // namespace nodes
