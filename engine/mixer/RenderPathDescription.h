#pragma once
// The line a mixer logs at each start: which path makes the output's frames
// and, on the GPU path, on what, since a software rasteriser costs processor
// time for every pixel drawn.

#include <string>
#include <string_view>

#include "platform/gpu/Device.h"

namespace engine::mixer {

// Mesa's and others' rasterisers that draw on the processor.
bool isSoftwareRasteriser(std::string_view rendererName);

// None for the CPU path.
std::string renderPathDescription(const platform::gpu::Device* device);

}  // namespace engine::mixer
