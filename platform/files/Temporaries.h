#pragma once
// The temporaries writers make beside what they replace, and the removal of
// those that killed writers left. A writer holds a lock (flock) on its
// temporary until it is in place, and the system lets go of a killed
// process's locks: a temporary that can be locked was abandoned, while one
// being written now, by this process or another, is left alone. Stateless
// free functions, safe on any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

enum class TemporaryKind {
  // "." NAME ".tmp-" and 16 hex digits: a file's new contents (writeFileAtomically).
  File,
  // "." NAME ".saving-" and 6 letters or digits: a folder written whole, then swapped in (StagedFolder).
  Folder,
  // "." NAME ".replaced-" and 6 letters or digits: the old folder moved aside
  // while the new one takes its name, where folders cannot be swapped
  // (StagedFolder). Never abandoned while the name is empty: it is put back.
  Replaced,
};

// NAME as temporaries of `path` carry it: cut to its first 200 bytes, so
// their names stay under the file system's limit of 255.
std::string temporaryStem(const std::filesystem::path& path);
// A fresh name for a temporary of `kind` beside `target` (random; the
// writer makes it with O_EXCL or mkdir, taking another while one is taken).
std::filesystem::path newTemporaryPath(const std::filesystem::path& target, TemporaryKind kind);
// Whether `name` is one a writer of NAME `stem` gives a temporary of `kind`.
bool isTemporaryName(std::string_view name, std::string_view stem, TemporaryKind kind);
// Locks the temporary just made at `path`, open as `fd`. False when a writer
// cleaning up took it for abandoned between its making and this lock (it is
// gone or going): another name must be taken. Where the file system has no
// locks it answers true, and nothing is ever taken for abandoned there.
bool holdNewTemporary(int fd, const std::filesystem::path& path);
// Removes the temporaries of `kind` beside `target` that no writer holds:
// each regular file, or each folder with all it holds (links inside removed,
// never followed). Nothing else is touched, and never through a link. Best
// effort: what cannot go stays for the next writer.
void removeAbandonedTemporaries(const std::filesystem::path& target, TemporaryKind kind);
// Puts right a replacement of the folder `target` cut between its two moves
// (TemporaryKind::Replaced): when nothing is at `target`, the old folder a
// killed writer moved aside goes back there; once something is, the old
// folders left aside are removed. Those a writer holds are left alone. Best
// effort, as above; nothing for a name cut to its stem (it may be another's).
void putBackReplacedFolders(const std::filesystem::path& target);

}  // namespace platform
