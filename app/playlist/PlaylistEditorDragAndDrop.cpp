// The playlist editor's pasteboard and drag and drop: copying and pasting
// rows, moves and duplicates inside the table, drops from other windows and
// from the file system.

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <utility>

#include "app/playlist/PlaylistEditor.h"
#include "app/playlist/PlaylistEditorUndoGroup.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "nodes/playlist/PlaylistItemPasteboard.h"

namespace app {

namespace {

constexpr const char* kLockedItemErrorTitle = "Locked Item Error !";
constexpr const char* kLockedItemErrorMessage = "You cannot drag a playing or locked item.";
constexpr const char* kClipNotFoundErrorTitle = "Clip Not Found Error !";
constexpr const char* kClipNotFoundErrorMessage =
    "One or more clips could not be found in any of the media folders, so they could not be added to the "
    "playlist.";
// These names reach the undo manager through UndoGroup, as do the add and move names from nodes.
constexpr const char* kPasteOperation = "Paste";
constexpr const char* kDuplicateOperation = "Duplicate Clip";

// Compares without case in both directions, and lets the plain string comparison decide only when
// neither path is less. Digits count as characters, so "clip10.mov" sorts before "Clip2.mov";
// "A.mov" comes before "a.mov" by the tie-break.
bool lessIgnoringCase(const std::filesystem::path& left, const std::filesystem::path& right) {
  const std::string a = left.string();
  const std::string b = right.string();
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
  // through unsigned char first.
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                 [&](char x, char y) { return lower(x) < lower(y); });
  const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                    [&](char x, char y) { return lower(x) < lower(y); });
  return less || (!greater && a < b);  // equal but for case: a fixed order all the same
}

}  // namespace

// ---- Pasteboard ----

std::optional<std::string> PlaylistEditor::copyRows(const std::set<std::size_t>& rows) {
  if (rows.empty()) return std::nullopt;
  const nodes::VideoPlaylistDocument::Rows playlist = document_->playlist();
  std::vector<std::shared_ptr<nodes::PlaylistItem>> items;
  // The set yields its rows in ascending order, so the archive keeps the playlist's order however
  // the rows were selected.
  for (const std::size_t row : rows) {
    // One row outside the playlist gives up the whole copy; a partial archive is never returned.
    if (row >= playlist.size()) return std::nullopt;
    items.push_back(playlist[row]);
  }
  // The archive holds copies, each with a new playback unique ID.
  platform::Result<std::string> archive = nodes::archivedPlaylistItems(items);
  if (!archive.ok()) return std::nullopt;
  // Only a single row can be moved; a wider drag must not move an old row.
  movedRow_ = rows.size() == 1 ? static_cast<std::int64_t>(*rows.begin()) : -1;
  return std::move(archive).value();
}

std::optional<std::string> PlaylistEditor::writeRowsForDrag(const std::set<std::size_t>& rows) {
  const nodes::VideoPlaylistDocument::Rows playlist = document_->playlist();
  for (const std::size_t row : rows) {
    // A row out of range is passed over here because copyRows refuses the whole set for it.
    if (row >= playlist.size()) continue;
    // A single row that is locked or not stopped refuses the whole drag, before anything is
    // archived.
    if (playlist[row]->playbackStatus() != nodes::kPlaybackStatusStopped || playlist[row]->locked()) {
      foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(kLockedItemErrorTitle, kLockedItemErrorMessage,
                                                                   {"OK"});
      return std::nullopt;
    }
  }
  return copyRows(rows);
}

// An unreadable archive and one without usable items both give an empty vector, which pasteRows
// and acceptDrop take as nothing to insert. Null entries are dropped here, so insertItems can
// dereference each item unchecked.
std::vector<std::shared_ptr<nodes::PlaylistItem>> PlaylistEditor::unarchive(std::string_view itemsArchive) const {
  platform::Result<std::vector<std::shared_ptr<nodes::PlaylistItem>>> items =
      nodes::unarchivePlaylistItems(itemsArchive);
  if (!items.ok()) return {};
  std::vector<std::shared_ptr<nodes::PlaylistItem>> result;
  for (auto& item : *items) {
    if (item) result.push_back(std::move(item));
  }
  return result;
}

