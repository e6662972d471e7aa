#pragma once
// A process on a file system that cannot swap two folders in one step (NFS,
// SMB, most FUSE mounts), made from any: renameat2's RENAME_EXCHANGE fails
// with EINVAL from then on, in this process and in those it starts, and
// cannot be undone. For a child made to that end.

namespace testing_support {

// False when the system would not take the filter.
bool refuseFolderSwaps();

}  // namespace testing_support
