#pragma once
// The rows of an output frame a field holds, written on the processor: a
// frame is made of its fields, and a field the GPU did not draw is its
// picture's rows, or black. Any thread.

#include "platform/gpu/GpuTypes.h"
#include "platform/media/PixelBuffer.h"

namespace engine::render {

// Writes the rows of `to` that `rows` holds from the same rows of `from`
// (same format and size), or with the format's black when there is none.
// False when they differ, or either cannot be locked.
bool writeFieldRows(platform::media::PixelBuffer* from, platform::media::PixelBuffer& to,
                    platform::gpu::DrawingRows rows);

}  // namespace engine::render