void PlaylistEditor::insertItems(const std::vector<std::shared_ptr<nodes::PlaylistItem>>& items, std::int64_t row,
                                 const std::string& operationName) {
  {
    // The inner braces end the undo group before the refresh, so the group holds the insertions
    // alone.
    UndoGroup group(document_->undoManager(), operationName);
    std::int64_t index = row;
    for (const auto& item : items) {
      // The same archive can be pasted repeatedly. A new ID for each insertion keeps the rows of
      // two pastes apart.
      item->setPlaybackUniqueID(foundation::GenerateUniqueID::generateUniqueID());
      // The index moves only past items that went in, so no gap is left: from row 4, with the
      // second of three refused, the first goes to 4 and the third to 5. A negative row is passed
      // unchanged for each item.
      if (insertOne(item, index) && index >= 0) ++index;
    }
  }
  refreshAfterRowChanges(true);
}

bool PlaylistEditor::pasteRows(std::string_view itemsArchive) {
  const std::vector<std::shared_ptr<nodes::PlaylistItem>> items = unarchive(itemsArchive);
  if (items.empty()) return false;
  const std::set<std::size_t> selected = document_->selectedClipIndexes();
  // With rows 3 and 7 selected the paste goes in at 3; with no selection -1 is passed on.
  const std::int64_t row = selected.empty() ? -1 : static_cast<std::int64_t>(*selected.begin());
  if (!verifyPlaylistCanBeModifiedForItemAtIndex(row)) return false;
  insertItems(items, row, kPasteOperation);
  return true;
}

// ---- Drag and drop ----

DropOperation PlaylistEditor::validateDrop(DropSource source, std::int64_t row, bool dropAbove, bool copyOnly) {
  if (source == DropSource::OtherSource) {
    isDragging_ = true;
    return DropOperation::Copy;
  }
  if (dropAbove && row != movedRow_) return copyOnly ? DropOperation::Copy : DropOperation::Move;
  return DropOperation::None;
}

// Decides by the drop's content in a fixed order: a row of this table, then an item archive, then
// files. When a drop from elsewhere carries both an archive and files, the files are ignored.
bool PlaylistEditor::acceptDrop(const PlaylistDrop& drop, std::int64_t row) {
  isDragging_ = false;  // a drop ends the drag, taken or not
  if (!verifyPlaylistCanBeModifiedForItemAtIndex(row)) return false;
  const std::size_t count = document_->clipCount();

  if (drop.source == DropSource::ThisTable) {
    // Negative when no single row was picked up, as after copyRows took several.
    if (movedRow_ < 0) return false;
    // A negative row stands for the end: with 5 rows the target becomes 5, one past the last.
    const std::int64_t target = row < 0 ? static_cast<std::int64_t>(count) : row;
    // movedRow_ is cleared as it is read, so a row picked up once cannot be deposited twice.
    const bool deposited = didDepositRow(std::exchange(movedRow_, -1), target, drop.copyOnly);
    if (abRollWithNodeB()) document_->updateBubbleDirections();
    return deposited;
  }

  if (drop.itemsArchive) {
    const std::vector<std::shared_ptr<nodes::PlaylistItem>> items = unarchive(*drop.itemsArchive);
    if (items.empty()) return false;
    insertItems(items, row, nodes::kUndoActionAdd);
    return true;
  }

  if (drop.files.empty()) return false;
  std::vector<std::filesystem::path> paths = drop.files;
  std::sort(paths.begin(), paths.end(), lessIgnoringCase);
  // Keeps the index within the playlist: with 6 rows, both row 9 and a negative row give 6.
  const std::size_t index = row < 0 ? count : std::min(static_cast<std::size_t>(row), count);
  bool found = true;
  {
    UndoGroup group(document_->undoManager(), nodes::kUndoActionAdd);
    std::set<std::filesystem::path> visitedFolders;
    found = addPaths(paths, index, visitedFolders);
  }
  // Files without a clip are reported in one alert, after the undo group has ended, and the drop
  // still counts as taken.
  if (!found) {
    foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(kClipNotFoundErrorTitle, kClipNotFoundErrorMessage,
                                                                 {"OK"});
  }
  refreshAfterRowChanges(true);
  return true;
}

