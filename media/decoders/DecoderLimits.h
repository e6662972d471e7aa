#pragma once
// Limits both decoders keep to.

#include <cstddef>

namespace media::detail {

// The largest coded picture a decoder opens.
inline constexpr int kMaxCodedWidth = 8192;
inline constexpr int kMaxCodedHeight = 4320;
// Calls waiting for their picture, before the codec's frame threads are added.
inline constexpr std::size_t kPendingBase = 21;

}  // namespace media::detail
