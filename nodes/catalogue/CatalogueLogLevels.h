#pragma once
// The levels the catalogue's files log at, as CVNLogController counts them.

#include <cstdint>

namespace nodes {

inline constexpr std::uint32_t kProblemLevel = 1;
inline constexpr std::uint32_t kInformationLevel = 2;

}  // namespace nodes