// Keeps the caller's order and shows no alert; the caller learns of files without a clip from the
// result. True does not prove that anything was inserted, since paths that no longer exist are
// skipped without counting.
bool PlaylistEditor::addFilesAndDirectoriesToPlaylist(const std::vector<std::filesystem::path>& paths,
                                                      std::size_t index) {
  if (!verifyPlaylistCanBeModifiedForItemAtIndex(-1)) return false;
  bool found = true;
  {
    UndoGroup group(document_->undoManager(), nodes::kUndoActionAdd);
    std::set<std::filesystem::path> visitedFolders;
    found = addPaths(paths, index, visitedFolders);
  }
  refreshAfterRowChanges(true);
  return found;
}

bool PlaylistEditor::addPaths(const std::vector<std::filesystem::path>& paths, std::size_t index,
                              std::set<std::filesystem::path>& visitedFolders) {
  bool found = true;
  for (const std::filesystem::path& path : paths) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) continue;  // gone since the drag: skipped

    if (std::filesystem::is_directory(status)) {
      // The canonical path resolves symbolic links, so a link back to a parent folder is
      // recognised and the recursion ends. The set is shared by the whole walk, so a folder
      // reached twice is added once.
      std::filesystem::path folder = std::filesystem::canonical(path, error);
      if (error || !visitedFolders.insert(std::move(folder)).second) continue;
      std::vector<std::filesystem::path> entries;
      std::filesystem::directory_iterator entry(path, error);
      // A read error ends the loop, and the entries gathered so far are still used, in the order
      // the file system gave them.
      for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        entries.push_back(entry->path());
      }
      // The folder's clips go in from the same index; the caller's does not move.
      if (!addPaths(entries, index, visitedFolders)) found = false;
      continue;
    }

    const auto clips = document_->clipsWithMediaItemAtPath(path);
    const std::optional<std::string> nodeA = document_->nodeAUniqueID();
    std::shared_ptr<nodes::PlaylistItem> chosen;
    // Takes the clip on node A if there is one, else the first that is not null.
    for (const auto& clip : clips) {
      if (!clip) continue;
      if (!chosen) chosen = clip;
      if (nodeA && clip->nodeUniqueID() == *nodeA) {
        chosen = clip;
        break;
      }
    }
    if (!chosen) {
      found = false;
      continue;
    }
    if (insertOne(chosen->mutableCopy(), static_cast<std::int64_t>(index))) ++index;
  }
  return found;
}

bool PlaylistEditor::didDepositRow(std::int64_t sourceRow, std::int64_t targetRow, bool isACopy) {
  const std::size_t count = document_->clipCount();
  // A source row inside the table also means at least one row exists, so count - 1 below cannot
  // wrap around.
  if (sourceRow < 0 || targetRow < 0 || static_cast<std::size_t>(sourceRow) >= count) return false;
  if (!verifyPlaylistCanBeModifiedForItemAtIndex(sourceRow)) return false;
  const auto source = static_cast<std::size_t>(sourceRow);
  const auto target = static_cast<std::size_t>(targetRow);
  {
    UndoGroup group(document_->undoManager(), isACopy ? kDuplicateOperation : nodes::kUndoActionMove);
    if (isACopy) {
      std::shared_ptr<nodes::PlaylistItem> duplicate = document_->clipAtIndex(sourceRow)->copy();
      duplicate->setPlaybackUniqueID(foundation::GenerateUniqueID::generateUniqueID());
      insertOne(std::move(duplicate), target < count ? targetRow : -1);
    } else {
      // The target is a gap counted before the source row is taken out. With 5 rows, moving row 1
      // to gap 4 gives index 3, row 3 to gap 1 gives 1, and any row to gap 5 gives 4. Row 1 to gap
      // 2 gives 1 again, so nothing moves.
      const std::size_t to = target >= count ? count - 1 : (source < target ? target - 1 : target);
      if (to != source) document_->moveClip(source, to);
    }
  }
  refreshAfterRowChanges(false);
  isDragging_ = false;
  return true;
}

}  // namespace app
