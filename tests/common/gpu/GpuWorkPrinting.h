#pragma once
// GoogleTest prints what a command buffer ran in words, not as bytes.

#include <ostream>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {

inline void PrintTo(const GpuWork& work, std::ostream* out) {
  *out << work.passes << " passes, " << work.draws << " draws, " << work.drawnTexels << " texels drawn, "
       << work.clearedTexels << " cleared, " << work.readBackBytes << " bytes read back";
}

}  // namespace platform::gpu
