#pragma once
// How the save child marks its save for the killed-save test: it stops
// itself (SIGSTOP) right before, so the test traces its system calls from
// there only, and closes a descriptor that is never open right after.

namespace graphics::projects::testing {

inline constexpr int kSaveEndsMarker = -1302;

}  // namespace graphics::projects::testing
