#pragma once
// StagedFolder: a folder written beside its target and then put in its place
// whole. The target's name holds the old folder or the new one at every
// moment, never a mix, however the writer ends: a writer killed part-way
// leaves its staged folder behind, hidden ("." NAME ".saving-" and 6 letters
// or digits), and the next one staged beside the same target removes it (see
// Temporaries.h: the writer holds it locked). On a file system that cannot
// swap two folders in one step (NFS, SMB, most FUSE mounts) the old folder is
// moved aside ("." NAME ".replaced-" and 6 letters or digits), the new one
// moved in, and the old one removed: a writer killed between the two moves
// leaves the name empty until the next open or save puts the old folder back
// (putRightBeside).
//
// One writer's; not shared between threads. Blocks on disk I/O.

#include <filesystem>
#include <memory>

#include "platform/Error.h"
#include "platform/files/FileDescriptor.h"

namespace platform {

class StagedFolder {
 public:
  // Makes the folder beside `target`, first putting right what killed writers
  // left there. WriteFailed when it cannot be made.
  static Result<std::unique_ptr<StagedFolder>> beside(const std::filesystem::path& target);
  // What killed writers left beside `target`: an old folder moved aside while
  // the name stayed empty goes back, the rest is removed. Best effort.
  static void putRightBeside(const std::filesystem::path& target);
  // Removes the folder unless it was put in place, and the old one it took
  // the place of once it was.
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // Where to write the new contents.
  const std::filesystem::path& path() const { return path_; }
  // Once: flushes the folder and puts it at the target: swapped with what is
  // there (renameat2's RENAME_EXCHANGE), renamed in when nothing is, or where
  // folders cannot be swapped, in the two moves above. WriteFailed naming the
  // target and the reason, the target left as it was.
  Status putInPlace();

 private:
  StagedFolder(std::filesystem::path target, std::filesystem::path path, int lock);
  // The old folder aside, this one in, the old one removed; 0 or an errno
  // (ENOENT: the old one went meanwhile).
  int replaceInTwoMoves();

  std::filesystem::path target_;
  std::filesystem::path path_;
  // Open on the staged folder and locked, so no other writer takes it for abandoned.
  FileDescriptor lock_;
  enum class State { Staged, Swapped, RenamedIn } state_ = State::Staged;
};

}  // namespace platform
