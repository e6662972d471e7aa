#pragma once
// The descriptors the save child closes around its save (never open ones):
// the killed-save test counts the system calls between them.

namespace graphics::projects::testing {

inline constexpr int kSaveBeginsMarker = -1301;
inline constexpr int kSaveEndsMarker = -1302;

}  // namespace graphics::projects::testing
