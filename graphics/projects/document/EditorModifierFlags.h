#pragma once
// The modifier keys an editor action was chosen with, as bits of one flag
// word. The Qt editor maps Ctrl to Command, Alt to Option and Shift to Shift.

#include <cstdint>

namespace graphics::projects {

using EditorModifierFlags = std::uint64_t;

inline constexpr EditorModifierFlags kShiftKeyMask = 1ull << 17;
inline constexpr EditorModifierFlags kOptionKeyMask = 1ull << 19;
inline constexpr EditorModifierFlags kCommandKeyMask = 1ull << 20;

}  // namespace graphics::projects
