#pragma once
// The steps a replacement that is never seen half done is made of: renames
// that promise what the target name holds at every moment, and flushes.
// Each answers 0 or the errno of its failure; safe on any thread.

#include <filesystem>

namespace platform {

// Renames `from` to `to` unless something is there already (EEXIST). Where
// the file system cannot promise that in one step, the name is checked just
// before.
int renameUnlessTaken(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps what `first` and `second` name, files or folders, in one step: each
// name holds one of the two at every moment. ENOENT when either is missing;
// EINVAL, ENOSYS or EOPNOTSUPP where the file system or the system cannot
// swap (both are then left as they were).
int exchangeNames(const std::filesystem::path& first, const std::filesystem::path& second);
// Whether `error` from exchangeNames says it cannot be done there at all.
bool isExchangeUnsupported(int error);
// Flushes the open file `fd` to disk (EINTR retried).
int syncDescriptor(int fd);
// Flushes `folder`'s entries, so the renames in it last. A file system that
// cannot sync a folder (EINVAL) answers 0: the data itself is safe there.
int syncFolder(const std::filesystem::path& folder);

}  // namespace platform
